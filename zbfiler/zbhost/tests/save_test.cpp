// save of one image, end to end through the built zbhost: the CALS file of a PBM or a TIFF, its
// density and orientation from the options or the TIFF, and --stretch, which makes the
// non-square pixels of a fax page square.

#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/GreyFixtures.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tiffio.h>
#include <vector>

using fixtures::Bitmap;

// Five input files hold the same 731 x 519 drawing, and pages.tif holds it as its second page, so
// each output is held to one bitmap however its input was packed. 731 is not a multiple of 8: a
// raw PBM row takes 92 bytes, the last 5 bits of them padding that must not reach the picture.
TEST(Save, SavesPbmAndTiffAsCals)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(731, 519);
    // Kept in a variable because the end of the test takes the strip out of it again to compare
    // with what was copied. Its bits run least significant first, so a plain byte copy into the
    // CALS file would not decode.
    const std::string tiff = fixtures::tiffFile({ drawing }, { .fillOrder = FILLORDER_LSB2MSB });
    fixtures::writeFile(dir / "raw.pbm", fixtures::pbmRaw(drawing));
    fixtures::writeFile(dir / "plain.pbm", fixtures::pbmPlain(drawing));
    fixtures::writeFile(dir / "lsb.tif", tiff);
    // 519 rows at 64 a strip make 9 strips, each a Group 4 stream of its own that starts from a
    // white reference line. They cannot be joined into one stream, so this input has to be decoded
    // and coded again.
    fixtures::writeFile(
        dir / "strips.tif", fixtures::tiffFile({ drawing }, { .rowsPerStrip = 64 }));
    // Neither the compression nor the polarity is that of a CALS file: the strip has to be decoded
    // and black and white swapped, or the comparison with the drawing fails.
    fixtures::writeFile(dir / "black.tif",
        fixtures::tiffFile({ drawing },
            { .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_MINISBLACK }));
    // The first page has another size, so taking the wrong page cannot pass the comparison.
    fixtures::writeFile(
        dir / "pages.tif", fixtures::tiffFile({ fixtures::drawing(90, 60), drawing }));
    // The extensions .cal, .CG4, .rst, .mil and .gp4 are each enough to choose CALS; raw.out has
    // none of these and goes with --format CALS1.
    struct Case {
        std::vector<std::string> args;
        std::string output;
        // Part of stdout. It tells a strip that was copied from one that was coded, which the
        // decoded picture alone could not show.
        std::string said;
    } cases[] = {
        { { "raw.pbm", "raw.cal" }, "raw.cal", "731 x 519, 200 dpi, orientation 0, " },
        { { "plain.pbm", "plain.CG4" }, "plain.CG4", "coded in Group 4" },
        { { "lsb.tif", "lsb.rst" }, "lsb.rst", "Group 4 data copied from the input" },
        { { "--reencode", "lsb.tif", "lsbcoded.mil" }, "lsbcoded.mil", "coded in Group 4" },
        { { "strips.tif", "strips.gp4" }, "strips.gp4", "coded in Group 4" },
        { { "black.tif", "black.cal" }, "black.cal", "coded in Group 4" },
        { { "--format", "CALS1", "raw.pbm", "raw.out" }, "raw.out", "coded in Group 4" },
        { { "--page", "2", "pages.tif", "page2.cal" }, "page2.cal",
            "Group 4 data copied from the input" },
    };
    for (auto& c : cases) {
        std::vector<std::string> args = { "save" };
        // An argument with a dot in it is a file name and gets the folder in front; --page, 2 and
        // CALS1 have none and pass as they are. An option value with a dot, such as 0.5, would be
        // taken for a file here.
        for (const auto& a : c.args)
            args.push_back(a.find('.') != std::string::npos ? dir / a : a);
        const RunResult run = zbhost(args);
        // Fatal, since the checks below and those after the loop read the files these runs write.
        ASSERT_EQ(run.status, 0) << c.output << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(contains(run.out, " -> " + dir / c.output + ": ")) << run.out;
        EXPECT_TRUE(contains(run.out, c.said)) << run.out;
        const std::string file = fixtures::readFile(dir / c.output);
        // CALS files are made of 128-byte records. The header takes 2048 bytes, 16 of them, so the
        // remainder is 0 only if the image data is padded to a whole record too.
        EXPECT_EQ(file.size() % 128, 0u) << c.output;
        EXPECT_EQ(fixtures::decodeCals(file), drawing) << c.output;
    }
    // The copied strip is the TIFF's, bit-reversed to MSB first.
    std::string strip = fixtures::tiffStrip(tiff);
    // Reverses in place, which is why it works on the extracted copy and leaves the TIFF's bytes
    // alone.
    TIFFReverseBits(
        reinterpret_cast<std::uint8_t*>(strip.data()), static_cast<tmsize_t>(strip.size()));
    // Cut to the strip's length because padding to the record may follow it. Data shorter than the
    // strip still fails, as substr then gives fewer bytes.
    EXPECT_EQ(fixtures::splitCals(fixtures::readFile(dir / "lsb.rst")).data.substr(0, strip.size()),
        strip);
    // Coded from the PBM and from the TIFF, the data is the same.
    EXPECT_EQ(fixtures::readFile(dir / "raw.cal"), fixtures::readFile(dir / "strips.gp4"));
}

// An option wins over the TIFF's own tag, and the tag over the defaults of 200 dpi and orientation
// 0. Each case is checked in three places that must agree: the header, the line save prints and
// the line check prints.
TEST(Save, DensityAndOrientationFromOptionsAndTiff)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(64, 40);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    struct Case {
        const char* name;
        std::optional<fixtures::TiffOptions> tiff; // else the PBM
        std::vector<std::string> options;
        // The four digits of the header's rdensty. For the TIFF in centimetres, 118.11 x 2.54 =
        // 299.9994, which rounds to 0300.
        const char* density;
        // The header's rorient. The option's numbers are not the TIFF tag's: --orientation 5 and
        // TIFF Orientation 8 both give 090,270.
        const char* orientation;
        // Defaults to empty, so a case that expects a silent stderr leaves it out. The border is
        // rounding: 0.5 dpi rounds up to 1 without a word, while 0.4 rounds to 0 and is raised to
        // 1 with a warning.
        std::string warning = {}; // part of the one line on stderr, if any
    } cases[] = {
        { "PBM: the defaults", std::nullopt, {}, "0200", "000,270" },
        { "PBM with --dpi and --orientation", std::nullopt,
            { "--dpi", "300", "--orientation", "5" }, "0300", "090,270" },
        { "TIFF per centimetre",
            fixtures::TiffOptions { .xResolution = 118.11f,
                .yResolution = 118.11f,
                .resolutionUnit = RESUNIT_CENTIMETER },
            {}, "0300", "000,270" },
        // Without a unit: dots per inch from 50 to 9999 (GraphicsMagick's -density 300), else
        // an aspect ratio; said either way.
        { "TIFF without a unit: 150 per inch",
            fixtures::TiffOptions {
                .xResolution = 150.0f, .yResolution = 150.0f, .resolutionUnit = RESUNIT_NONE },
            {}, "0150", "000,270",
            "warning: its resolution of 150 x 150 without a unit is taken as dots per inch; 150 "
            "dpi is written" },
        { "TIFF without a unit: 3 x 3 is an aspect ratio",
            fixtures::TiffOptions {
                .xResolution = 3.0f, .yResolution = 3.0f, .resolutionUnit = RESUNIT_NONE },
            {}, "0200", "000,270",
            "warning: its resolution of 3 x 3 without a unit is not within 50 to 9999 dots per "
            "inch, so is taken as an aspect ratio; 200 dpi is written" },
        { "TIFF without a unit: 10000 is no density either",
            fixtures::TiffOptions {
                .xResolution = 10000.0f, .yResolution = 10000.0f, .resolutionUnit = RESUNIT_NONE },
            {}, "0200", "000,270",
            "warning: its resolution of 10000 x 10000 without a unit is not within 50 to 9999 "
            "dots per inch, so is taken as an aspect ratio; 200 dpi is written" },
        { "--dpi over a TIFF without a unit",
            fixtures::TiffOptions {
                .xResolution = 1.0f, .yResolution = 1.0f, .resolutionUnit = RESUNIT_NONE },
            { "--dpi", "300" }, "0300", "000,270" },
        { "TIFF without a resolution", fixtures::TiffOptions {}, {}, "0200", "000,270" },
        { "TIFF Orientation 6", fixtures::TiffOptions { .orientation = 6 }, {}, "0200", "270,270" },
        { "TIFF Orientation 8", fixtures::TiffOptions { .orientation = 8 }, {}, "0200", "090,270" },
        { "--orientation over the TIFF's", fixtures::TiffOptions { .orientation = 8 },
            { "--orientation", "0" }, "0200", "000,270" },
        { "--dpi over the TIFF's",
            fixtures::TiffOptions { .xResolution = 400.0f, .yResolution = 400.0f },
            { "--dpi", "72" }, "0072", "000,270" },
        // The density said is the density written, and one that check accepts.
        { "TIFF of 10000 dpi",
            fixtures::TiffOptions { .xResolution = 10000.0f, .yResolution = 10000.0f }, {}, "9999",
            "000,270",
            "warning: its resolution of 10000 dpi is more than the 9999 dpi a header holds; "
            "9999 dpi is written" },
        { "TIFF of 0.4 dpi", fixtures::TiffOptions { .xResolution = 0.4f, .yResolution = 0.4f }, {},
            "0001", "000,270",
            "warning: its resolution of 0.4 dpi rounds to 0 dpi, which readers refuse; 1 dpi is "
            "written" },
        { "TIFF of 0.5 dpi", fixtures::TiffOptions { .xResolution = 0.5f, .yResolution = 0.5f }, {},
            "0001", "000,270" },
    };
    for (const auto& c : cases) {
        std::string input = dir / "in.pbm";
        if (c.tiff) {
            input = dir / "in.tif";
            fixtures::writeFile(input, fixtures::tiffFile({ drawing }, *c.tiff));
        }
        std::vector<std::string> args = { "save" };
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), { input, dir / "out.cal" });
        const RunResult run = zbhost(args);
        ASSERT_EQ(run.status, 0) << c.name << run.err;
        const auto parts = fixtures::splitCals(fixtures::readFile(dir / "out.cal"));
        EXPECT_EQ(parts.value("rdensty"), c.density) << c.name;
        EXPECT_EQ(parts.value("rorient"), c.orientation) << c.name;
        // stoi reads base 10 and drops the leading zeros: "0072" becomes ", 72 dpi, ". The comma
        // and space in front keep 72 from matching inside a longer number such as 172.
        const std::string said = ", " + std::to_string(std::stoi(c.density)) + " dpi, ";
        EXPECT_TRUE(contains(run.out, said)) << c.name << run.out;
        if (c.warning.empty()) {
            EXPECT_EQ(run.err, "") << c.name;
        } else {
            // The whole of stderr is compared, so a second warning would fail the case. The status
            // stays 0: a warning does not fail the save.
            EXPECT_EQ(run.err, "zbhost: " + input + ": " + c.warning + "\n") << c.name;
        }
        const RunResult check = zbhost({ "check", dir / "out.cal" });
        EXPECT_EQ(check.status, 0) << c.name << check.err;
        EXPECT_TRUE(contains(check.out, said)) << c.name << check.out;
    }
}

namespace {

// Each row (k = 2: rows 0, 0, 1, 1, ...) or column of `image` repeated k times.
Bitmap repeated(const Bitmap& image, std::uint32_t k, bool columns)
{
    // Only one side grows: a 40 x 30 image with k = 2 becomes 40 x 60 by rows or 80 x 30 by
    // columns.
    Bitmap out(image.width * (columns ? k : 1), image.height * (columns ? 1 : k));
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x)
            out.set(x, y, image.pixel(columns ? x / k : x, columns ? y : y / k));
    }
    return out;
}

} // namespace

// The axis with the lower resolution is repeated until it matches the higher, which becomes the
// density. 204 / 98 is 2.08, about 4 % over 2, so each row is written twice; 300 / 200 is 1.5 and
// 204 / 200 is 1.02, neither near a whole multiple of 2 or more, so --stretch refuses them.
TEST(Save, StretchMakesTheNonSquarePixelsOfAFaxPageSquare)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(40, 30);
    const auto tiff = [&](float x, float y) {
        return fixtures::tiffFile({ drawing }, { .xResolution = x, .yResolution = y });
    };
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> options;
        int status;
        // Left empty in the failing cases, where the loop goes on to the next case before it is
        // compared.
        Bitmap saved; // when it is saved
        const char* density;
        std::string said; // part of the line on stdout
        // The percentage in the warnings is vertical over horizontal resolution: 98 / 204 gives 48
        // %, 204 / 98 gives 208 % and 200 / 300 gives 67 %. --dpi does not alter it, since one
        // density still serves both directions.
        std::string err; // all of stderr, after "zbhost: IN: "
    } cases[] = {
        { "a fax page: each row twice, coded anew", tiff(204, 98), { "--stretch" }, 0,
            repeated(drawing, 2, false), "0204", "40 x 60, 204 dpi, orientation 0", "" },
        { "columns of 98 x 204", tiff(98, 204), { "--stretch" }, 0, repeated(drawing, 2, true),
            "0204", "80 x 30, 204 dpi", "" },
        { "4 times 100", tiff(100, 400), { "--stretch" }, 0, repeated(drawing, 4, true), "0400",
            "160 x 30, 400 dpi", "" },
        { "--dpi sets the density after stretching", tiff(204, 98), { "--stretch", "--dpi", "300" },
            0, repeated(drawing, 2, false), "0300", "40 x 60, 300 dpi", "" },
        { "a PNG's pHYs of 204 x 98 dpi",
            fixtures::pngFile(40, 30,
                { .bitDepth = 1, .pixelsPerMetre = std::array<std::uint32_t, 2> { 8031, 3858 } },
                [&] {
                    // In a 1-bit grey PNG 0 is black, so a set pixel of the drawing becomes 0. The
                    // resolution is per metre: 8031 x 0.0254 is 203.99 and 3858 x 0.0254 is 97.99,
                    // which round to 204 x 98 dpi.
                    fixtures::Samples samples;
                    for (std::uint32_t y = 0; y < 30; ++y) {
                        for (std::uint32_t x = 0; x < 40; ++x)
                            samples.push_back(drawing.pixel(x, y) ? 0 : 1);
                    }
                    return samples;
                }()),
            { "--stretch" }, 0, repeated(drawing, 2, false), "0204", "40 x 60, 204 dpi", "" },
        { "square pixels: nothing to do, the strip copied", tiff(300, 300), { "--stretch" }, 0,
            drawing, "0300", "Group 4 data copied", "" },
        { "no --stretch: the fax page as it stands, and a warning that names it", tiff(204, 98), {},
            0, drawing, "0204", "40 x 30, 204 dpi",
            "warning: its horizontal and vertical resolutions differ (204 x 98 dpi) and one "
            "density is written, so the page comes out at 48 % of its height; --stretch repeats "
            "each row 2 times to make its pixels square\n" },
        { "--dpi without --stretch: still out of proportion", tiff(98, 204), { "--dpi", "200" }, 0,
            drawing, "0200", "40 x 30, 200 dpi",
            "warning: its horizontal and vertical resolutions differ (98 x 204 dpi) and one "
            "density is written, so the page comes out at 208 % of its height; --stretch repeats "
            "each column 2 times to make its pixels square\n" },
        { "no whole multiple, no --stretch: a warning without it", tiff(300, 200), {}, 0, drawing,
            "0300", "40 x 30, 300 dpi",
            "warning: its horizontal and vertical resolutions differ (300 x 200 dpi) and one "
            "density is written, so the page comes out at 67 % of its height\n" },
        { "no whole multiple: --stretch fails the file", tiff(300, 200), { "--stretch" }, 1, {}, "",
            "",
            "has a resolution of 300 x 200 dpi, which --stretch cannot make square: the higher "
            "is not within 5 % of a whole multiple (2 or more) of the lower\n" },
        { "nearly square: --stretch fails the file", tiff(204, 200), { "--stretch" }, 1, {}, "", "",
            "has a resolution of 204 x 200 dpi, which --stretch cannot make square: the higher "
            "is not within 5 % of a whole multiple (2 or more) of the lower\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input may be a TIFF or a PNG under the same name, and .img says neither, so the
        // format has to be told from the content.
        const std::string input = dir / "in.img", output = dir / "out.cal";
        fixtures::writeFile(input, c.file);
        // The last case's output would otherwise make a failing case look as if it had saved
        // something, or stand in for a file that was not written. In the first round there is
        // nothing to remove, which is no error.
        std::filesystem::remove(output);
        std::vector<std::string> args = { "save" };
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), { input, output });
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.err.empty() ? "" : "zbhost: " + input + ": " + c.err);
        if (c.status != 0) {
            // A refused input must leave no output behind, not even an empty or partial one.
            EXPECT_FALSE(fixtures::exists(output));
            continue;
        }
        EXPECT_TRUE(contains(run.out, c.said)) << run.out;
        const std::string file = fixtures::readFile(output);
        EXPECT_EQ(fixtures::splitCals(file).value("rdensty"), c.density);
        EXPECT_EQ(fixtures::decodeCals(file), c.saved);
        const RunResult check = zbhost({ "check", output });
        EXPECT_EQ(check.status, 0) << check.err;
    }

    // In a batch the file that cannot be stretched fails, named; the others are saved.
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(dir / "out");
    fixtures::writeFile(dir / "in/fax.tif", tiff(204, 98));
    fixtures::writeFile(dir / "in/odd.tif", tiff(300, 200));
    // The input is the folder itself; each output takes its input's name with .cal in place of the
    // extension.
    const RunResult batch = zbhost({ "save", "--stretch", "-o", dir / "out", dir / "in" });
    // One failure makes the status of the whole batch 1, although fax.tif is saved.
    EXPECT_EQ(batch.status, 1) << batch.err;
    EXPECT_TRUE(contains(batch.err, "odd.tif: has a resolution of 300 x 200 dpi")) << batch.err;
    EXPECT_EQ(
        fixtures::decodeCals(fixtures::readFile(dir / "out/fax.cal")), repeated(drawing, 2, false));
    EXPECT_FALSE(fixtures::exists(dir / "out/odd.cal"));
}
