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

using fixtures::Bitmap;

namespace {

const char* const kImageMagick = "convert-im6.q16";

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
