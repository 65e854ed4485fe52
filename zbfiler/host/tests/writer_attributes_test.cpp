/*
 * Checks how a page's size, resolution and orientation become the list of tags and 32-bit words
 * given to a writer. Values come from the user's options first, then from the image file, then
 * from defaults. The resolution table runs writerAttributes and densityWritten on the same page
 * and options, since the tags sent and the density reported must agree. The last test fixes the
 * order of the tags, which matters to the writer.
 */
#include <zbfiler/host/WriterAttributes.h>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using host::Attribute;

namespace {

// Gives the word of the first attribute with this tag. A missing tag is recorded as a failure that
// does not stop the test, and the 0 returned lets the remaining checks run.
std::uint32_t word(const std::vector<Attribute>& attributes, Tag t)
{
    for (const auto& a : attributes) {
        if (a.tag == t)
            return a.word;
    }
    ADD_FAILURE() << "no " << host::tagName(t);
    return 0;
}

} // namespace

TEST(WriterAttributes, TiffOrientationByTheGeometryOfTheOrientationTexts)
{
    // TIFF code: where row 0 and column 0 lie. Writer code: index of the pel path / line
    // progression text 000,270 180,090 000,090 180,270 270,090 090,270 270,270 090,090.
    const std::pair<std::uint16_t, std::uint32_t> table[]
        = { { 1, 0 }, { 2, 1 }, { 3, 3 }, { 4, 2 }, { 5, 4 }, { 6, 6 }, { 7, 7 }, { 8, 5 } };
    // TIFF 3, for example, has row 0 at the bottom and column 0 at the right, which is the text
    // 180,270 at index 3. The codes are not simply one less than TIFF's: 3 and 4 trade places, and
    // 8 gives 5.
    for (const auto& [tiff, code] : table)
        EXPECT_EQ(host::orientationFromTiff(tiff), code) << "TIFF " << tiff;
    // Codes outside 1 to 8 give no value, which leaves the choice of a default to the caller.
    EXPECT_FALSE(host::orientationFromTiff(0));
    EXPECT_FALSE(host::orientationFromTiff(9));
}

TEST(WriterAttributes, ResolutionFromOptionFileOrDefault)
{
    // NaN compares false with everything, so a plain test for zero or less would let it through;
    // it needs a case of its own.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::optional<host::Resolution> file;
        std::optional<std::uint32_t> dpi;
        // These are the values the tags carry, in the unit of the next field, whereas the density
        // is always per inch. At 118.11 per centimetre the tags keep 118.11 with unit 3, and the
        // density is 118.11 x 2.54 = 299.9994, rounded to 300.
        float x, y;
        std::uint32_t unit;
        std::uint32_t density; // what the header holds
        // Left empty, it means that no warning may be given at all.
        std::string note = {}; // the start of the warning, when the density had to be kept in
    } cases[] = {
        { "nothing: 200 dpi", std::nullopt, std::nullopt, 200, 200, 2, 200 },
        { "the file's, per inch", host::Resolution { 300, 300, false }, std::nullopt, 300, 300, 2,
            300 },
        { "the file's, per centimetre", host::Resolution { 118.11f, 118.11f, true }, std::nullopt,
            118.11f, 118.11f, 3, 300 },
        { "differing: x is recorded last", host::Resolution { 204, 98, false }, std::nullopt, 204,
            98, 2, 204 },
        { "--dpi over the file's", host::Resolution { 118, 118, true }, 600u, 600, 600, 2, 600 },
        { "a zero resolution is no resolution", host::Resolution { 0, 0, false }, std::nullopt, 200,
            200, 2, 200 },
        { "a NaN resolution is no resolution", host::Resolution { nan, nan, false }, std::nullopt,
            200, 200, 2, 200 },
        { "a negative resolution is no resolution", host::Resolution { -300, 300, false },
            std::nullopt, 200, 200, 2, 200 },
        // The density a header holds: 1 to 9999 dpi after rounding.
        { "9999.4 dpi is 9999", host::Resolution { 9999.4f, 9999.4f, false }, std::nullopt, 9999.4f,
            9999.4f, 2, 9999 },
        { "9999.5 dpi would round to 10000: 9999", host::Resolution { 9999.5f, 9999.5f, false },
            std::nullopt, 9999, 9999, 2, 9999,
            "its resolution of 9999.5 dpi is more than the 9999 dpi a header holds; 9999 dpi is "
            "written" },
        { "10000 dpi: 9999", host::Resolution { 10000, 300, false }, std::nullopt, 9999, 9999, 2,
            9999, "its resolution of 10000 dpi is more than" },
        { "4000 per centimetre: 9999 per inch", host::Resolution { 4000, 4000, true }, std::nullopt,
            9999, 9999, 2, 9999, "its resolution of 10160 dpi is more than" },
        { "1e30 dpi: 9999", host::Resolution { 1e30f, 1e30f, false }, std::nullopt, 9999, 9999, 2,
            9999, "its resolution of 1e+30 dpi is more than" },
        { "0.5 dpi rounds to 1", host::Resolution { 0.5f, 0.5f, false }, std::nullopt, 0.5f, 0.5f,
            2, 1 },
        { "0.4 dpi would round to 0: 1", host::Resolution { 0.4f, 0.4f, false }, std::nullopt, 1, 1,
            2, 1,
            "its resolution of 0.4 dpi rounds to 0 dpi, which readers refuse; 1 dpi is written" },
        { "0.1 per centimetre: 1 per inch", host::Resolution { 0.1f, 0.1f, true }, std::nullopt, 1,
            1, 2, 1, "its resolution of 0.254 dpi rounds to 0 dpi" },
        // Without a unit: dots per inch from 50 to 9999, else an aspect ratio and the default.
        { "no unit, 300: per inch", host::Resolution { 300, 300, false, true }, std::nullopt, 300,
            300, 2, 300 },
        { "no unit, 50: per inch", host::Resolution { 50, 50, false, true }, std::nullopt, 50, 50,
            2, 50 },
        { "no unit, 9999: per inch", host::Resolution { 9999, 9999, false, true }, std::nullopt,
            9999, 9999, 2, 9999 },
        { "no unit, 204 x 98: per inch", host::Resolution { 204, 98, false, true }, std::nullopt,
            204, 98, 2, 204 },
        { "no unit, 1 x 1: an aspect ratio", host::Resolution { 1, 1, false, true }, std::nullopt,
            200, 200, 2, 200 },
        { "no unit, 49.9: the default", host::Resolution { 49.9f, 49.9f, false, true },
            std::nullopt, 200, 200, 2, 200 },
        { "no unit, 10000: the default, not 9999", host::Resolution { 10000, 10000, false, true },
            std::nullopt, 200, 200, 2, 200 },
        { "no unit, 300 x 20: the default", host::Resolution { 300, 20, false, true }, std::nullopt,
            200, 200, 2, 200 },
        { "--dpi over a resolution without a unit", host::Resolution { 3, 3, false, true }, 600u,
            600, 600, 2, 600 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the resolution and the dpi option vary between cases; the size is arbitrary and
        // orientation is left unset in both structures.
        host::PageInfo page { 10, 20, c.file, std::nullopt };
        host::PageOptions options { c.dpi, std::nullopt };
        const auto attributes = host::writerAttributes(page, options);
        // The word carries the bits of a float, so exact comparison works: a value passed through
        // unchanged comes back identical. Clamped cases expect the replacement here as well, such
        // as 9999 for 4000 per centimetre, which is 10160 dpi, along with the unit changed to
        // inches.
        EXPECT_EQ(host::wordFloat(word(attributes, tag::XResolution)), c.x);
        EXPECT_EQ(host::wordFloat(word(attributes, tag::YResolution)), c.y);
        EXPECT_EQ(word(attributes, tag::ResolutionUnit), c.unit);
        std::string note;
        EXPECT_EQ(host::densityWritten(page, options, &note), c.density);
        // Comparing only the start lets a case quote part of a long warning. With an empty
        // expectation this line passes whatever the note says, so the next one checks that a note
        // is present exactly when one is expected.
        EXPECT_EQ(note.substr(0, c.note.size()), c.note);
        EXPECT_EQ(note.empty(), c.note.empty()) << note;
    }
}

TEST(WriterAttributes, TheSetTagCallsInOrder)
{
    // TIFF orientation 8 comes out as writer code 5 at the end of the list, and the absent
    // resolution as the default of 200.
    host::PageInfo page { 1728, 2200, std::nullopt, 8 };
    const auto attributes = host::writerAttributes(page, {});
    std::vector<std::string> described;
    for (const auto& a : attributes)
        described.push_back(host::describe(a));
    // The writer keeps the resolution set last: XResolution comes after YResolution.
    EXPECT_EQ(described,
        (std::vector<std::string> { "ImageWidth 1728", "ImageLength 2200", "BitsPerSample 1",
            "SamplesPerPixel 1", "Compression 0", "PhotometricInterpretation 0", "YResolution 200",
            "XResolution 200", "ResolutionUnit 2", "Orientation 5" }));
    // An orientation given as an option is already a writer code: 3 is passed on as it is and wins
    // over the file's 8.
    EXPECT_EQ(word(host::writerAttributes(page, { std::nullopt, 3u }), tag::Orientation), 3u);
    // A code that TIFF does not define falls back to writer code 0 instead of failing the page.
    page.tiffOrientation = 99;
    EXPECT_EQ(word(host::writerAttributes(page, {}), tag::Orientation), 0u);
    // Resolution words are printed as the floats they hold, not as the integers their bits would
    // make, and without the digits that float rounding adds.
    EXPECT_EQ(host::describe({ tag::XResolution, host::floatWord(78.74f) }), "XResolution 78.74");
    // A tag without a known name is still printable, by its number.
    EXPECT_EQ(host::tagName(999), "tag 999");
}
