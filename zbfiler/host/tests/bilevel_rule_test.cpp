// The rule that makes grey, colour and palette pixels black and white, in the library: the grey
// value of a pixel (alpha composited on white, colour to grey), the threshold's edge, pack's
// rows, and a palette judged entry by entry; worked out by hand from the rule.

#include <zbfiler/host/BilevelRule.h>
#include <zbfiler/host/FileError.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using host::BilevelRule;
using host::PaletteRule;
using host::SampleLayout;

struct GreyCase {
    const char* name;
    SampleLayout layout;
    std::vector<std::uint16_t> pixel;
    std::uint32_t grey; // 0 black to M
};

// Grey values worked out by hand: v' = (v a + M (M - a) + M / 2) / M, or v + M - a when the
// colours are premultiplied; Y = (299 R + 587 G + 114 B + 500) / 1000.
const GreyCase kGreyCases[] = {
    { "grey as it stands", {}, { 77 }, 77 },
    { "grey of min-is-white", { .minIsWhite = true }, { 0 }, 255 },
    { "grey over M counts as M", { .maxValue = 100 }, { 200 }, 100 },
    { "16-bit grey", { .maxValue = 65535 }, { 40000 }, 40000 },
    { "transparent black is white", { .alpha = true }, { 0, 0 }, 255 },
    { "opaque black is black", { .alpha = true }, { 0, 255 }, 0 },
    { "half-transparent black", { .alpha = true }, { 0, 128 }, 127 },
    { "premultiplied half-transparent black", { .alpha = true, .premultiplied = true }, { 0, 128 },
        127 },
    { "premultiplied colour over its alpha is white", { .alpha = true, .premultiplied = true },
        { 200, 100 }, 255 },
    { "red", { .colours = 3 }, { 255, 0, 0 }, 76 },
    { "green", { .colours = 3 }, { 0, 255, 0 }, 150 },
    { "blue", { .colours = 3 }, { 0, 0, 255 }, 29 },
    { "RGB white", { .colours = 3 }, { 255, 255, 255 }, 255 },
    { "RGB, alpha on each colour first", { .colours = 3, .alpha = true }, { 255, 0, 0, 0 }, 255 },
    { "an extra sample is of no account", { .extra = 1 }, { 10, 255 }, 10 },
    { "1-bit grey and alpha: transparent is white", { .alpha = true, .maxValue = 1 }, { 0, 0 }, 1 },
};

class Grey : public testing::TestWithParam<GreyCase> { };

TEST_P(Grey, IsTheRulesValue)
{
    const GreyCase& c = GetParam();
    const BilevelRule rule(c.layout, 50, "an image");
    EXPECT_EQ(rule.grey(c.pixel.data()), c.grey);
}

INSTANTIATE_TEST_SUITE_P(BilevelRule, Grey, testing::ValuesIn(kGreyCases),
    [](const testing::TestParamInfo<GreyCase>& info) {
        std::string name;
        bool upper = true;
        for (const char* p = info.param.name; *p != '\0'; ++p) {
            const bool alnum = std::isalnum(static_cast<unsigned char>(*p)) != 0;
            if (alnum)
                name
                    += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = !alnum;
        }
        return name;
    });

} // namespace

TEST(BilevelRule, BlackIsWhereGreyTimes100IsUnderTheThresholdTimesM)
{
    // 50 % of 255: 127 * 100 < 12750 is black, 128 * 100 is not.
    for (const auto& [threshold, lastBlack] :
        { std::pair { 50u, 127u }, { 1u, 2u }, { 99u, 252u }, { 51u, 130u } }) {
        SCOPED_TRACE(threshold);
        const BilevelRule rule({}, threshold, "an image");
        const std::uint16_t black = static_cast<std::uint16_t>(lastBlack);
        const std::uint16_t white = static_cast<std::uint16_t>(lastBlack + 1);
        EXPECT_TRUE(rule.black(&black));
        EXPECT_FALSE(rule.black(&white));
    }
    // 16 bits: 50 % of 65535 is 32767.5.
    const BilevelRule wide({ .maxValue = 65535 }, 50, "an image");
    const std::uint16_t edge[] = { 32767, 32768 };
    EXPECT_TRUE(wide.black(&edge[0]));
    EXPECT_FALSE(wide.black(&edge[1]));
}

TEST(BilevelRule, AnImageThatIsNotBilevelNeedsAThreshold)
{
    try {
        const BilevelRule rule({}, {}, "an 8-bit greyscale PNG image");
        FAIL() << "taken without a threshold";
    } catch (const host::FileError& e) {
        EXPECT_STREQ(
            e.what(), "is an 8-bit greyscale PNG image; add --threshold N to make it bi-level");
    }
    // One bit, with or without alpha, is black and white whatever the threshold.
    for (const SampleLayout layout :
        { SampleLayout { .maxValue = 1 }, SampleLayout { .alpha = true, .maxValue = 1 } }) {
        const BilevelRule rule(layout, {}, "a 1-bit image");
        const std::uint16_t black[] = { 0, 1 }, white[] = { 1, 1 };
        EXPECT_TRUE(rule.black(black));
        EXPECT_FALSE(rule.black(white));
    }
}

TEST(BilevelRule, PackGivesEachPixelsVerdictMsbFirstAndClearsThePad)
{
    // A grey sample alone goes by a table of its values, every other layout pixel by pixel:
    // both must give black() of each pixel.
    for (const SampleLayout layout : { SampleLayout {}, SampleLayout { .alpha = true },
             SampleLayout { .extra = 2 }, SampleLayout { .colours = 3 } }) {
        SCOPED_TRACE(layout.samples());
        const BilevelRule rule(layout, 50, "an image");
        const std::uint32_t width = 21;
        std::vector<std::uint16_t> samples(width * layout.samples());
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::uint16_t>((i * 97 + 13) % 256);
        std::vector<std::uint8_t> row(3, 0xFF);
        rule.pack(samples.data(), width, row.data());
        for (std::uint32_t x = 0; x < 24; ++x) {
            const bool bit = (row[x / 8] & (0x80 >> (x % 8))) != 0;
            EXPECT_EQ(bit, x < width && rule.black(&samples[x * layout.samples()])) << x;
        }
    }
}

TEST(PaletteRule, APaletteOfBlackAndWhiteNeedsNoThreshold)
{
    const std::array<std::uint16_t, 4> entries[] = {
        { 0, 0, 0, 255 }, // black
        { 255, 255, 255, 255 }, // white
        { 0, 0, 0, 0 }, // transparent black: white on white
        { 9, 9, 9, 0 }, // any transparent colour
    };
    const PaletteRule rule(entries, 255, {}, "an 8-bit palette PNG image");
    EXPECT_TRUE(rule.black(0));
    EXPECT_FALSE(rule.black(1));
    EXPECT_FALSE(rule.black(2));
    EXPECT_FALSE(rule.black(3));
    // Indices past the entries are black.
    EXPECT_TRUE(rule.black(4));
    EXPECT_TRUE(rule.black(255));
    EXPECT_TRUE(rule.black(256));
    const std::uint8_t indices[] = { 1, 0, 2, 3, 9, 1, 1, 1, 0 };
    std::uint8_t row[2] = { 0xFF, 0xFF };
    rule.pack(indices, 9, row);
    EXPECT_EQ(row[0], 0b0100'1000);
    EXPECT_EQ(row[1], 0b1000'0000);
}

TEST(PaletteRule, AnEntryThatIsNotPureBlackOrWhiteNeedsAThreshold)
{
    const struct {
        const char* name;
        std::array<std::uint16_t, 4> entry;
    } cases[] = {
        { "grey", { 128, 128, 128, 255 } },
        { "red", { 255, 0, 0, 255 } },
        { "a grey of 255 whose colours differ", { 255, 255, 254, 255 } },
        { "half-transparent black", { 0, 0, 0, 128 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<std::uint16_t, 4> entries[] = { { 0, 0, 0, 255 }, c.entry };
        try {
            const PaletteRule rule(entries, 255, {}, "an 8-bit palette PNG image");
            ADD_FAILURE() << "taken without a threshold";
        } catch (const host::FileError& e) {
            EXPECT_STREQ(
                e.what(), "is an 8-bit palette PNG image; add --threshold N to make it bi-level");
        }
    }
}

TEST(PaletteRule, WithAThresholdEachEntryGoesByTheRule)
{
    // Grey 128: 12800 is not under 50 * 255 = 12750, but is under 51 * 255 = 13005. Red's grey
    // is 76, green's 150.
    const std::array<std::uint16_t, 4> entries[]
        = { { 128, 128, 128, 255 }, { 255, 0, 0, 255 }, { 0, 255, 0, 255 } };
    const PaletteRule half(entries, 255, 50, "a palette");
    EXPECT_FALSE(half.black(0));
    EXPECT_TRUE(half.black(1));
    EXPECT_FALSE(half.black(2));
    const PaletteRule more(entries, 255, 51, "a palette");
    EXPECT_TRUE(more.black(0));
    // 16-bit entries, as a TIFF ColorMap has them.
    const std::array<std::uint16_t, 4> wide[] = { { 32767, 32767, 32767, 65535 } };
    EXPECT_TRUE(PaletteRule(wide, 65535, 50, "a palette").black(0));
}
