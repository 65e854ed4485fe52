/*
 * Saves PBM and TIFF inputs through host::saveImage with real modules, then takes the output apart
 * again: splitCals gives the header records and the data, decodeCals the pixels. The tests cover
 * the two ways an image reaches the output, coded anew or copied as a finished G4 strip, and the
 * refusals. Failing saves go through failureOf(), which turns the exception into text. Many tests
 * also list the folder afterwards, so that a temporary file left behind or an old output changed
 * would show.
 */
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/ImageSaver.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

using fixtures::Bitmap;

namespace {

const host::ModuleSet& modules()
{
    // Loaded on the first call and kept until the process ends, so the references that cals()
    // gives out stay valid in every test.
    static const auto set = host::ModuleSet::load(ZBFILER_MODULE_DIR);
    return set;
}

// byFormatId gives a null pointer for an unknown id, so this needs the CALS1 module to be in the
// module folder.
const host::Module& cals() { return *modules().byFormatId("CALS1"); }

// Gives the message of the FileError, or "no failure" when the save succeeds, so an unexpected
// success shows up as a text mismatch. An exception of another type passes through and fails the
// test.
std::string failureOf(const host::Module& module, const std::string& in, const std::string& out,
    const host::SaveOptions& options = {})
{
    try {
        host::saveImage(module, in, out, options);
    } catch (const host::FileError& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace

TEST(ImageSaver, SavesAPbmAsCals)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(1001, 377);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    const auto result = host::saveImage(cals(), dir / "in.pbm", dir / "out.cal", {});
    EXPECT_FALSE(result.copied);
    EXPECT_EQ(result.width, 1001u);
    EXPECT_EQ(result.dpi, 200u);
    const std::string file = fixtures::readFile(dir / "out.cal");
    EXPECT_EQ(result.bytes, file.size());
    EXPECT_EQ(file.size() % 128, 0u);
    const auto parts = fixtures::splitCals(file);
    EXPECT_EQ(parts.value("rpelcnt"), "001001,000377");
    EXPECT_EQ(parts.value("rdensty"), "0200");
    EXPECT_EQ(parts.value("rorient"), "000,270");
    EXPECT_EQ(fixtures::decodeCals(file), drawing);
    // Nothing but the input and the output may be left in the folder.
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.pbm", "out.cal" }));
}

TEST(ImageSaver, CopiesAGroupFourStripAsItStands)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(640, 480);
    // The strip is stored with the lowest bit of each byte first, so a correct copy has to turn
    // the bits round and not just move the bytes.
    const std::string tiff = fixtures::tiffFile({ drawing },
        { .fillOrder = FILLORDER_LSB2MSB,
            .orientation = 3,
            .xResolution = 300.0f,
            .yResolution = 300.0f });
    fixtures::writeFile(dir / "in.tif", tiff);
    std::string strip = fixtures::tiffStrip(tiff);
    // Brings the expected strip into the order with the highest bit first, which is how the CALS
    // data must hold it.
    TIFFReverseBits(
        reinterpret_cast<std::uint8_t*>(strip.data()), static_cast<tmsize_t>(strip.size()));

    const auto copied = host::saveImage(cals(), dir / "in.tif", dir / "copied.cal", {});
    EXPECT_TRUE(copied.copied);
    const auto parts = fixtures::splitCals(fixtures::readFile(dir / "copied.cal"));
    EXPECT_EQ(parts.data.substr(0, strip.size()), strip);
    EXPECT_EQ(parts.data.find_first_not_of(' ', strip.size()), std::string::npos); // then the fill
    EXPECT_EQ(parts.value("rdensty"), "0300");
    EXPECT_EQ(parts.value("rorient"), "180,270"); // TIFF 3 is code 3

    // The same input, forced through decoding and coding. Both outputs must decode to the same
    // drawing.
    host::SaveOptions reencode;
    reencode.reencode = true;
    EXPECT_FALSE(host::saveImage(cals(), dir / "in.tif", dir / "coded.cal", reencode).copied);
    EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "coded.cal")), drawing);
    EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "copied.cal")), drawing);
}

// The check pulls the strip only as far as its verdict needs; the copy still holds all of it:
// data after the last row, over several pieces read, goes to the output as it stands.
TEST(ImageSaver, CopiesTheWholeStripPastItsLastRow)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(2000, 1000);
    // Valid coded rows followed by 600 KiB that belong to no row. The letter x differs from the
    // space used as fill, so the end of the strip can be told from the padding.
    std::string strip = fixtures::encodeG4(drawing) + std::string(600 * 1024, 'x');
    {
        // Written with libtiff directly, because TIFFWriteRawStrip stores the bytes without coding
        // them, trailing data included. With as many rows per strip as the image has, the whole
        // image is strip 0.
        TIFF* tif = TIFFOpen((dir / "in.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, drawing.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, drawing.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, drawing.height);
        ASSERT_EQ(TIFFWriteRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
            static_cast<tmsize_t>(strip.size()));
        // Closing writes the TIFF directory, so it must come before saveImage opens the file.
        TIFFClose(tif);
    }
    const auto result = host::saveImage(cals(), dir / "in.tif", dir / "out.cal", {});
    EXPECT_TRUE(result.copied);
    EXPECT_TRUE(result.warnings.empty());
    const auto parts = fixtures::splitCals(fixtures::readFile(dir / "out.cal"));
    EXPECT_TRUE(parts.data.substr(0, strip.size()) == strip);
    EXPECT_EQ(parts.data.find_first_not_of(' ', strip.size()), std::string::npos);
    // The header takes 2048 bytes and the whole file is rounded up to records of 128. A strip of
    // 1000 bytes would give (1000 + 2048 + 127) / 128 = 24 records, or 3072 bytes, which leaves
    // 1024 for the data.
    EXPECT_EQ(parts.data.size(), (strip.size() + 2048 + 127) / 128 * 128 - 2048);
}

TEST(ImageSaver, NamesWhatTheModuleRefusesBeforeMakingAFile)
{
    // 1000000 is the first size with seven digits, while rpelcnt holds six for each side;
    // TakesTheWidestPage saves 999999. The width 3000000000 is past the range of a signed 32-bit
    // number and must still be named correctly in the message.
    struct Case {
        const char* header;
        const char* message;
    } cases[] = {
        { "P4 1200000 5\n", "the CALS1 module refused ImageWidth 1200000" },
        { "P4 5 1000000\n", "the CALS1 module refused ImageLength 1000000" },
        { "P4 1000000 1000000\n",
            "the CALS1 module refused ImageWidth 1000000 and ImageLength 1000000" },
        { "P4 3000000000 5\n", "the CALS1 module refused ImageWidth 3000000000" },
        { "P4 0 5\n", "has no pixels (0 x 5)" },
        { "P4 5 0\n", "has no pixels (5 x 0)" },
    };
    fixtures::TempDir dir;
    // An existing output shows that a refusal leaves the target untouched.
    fixtures::writeFile(dir / "out.cal", "old contents");
    for (const auto& c : cases) {
        fixtures::writeFile(dir / "in.pbm", c.header); // no image data: it is never read
        EXPECT_EQ(failureOf(cals(), dir / "in.pbm", dir / "out.cal"), c.message) << c.header;
    }
    EXPECT_EQ(fixtures::readFile(dir / "out.cal"), "old contents");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.pbm", "out.cal" }));
}

TEST(ImageSaver, TakesTheWidestPage)
{
    fixtures::TempDir dir;
    // One black pixel in the first column of the first row and one in the last column of the last
    // row, so a page cut short or shifted at either edge would not compare equal.
    Bitmap wide(999999, 2);
    wide.set(0, 0, true);
    wide.set(999998, 1, true);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(wide));
    host::saveImage(cals(), dir / "in.pbm", dir / "out.cal", {});
    const std::string file = fixtures::readFile(dir / "out.cal");
    EXPECT_EQ(fixtures::splitCals(file).value("rpelcnt"), "999999,000002");
    EXPECT_EQ(fixtures::decodeCals(file), wide);
}

TEST(ImageSaver, ABrokenInputLeavesTheOldOutput)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(64, 64);
    // A row of 64 pixels takes 8 bytes. After the PBM header, 200 bytes have room for 23 whole
    // rows, 184 bytes, but not for a 24th.
    fixtures::writeFile(dir / "cut.pbm", fixtures::pbmRaw(drawing).substr(0, 200));
    fixtures::writeFile(dir / "out.cal", "old contents");
    EXPECT_EQ(failureOf(cals(), dir / "cut.pbm", dir / "out.cal"),
        "the image data ends after 23 of 64 rows");
    EXPECT_EQ(fixtures::readFile(dir / "out.cal"), "old contents");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "cut.pbm", "out.cal" }));
}

TEST(ImageSaver, AFailedWriteLeavesTheOldOutput)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(2000, 2000, 3)));
    fixtures::writeFile(dir / "out.cal", "old contents");
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // A write past the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write fails with an error instead, and the saver can report it.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limit.rlim_cur = 100000; // the coded drawing is larger
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string message = failureOf(cals(), dir / "in.pbm", dir / "out.cal");
    // The limit holds for the whole process, so it is put back before the checks and the tests
    // that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(message, "cannot write " + dir / "out.cal" + ": File too large");
    EXPECT_EQ(fixtures::readFile(dir / "out.cal"), "old contents");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.pbm", "out.cal" }));
}

TEST(ImageSaver, RefusesToOverwriteItsInputOrAFolder)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(16, 16)));
    // Each target is refused for its own reason, and the message must name the path at fault: the
    // input itself, a folder, a missing parent, and a parent that is a plain file.
    EXPECT_EQ(failureOf(cals(), dir / "in.pbm", dir / "in.pbm"),
        "cannot save as " + dir / "in.pbm" + ": that is the input file");
    EXPECT_EQ(failureOf(cals(), dir / "in.pbm", dir.path()),
        "cannot save as " + dir.path() + ": it is a folder");
    EXPECT_EQ(failureOf(cals(), dir / "in.pbm", dir / "no/such/out.cal"),
        "cannot save as " + dir / "no/such/out.cal" + ": the folder " + dir / "no/such"
            + " does not exist");
    EXPECT_EQ(failureOf(cals(), dir / "in.pbm", dir / "in.pbm/out.cal"),
        "cannot save as " + dir / "in.pbm/out.cal" + ": the path " + dir / "in.pbm"
            + " runs through a file that is not a folder");
    EXPECT_EQ(dir.names(), std::vector<std::string> { "in.pbm" });
}

TEST(ImageSaver, SaysWhenAModuleMakesNoWriter)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(16, 16)));
    // This module loads and passes as a writer module, so the failure comes only when the save
    // asks it for a writer. No output file may exist by then.
    const auto test = host::loadModule(std::string(ZBFILER_TEST_MODULES_DIR) + "/testformat.so");
    ASSERT_TRUE(test);
    EXPECT_EQ(failureOf(*test, dir / "in.pbm", dir / "out.tst"), "the TEST1 module made no writer");
    EXPECT_FALSE(fixtures::exists(dir / "out.tst"));
}
