/*
 * Matches a sheet name against a fixed table and converts lengths to pixels.
 */
#include "Paper.h"

#include <array>
#include <cmath>
#include <string>

namespace {

// Millimetres, width by height, as ISO 216 rounds them.
constexpr std::array<Paper, 11> kSeriesA
    = { { { 841, 1189 }, { 594, 841 }, { 420, 594 }, { 297, 420 }, { 210, 297 }, { 148, 210 },
        { 105, 148 }, { 74, 105 }, { 52, 74 }, { 37, 52 }, { 26, 37 } } };

} // namespace

std::optional<Paper> Paper::iso(std::string_view name)
{
    if (name.size() < 2 || (name[0] != 'A' && name[0] != 'a'))
        return std::nullopt;
    // The text after the letter must equal the index exactly, so "a4" matches while "A04" and
    // "A11" give nothing.
    for (std::size_t i = 0; i < kSeriesA.size(); ++i)
        if (name.substr(1) == std::to_string(i))
            return kSeriesA[i];
    return std::nullopt;
}

long Paper::pixels(double mm, int dpi) { return std::lround(mm * dpi / 25.4); }
