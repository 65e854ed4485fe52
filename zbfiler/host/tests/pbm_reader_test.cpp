/*
 * Checks the reading of PBM files, and what is said about files that are not taken, through
 * openImage alone. Each test writes its files to a temporary folder, opens a page by number and
 * hands it to readAll for its pixels or to failureOf for the text of its FileError. Pixels are
 * compared with the Bitmap the file was made from, and messages are compared word for word.
 */
#include "host/FileError.h"
#include "host/ImageInput.h"
#include "testing/Bitmap.h"
#include "testing/CalsBuilder.h"
#include "testing/Files.h"
#include "testing/tiff/TiffFixtures.h"

#include <gtest/gtest.h>

using fixtures::Bitmap;

namespace {

// All rows of a page, read in blocks of `block` rows.
Bitmap readAll(host::ImageInput& image, std::uint32_t block = 7)
{
    Bitmap b(image.info().width, image.info().height);
    // Steps through the page a block at a time, so a reader that loses its place between calls
    // returns wrong rows. Nine rows at the default block are read as 7 and 2.
    for (std::uint32_t y = 0; y < b.height; y += block) {
        const std::uint32_t n = std::min(block, b.height - y);
        image.readRows(&b.bits[y * b.rowBytes()], n);
    }
    b.clearPadding();
    return b;
}

// Reading the rows is part of the attempt, since a short or malformed raster is reported only
// there and not on opening. Without a FileError the result is "no failure", which matches none of
// the expected messages.
std::string failureOf(const std::string& path, std::uint32_t page = 1)
{
    try {
        auto image = host::openImage(path, page);
        std::vector<std::uint8_t> rows(image->rowBytes() * image->info().height);
        image->readRows(rows.data(), image->info().height);
    } catch (const host::FileError& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace

TEST(PbmReader, RawAndPlainGiveTheSamePixels)
{
    fixtures::TempDir dir;
    // Only 8 and 64 fill their last byte; the other widths leave spare bits there, which must not
    // leak into the next row.
    for (const std::uint32_t width : { 1u, 8u, 13u, 64u, 203u }) {
        const Bitmap drawing = fixtures::drawing(width, 31, width);
        fixtures::writeFile(dir / "raw.pbm", fixtures::pbmRaw(drawing, "made by a test"));
        fixtures::writeFile(dir / "plain.pbm", fixtures::pbmPlain(drawing));
        for (const char* name : { "raw.pbm", "plain.pbm" }) {
            auto image = host::openImage(dir / name, 1);
            EXPECT_EQ(image->info().width, width) << name;
            EXPECT_EQ(image->info().height, 31u) << name;
            EXPECT_FALSE(image->info().resolution) << name;
            EXPECT_FALSE(image->hasG4Data()) << name;
            EXPECT_EQ(readAll(*image), drawing) << name << " width " << width;
        }
    }
}

TEST(PbmReader, HeaderLayouts)
{
    // 3 x 2 pixels: 101 / 010, in the raw and plain forms the header can take.
    const std::string raw = "\xA0\x40";
    // The raw raster follows directly after a single white space character or a comment that
    // replaces it. The rows 101 and 010 are the top bits of 0xA0 and 0x40.
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        { "comment lines", "P4\n# one\n#two\n3 2\n" + raw },
        { "comment right after the magic", "P4#c\n3\t2\n" + raw },
        { "comment between the numbers", "P4 3 # between\n 2\n" + raw },
        { "a comment as the white space after the height", "P4 3 2#c\n" + raw },
        { "CR LF", "P4\r\n3 2\r" + raw },
        { "plain, digits run together", "P1 3 2 101010" },
        { "plain, comments in the raster", "P1\n3 2\n1 0 # x\n1\n0 1 0\n" },
    };
    fixtures::TempDir dir;
    Bitmap expected(3, 2);
    expected.set(0, 0, true);
    expected.set(2, 0, true);
    expected.set(1, 1, true);
    for (const auto& c : cases) {
        fixtures::writeFile(dir / "x.pbm", c.file);
        auto image = host::openImage(dir / "x.pbm", 1);
        // Reads the two rows in separate calls, which also tries a plain raster whose first row is
        // broken up by a comment.
        EXPECT_EQ(readAll(*image, 1), expected) << c.name;
    }
}

TEST(PbmReader, PicksAPageOfSeveralImages)
{
    fixtures::TempDir dir;
    const Bitmap a = fixtures::drawing(20, 9, 1), b = fixtures::drawing(11, 5, 2),
                 c = fixtures::drawing(16, 3, 3);
    // Images follow each other with nothing added between them, so page 2 is found only if the 27
    // raster bytes of page 1 (9 rows of 3 bytes) are stepped over exactly.
    fixtures::writeFile(
        dir / "raw.pbm", fixtures::pbmRaw(a) + fixtures::pbmRaw(b) + fixtures::pbmRaw(c));
    fixtures::writeFile(
        dir / "plain.pbm", fixtures::pbmPlain(a) + fixtures::pbmPlain(b) + fixtures::pbmPlain(c));
    for (const char* name : { "raw.pbm", "plain.pbm" }) {
        EXPECT_EQ(readAll(*host::openImage(dir / name, 2)), b) << name;
        EXPECT_EQ(readAll(*host::openImage(dir / name, 3)), c) << name;
        EXPECT_EQ(failureOf(dir / name, 4), "has 3 images, not a page 4") << name;
    }
}

// Grey and colour Netpbm files get a message of their own, apart from files of no known kind. In
// the cut rasters only whole rows count: five of the six digits of a 3 x 2 plain image make "1 of
// 2 rows". The row named for a bad digit counts from 1.
TEST(PbmReader, BrokenFilesSayWhatIsWrong)
{
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        { "", "is empty" },
        { "P5 3 2 255\n......",
            "is a greyscale or colour Netpbm file; only bi-level (PBM) is taken" },
        { "P6 3 2 255\n", "is a greyscale or colour Netpbm file; only bi-level (PBM) is taken" },
        { "P9 3 2", "is neither a PBM nor a TIFF file" },
        { "GIF89a", "is neither a PBM nor a TIFF file" },
        { "P4\n", "is not a valid PBM file: no width in the header" },
        { "P4 3\n", "is not a valid PBM file: no height in the header" },
        { "P4 x 2\n", "is not a valid PBM file: no width in the header" },
        { "P4 99999999999 2\n", "is not a valid PBM file: its width is too large" },
        { "P4 8 99999999999999999999999\n", "is not a valid PBM file: its height is too large" },
        { "P4 -8 2\n", "is not a valid PBM file: its width is negative" },
        { "P1 8 # c\n -2\n", "is not a valid PBM file: its height is negative" },
        { "P4 3 2x", "is not a valid PBM file: no white space after the height" },
        { "P4 16 3\n\x01\x02\x03", "the image data ends after 1 of 3 rows" },
        { "P4 16 3\n", "the image data ends after 0 of 3 rows" },
        { "P1 3 2\n1 0 1\n0 1", "the image data ends after 1 of 2 rows" },
        { "P1 3 2\n1 0 2\n0 1 0", "is not a valid PBM file: '2' in the image data of row 1" },
    };
    fixtures::TempDir dir;
    for (const auto& c : cases) {
        fixtures::writeFile(dir / "bad.pbm", c.file);
        EXPECT_EQ(failureOf(dir / "bad.pbm"), c.message) << c.file;
    }
}

TEST(ImageInput, RefusesWhatIsNoImageFile)
{
    fixtures::TempDir dir;
    EXPECT_EQ(failureOf(dir.path()), "is a folder, not an image file");
    EXPECT_EQ(failureOf(dir / "missing.pbm"), "cannot open: No such file or directory");
    // The file itself is good, so only the page number 0 can be the cause of the failure.
    fixtures::writeFile(dir / "x.pbm", fixtures::pbmRaw(Bitmap(8, 1)));
    EXPECT_EQ(failureOf(dir / "x.pbm", 0), "has no page 0; pages count from 1");
}
