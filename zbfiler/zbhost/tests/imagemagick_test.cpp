// Interoperation with ImageMagick (and GraphicsMagick), independent readers and writers of
// CALS and TIFF: what zbhost saves they read to the same pixels, and what they write zbhost saves.

#include "RunZbhost.h"
#include "host/ImageInput.h"
#include "testing/Bitmap.h"
#include "testing/CalsBuilder.h"
#include "testing/Files.h"
#include "testing/OutsideProgram.h"
#include "testing/tiff/TiffFixtures.h"

#include <gtest/gtest.h>
#include <optional>

using fixtures::Bitmap;

namespace {

const char* const kImageMagick = "convert-im6.q16";

// The pixels of a CALS file that zbhost saved from `input`, with `options` before the files.
std::optional<Bitmap> savedFrom(const fixtures::TempDir& dir, const std::string& input,
    const std::vector<std::string>& options, std::string& failure)
{
    std::vector<std::string> args = { "save" };
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), { input, dir / "out.cal" });
    const RunResult saved = zbhost(args);
    failure = saved.err;
    if (saved.status != 0)
        return std::nullopt;
    return fixtures::decodeCals(fixtures::readFile(dir / "out.cal"));
}

// A PBM that ImageMagick or GraphicsMagick wrote, read by the host's own PBM reader.
Bitmap readPbm(const std::string& path)
{
    auto image = host::openImage(path, 1);
    Bitmap b(image->info().width, image->info().height);
    image->readRows(b.bits.data(), b.height);
    b.clearPadding();
    return b;
}

} // namespace

TEST(ImageMagick, ReadsWhatZbhostSaves)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(1201, 857, 4);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    ASSERT_EQ(zbhost({ "save", "--dpi", "300", dir / "in.pbm", dir / "out.cal" }).status, 0);

    const RunResult identify
        = runProgram(convert, { dir / "out.cal", "-format", "%w %h %x %y %U", "info:" });
    ASSERT_EQ(identify.status, 0) << identify.err;
    EXPECT_EQ(identify.out, "1201 857 300 300 PixelsPerInch");

    ASSERT_EQ(runProgram(convert, { dir / "out.cal", dir / "im.pbm" }).status, 0);
    EXPECT_EQ(readPbm(dir / "im.pbm"), drawing);
}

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

TEST(ImageMagick, ZbhostSavesTheTiffsItWrites)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(517, 433, 6);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    struct Case {
        const char* name;
        std::vector<std::string> options;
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
        ASSERT_EQ(saved.status, 0) << c.name << saved.err;
        EXPECT_NE(saved.out.find(c.said), std::string::npos) << c.name << saved.out;
        EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "out.cal")), drawing) << c.name;
    }
}

TEST(ImageMagick, ZbhostSavesTheBilevelPngsItAndGraphicsMagickWrite)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    ZB_REQUIRE_ON_PATH(gm, "gm");
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(203, 97, 5);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    const std::vector<std::string> threshold = { "--threshold", "50" };
    struct Case {
        const char* name; // what the program makes of the drawing
        std::vector<std::string> program; // then the input, the options, the output
        std::vector<std::string> options;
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

TEST(ImageMagick, GreyPngsOfBothGiveTheThresholdOfTheirSamples)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    ZB_REQUIRE_ON_PATH(gm, "gm");
    fixtures::TempDir dir;
    constexpr std::uint32_t w = 53, h = 41;
    struct Case {
        const char* name;
        std::vector<std::string> make; // the program and its arguments, the output last
        std::vector<std::string> dump; // the program and its words before the input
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
        dump.insert(dump.end(),
            { dir / "grey.png", "-depth", std::to_string(c.bits), "-endian", "MSB",
                "gray:" + dir / "grey.raw" });
        const RunResult dumped = runProgram(c.dump[0], dump);
        ASSERT_EQ(dumped.status, 0) << c.name << dumped.err;
        const std::string raw = fixtures::readFile(dir / "grey.raw");
        const std::size_t bytes = c.bits / 8;
        ASSERT_EQ(raw.size(), std::size_t { w } * h * bytes) << c.name;
        const std::uint32_t m = (1u << c.bits) - 1;
        for (const unsigned threshold : { 20u, 50u, 80u }) {
            Bitmap expected(w, h);
            for (std::uint32_t i = 0; i < w * h; ++i) {
                std::uint32_t v = static_cast<unsigned char>(raw[i * bytes]);
                if (bytes == 2)
                    v = v << 8 | static_cast<unsigned char>(raw[i * bytes + 1]);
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

TEST(ImageMagick, ZbhostSavesTheJpegTiffsBothWrite)
{
    ZB_REQUIRE_ON_PATH(convert, kImageMagick);
    ZB_REQUIRE_ON_PATH(gm, "gm");
    // Blocks on JPEG's own 8 x 8 grid: their samples come back near 0 and 255, whatever the
    // quality, so that 50 % gives the blocks again.
    Bitmap blocks(96, 64);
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
        EXPECT_EQ(savedFrom(dir, dir / "made.tif", { "--threshold", "50" }, failure), blocks)
            << c.name << ": " << failure;
    }
}
