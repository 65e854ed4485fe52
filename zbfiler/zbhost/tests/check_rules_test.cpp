// check --profile, --require-density and --require-orientation: what a receiver demands beyond
// what a strict reader takes, each broken rule named in rules_broken.

#include "JsonLines.h"
#include "RunZbhost.h"

#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <gtest/gtest.h>

namespace {

// A file of a 64 x 32 drawing with `values` in its header.
std::string calsOf(fixtures::CalsValues values, bool pad = true)
{
    // The page size is fixed at 64 x 32 and rpelcnt is set from the page after the caller's
    // values, so whatever a case puts in rpelcnt is overwritten. Cases may vary the other header
    // values without putting the header at odds with the image.
    const fixtures::Bitmap page = fixtures::drawing(64, 32);
    values.rpelcnt = fixtures::pelCount(page.width, page.height);
    return fixtures::calsFile(fixtures::CalsRecords(values), fixtures::encodeG4(page), pad);
}

// The name becomes part of the test's name, so it must be unique and hold only letters and digits.
// An empty `broken` is what marks a case as valid; there is no separate flag.
struct RuleCase {
    const char* name;
    std::string file;
    std::vector<std::string> options;
    std::vector<std::string> broken; // rules_broken, in order; none: valid
};

// GoogleTest calls this while it registers the tests, before any test body runs, so the files are
// built in memory here and written to disk by the test.
std::vector<RuleCase> ruleCases()
{
    // 250 breaks two separate rules: the profile's standard-density, and required-density when the
    // list is 200,400. Without options the same file is valid.
    fixtures::CalsValues at250;
    at250.rdensty = "0250";
    fixtures::CalsValues turned;
    // The required lists take codes or angle pairs. "0" does not admit this file, while
    // "000,270,180,270" reads as the two pairs 000,270 and 180,270, and the second one matches.
    turned.rorient = "180,270"; // code 3
    fixtures::CalsValues at400;
    at400.rdensty = "0400";
    const std::string plain = calsOf({});
    const std::string docls
        = fixtures::withRecord(plain, 5, "docls: NONE"); // GraphicsMagick's spelling
    const std::vector<std::string> profile = { "--profile", "mil-prf-28002" };
    return {
        { "StandardFilePassesTheProfile", plain, profile, {} },
        { "DensityNotStandard", calsOf(at250), profile, { "standard-density" } },
        { "DensityNotStandardWithoutProfileIsValid", calsOf(at250), {}, {} },
        { "NotPaddedFailsOnlyTheProfile", calsOf({}, false), profile, { "whole-records" } },
        { "NotPaddedWithoutProfileIsValid", calsOf({}, false), {}, {} },
        { "KeywordVariant", docls, profile, { "keyword-spelling" } },
        { "TwoRulesAtOnce", calsOf(at250, false), profile,
            { "standard-density", "whole-records" } },
        { "RequiredDensityMet", calsOf(at400), { "--require-density", "200,400" }, {} },
        { "RequiredDensityMissed", calsOf(at250), { "--require-density", "200,400" },
            { "required-density" } },
        { "RequiredOrientationByCode", calsOf(turned), { "--require-orientation", "0" },
            { "required-orientation" } },
        { "RequiredOrientationByText", calsOf(turned),
            { "--require-orientation", "000,270,180,270" }, {} },
        { "ProfileAndRequirements", calsOf(turned),
            { "--profile", "mil-prf-28002", "--require-density", "200", "--require-orientation",
                "0" },
            { "required-orientation" } },
    };
}

class CheckRules : public testing::TestWithParam<RuleCase> { };

// Each case runs twice, once with --json for the rule names and once without for the messages, and
// both runs must end with the same status.
TEST_P(CheckRules, BrokenRulesFailTheFileAndAreNamed)
{
    const RuleCase& c = GetParam();
    const fixtures::TempDir dir;
    const std::string file = dir.write("page.cal", c.file);
    // --json has to stay at index 1, right after the command, because the second run is made by
    // erasing that element.
    std::vector<std::string> args = { "check", "--json" };
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    const auto run = zbhost(args);
    EXPECT_EQ(run.status, c.broken.empty() ? 0 : 1) << run.err;
    const auto line = json::parse(run.out);
    EXPECT_EQ(line["valid"].get<bool>(), c.broken.empty()) << run.out;
    // A valid file has no rules_broken key at all, rather than an empty list.
    if (c.broken.empty()) {
        EXPECT_FALSE(line.contains("rules_broken")) << run.out;
    } else {
        // Comparing whole vectors pins the order too: TwoRulesAtOnce expects standard-density
        // before whole-records.
        EXPECT_EQ(line["rules_broken"].get<std::vector<std::string>>(), c.broken) << run.out;
    }
    // In words too: each rule broken has its message, and the file is not valid.
    args.erase(args.begin() + 1);
    const auto text = zbhost(args);
    EXPECT_EQ(text.status, run.status);
    // Standard output has text exactly when the file is valid; a file that breaks a rule is
    // reported on stderr alone.
    EXPECT_EQ(text.out.empty(), !c.broken.empty()) << text.out;
    for (const auto& name : c.broken)
        EXPECT_TRUE(contains(text.err, "zbhost: " + file + ": ")) << name << ": " << text.err;
    // One line for each broken rule and nothing more, so two rules give two newlines.
    if (!c.broken.empty()) {
        EXPECT_EQ(
            std::count(text.err.begin(), text.err.end(), '\n'), std::ptrdiff_t(c.broken.size()))
            << text.err;
    }
}

// With the empty prefix a case is named
// CheckRules.BrokenRulesFailTheFileAndAreNamed/KeywordVariant, which is the form to give to
// --gtest_filter.
INSTANTIATE_TEST_SUITE_P(, CheckRules, testing::ValuesIn(ruleCases()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckRuleLists, ThatAreNoListsAreMisuse)
{
    const fixtures::TempDir dir;
    const std::string file = dir.write("page.cal", calsOf({}));
    for (const auto& args : std::vector<std::vector<std::string>> {
             { "--require-density", "200,x" },
             { "--require-density", "0" },
             { "--require-orientation", "8" },
             { "--require-orientation", "000,271" },
             { "--profile", "pdf-a" },
         }) {
        auto full = args;
        full.insert(full.begin(), "check");
        full.push_back(file);
        const auto run = zbhost(full);
        // Status 2 sets a bad option apart from status 1, a file that breaks a rule. The file here
        // is one the profile accepts, so the refusal comes from the option's value.
        EXPECT_EQ(run.status, 2) << args[0] << " " << args[1] << ": " << run.err;
    }
}

TEST(CheckDigest, GivesThePixelsOfTheFileChecked)
{
    const fixtures::TempDir dir;
    const fixtures::Bitmap page = fixtures::drawing(64, 32);
    const std::string pbm = dir.write("page.pbm", fixtures::pbmRaw(page));
    const std::string cals = dir / "page.cal";
    ASSERT_EQ(zbhost({ "save", "--orientation", "5", pbm, cals }).status, 0);
    const auto digest = zbhost({ "digest", cals });
    // A SHA-256 is 32 bytes, so 64 hex digits, and digest prints them at the start of its line.
    const std::string hex = digest.out.substr(0, 64);
    const auto run = zbhost({ "check", "--json", "--digest", cals });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["pixels_sha256"].get<std::string>(), hex) << run.out;
    const auto text = zbhost({ "check", "--digest", cals });
    EXPECT_TRUE(contains(text.out, ", pixels_sha256 " + hex + "\n")) << text.out;
    // Without --digest, no key.
    EXPECT_FALSE(json::parse(zbhost({ "check", "--json", cals }).out).contains("pixels_sha256"));
}

} // namespace
