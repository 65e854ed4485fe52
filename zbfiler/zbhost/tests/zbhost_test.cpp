// End to end: the built zbhost, its default module folder, fixtures made here.

#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/FifoReader.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/tiff/GreyFixtures.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tiffio.h>

using fixtures::Bitmap;

TEST(Zbhost, HelpVersionAndMisuse)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(16, 16)));
    const std::string in = dir / "in.pbm";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output; // in stdout for 0, in stderr otherwise
    } cases[] = {
        { { "--help" }, 0, "check" },
        { { "save", "--help" }, 0, "--orientation" },
        { { "formats", "--help" }, 0, "formats" },
        { { "check", "--help" }, 0, "FILE" },
        { { "extract", "--help" }, 0, "OUTPUT" },
        // Nothing can be taken back from a pipe: the help says so.
        { { "save", "--help" }, 0, "what the reader already got is all it gets" },
        { { "extract", "--help" }, 0, "what the reader already got is all it gets" },
        { { "extract", "--help" }, 0, "A TIFF cannot be written into a FIFO" },
        { { "--version" }, 0, "zbhost 8.0.0.4\n" },
        { {}, 2, "subcommand" },
        { { "frobnicate" }, 2, "unknown command frobnicate" },
        { { "save", in }, 2, "save takes INPUT OUTPUT" },
        { { "save", in, dir / "a.cal", dir / "b.cal" }, 2, "save takes INPUT OUTPUT" },
        { { "save", "--dpi", "0", in, dir / "a.cal" }, 2, "--dpi" },
        { { "save", "--dpi", "abc", in, dir / "a.cal" }, 2,
            "zbhost: --dpi: abc is not a whole number\n" },
        { { "save", "--dpi", "2.5", in, dir / "a.cal" }, 2,
            "zbhost: --dpi: 2.5 is not a whole number\n" },
        { { "save", "--page", "two", in, dir / "a.cal" }, 2,
            "zbhost: --page: two is not a whole number\n" },
        { { "save" }, 2, "save takes INPUT OUTPUT" },
        { { "save", "-o", dir.path() }, 2, "zbhost: no input files to save into " + dir.path() },
        { { "save", "--orientation", "8", in, dir / "a.cal" }, 2, "--orientation" },
        { { "save", "--page", "0", in, dir / "a.cal" }, 2, "--page" },
        { { "save", "-j", "0", "-o", dir.path(), in }, 2, "--jobs" },
        { { "save", "--ext", "cal", in, dir / "a.cal" }, 2, "--ext names the outputs of a batch" },
        { { "save", in, dir / "a.xyz" }, 2, "no module writes .xyz files" },
        { { "save", in, dir / "noextension" }, 2, "no extension to choose a format by" },
        { { "save", "--format", "PNG1", in, dir / "a.cal" }, 2,
            "no module writes the format PNG1" },
        { { "save", "-o", dir.path(), "--ext", "tif", in }, 2,
            "--ext: no module writes .tif files" },
        { { "save", "-o", dir.path(), "--format", "CALS1", "--ext", "tif", in }, 2,
            "--ext tif is not an extension of CALS1 (rst, gp4, mil, cal, cg4)" },
        { { "check" }, 2, "files" },
        { { "extract", dir / "a.cal" }, 2, "output" },
    };
    for (const auto& c : cases) {
        const RunResult run = zbhost(c.args);
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(run.status, c.status) << shown << run.err;
        EXPECT_TRUE(contains(c.status == 0 ? run.out : run.err, c.output))
            << shown << run.out << run.err;
        EXPECT_TRUE(allPrefixed(run.err)) << shown << run.err;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string> { "in.pbm" });
}

// --format and --ext as users write them: any case, a leading dot.
TEST(Zbhost, FormatIdInAnyCaseAndExtensionWithItsDot)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(40, 30);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    const std::string out = dir.folder("out");
    struct Case {
        std::vector<std::string> args;
        std::string made;
    } cases[] = {
        { { "--format", "cals1", dir / "in.pbm", dir / "in.img" }, dir / "in.img" },
        { { "--format", "Cals1", "-o", out, "--ext", "cal", dir / "in.pbm" }, out + "/in.cal" },
        { { "-o", out, "--ext", ".cg4", dir / "in.pbm" }, out + "/in.cg4" },
        { { "-o", out, "--ext", ".MIL", dir / "in.pbm" }, out + "/in.MIL" },
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = { "save" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = zbhost(args);
        SCOPED_TRACE(c.made);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(c.made)), drawing);
    }
    const RunResult dots = zbhost({ "save", "-o", out, "--ext", "..cal", dir / "in.pbm" });
    EXPECT_EQ(dots.status, 2);
    EXPECT_TRUE(contains(dots.err, "--ext: no module writes ..cal files")) << dots.err;
}

TEST(Zbhost, FormatsListsTheModuleFoundBesideTheExecutable)
{
    const RunResult run = zbhost({ "formats" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char* line :
        { "CALS1: CALS MIL-R-28002A Type I Reader\n", "/lib/zbfiler/zbcalswr80.so\n",
            "  roles         ZB Image File Service, ZB Image File Writer\n",
            "  extensions    rst gp4 mil cal cg4\n", "  compressions  CCITT G4 2D\n",
            "  copyright     Copyright", "    FileDescription: CALS I Writer DLL\n",
            "    FileVersion: 8.0.0.4\n", "    InternalName: zbcalswr\n",
            "    OriginalFilename: zbcalswr80\n" })
        EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;

    fixtures::TempDir dir;
    const RunResult empty = zbhost({ "formats", "--modules", dir.path() });
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "zbhost: no format module in " + dir.path() + "\n");
    fixtures::writeFile(dir / "junk.so", "junk");
    const RunResult junk = zbhost({ "--modules", dir.path(), "formats" });
    EXPECT_EQ(junk.status, 1);
    EXPECT_TRUE(contains(junk.err, "zbhost: skipped " + dir / "junk.so" + ": cannot be loaded: "))
        << junk.err;
    const RunResult save
        = zbhost({ "save", "--modules", dir.path(), dir / "in.pbm", dir / "out.cal" });
    EXPECT_EQ(save.status, 1);
    EXPECT_TRUE(contains(save.err, "zbhost: no format module in " + dir.path())) << save.err;
}

TEST(Zbhost, SavesPbmAndTiffAsCals)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(731, 519);
    const std::string tiff = fixtures::tiffFile({ drawing }, { .fillOrder = FILLORDER_LSB2MSB });
    fixtures::writeFile(dir / "raw.pbm", fixtures::pbmRaw(drawing));
    fixtures::writeFile(dir / "plain.pbm", fixtures::pbmPlain(drawing));
    fixtures::writeFile(dir / "lsb.tif", tiff);
    fixtures::writeFile(
        dir / "strips.tif", fixtures::tiffFile({ drawing }, { .rowsPerStrip = 64 }));
    fixtures::writeFile(dir / "black.tif",
        fixtures::tiffFile({ drawing },
            { .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_MINISBLACK }));
    fixtures::writeFile(
        dir / "pages.tif", fixtures::tiffFile({ fixtures::drawing(90, 60), drawing }));
    struct Case {
        std::vector<std::string> args;
        std::string output;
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
        for (const auto& a : c.args)
            args.push_back(a.find('.') != std::string::npos ? dir / a : a);
        const RunResult run = zbhost(args);
        ASSERT_EQ(run.status, 0) << c.output << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(contains(run.out, " -> " + dir / c.output + ": ")) << run.out;
        EXPECT_TRUE(contains(run.out, c.said)) << run.out;
        const std::string file = fixtures::readFile(dir / c.output);
        EXPECT_EQ(file.size() % 128, 0u) << c.output;
        EXPECT_EQ(fixtures::decodeCals(file), drawing) << c.output;
    }
    // The copied strip is the TIFF's, bit-reversed to MSB first.
    std::string strip = fixtures::tiffStrip(tiff);
    TIFFReverseBits(
        reinterpret_cast<std::uint8_t*>(strip.data()), static_cast<tmsize_t>(strip.size()));
    EXPECT_EQ(fixtures::splitCals(fixtures::readFile(dir / "lsb.rst")).data.substr(0, strip.size()),
        strip);
    // Coded from the PBM and from the TIFF, the data is the same.
    EXPECT_EQ(fixtures::readFile(dir / "raw.cal"), fixtures::readFile(dir / "strips.gp4"));
}

TEST(Zbhost, DensityAndOrientationFromOptionsAndTiff)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(64, 40);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    struct Case {
        const char* name;
        std::optional<fixtures::TiffOptions> tiff; // else the PBM
        std::vector<std::string> options;
        const char* density;
        const char* orientation;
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
        const std::string said = ", " + std::to_string(std::stoi(c.density)) + " dpi, ";
        EXPECT_TRUE(contains(run.out, said)) << c.name << run.out;
        if (c.warning.empty()) {
            EXPECT_EQ(run.err, "") << c.name;
        } else {
            EXPECT_EQ(run.err, "zbhost: " + input + ": " + c.warning + "\n") << c.name;
        }
        const RunResult check = zbhost({ "check", dir / "out.cal" });
        EXPECT_EQ(check.status, 0) << c.name << check.err;
        EXPECT_TRUE(contains(check.out, said)) << c.name << check.out;
    }
}

// Each row (k = 2: rows 0, 0, 1, 1, ...) or column of `image` repeated k times.
Bitmap repeated(const Bitmap& image, std::uint32_t k, bool columns)
{
    Bitmap out(image.width * (columns ? k : 1), image.height * (columns ? 1 : k));
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x)
            out.set(x, y, image.pixel(columns ? x / k : x, columns ? y : y / k));
    }
    return out;
}

TEST(Zbhost, StretchMakesTheNonSquarePixelsOfAFaxPageSquare)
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
        Bitmap saved; // when it is saved
        const char* density;
        std::string said; // part of the line on stdout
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
        const std::string input = dir / "in.img", output = dir / "out.cal";
        fixtures::writeFile(input, c.file);
        std::filesystem::remove(output);
        std::vector<std::string> args = { "save" };
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), { input, output });
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.err.empty() ? "" : "zbhost: " + input + ": " + c.err);
        if (c.status != 0) {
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
    const RunResult batch = zbhost({ "save", "--stretch", "-o", dir / "out", dir / "in" });
    EXPECT_EQ(batch.status, 1) << batch.err;
    EXPECT_TRUE(contains(batch.err, "odd.tif: has a resolution of 300 x 200 dpi")) << batch.err;
    EXPECT_EQ(
        fixtures::decodeCals(fixtures::readFile(dir / "out/fax.cal")), repeated(drawing, 2, false));
    EXPECT_FALSE(fixtures::exists(dir / "out/odd.cal"));
}

TEST(Zbhost, BatchGoesOnPastBadInputsAndNamesThem)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    fixtures::writeFile(dir / "b.tif", fixtures::tiffFile({ fixtures::drawing(50, 20, 2) }));
    fixtures::writeFile(dir / "c.pbm", "P4 40 30\n");
    const std::string out = dir.folder("out");
    const RunResult run
        = zbhost({ "save", "-o", out, dir / "a.pbm", dir / "b.tif", dir / "c.pbm", dir / "d.pbm" });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "saved 2 of 4 files to " + out + "\n");
    EXPECT_TRUE(contains(
        run.err, "zbhost: " + dir / "c.pbm" + ": the image data ends after 0 of 30 rows\n"))
        << run.err;
    EXPECT_TRUE(contains(
        run.err, "zbhost: " + dir / "d.pbm" + ": cannot open: No such file or directory\n"))
        << run.err;
    EXPECT_TRUE(contains(
        run.err, "zbhost: 2 of 4 files failed: " + dir / "c.pbm" + ", " + dir / "d.pbm" + "\n"))
        << run.err;
    EXPECT_TRUE(allPrefixed(run.err)) << run.err;
    EXPECT_EQ(
        fixtures::decodeCals(fixtures::readFile(out + "/a.cal")), fixtures::drawing(40, 30, 1));
    EXPECT_EQ(
        fixtures::decodeCals(fixtures::readFile(out + "/b.cal")), fixtures::drawing(50, 20, 2));
    EXPECT_FALSE(fixtures::exists(out + "/c.cal"));

    const RunResult mil = zbhost({ "save", "-o", out + "//", "--ext", "MIL", dir / "a.pbm" });
    EXPECT_EQ(mil.status, 0) << mil.err;
    EXPECT_EQ(mil.err, ""); // no progress line off a terminal
    EXPECT_EQ(mil.out, "saved 1 of 1 files to " + out + "\n");
    EXPECT_TRUE(fixtures::exists(out + "/a.MIL"));
}

TEST(Zbhost, BatchInThreadsWritesWhatOneThreadWrites)
{
    // Every input kind, so that each road through the host runs in several threads at once.
    const std::vector<std::pair<const char*, std::function<std::string(const Bitmap&)>>> kinds = {
        { ".pbm", [](const Bitmap& b) { return fixtures::pbmRaw(b); } },
        { ".pbm", [](const Bitmap& b) { return fixtures::pbmPlain(b); } },
        { ".tif", [](const Bitmap& b) { return fixtures::tiffFile({ b }); } },
        { ".tif",
            [](const Bitmap& b) {
                return fixtures::tiffFile({ b }, { .fillOrder = FILLORDER_LSB2MSB });
            } },
        { ".tif",
            [](const Bitmap& b) { return fixtures::tiffFile({ b }, { .rowsPerStrip = 32 }); } },
        { ".tif", [](const Bitmap& b) { return fixtures::tiffFile({ b }, { .tileSize = 64 }); } },
        { ".tif",
            [](const Bitmap& b) {
                return fixtures::tiffFile({ b },
                    { .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_MINISBLACK });
            } },
        { ".tif",
            [](const Bitmap& b) {
                return fixtures::tiffFile(
                    { b }, { .orientation = 6, .xResolution = 300.0f, .yResolution = 300.0f });
            } },
    };
    fixtures::TempDir dir;
    std::vector<std::string> inputs;
    for (unsigned i = 0; i < 16; ++i) {
        const auto& [extension, file] = kinds[i % kinds.size()];
        // Appended, not `"p" + ...`: GCC 12 at -O3 misreads that as an overlapping copy.
        std::string base = "p";
        base += std::to_string(i);
        base += extension;
        const std::string name = dir / base;
        fixtures::writeFile(name, file(fixtures::drawing(200 + i * 37, 150 + i * 11, i)));
        inputs.push_back(name);
    }
    std::vector<std::string> one = { "save", "-j", "1", "-o", dir.folder("one") },
                             eight = { "save", "-j", "8", "-o", dir.folder("eight") };
    one.insert(one.end(), inputs.begin(), inputs.end());
    eight.insert(eight.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(zbhost(one).status, 0);
    const RunResult run = zbhost(eight);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "saved 16 of 16 files to " + dir / "eight" + "\n");
    for (unsigned i = 0; i < 16; ++i) {
        const std::string name = "/p" + std::to_string(i) + ".cal";
        EXPECT_EQ(fixtures::readFile(dir / "one" + name), fixtures::readFile(dir / "eight" + name))
            << name;
    }
}

TEST(Zbhost, BatchDoesNotLetTwoInputsShareAnOutput)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    fixtures::writeFile(dir / "a.tif", fixtures::tiffFile({ fixtures::drawing(50, 20, 2) }));
    const RunResult run
        = zbhost({ "save", "-j", "2", "-o", dir.folder("out"), dir / "a.pbm", dir / "a.tif" });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err,
        "zbhost: " + dir / "a.tif" + ": would be saved as " + dir / "out/a.cal" + ", as "
            + dir / "a.pbm" + " is\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "zbhost: 1 of 2 files failed: " + dir / "a.tif" + "\n"))
        << run.err;
    EXPECT_EQ(
        fixtures::decodeCals(fixtures::readFile(dir / "out/a.cal")), fixtures::drawing(40, 30, 1));
}

TEST(Zbhost, BatchSaysThatAFileWasGivenTwice)
{
    fixtures::TempDir dir;
    const std::string in = dir.folder("in"), x = in + "/x.pbm",
                      link = dir.folder("other") + "/x.pbm";
    fixtures::writeFile(x, fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    ASSERT_EQ(::link(x.c_str(), link.c_str()), 0);
    const struct {
        const char* name;
        std::vector<std::string> inputs; // the later one fails
    } cases[] = {
        { "the same path", { x, x } },
        { "another path of it", { x, in + "/./x.pbm" } },
        { "a file of a folder given", { in, x } },
        { "another link of it", { x, link } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / "out";
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        std::vector<std::string> args = { "save", "-o", out };
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, 1);
        const std::string first = c.inputs[0] == in ? x : c.inputs[0];
        EXPECT_TRUE(contains(run.err,
            "zbhost: " + c.inputs[1] + ": given twice: it is the same file as " + first
                + ", which goes to " + out + "/x.cal\n"))
            << run.err;
        EXPECT_EQ(
            fixtures::decodeCals(fixtures::readFile(out + "/x.cal")), fixtures::drawing(40, 30, 1));
    }
}

TEST(Zbhost, BatchShowsProgressOnATerminal)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    fixtures::writeFile(dir / "b.pbm", "P4 1 1\n");
    const RunResult run
        = zbhostOnTerminal({ "save", "-o", dir.folder("out"), dir / "a.pbm", dir / "b.pbm" });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "\rzbhost: 1 of 2 done")) << run.out;
    EXPECT_TRUE(contains(run.out, "\rzbhost: 2 of 2 done, 1 failed")) << run.out;
    EXPECT_TRUE(contains(
        run.out, "\r\033[Kzbhost: " + dir / "b.pbm" + ": the image data ends after 0 of 1 rows"))
        << run.out;
}

namespace {

// Runs zbhost with `args`, whose first input is the pipe `fifo`: a quarter of `pbm` goes in, then,
// once the save is under way with its temporary open in `dir` (where zbhost holds `before` files
// open until then),
// SIGINT, then the rest of the rows so that the save notices.
RunResult interruptedRun(std::vector<std::string> args, const std::string& fifo,
    const std::string& pbm, const fixtures::TempDir& dir, std::size_t before, int signal = SIGINT)
{
    std::signal(SIGPIPE, SIG_IGN); // the save may be gone before all rows are written
    outside::Process zbhost(zbhostLaunch(std::move(args)));
    const int pipe = open(fifo.c_str(), O_WRONLY);
    const std::size_t first = pbm.size() / 4;
    EXPECT_EQ(write(pipe, pbm.data(), first), static_cast<ssize_t>(first));
    bool temporary = false;
    for (int i = 0; i < 1000 && !temporary; ++i) {
        temporary
            = fixtures::openFilesIn(dir.path(), zbhost.pid()) == before + 1; // and the temporary
        if (!temporary)
            usleep(10000);
    }
    EXPECT_TRUE(temporary);
    zbhost.signal(signal);
    usleep(100000);
    // A save that missed the signal would finish here; one that took it stops at the next rows.
    const ssize_t rest = write(pipe, pbm.data() + first, pbm.size() - first);
    (void)rest; // the reader may be gone: EPIPE is fine
    close(pipe);
    return zbhost.wait();
}

} // namespace

TEST(Zbhost, AnInterruptedSaveLeavesNothingBehind)
{
    // The input is a pipe, so the save is surely under way, its temporary made, when the
    // signal comes; the rest of the rows then let it notice.
    fixtures::TempDir dir;
    const std::string input = dir / "in.pbm", output = dir / "out.cal";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    fixtures::writeFile(output, "old contents");
    const std::string pbm = fixtures::pbmRaw(fixtures::drawing(800, 4000));

    const RunResult run = interruptedRun({ "save", input, output }, input, pbm, dir, 1);
    EXPECT_EQ(run.signal, SIGINT) << run.status;
    EXPECT_EQ(fixtures::readFile(output), "old contents");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.pbm", "out.cal" }));
}

TEST(Zbhost, AnInterruptedExtractLeavesNothingBehind)
{
    // As for save: the input is a pipe, so that the extract is under way, its temporary made,
    // when the signal comes.
    fixtures::TempDir made;
    fixtures::writeFile(made / "in.pbm", fixtures::pbmRaw(fixtures::drawing(2000, 3000)));
    ASSERT_EQ(zbhost({ "save", made / "in.pbm", made / "in.cal" }).status, 0);
    const std::string cals = fixtures::readFile(made / "in.cal");
    const std::pair<const char*, int> cases[] = {
        { "out.pbm", SIGINT },
        { "out.tif", SIGTERM },
        { "out.pbm", SIGHUP },
    };
    for (const auto& [name, signal] : cases) {
        SCOPED_TRACE(std::string(name) + ", signal " + std::to_string(signal));
        fixtures::TempDir dir;
        const std::string input = dir / "in.cal", output = dir / name;
        ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
        fixtures::writeFile(output, "old contents");
        const RunResult run
            = interruptedRun({ "extract", input, output }, input, cals, dir, 1, signal);
        EXPECT_EQ(run.signal, signal) << run.status;
        EXPECT_EQ(run.err, "zbhost: interrupted\n");
        EXPECT_EQ(fixtures::readFile(output), "old contents");
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.cal", name }));
    }
}

TEST(Zbhost, AnInterruptedBatchCountsOnlyWhatItSaved)
{
    fixtures::TempDir dir, out; // the temporary shows in the empty output folder
    const std::string pipe = dir / "a.pbm";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fixtures::writeFile(dir / "b.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    fixtures::writeFile(dir / "c.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 2)));
    const std::string pbm = fixtures::pbmRaw(fixtures::drawing(800, 4000));

    const RunResult run = interruptedRun(
        { "save", "-j", "1", "-o", out.path(), pipe, dir / "b.pbm", dir / "c.pbm" }, pipe, pbm, out,
        0);
    EXPECT_EQ(run.signal, SIGINT) << run.status;
    EXPECT_EQ(run.out, "saved 0 of 3 files to " + out.path() + "\n");
    EXPECT_TRUE(contains(run.err, "zbhost: 1 of 3 files failed: " + pipe + "\n")) << run.err;
    EXPECT_TRUE(contains(run.err,
        "zbhost: 2 of 3 files not started: " + dir / "b.pbm" + ", " + dir / "c.pbm" + "\n"))
        << run.err;
    EXPECT_TRUE(out.names().empty());
}

namespace {

// The bytes that zbhost writes as a plain file for `args` ("@" the output's place); for
// comparing what other outputs got.
std::string plainOutput(std::vector<std::string> args, const std::string& name)
{
    fixtures::TempDir dir;
    for (auto& a : args) {
        if (a == "@")
            a = dir / name;
    }
    const RunResult run = zbhost(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return fixtures::readFile(dir / name);
}

std::string withAt(const std::string& text, const std::string& at)
{
    std::string out;
    for (const char c : text)
        out += c == '@' ? at : std::string(1, c);
    return out;
}

} // namespace

TEST(Zbhost, WritesIntoAFifoAndLeavesItAFifo)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(300, 200)));
    const std::string cals = plainOutput({ "save", dir / "in.pbm", "@" }, "out.cal");
    fixtures::writeFile(dir / "in.cal", cals);
    const std::string pbm = plainOutput({ "extract", dir / "in.cal", "@" }, "out.pbm");
    // A Group 4 strip is coded anew into a FIFO: a copy found to hold more rows than the page
    // could not be taken back from the reader.
    fixtures::writeFile(dir / "in.tif", fixtures::tiffFile({ fixtures::drawing(300, 200) }));
    const std::string coded = plainOutput({ "save", "--reencode", dir / "in.tif", "@" }, "out.cal");
    struct Case {
        const char* name;
        std::vector<std::string> args; // "@" names the FIFO
        std::string fifo;
        const std::string& expected;
    } cases[] = {
        { "save into a FIFO", { "save", dir / "in.pbm", "@" }, "fifo.cal", cals },
        { "save into a FIFO of no extension", { "save", "--format", "CALS1", dir / "in.pbm", "@" },
            "fifo", cals },
        { "extract a PBM into a FIFO", { "extract", dir / "in.cal", "@" }, "fifo.pbm", pbm },
        { "save a Group 4 TIFF into a FIFO", { "save", dir / "in.tif", "@" }, "fifo.cal", coded },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = dir / c.fifo;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        fixtures::FifoReader reader(fifo);
        std::vector<std::string> args = c.args;
        for (auto& a : args)
            a = a == "@" ? fifo : a;
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(reader.take() == c.expected);
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        if (args[0] == "save") { // the length written, not what stat says of a FIFO
            EXPECT_TRUE(contains(run.out, ", " + std::to_string(c.expected.size()) + " bytes, "))
                << run.out;
        }
        std::remove(fifo.c_str());
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.cal", "in.pbm", "in.tif" }));
}

TEST(Zbhost, SavesIntoStdoutWhenItIsAPipe)
{
    // The kernel's own link to stdout leads to "pipe:[...]", which no path names; the pipe gets
    // the file alone, the line that says what was saved going to stderr. (/proc/self/fd/1, as
    // /dev/stdout leads there: a host that replaced its output could not harm /proc.)
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(300, 200)));
    const std::string cals = plainOutput({ "save", dir / "in.pbm", "@" }, "out.cal");
    const std::string fifo = dir / "stdout";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fixtures::FifoReader reader(fifo);
    outside::Launch launch
        = zbhostLaunch({ "save", "--format", "CALS1", dir / "in.pbm", "/proc/self/fd/1" });
    launch.output = fifo;
    const RunResult run = outside::run(std::move(launch));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(reader.take() == cals);
    EXPECT_TRUE(contains(run.err, "zbhost: " + dir / "in.pbm" + " -> /proc/self/fd/1: 300 x 200"))
        << run.err;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(Zbhost, WritesIntoADeviceAndLeavesItADevice)
{
    // A device of its own, like /dev/null: a host that replaced its output would otherwise
    // take the machine's /dev/null from every program on it.
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(300, 200)));
    const std::string cals = plainOutput({ "save", dir / "in.pbm", "@" }, "out.cal");
    const std::string null = dir / "null";
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("cannot make a device here (it takes root)");
    const int fd = open(null.c_str(), O_WRONLY);
    if (fd < 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("cannot open a device in " + dir.path() + " (mounted nodev?)");
    close(fd);
    const RunResult run = zbhost({ "save", "--format", "CALS1", dir / "in.pbm", null });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, ", " + std::to_string(cals.size()) + " bytes, ")) << run.out;
    struct stat st { };
    ASSERT_EQ(stat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.pbm", "null" }));
}

TEST(Zbhost, AFifoReaderThatGoesAwayIsAnErrorThatSaysSo)
{
    // Far more than a pipe holds, so that zbhost is still writing when the reader leaves.
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(3000, 3000, 5)));
    ASSERT_EQ(zbhost({ "save", dir / "in.pbm", dir / "in.cal" }).status, 0);
    struct Case {
        std::vector<std::string> args; // "@" the FIFO
        std::string message;
    } cases[] = {
        { { "save", dir / "in.pbm", "@" },
            "zbhost: " + dir / "in.pbm" + ": cannot write @: its reader went away after " },
        { { "extract", dir / "in.cal", "@" }, "zbhost: @: cannot write: the reader went away" },
    };
    for (const auto& c : cases) {
        const std::string fifo = dir / (c.args[0] == "save" ? "fifo.cal" : "fifo.pbm");
        SCOPED_TRACE(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        fixtures::FifoReader reader(fifo, 100);
        std::vector<std::string> args = c.args;
        for (auto& a : args)
            a = a == "@" ? fifo : a;
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, withAt(c.message, fifo))) << run.err;
        EXPECT_TRUE(allPrefixed(run.err)) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(reader.take().size(), 100u);
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        std::remove(fifo.c_str());
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.cal", "in.pbm" }));
}

TEST(Zbhost, AnInterruptedWaitForAFifosReaderLeavesTheFifo)
{
    fixtures::TempDir made;
    fixtures::writeFile(made / "in.pbm", fixtures::pbmRaw(fixtures::drawing(64, 64)));
    ASSERT_EQ(zbhost({ "save", made / "in.pbm", made / "in.cal" }).status, 0);
    struct Case {
        std::string command;
        std::string input;
        std::string output;
    } cases[] = {
        { "save", made / "in.pbm", "out.cal" },
        { "extract", made / "in.cal", "out.pbm" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fixtures::TempDir dir;
        const std::string fifo = dir / c.output;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        outside::Process zbhost(zbhostLaunch({ c.command, c.input, fifo }));
        // zbhost has read the input's start and holds it open while it waits for a reader.
        const std::string fds = "/proc/" + std::to_string(zbhost.pid()) + "/fd";
        bool waiting = false;
        for (int i = 0; i < 500 && !waiting; ++i) {
            std::error_code ignored;
            for (const auto& fd : std::filesystem::directory_iterator(fds, ignored))
                waiting = waiting || std::filesystem::read_symlink(fd.path(), ignored) == c.input;
            if (!waiting)
                usleep(10000);
        }
        EXPECT_TRUE(waiting);
        usleep(100000);
        zbhost.signal(SIGINT);
        const RunResult run = zbhost.waitFor(std::chrono::seconds(5));
        const bool ended = run.status != kTimedOut;
        EXPECT_TRUE(ended) << "the wait for a reader went on after SIGINT";
        EXPECT_EQ(run.signal, SIGINT) << run.status;
        EXPECT_TRUE(contains(run.err, "zbhost: interrupted\n"));
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        EXPECT_EQ(dir.names(), (std::vector<std::string> { c.output }));
    }
}

TEST(Zbhost, ALinkIsFollowedAndStays)
{
    fixtures::TempDir made;
    fixtures::writeFile(made / "in.pbm", fixtures::pbmRaw(fixtures::drawing(64, 48)));
    const std::string cals = plainOutput({ "save", made / "in.pbm", "@" }, "out.cal");
    fixtures::writeFile(made / "in.cal", cals);
    const std::string pbm = plainOutput({ "extract", made / "in.cal", "@" }, "out.pbm");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // name, text ("@" the folder)
        std::string file; // the file the links lead to, which holds "old" before
        bool extract;
        std::string output = {}; // the first link's name unless given
    } cases[] = {
        { "a link beside its file", { { "out.cal", "file.cal" } }, "file.cal", false },
        { "a link to a folder on the way", { { "via", "real" } }, "real/file.cal", false,
            "via/file.cal" },
        { "a parent after a link, the link target's", { { "via", "real/deep" } }, "real/file.cal",
            false, "via/../file.cal" },
        { "a link into another folder", { { "out.cal", "real/file.cal" } }, "real/file.cal",
            false },
        { "an absolute link", { { "out.cal", "@real/file.cal" } }, "real/file.cal", false },
        { "a chain, each link relative to its own folder",
            { { "out.cal", "real/hop.cal" }, { "real/hop.cal", "../other/file.cal" } },
            "other/file.cal", false },
        { "extract through a link", { { "out.pbm", "real/file.pbm" } }, "real/file.pbm", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        dir.folder("real/deep");
        dir.folder("other");
        fixtures::writeFile(dir / c.file, "old");
        for (const auto& [name, text] : c.links)
            ASSERT_EQ(symlink(withAt(text, dir.path() + "/").c_str(), (dir / name).c_str()), 0);
        const std::string output = dir / (c.output.empty() ? c.links.front().first : c.output);
        const RunResult run
            = zbhost(c.extract ? std::vector<std::string> { "extract", made / "in.cal", output }
                               : std::vector<std::string> { "save", made / "in.pbm", output });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fixtures::readFile(dir / c.file) == (c.extract ? pbm : cals));
        for (const auto& [name, text] : c.links)
            EXPECT_EQ(std::filesystem::read_symlink(dir / name), withAt(text, dir.path() + "/"));
        // No temporary left in any folder.
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            all.push_back(entry.path().filename().string());
        for (const auto& name : all)
            EXPECT_NE(name.rfind(".zbhost-", 0), 0u) << name;
        EXPECT_EQ(all.size(), c.links.size() + 4); // real/, real/deep/, other/, the file
    }
}

TEST(Zbhost, InAFolderAnyoneMayWriteOnlyLinksOfTheUserOrTheFolderOwnerAreFollowed)
{
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("giving a link to another user takes root");
    constexpr uid_t kRoot = 0, kOther = 1, kNobody = 65534;
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
        bool toFolder = false; // a link to the victim's folder, on the way to the output
    } cases[] = {
        { "the user's link in /tmp", 01777, kRoot, kRoot, true },
        { "another user's link in a folder of the user's", 01777, kRoot, kNobody, false },
        { "the folder owner's link", 01777, kNobody, kNobody, true },
        { "the user's link in another user's folder", 01777, kNobody, kRoot, true },
        { "a third user's link", 01777, kNobody, kOther, false },
        { "another user's link where anyone may write, but not sticky", 0777, kRoot, kNobody,
            true },
        { "another user's link in a sticky folder only its owner may write", 01755, kNobody, kOther,
            true },
        { "another user's link to a folder on the way", 01777, kRoot, kNobody, false, true },
        { "the user's link to a folder on the way", 01777, kRoot, kRoot, true, true },
    };
    fixtures::TempDir made;
    fixtures::writeFile(made / "in.pbm", fixtures::pbmRaw(fixtures::drawing(32, 32)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const std::string shared = dir.folder("shared");
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        fixtures::writeFile(dir / "victim.cal", "victim");
        const std::string link = shared + (c.toFolder ? "/via" : "/out.cal");
        ASSERT_EQ(
            symlink(c.toFolder ? dir.path().c_str() : (dir / "victim.cal").c_str(), link.c_str()),
            0);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, 0), 0);
        const std::string output = c.toFolder ? link + "/victim.cal" : link;
        const RunResult run = zbhost({ "save", made / "in.pbm", output });
        EXPECT_EQ(run.status, c.followed ? 0 : 1) << run.err;
        EXPECT_EQ(fixtures::readFile(dir / "victim.cal") != "victim", c.followed);
        if (!c.followed) {
            EXPECT_TRUE(contains(run.err,
                "zbhost: " + made / "in.pbm" + ": cannot save as " + output + ": the link " + link
                    + " is in a folder anyone may write and belongs to user "
                    + std::to_string(c.linkOwner) + ", neither you nor the folder's owner"))
                << run.err;
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "shared", "victim.cal" }));
    }
}

TEST(Zbhost, AnOutputWithOtherHardLinksIsReplacedWithAWarning)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(32, 32)));
    ASSERT_EQ(zbhost({ "save", dir / "in.pbm", dir / "in.cal" }).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::vector<std::string> others;
        std::string warning;
    } cases[] = {
        { { "save", dir / "in.pbm" }, "out.cal", { "other.cal" },
            "zbhost: @in.pbm: warning: @out.cal has another name (a hard link), which keeps the "
            "old content\n" },
        { { "extract", dir / "in.cal" }, "out.pbm", { "a.pbm", "b.pbm" },
            "zbhost: @out.pbm: warning: @out.pbm has 2 other names (hard links), which keep the "
            "old content\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string output = dir / c.output;
        fixtures::writeFile(output, "old");
        for (const auto& other : c.others)
            ASSERT_EQ(link(output.c_str(), (dir / other).c_str()), 0);
        std::vector<std::string> args = c.args;
        args.push_back(output);
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, withAt(c.warning, dir.path() + "/"))) << run.err;
        EXPECT_NE(fixtures::readFile(output), "old");
        for (const auto& other : c.others)
            EXPECT_EQ(fixtures::readFile(dir / other), "old");
    }
}

TEST(Zbhost, OutputNamesUpToTheLongestLegalOneAreWritten)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(32, 32)));
    ASSERT_EQ(zbhost({ "save", dir / "in.pbm", dir / "in.cal" }).status, 0);
    std::string accents; // two bytes a character
    while (accents.size() < 250)
        accents += "\xC3\xA9";
    struct Case {
        std::string name;
        bool extract;
        int status;
    } cases[] = {
        { std::string(244, 'x') + ".cal", false, 0 }, { std::string(247, 'x') + ".cal", false, 0 },
        { std::string(251, 'x') + ".cal", false, 0 }, { accents + "x.cal", false, 0 },
        { std::string(251, 'x') + ".pbm", true, 0 },
        { std::string(252, 'x') + ".cal", false, 1 }, // past NAME_MAX
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string output = dir / c.name;
        const RunResult run
            = zbhost(c.extract ? std::vector<std::string> { "extract", dir / "in.cal", output }
                               : std::vector<std::string> { "save", dir / "in.pbm", output });
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(fixtures::exists(output));
            std::remove(output.c_str());
        } else {
            EXPECT_TRUE(contains(run.err, ": File name too long\n")) << run.err;
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.cal", "in.pbm" }));
    }
}

TEST(Zbhost, AFileIsReplacedOnlyWhereItCouldBeWrittenInPlace)
{
    // Run as nobody: root may write any file.
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("running zbhost as nobody takes root");
    fixtures::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(32, 32)));
    ASSERT_EQ(zbhost({ "save", dir / "in.pbm", dir / "in.cal" }).status, 0);
    const RunResult can = zbhostAsNobody({ "--version" });
    if (can.status != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("nobody cannot run zbhost here: " + can.err);
    constexpr uid_t kRoot = 0, kNobody = 65534;
    constexpr int kNoFile = -1;
    constexpr uid_t kKept = static_cast<uid_t>(-1);
    struct Case {
        const char* name;
        uid_t folderOwner;
        uid_t fileOwner;
        int fileMode; // kNoFile: none there
        bool extract;
        int status;
        std::string message; // "@" the folder's path
        uid_t ownerAfter = kKept;
    } cases[] = {
        { "the user's own file in the user's folder", kNobody, kNobody, 0644, false, 0, "" },
        // Replaced, not written in place: the owner cannot be kept, and the user is told.
        { "another user's file that the user may write", kNobody, kRoot, 0666, false, 0,
            "zbhost: " + dir / "in.pbm"
                + ": warning: @/out.cal belonged to user 0; the file that replaces it belongs to "
                  "you\n",
            kNobody },
        { "a read-only file in the user's folder", kNobody, kNobody, 0444, false, 1,
            "zbhost: " + dir / "in.pbm" + ": cannot save as @/out.cal: Permission denied\n" },
        { "another user's file in the user's folder", kNobody, kRoot, 0644, false, 1,
            "zbhost: " + dir / "in.pbm" + ": cannot save as @/out.cal: Permission denied\n" },
        { "a file the user may write in a folder the user may not", kRoot, kRoot, 0666, false, 1,
            "zbhost: " + dir / "in.pbm"
                + ": cannot save as @/out.cal: its folder @ may not be written, and the file is "
                  "replaced by a new one made there, so it cannot be replaced safely\n" },
        { "a new file in a folder the user may not write", kRoot, kRoot, kNoFile, false, 1,
            "zbhost: " + dir / "in.pbm"
                + ": cannot save as @/out.cal: cannot make a file in @: "
                  "Permission denied\n" },
        { "extract: the user's own file", kNobody, kNobody, 0644, true, 0, "" },
        { "extract: a read-only file", kNobody, kNobody, 0444, true, 1,
            "zbhost: @/out.pbm: cannot create: Permission denied\n" },
        { "extract: a file the user may write in a folder the user may not", kRoot, kRoot, 0666,
            true, 1, "zbhost: @/out.pbm: cannot create: its folder @ may not be written" },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.folder("f" + std::to_string(n++));
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        const std::string output = folder + (c.extract ? "/out.pbm" : "/out.cal");
        if (c.fileMode != kNoFile) {
            fixtures::writeFile(output, "old");
            ASSERT_EQ(chown(output.c_str(), c.fileOwner, 0), 0);
            ASSERT_EQ(chmod(output.c_str(), static_cast<mode_t>(c.fileMode)), 0);
        }
        const RunResult run = zbhostAsNobody(c.extract
                ? std::vector<std::string> { "extract", dir / "in.cal", output }
                : std::vector<std::string> { "save", dir / "in.pbm", output });
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(contains(run.err, withAt(c.message, folder))) << run.err;
        const std::vector<std::string> names = fixtures::exists(output)
            ? std::vector<std::string> { c.extract ? "out.pbm" : "out.cal" }
            : std::vector<std::string> {};
        std::vector<std::string> inFolder;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            inFolder.push_back(entry.path().filename().string());
        EXPECT_EQ(inFolder, names); // no temporary
        if (c.fileMode == kNoFile)
            continue;
        struct stat st { };
        ASSERT_EQ(stat(output.c_str(), &st), 0);
        EXPECT_EQ(fixtures::readFile(output) == "old", c.status != 0);
        EXPECT_EQ(st.st_uid, c.ownerAfter == kKept ? c.fileOwner : c.ownerAfter);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.fileMode));
    }
}

TEST(Zbhost, AFileReplacedByRootKeepsItsOwner)
{
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("giving a file to another user takes root");
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(32, 32)));
    fixtures::writeFile(dir / "out.cal", "old");
    ASSERT_EQ(chown((dir / "out.cal").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "out.cal").c_str(), 0640), 0);
    const RunResult run = zbhost({ "save", dir / "in.pbm", dir / "out.cal" });
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st { };
    ASSERT_EQ(stat((dir / "out.cal").c_str(), &st), 0);
    EXPECT_NE(fixtures::readFile(dir / "out.cal"), "old");
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Group 4 data is decoded as it is read, never gathered: check opens no file for writing, and
// extract and save open only their output's temporary, even for data of several MiB (past the
// 4 MiB a decoder that gathered its bytes kept in memory before it spilled them to $TMPDIR).
// strace lists every file the process opens.
TEST(Zbhost, DecodingGroupFourDataWritesNoFileButTheOutput)
{
    ZB_REQUIRE_ON_PATH(strace, "strace");
    fixtures::TempDir dir;
    Bitmap noise(4000, 8000);
    std::uint32_t r = 99;
    for (auto& byte : noise.bits)
        byte = static_cast<std::uint8_t>((r = r * 1103515245 + 12345) >> 16);
    const std::string tiff = fixtures::tiffFile({ noise });
    const std::string g4 = fixtures::tiffStrip(tiff);
    ASSERT_GT(g4.size(), std::size_t { 5 } << 20) << "not the large data the case is for";
    fixtures::writeFile(dir / "in.tif", tiff);
    fixtures::writeFile(
        dir / "in.cal", fixtures::calsFile(fixtures::CalsRecords(noise.width, noise.height), g4));
    struct Case {
        std::vector<std::string> args;
        std::string output; // the only file opened for writing, by its temporary; "" for none
    } cases[] = {
        { { "check", dir / "in.cal" }, "" },
        { { "extract", dir / "in.cal", dir / "out.pbm" }, "out.pbm" },
        { { "extract", dir / "in.cal", dir / "out.tif" }, "out.tif" },
        { { "save", dir / "in.tif", dir / "out.cal" }, "out.cal" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.output);
        const std::string log = dir / "trace";
        std::vector<std::string> args { "-f", "-qq", "-y", "-o", log, "-e",
            "trace=open,openat,openat2,creat,memfd_create" };
#if defined(__SANITIZE_ADDRESS__)
        // LeakSanitizer cannot work in a traced process.
        const char* options = std::getenv("ASAN_OPTIONS");
        args.insert(args.end(),
            { "-E",
                "ASAN_OPTIONS=" + std::string(options != nullptr ? options : "")
                    + ":detect_leaks=0" });
#endif
        args.push_back(ZBHOST_PATH);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runProgram(strace, args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The output's temporary, made within its folder's descriptor: unnamed where the file
        // system allows it, else named after it.
        const std::string temporary = dir.path() + ">, \".zbhost-" + c.output + "-";
        const std::string unnamed = dir.path() + ">, \".\", ";
        std::istringstream lines(fixtures::readFile(log));
        int writes = 0;
        for (std::string line; std::getline(lines, line);) {
            if (!contains(line, "O_WRONLY") && !contains(line, "O_RDWR")
                && !contains(line, "O_CREAT") && !contains(line, "O_TMPFILE")
                && !contains(line, "creat(") && !contains(line, "memfd_create("))
                continue;
            ++writes;
            EXPECT_TRUE(!c.output.empty()
                && (contains(line, temporary)
                    || (contains(line, unnamed) && contains(line, "O_TMPFILE"))))
                << line;
        }
        EXPECT_EQ(writes, c.output.empty() ? 0 : 1);
    }
}

namespace {

// zbhost with `args` as the user nobody, allowed no process or thread beyond its first
// (RLIMIT_NPROC 1), as `ulimit -u 1` leaves it.
RunResult zbhostWithoutThreads(std::vector<std::string> args)
{
    outside::Launch launch = zbhostLaunch(std::move(args));
    launch.user = "nobody";
    launch.limits.processes = 1;
    // LeakSanitizer's check at exit needs a thread of its own, which the limit forbids.
    const char* asan = std::getenv("ASAN_OPTIONS");
    launch.environment["ASAN_OPTIONS"]
        = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    return outside::run(std::move(launch));
}

} // namespace

TEST(Zbhost, WithoutThreadsEveryCommandDoesItsWorkInOne)
{
    // A thread that cannot be made means fewer workers (the watch of interrupts, the batch's
    // workers and its committer among them), never an exception that ends zbhost.
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("running zbhost as nobody takes root");
    fixtures::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    for (int i = 0; i < 3; ++i)
        fixtures::writeFile(dir / ("p" + std::to_string(i) + ".pbm"),
            fixtures::pbmRaw(fixtures::drawing(40 + i, 30, i)));
    const std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    const RunResult can = zbhostWithoutThreads({ "--version" });
    if (can.status != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("nobody cannot run zbhost here: " + can.err);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> made;
    } cases[] = {
        { "save", { "save", dir / "p0.pbm", dir / "one.cal" }, { dir / "one.cal" } },
        { "a batch at -j 4",
            { "save", "-j", "4", "-o", out, dir / "p0.pbm", dir / "p1.pbm", dir / "p2.pbm" },
            { out + "/p0.cal", out + "/p1.cal", out + "/p2.cal" } },
        { "check at -j 4", { "check", "-j", "4", dir / "one.cal", out }, {} },
        { "extract", { "extract", dir / "one.cal", dir / "one.pbm" }, { dir / "one.pbm" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = zbhostWithoutThreads(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(allPrefixed(run.err)) << run.err;
        for (const auto& file : c.made)
            EXPECT_TRUE(fixtures::exists(file)) << file;
    }
    EXPECT_EQ(fixtures::readFile(dir / "one.pbm"), fixtures::pbmRaw(fixtures::drawing(40, 30, 0)));
}
