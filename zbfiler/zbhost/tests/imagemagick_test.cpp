// Interoperation with ImageMagick (and GraphicsMagick), independent readers and writers of
// CALS and TIFF: what zbhost saves they read to the same pixels, and what they write zbhost saves.

#include "RunZbhost.h"
#include <zbfiler/host/ImageInput.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <functional>
#include <gtest/gtest.h>
#include <optional>

using fixtures::Bitmap;

namespace {

// Name of the ImageMagick program. It serves both for the search on the path and as the first word
// of commands in the case tables, so one change here moves them all to another installation.
const char* const kImageMagick = "convert-im6.q16";

// The pixels of a CALS file that zbhost saved from `input`, with `options` before the files.
std::optional<Bitmap> savedFrom(const fixtures::TempDir& dir, const std::string& input,
    const std::vector<std::string>& options, std::string& failure)
{
    // The command is put together as save, options, input, output. The output is the same out.cal
    // at each call, so a later call on the same directory replaces what an earlier one left.
    std::vector<std::string> args = { "save" };
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), { input, dir / "out.cal" });
    const RunResult saved = zbhost(args);
    // Standard error is kept on success too. The callers stream `failure` after the comparison has
    // run, so when the pixels differ the message also shows what zbhost warned about.
    failure = saved.err;
    // An empty optional equals no Bitmap, so a failed save fails the caller's EXPECT_EQ and the
    // loop around it goes on. Returning here also keeps an out.cal from an earlier call from being
    // decoded as this one's result.
    if (saved.status != 0)
        return std::nullopt;
    return fixtures::decodeCals(fixtures::readFile(dir / "out.cal"));
}

// A PBM that ImageMagick or GraphicsMagick wrote, read by the host's own PBM reader.
Bitmap readPbm(const std::string& path)
{
    // The bitmap takes its size from the file, not from what the test expects, so an image of the
    // wrong size shows up as a difference in the comparison.
    auto image = host::openImage(path, 1);
    Bitmap b(image->info().width, image->info().height);
    image->readRows(b.bits.data(), b.height);
    // A width such as 1201 is no multiple of 8, so a packed row ends in bits that belong to no
    // pixel. They are cleared so that only pixels decide whether two bitmaps are equal.
    b.clearPadding();
    return b;
}

} // namespace

// Checks the header and the pixels separately: first the size and resolution that ImageMagick
// reports for the CALS file, then the drawing after the trip from PBM to CALS and back to PBM.
TEST(ImageMagick, ReadsWhatZbhostSaves)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(1201, 857, 4);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    ASSERT_EQ(zbhost({ "save", "--dpi", "300", dir / "in.pbm", dir / "out.cal" }).status, 0);

    // The info: output writes no image. It prints the -format text to standard output: width,
    // height, the two resolutions and their unit, which the next check compares as one exact
    // string.
    const RunResult identify
        = runProgram(convert, { dir / "out.cal", "-format", "%w %h %x %y %U", "info:" });
    ASSERT_EQ(identify.status, 0) << identify.err;
    EXPECT_EQ(identify.out, "1201 857 300 300 PixelsPerInch");

    ASSERT_EQ(runProgram(convert, { dir / "out.cal", dir / "im.pbm" }).status, 0);
    EXPECT_EQ(readPbm(dir / "im.pbm"), drawing);
}

// The same round trip through GraphicsMagick, whose single program takes "convert" as its first
// argument. No --dpi is given here and only the pixels are compared.
TEST(GraphicsMagick, ReadsWhatZbhostSaves)
{
    ZB_REQUIRE_ON_PATH(gm, "gm");
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(1201, 857, 4);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    ASSERT_EQ(zbhost({ "save", dir / "in.pbm", dir / "out.cal" }).status, 0);
    const RunResult read = runProgram(gm, { "convert", dir / "out.cal", dir / "gm.pbm" });
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(readPbm(dir / "gm.pbm"), drawing);
}

// A CALS file whose data goes on past rpelcnt's rows: ImageMagick shows its first rows, and
// those are what zbhost saves of it.
TEST(ImageMagick, ShowsTheRowsThatZbhostSavesOfACalsFileOfMoreRowsThanRpelcnt)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    fixtures::TempDir dir;
    // 90 rows are drawn and coded, and the header will then claim 70, so that 20 rows of data lie
    // past the end it declares.
    const Bitmap drawing = fixtures::drawing(301, 90, 3);
    fixtures::writeFile(dir / "all.pbm", fixtures::pbmRaw(drawing));
    ASSERT_EQ(zbhost({ "save", dir / "all.pbm", dir / "all.cal" }).status, 0);
    // Only the header record is replaced. The coded data stays as zbhost wrote it for 90 rows, and
    // the width of 301 still agrees with it.
    fixtures::writeFile(dir / "in.cal",
        fixtures::withRecord(fixtures::readFile(dir / "all.cal"), 8, "rpelcnt: 000301,000070"));
    ASSERT_EQ(runProgram(convert, { dir / "in.cal", dir / "im.pbm" }).status, 0);
    const Bitmap shown = readPbm(dir / "im.pbm");
    // Makes sure that the reference itself stops at row 70. Without this, the comparisons below
    // would only say that the two programs agree, not on which height.
    EXPECT_EQ(shown.height, 70u);
    std::string failure;
    // Saved once plainly and once with --reencode, since both ways have to drop the 20 extra rows.
    // Both are compared with ImageMagick's picture, not with the first 70 rows of `drawing`.
    EXPECT_EQ(savedFrom(dir, dir / "in.cal", {}, failure), shown) << failure;
    EXPECT_EQ(savedFrom(dir, dir / "in.cal", { "--reencode" }, failure), shown) << failure;
}

// Tells by zbhost's own words whether the Group 4 data was taken over or coded anew, and then
// checks that the pixels survived in either case.
TEST(ImageMagick, ZbhostSavesTheTiffsItWrites)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(517, 433, 6);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // Text expected in the standard output of save. Group 4 input is copied in both fill
        // orders; LZW, Fax and uncompressed input is coded in Group 4. The LZW file also has 433
        // rows in strips of 40, so ten full strips and a last one of 33 rows.
        const char* said;
    } cases[] = {
        { "g4.tif", { "-compress", "Group4" }, "copied from the input" },
        { "g4lsb.tif", { "-compress", "Group4", "-define", "tiff:fill-order=lsb" },
            "copied from the input" },
        { "lzw.tif", { "-compress", "LZW", "-define", "tiff:rows-per-strip=40" },
            "coded in Group 4" },
        { "fax.tif", { "-compress", "Fax" }, "coded in Group 4" },
        { "none.tif", { "-compress", "None" }, "coded in Group 4" },
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = { dir / "in.pbm" };
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / c.name);
        const RunResult made = runProgram(convert, args);
        ASSERT_EQ(made.status, 0) << c.name << made.err;
        const RunResult saved = zbhost({ "save", dir / c.name, dir / "out.cal" });
        // A fatal check, because out.cal is shared by all cases: going on after a failed save
        // could decode the file of the case before and pass.
        ASSERT_EQ(saved.status, 0) << c.name << saved.err;
        EXPECT_NE(saved.out.find(c.said), std::string::npos) << c.name << saved.out;
        EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "out.cal")), drawing) << c.name;
    }
}

// The drawing has only black and white, so whichever PNG form carries it, the saved pixels must be
// the drawing itself. What varies is the bit depth, the colour type, the interlacing and the
// program that writes it.
TEST(ImageMagick, ZbhostSavesTheBilevelPngsItAndGraphicsMagickWrite)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    ZB_REQUIRE_ON_PATH(gm, "gm");
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(203, 97, 5);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    // 50 % lies midway between the two extremes that the samples of a black and white drawing
    // take, so it divides them without loss.
    const std::vector<std::string> threshold = { "--threshold", "50" };
    struct Case {
        const char* name; // what the program makes of the drawing
        std::vector<std::string> program; // then the input, the options, the output
        std::vector<std::string> options;
        // Empty for the 1-bit and palette cases, which must save without being told a threshold.
        // The cases with deeper grey, RGB or alpha samples pass --threshold 50.
        std::vector<std::string> zbhostOptions;
    } cases[] = {
        { "1-bit grey", { kImageMagick },
            { "-define", "png:bit-depth=1", "-define", "png:color-type=0" }, {} },
        { "1-bit grey, interlaced", { kImageMagick },
            { "-interlace", "PNG", "-define", "png:bit-depth=1", "-define", "png:color-type=0" },
            {} },
        { "1-bit palette", { kImageMagick }, { "-define", "png:color-type=3" }, {} },
        { "8-bit grey", { kImageMagick }, { "-depth", "8", "-define", "png:color-type=0" },
            threshold },
        { "16-bit grey", { kImageMagick },
            { "-depth", "16", "-define", "png:bit-depth=16", "-define", "png:color-type=0" },
            threshold },
        { "RGB", { kImageMagick }, { "-type", "TrueColor", "-define", "png:color-type=2" },
            threshold },
        { "RGBA", { kImageMagick }, { "-alpha", "set", "-define", "png:color-type=6" }, threshold },
        { "grey and alpha", { kImageMagick }, { "-depth", "8", "-define", "png:color-type=4" },
            threshold },
        { "GraphicsMagick 1-bit grey", { "gm", "convert" }, {}, {} },
        { "GraphicsMagick 1-bit grey, interlaced", { "gm", "convert" }, { "-interlace", "Line" },
            {} },
        { "GraphicsMagick 8-bit palette", { "gm", "convert" }, { "-type", "Grayscale" }, {} },
        { "GraphicsMagick grey and alpha", { "gm", "convert" }, { "-type", "TrueColorMatte" },
            threshold },
    };
    for (const auto& c : cases) {
        // program[0] is what is run; words after it, such as GraphicsMagick's "convert", have to
        // come before the input. The options follow the input, so they apply to the image already
        // read and to how it is written.
        std::vector<std::string> args(c.program.begin() + 1, c.program.end());
        args.push_back(dir / "in.pbm");
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "made.png");
        const RunResult made = runProgram(c.program[0], args);
        ASSERT_EQ(made.status, 0) << c.name << made.err;
        std::string failure;
        EXPECT_EQ(savedFrom(dir, dir / "made.png", c.zbhostOptions, failure), drawing)
            << c.name << ": " << failure;
    }
}

// Here the pictures have real grey tones, so the exact place of the threshold matters. The
// expected bitmap is worked out from samples that the writing program reads back from its own PNG,
// and zbhost's result has to match it pixel for pixel.
TEST(ImageMagick, GreyPngsOfBothGiveTheThresholdOfTheirSamples)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    ZB_REQUIRE_ON_PATH(gm, "gm");
    fixtures::TempDir dir;
    // These must agree with the 53x41 written out in the commands below, since the raw dump
    // carries no size of its own.
    constexpr std::uint32_t w = 53, h = 41;
    struct Case {
        const char* name;
        // The plasma cases give a -seed, so the random picture comes out the same from run to run.
        // The output name is not in the table; the loop appends it.
        std::vector<std::string> make; // the program and its arguments, the output last
        std::vector<std::string> dump; // the program and its words before the input
        // Bits of one sample, both in the PNG and in the raw dump. The loop derives the bytes per
        // sample and the largest sample value from it, so it has to match the -depth in `make`.
        unsigned bits;
    } cases[] = {
        { "ImageMagick 16-bit grey",
            { kImageMagick, "-seed", "3", "-size", "53x41", "plasma:", "-colorspace", "Gray",
                "-depth", "16", "-define", "png:bit-depth=16", "-define", "png:color-type=0" },
            { kImageMagick }, 16 },
        { "ImageMagick 8-bit grey",
            { kImageMagick, "-seed", "4", "-size", "53x41", "plasma:", "-colorspace", "Gray",
                "-depth", "8", "-define", "png:color-type=0" },
            { kImageMagick }, 8 },
        { "GraphicsMagick 8-bit grey",
            { "gm", "convert", "-size", "53x41", "gradient:white-black", "-depth", "8", "-type",
                "Grayscale" },
            { "gm", "convert" }, 8 },
    };
    for (const auto& c : cases) {
        std::vector<std::string> make(c.make.begin() + 1, c.make.end());
        make.push_back(dir / "grey.png");
        const RunResult made = runProgram(c.make[0], make);
        ASSERT_EQ(made.status, 0) << c.name << made.err;
        // The program's own reading of the file's samples: raw grey, big-endian.
        std::vector<std::string> dump(c.dump.begin() + 1, c.dump.end());
        // The depth is stated again for the output, so that the dump has samples of the size the
        // loop below steps by. The "gray:" prefix chooses headerless grey samples whatever the
        // file's extension.
        dump.insert(dump.end(),
            { dir / "grey.png", "-depth", std::to_string(c.bits), "-endian", "MSB",
                "gray:" + dir / "grey.raw" });
        const RunResult dumped = runProgram(c.dump[0], dump);
        ASSERT_EQ(dumped.status, 0) << c.name << dumped.err;
        const std::string raw = fixtures::readFile(dir / "grey.raw");
        const std::size_t bytes = c.bits / 8;
        // With no header the size must be exact: 53 x 41 is 2173 samples, so 2173 bytes at 8 bits
        // and 4346 at 16. This also keeps the indexing below inside the string.
        ASSERT_EQ(raw.size(), std::size_t { w } * h * bytes) << c.name;
        // The largest sample, which stands for 100 %: 255 at 8 bits, 65535 at 16.
        const std::uint32_t m = (1u << c.bits) - 1;
        for (const unsigned threshold : { 20u, 50u, 80u }) {
            Bitmap expected(w, h);
            for (std::uint32_t i = 0; i < w * h; ++i) {
                // Going through unsigned char matters where char is signed: a byte of 0x80 would
                // otherwise widen to a huge number. At 16 bits the first byte is the high one, so
                // 0x12 and 0x34 make 0x1234.
                std::uint32_t v = static_cast<unsigned char>(raw[i * bytes]);
                if (bytes == 2)
                    v = v << 8 | static_cast<unsigned char>(raw[i * bytes + 1]);
                // Compares in whole numbers, so nothing is rounded, and 65535 * 100 still fits 32
                // bits. A pixel is set when its sample is strictly below the threshold. At 20 % of
                // 255 the limit is 5100: sample 50 gives 5000 and is set, sample 51 gives exactly
                // 5100 and is not.
                expected.set(i % w, i / w, v * 100 < threshold * m);
            }
            std::string failure;
            EXPECT_EQ(savedFrom(dir, dir / "grey.png", { "--threshold", std::to_string(threshold) },
                          failure),
                expected)
                << c.name << " at " << threshold << " %: " << failure;
        }
    }
}

// JPEG loses detail, so a line drawing would not come back exactly. A picture made for the codec
// is used instead, and it must return whole through RGB, greyscale and YCbCr files.
TEST(ImageMagick, ZbhostSavesTheJpegTiffsBothWrite)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    ZB_REQUIRE_ON_PATH(gm, "gm");
    // Blocks on JPEG's own 8 x 8 grid: their samples come back near 0 and 255, whatever the
    // quality, so that 50 % gives the blocks again.
    Bitmap blocks(96, 64);
    // A chequerboard of 12 x 8 blocks, with a solid area of 6 x 2 blocks at the top right that
    // makes the picture unsymmetrical. Pixel (8, 0) is in block column 1 and stays clear; (56, 0)
    // is in column 7, also odd, but lies in the solid area and is set.
    for (std::uint32_t y = 0; y < blocks.height; ++y)
        for (std::uint32_t x = 0; x < blocks.width; ++x)
            blocks.set(x, y, (x / 8 + y / 8) % 2 == 0 || (x >= 48 && y < 16));
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(blocks));
    struct Case {
        const char* name;
        std::vector<std::string> program;
        std::vector<std::string> options;
    } cases[] = {
        { "ImageMagick RGB", { convert }, { "-type", "TrueColor", "-compress", "JPEG" } },
        { "ImageMagick greyscale", { convert }, { "-type", "Grayscale", "-compress", "JPEG" } },
        { "GraphicsMagick YCbCr", { gm, "convert" },
            { "-type", "TrueColor", "-compress", "JPEG" } },
    };
    for (const auto& c : cases) {
        std::vector<std::string> args(c.program.begin() + 1, c.program.end());
        args.push_back(dir / "in.pbm");
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "made.tif");
        const RunResult made = runProgram(c.program[0], args);
        ASSERT_EQ(made.status, 0) << c.name << made.err;
        std::string failure;
        // The threshold is needed since the decoded samples are only near the extremes; 50 %
        // leaves the widest margin on both sides.
        EXPECT_EQ(savedFrom(dir, dir / "made.tif", { "--threshold", "50" }, failure), blocks)
            << c.name << ": " << failure;
    }
}

namespace {

// Reads four bytes, high byte first, starting at `at`. The caller must make sure that at + 4 does
// not pass the end of the string. The bytes 00 00 2e 23 give 11811.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The data of the first chunk of `type` in a PNG file, read by hand: no PNG library judges
// what libpng wrote.
std::string pngChunk(const std::string& png, const std::string& type)
{
    // Starts after the 8-byte signature and goes on only while a length and a type, 8 bytes
    // together, are still there to read.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = bigEndian(png, at);
        if (png.compare(at + 4, 4, type) == 0)
            return png.substr(at + 8, length);
        // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, and the length
        // counts the data alone. IHDR at 8 with 13 bytes of data therefore puts the next chunk at
        // 8 + 12 + 13 = 33. The checksum is stepped over, not verified.
        at += 12 + length;
    }
    // A chunk that is missing and one without data both come back as an empty string. The callers
    // compare with a size or content that is not empty, so a missing chunk fails there.
    return {};
}

} // namespace

// Goes from PBM to CALS to PNG with zbhost, examines the PNG's bytes directly and then lets both
// outside programs turn it back into the drawing.
TEST(ImageMagick, ReadsThePngThatExtractWrites)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    ZB_REQUIRE_ON_PATH(gm, "gm");
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(1201, 857, 5);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    ASSERT_EQ(zbhost({ "save", "--dpi", "300", dir / "in.pbm", dir / "in.cal" }).status, 0);
    const RunResult extract = zbhost({ "extract", dir / "in.cal", dir / "out.png" });
    ASSERT_EQ(extract.status, 0) << extract.err;
    // Extracting must succeed in silence: a warning would fail the test even with a status of 0.
    EXPECT_EQ(extract.err, "");

    const std::string png = fixtures::readFile(dir / "out.png");
    ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    const std::string header = pngChunk(png, "IHDR");
    // Fatal, because the fields are then read by position: width at 0, height at 4, bit depth at 8
    // and colour type at 9.
    ASSERT_EQ(header.size(), 13u);
    EXPECT_EQ(bigEndian(header, 0), 1201u);
    EXPECT_EQ(bigEndian(header, 4), 857u);
    EXPECT_EQ(header[8], 1) << "bit depth";
    EXPECT_EQ(header[9], 0) << "greyscale";
    // 300 dpi is 11811.02 pixels a metre; unit 1 is the metre.
    EXPECT_EQ(pngChunk(png, "pHYs"), std::string("\0\0\x2e\x23\0\0\x2e\x23\x01", 9));

    // Both programs write the same back.pbm. The first element of each list is the program, the
    // rest are words that must come before the file names.
    for (const std::vector<std::string>& reader :
        { std::vector<std::string> { convert }, std::vector<std::string> { gm, "convert" } }) {
        SCOPED_TRACE(reader[0]);
        std::vector<std::string> args(reader.begin() + 1, reader.end());
        args.insert(args.end(), { dir / "out.png", dir / "back.pbm" });
        const RunResult back = runProgram(reader[0], args);
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(readPbm(dir / "back.pbm"), drawing);
        // Removed so that the second program cannot pass on the file of the first, should it
        // report success without writing anything.
        std::remove((dir / "back.pbm").c_str());
    }
    // PNG stores whole pixels per metre, and ImageMagick reports them per centimetre: 11811
    // becomes 118.11. The number comes first in the output, so atof reads it and stops at the
    // space before the unit.
    const RunResult density = runProgram(convert, { dir / "out.png", "-format", "%x %U", "info:" });
    EXPECT_NEAR(std::atof(density.out.c_str()), 118.11, 0.005) << density.out;
    EXPECT_TRUE(density.out.ends_with("PixelsPerCentimeter")) << density.out;
}

// The files ImageMagick writes with an orientation must come out of save in a form that zbhost's
// own check accepts without a word and reads as the expected orientation.
TEST(ImageMagick, ItsRotatedCalsFilesAreRepairedBySave)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(333, 222, 7);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    // ImageMagick's orientation names, and what a strict reader takes them for.
    const struct {
        // `orient` is passed to ImageMagick, while `rorient` and `code` are what check must print
        // for the saved file. RightTop, for example, has to give "rorient 270,270 (orientation
        // 6)".
        const char* orient;
        const char* rorient;
        int code;
    } cases[] = {
        { "TopLeft", "000,270", 0 },
        { "LeftTop", "270,090", 4 },
        { "RightTop", "270,270", 6 },
        { "RightBottom", "090,090", 7 },
        { "LeftBottom", "090,270", 5 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orient);
        // -orient only labels the image and turns no pixels. The "CALS:" prefix names the output
        // format outright instead of leaving it to the extension.
        const RunResult made = runProgram(
            convert, { dir / "in.pbm", "-orient", c.orient, "CALS:" + (dir / "im.cal") });
        ASSERT_EQ(made.status, 0) << made.err;
        const RunResult saved = zbhost({ "save", dir / "im.cal", dir / "out.cal" });
        ASSERT_EQ(saved.status, 0) << saved.err;
        const RunResult check = zbhost({ "check", dir / "out.cal" });
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.err, "");
        EXPECT_TRUE(contains(check.out,
            std::string("rorient ") + c.rorient + " (orientation " + std::to_string(c.code) + ")"))
            << check.out;
        // The same `drawing` is expected in all cases: the orientation lives in the header, and
        // neither program may turn the stored rows.
        EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "out.cal")), drawing);
    }
}

// What ImageMagick and GraphicsMagick write as rorient for a TIFF of each Orientation, as the
// man page's table has it: TopRight and BottomRight come out as each other's standard text, so
// zbhost, reading by the standard, takes them for each other until --orientation sets them
// right; the others it reads as meant.
struct OrientationWritten {
    // TIFF's Orientation value, 1 to 8. The function below subtracts 1 from it to index its table
    // of codes.
    std::uint16_t tiff;
    const char* rorient; // what the tool writes
    std::uint32_t readAs; // the code zbhost reads from it
};
// `readAs` differs from the code that was meant only for Orientations 2 and 3, which come back as
// 3 and 1 where 1 and 3 were meant.
constexpr OrientationWritten kOrientationsWritten[] = {
    { 1, "000,270", 0 },
    { 2, "180,270", 3 },
    { 3, "180,090", 1 },
    { 4, "000,090", 2 },
    { 5, "270,000", 4 },
    { 6, "270,180", 6 },
    { 7, "090,180", 7 },
    { 8, "090,000", 5 },
};

// Each TIFF Orientation through `convert` (TIFF in, CALS out), then saved by zbhost as it
// stands and with --orientation of the TIFF's code.
void checkOrientationsWritten(
    const std::function<RunResult(const std::string&, const std::string&)>& convert)
{
    // The code that is right for each Orientation, starting with Orientation 1. For Orientation 2
    // the tool writes "180,270", which zbhost reads as code 3, while this table gives 1; passing
    // that to --orientation changes the saved text to "180,090".
    constexpr std::uint32_t kCodeOfTiff[] = { 0, 1, 3, 2, 4, 6, 7, 5 };
    // The rorient text that zbhost writes, indexed by code. It is not simply what the tools write:
    // for Orientation 5 they put "270,000", which is read as code 4 and saved as "270,090".
    const char* const kRorient[] = { "000,270", "180,090", "000,090", "180,270", "270,090",
        "090,270", "270,270", "090,090" };
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(64, 40, 3);
    for (const auto& c : kOrientationsWritten) {
        SCOPED_TRACE("TIFF Orientation " + std::to_string(c.tiff));
        // The TIFF holds the drawing unturned and only its Orientation tag changes from case to
        // case, so the differences in the results come from the tag alone.
        fixtures::writeFile(
            dir / "in.tif", fixtures::tiffFile({ drawing }, { .orientation = c.tiff }));
        const RunResult made = convert(dir / "in.tif", dir / "tool.cal");
        ASSERT_EQ(made.status, 0) << made.err;
        // Pins down the tool's own output before zbhost sees it. If another release of the tool
        // writes something else, this check tells that apart from a change in zbhost.
        EXPECT_EQ(
            fixtures::splitCals(fixtures::readFile(dir / "tool.cal")).value("rorient"), c.rorient);
        const RunResult saved = zbhost({ "save", dir / "tool.cal", dir / "out.cal" });
        ASSERT_EQ(saved.status, 0) << saved.err;
        EXPECT_EQ(fixtures::splitCals(fixtures::readFile(dir / "out.cal")).value("rorient"),
            kRorient[c.readAs]);
        const std::uint32_t right = kCodeOfTiff[c.tiff - 1];
        const RunResult fixed = zbhost({ "save", "--orientation", std::to_string(right),
            dir / "tool.cal", dir / "fixed.cal" });
        ASSERT_EQ(fixed.status, 0) << fixed.err;
        EXPECT_EQ(fixtures::splitCals(fixtures::readFile(dir / "fixed.cal")).value("rorient"),
            kRorient[right]);
        // --orientation corrects the header and must leave the stored pixels as they were.
        EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "fixed.cal")), drawing);
    }
}

TEST(ImageMagick, TheRorientItWritesForEachTiffOrientation)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    // The lambda holds only what differs between the tools, the program and its arguments.
    // Capturing by reference is enough because it is called only while the check runs.
    checkOrientationsWritten([&](const std::string& in, const std::string& out) {
        return runProgram(convert, { in, "CALS:" + out });
    });
}

// GraphicsMagick writes -density 300 without -units as a resolution without a unit (TIFF
// ResolutionUnit 1, PNG pHYs unit 0); its users mean dots per inch, and so does zbhost.
TEST(GraphicsMagick, ItsDensityWithoutUnitsIsTakenAsDotsPerInch)
{
    ZB_REQUIRE_ON_PATH(gm, "gm");
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30)));
    // The two formats mark a missing unit in different ways, and both must lead to the same
    // warning and the same density.
    for (const char* extension : { "tif", "png" }) {
        SCOPED_TRACE(extension);
        const std::string made = dir / (std::string("gm.") + extension);
        const RunResult converted
            = runProgram(gm, { "convert", dir / "in.pbm", "-density", "300", made });
        ASSERT_EQ(converted.status, 0) << converted.err;
        const RunResult saved = zbhost({ "save", made, dir / "out.cal" });
        ASSERT_EQ(saved.status, 0) << saved.err;
        // Compared whole, so this warning must be the only thing on standard error. It starts with
        // the path as it was given, which is why `made` is kept in a variable.
        EXPECT_EQ(saved.err,
            "zbhost: " + made
                + ": warning: its resolution of 300 x 300 without a unit is taken as dots per "
                  "inch; 300 dpi is written\n");
        EXPECT_EQ(
            fixtures::splitCals(fixtures::readFile(dir / "out.cal")).value("rdensty"), "0300");
    }
}

// Runs the same table as the ImageMagick test, so the two programs are held to identical rorient
// texts.
TEST(GraphicsMagick, TheRorientItWritesForEachTiffOrientation)
{
    ZB_REQUIRE_ON_PATH(gm, "gm");
    checkOrientationsWritten([&](const std::string& in, const std::string& out) {
        return runProgram(gm, { "convert", in, "CALS:" + out });
    });
}

TEST(GraphicsMagick, ItsCalsFilesAreRepairedBySave)
{
    ZB_REQUIRE_ON_PATH(gm, "gm");
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(333, 222, 7);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    const RunResult made = runProgram(gm, { "convert", dir / "in.pbm", dir / "gm.cal" });
    ASSERT_EQ(made.status, 0) << made.err;
    const RunResult saved = zbhost({ "save", dir / "gm.cal", dir / "out.cal" });
    ASSERT_EQ(saved.status, 0) << saved.err;
    // Save succeeds but has to name the misspelled record in a warning. The output is then checked
    // without any message, which shows that the oddity was not carried over into it.
    EXPECT_TRUE(contains(saved.err, "\"docls:\" (GraphicsMagick's spelling)")) << saved.err;
    const RunResult check = zbhost({ "check", dir / "out.cal" });
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "out.cal")), drawing);
}

// The orientation table of `zbhost save --help` says, for each code, what the stored image is
// of the page: ImageMagick, turning the extracted TIFF upright by its Orientation, must give
// the page back.
TEST(ImageMagick, TurnsEachOrientationUprightAsTheHelpSays)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    // The sides differ, so a stored image that is transposed when it should not be, or the
    // reverse, already fails by its size.
    const Bitmap page = fixtures::drawing(53, 31, 9);
    const std::uint32_t w = page.width, h = page.height;
    // The stored image of `page` by code, as pixel (x, y) of the stored image taken from the page.
    struct Layout {
        // Must match the help text word for word, as it is searched for there after "the page ".
        const char* what;
        bool transposed; // the stored image is h wide and w high
        std::function<bool(std::uint32_t x, std::uint32_t y)> pixel;
    };
    // The index is the orientation code. For code 5, stored pixel (0, 0) is page pixel (0, 30):
    // the page's bottom left corner comes to the top left, as a clockwise quarter turn does. For
    // code 6 it is (52, 0), the top right corner.
    const Layout layouts[8] = {
        { "as it is", false, [&](auto x, auto y) { return page.pixel(x, y); } },
        { "mirrored", false, [&](auto x, auto y) { return page.pixel(w - 1 - x, y); } },
        { "upside down, mirrored", false,
            [&](auto x, auto y) { return page.pixel(x, h - 1 - y); } },
        { "turned 180 degrees", false,
            [&](auto x, auto y) { return page.pixel(w - 1 - x, h - 1 - y); } },
        { "mirrored on its diagonal", true, [&](auto x, auto y) { return page.pixel(y, x); } },
        { "turned 90 degrees clockwise", true,
            [&](auto x, auto y) { return page.pixel(y, h - 1 - x); } },
        { "turned 90 degrees anticlockwise", true,
            [&](auto x, auto y) { return page.pixel(w - 1 - y, x); } },
        { "mirrored on its other diagonal", true,
            [&](auto x, auto y) { return page.pixel(w - 1 - y, h - 1 - x); } },
    };
    const RunResult help = zbhost({ "save", "--help" });
    fixtures::TempDir dir;
    for (unsigned code = 0; code < 8; ++code) {
        const Layout& layout = layouts[code];
        SCOPED_TRACE(layout.what);
        // The newline at the end makes the phrase match to the end of its line. Without it,
        // "mirrored" would also be found in "mirrored on its diagonal" and the check for code 1
        // would prove little.
        EXPECT_TRUE(contains(help.out, std::string("the page ") + layout.what + "\n")) << help.out;
        // For the transposed layouts the 53 x 31 page is stored 31 wide and 53 high, which keeps
        // the page coordinates computed from x and y in range.
        Bitmap stored(layout.transposed ? h : w, layout.transposed ? w : h);
        for (std::uint32_t y = 0; y < stored.height; ++y)
            for (std::uint32_t x = 0; x < stored.width; ++x)
                stored.set(x, y, layout.pixel(x, y));
        fixtures::writeFile(dir / "stored.pbm", fixtures::pbmRaw(stored));
        // The option tells zbhost how the given pixels lie; it is the only source of the
        // orientation, as a PBM has no place for one.
        ASSERT_EQ(zbhost({ "save", "--orientation", std::to_string(code), dir / "stored.pbm",
                             dir / "out.cal" })
                      .status,
            0);
        ASSERT_EQ(zbhost({ "extract", dir / "out.cal", dir / "out.tif" }).status, 0);
        // -auto-orient turns the pixels by the Orientation that extract wrote into the TIFF. Were
        // codes 5 and 6 exchanged on the way, the quarter turn would go the wrong way and the page
        // would come out upside down.
        const RunResult upright
            = runProgram(convert, { dir / "out.tif", "-auto-orient", dir / "upright.pbm" });
        ASSERT_EQ(upright.status, 0) << upright.err;
        EXPECT_EQ(readPbm(dir / "upright.pbm"), page);
    }
}
