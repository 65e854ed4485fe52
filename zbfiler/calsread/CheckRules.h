#pragma once
/// What a receiver demands of a CALS file beyond what a strict reader takes: a profile (the
/// requirements of MIL-PRF-28002C for Type I files) and the densities and orientations a
/// contract allows. Each rule has a short name, for check --json's rules_broken and --help.

#include "CalsReader.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace calsread {

struct Rule {
    std::string_view name; // short, for rules_broken
    std::string_view description; // for --help and the man page
};

/// The profile's name, as check --profile takes it.
inline constexpr std::string_view kMilPrf28002 = "mil-prf-28002";

/// The rules of the profile mil-prf-28002, then those of --require-density and
/// --require-orientation.
inline constexpr std::array<Rule, 6> kRules = { {
    { "standard-density", "rdensty is 200, 240, 300, 400, 600 or 1200 pels per inch" },
    { "whole-records", "the file is a whole number of 128-byte records" },
    { "keyword-spelling", "each keyword is spelled as the standard has it (no docls:)" },
    { "data-within-image", "no data beyond what the Group 4 coding of the image can take" },
    { "required-density", "rdensty is one of --require-density LIST" },
    { "required-orientation", "the orientation is one of --require-orientation LIST" },
} };
/// How many of kRules are the profile's.
inline constexpr std::size_t kProfileRules = 4;

struct Requirements {
    bool milPrf28002 = false; // --profile mil-prf-28002
    std::vector<std::uint32_t> densities; // --require-density; empty: any
    std::vector<unsigned> orientations; // --require-orientation, codes; empty: any

    bool any() const { return milPrf28002 || !densities.empty() || !orientations.empty(); }
};

struct BrokenRule {
    std::string_view name;
    std::string text; // what is wrong, in words
};

/// The rules `result` breaks, in kRules's order: none of a file whose header does not read.
std::vector<BrokenRule> brokenRules(const CheckResult& result, const Requirements& requirements);

/// The densities of --require-density LIST ("200,400"), each 1 to 9999. Throws
/// std::invalid_argument, its message for the user, when LIST is not such a list.
std::vector<std::uint32_t> parseDensities(std::string_view list);
/// The orientation codes of --require-orientation LIST: codes 0 to 7 and rorient texts
/// ("0,180,090": codes 0 and 1). Throws std::invalid_argument, its message for the user, when
/// LIST is not such a list.
std::vector<unsigned> parseOrientations(std::string_view list);

} // namespace calsread
