// The 2048-byte header in front of the data: every record, byte for byte.

#include "ExpectedCals.h"
#include "WriterHarness.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace {

/// The header that the writer puts on the stream at its first write.
std::string headerOf(WriterHarness& h)
{
    EXPECT_EQ(h.writer->open(1), 1);
    EXPECT_EQ(h.write({}), 1);
    return h.stream.bytes;
}

TEST(Header, WorkedExample)
{
    WriterHarness h;
    h.setWorkedExample();
    ASSERT_EQ(h.writer->open(1), 1);
    ASSERT_EQ(h.write("G4DATA"), 1);

    EXPECT_EQ(h.stream.bytes.substr(0, kHeaderSize), calsHeader());
    EXPECT_EQ(h.stream.bytes.substr(kHeaderSize), "G4DATA");
    // The same three records spelt out, in case the rules above went wrong with the writer.
    EXPECT_EQ(h.stream.bytes.substr(7 * kRecord, 16), "rorient: 000,270");
    EXPECT_EQ(h.stream.bytes.substr(8 * kRecord, 23), "rpelcnt: 001728,002200 ");
    EXPECT_EQ(h.stream.bytes.substr(9 * kRecord, 14), "rdensty: 0200 ");
    EXPECT_EQ(h.stream.bytes.substr(6 * kRecord, kRecord), "rtype: 1" + std::string(120, ' '));
}

struct Step {
    Tag tag;
    std::uint32_t word;
};
Step res(Tag t, float f) { return { t, std::bit_cast<std::uint32_t>(f) }; }
Step x(float f) { return res(tag::XResolution, f); }
Step y(float f) { return res(tag::YResolution, f); }
Step unit(std::uint32_t u) { return { tag::ResolutionUnit, u }; }

TEST(Header, DensityFromResolutionAndUnit)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        std::vector<Step> steps;
        std::string_view density;
    } cases[] = {
        { {}, "0000" },
        { { x(200), unit(2) }, "0200" },
        { { x(100), unit(3) }, "0254" },
        { { x(78.74f), unit(3) }, "0200" },
        { { x(393.7f), unit(3) }, "1000" },
        { { x(300.5f), unit(2) }, "0301" },
        { { x(12000), unit(2) }, "9999" },
        { { x(3937), unit(3) }, "9999" },
        { { x(9999.5f) }, "9999" }, // exactly 10000 after rounding
        { { x(-2) }, "9999" },
        { { x(-1.5f) }, "9999" }, // -1.0 after rounding: negative
        { { x(-0.7f) }, "0000" }, // -0.2 truncates to 0
        { { x(std::numeric_limits<float>::quiet_NaN()) }, "0000" },
        { { x(kInf) }, "9999" },
        { { x(-kInf), unit(3) }, "9999" },
        { { x(std::numeric_limits<float>::max()), unit(3) }, "9999" },
        // One field for both directions: the last one set counts.
        { { x(300), y(200) }, "0200" },
        { { y(200), x(300) }, "0300" },
        // Only unit 3 means centimetres; anything else goes back to inches.
        { { x(200), unit(3), unit(2) }, "0200" },
        { { x(200), unit(2), unit(3) }, "0508" },
        { { unit(3), x(200), unit(0xFFFFFFFF) }, "0200" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "density " << c.density << ", case " << &c - cases);
        WriterHarness h;
        h.setSize(1728, 2200);
        for (const Step& s : c.steps)
            ASSERT_EQ(h.set(s.tag, s.word), 1);
        EXPECT_EQ(headerOf(h), calsHeader({ .density = c.density }));
    }
}

TEST(Header, OrientationTexts)
{
    constexpr std::string_view kTexts[] = {
        "000,270",
        "180,090",
        "000,090",
        "180,270",
        "270,090",
        "090,270",
        "270,270",
        "090,090",
    };
    for (std::uint32_t code = 0; code < std::size(kTexts); ++code) {
        SCOPED_TRACE(code);
        WriterHarness h;
        h.setWorkedExample();
        ASSERT_EQ(h.set(tag::Orientation, code), 1);
        EXPECT_EQ(headerOf(h), calsHeader({ .orientation = kTexts[code] }));
    }
}

TEST(Header, PixelCountsAsSixDigitFields)
{
    const struct {
        std::uint32_t width, height;
        std::string_view pelCount;
    } cases[] = {
        { 0, 999999, "000000,999999" },
        { 999999, 0, "999999,000000" },
        { 1, 10, "000001,000010" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pelCount);
        WriterHarness h;
        h.setWorkedExample();
        h.setSize(c.width, c.height);
        EXPECT_EQ(headerOf(h), calsHeader({ .pelCount = c.pelCount }));
    }
}

TEST(Header, AttributesCountAsTheyStandAtTheFirstWrite)
{
    WriterHarness h;
    h.setWorkedExample();
    ASSERT_EQ(h.writer->open(1), 1);
    h.setSize(100, 200); // after open, before the header: counts
    ASSERT_EQ(h.write("A"), 1);
    h.setSize(300, 400); // after the header: no longer reaches the file
    ASSERT_EQ(h.set(tag::Orientation, 3), 1);
    ASSERT_EQ(h.write("B"), 1);
    h.writer->close();
    EXPECT_EQ(h.stream.bytes, calsFile("AB", { .pelCount = "000100,000200" }));
}

} // namespace
