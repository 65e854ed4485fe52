/*
 * Checks how Netpbm files are read, by writing small files into a temporary folder, opening them
 * through the host library and comparing pixels or the exact text of the failure. Most tests go
 * through openImage with a page number and then one of two helpers: readAll turns a page into a
 * Bitmap, and failureOf turns a thrown FileError into a string. Further tests put the format
 * detection to work on bare leading bytes, and walk a file image by image with ImagePages. Files
 * are written afresh before each read, so the tests share no state. Since messages are compared
 * whole, rewording one in the library means changing it here too.
 */
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/ImageInput.h>
#include <zbfiler/host/NetpbmReader.h>
#include <zbfiler/host/PngReader.h>
#include <zbfiler/host/TiffReader.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <gtest/gtest.h>

using fixtures::Bitmap;

namespace {

// All rows of a page, read in blocks of `block` rows.
Bitmap readAll(host::ImageInput& image, std::uint32_t block = 7)
{
    // The size comes from the image itself, so a wrong size in the header handling shows up as a
    // different Bitmap when the caller compares.
    Bitmap b(image.info().width, image.info().height);
    // Reading in blocks makes the reader keep its place between calls. A page of 31 rows at the
    // default block is read as 7, 7, 7, 7 and 3 rows.
    for (std::uint32_t y = 0; y < b.height; y += block) {
        // The last block is cut to the rows that are left; asking for a full one would run past
        // the end of both the page and the buffer.
        const std::uint32_t n = std::min(block, b.height - y);
        image.readRows(&b.bits[y * b.rowBytes()], n);
    }
    // Rows are whole bytes, so a width of 13 leaves three spare bits at the end of each row. They
    // are cleared so that only real pixels count in a comparison.
    b.clearPadding();
    return b;
}

// Opens the page and reads all its rows in one call, because some failures, such as a raster that
// is too short, appear only once rows are read. Only FileError is turned into text; another
// exception escapes and fails the test. When nothing is thrown the result is "no failure", which
// then shows up in the mismatch.
std::string failureOf(
    const std::string& path, std::uint32_t page = 1, host::Threshold threshold = {})
{
    try {
        auto image = host::openImage(path, page, threshold);
        // Sized from the header's claims before any row is read, so the buffer holds the full page
        // even when the file holds less.
        std::vector<std::uint8_t> rows(image->rowBytes() * image->info().height);
        image->readRows(rows.data(), image->info().height);
    } catch (const host::FileError& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace

TEST(NetpbmReader, RawAndPlainGiveTheSamePixels)
{
    fixtures::TempDir dir;
    // The widths cover a lone pixel, whole bytes (8 and 64) and rows that end inside a byte: 13 is
    // one byte and 5 bits, 203 is 25 bytes and 3 bits.
    for (const std::uint32_t width : { 1u, 8u, 13u, 64u, 203u }) {
        const Bitmap drawing = fixtures::drawing(width, 31, width);
        fixtures::writeFile(dir / "raw.pbm", fixtures::pbmRaw(drawing, "made by a test"));
        fixtures::writeFile(dir / "plain.pbm", fixtures::pbmPlain(drawing));
        for (const char* name : { "raw.pbm", "plain.pbm" }) {
            auto image = host::openImage(dir / name, 1);
            EXPECT_EQ(image->info().width, width) << name;
            EXPECT_EQ(image->info().height, 31u) << name;
            // A PBM header has no field for a resolution, so none may be reported.
            EXPECT_FALSE(image->info().resolution) << name;
            EXPECT_FALSE(image->hasG4Data()) << name;
            EXPECT_EQ(readAll(*image), drawing) << name << " width " << width;
        }
    }
}

// Each layout must lead to the same six pixels. In the raw form a row takes one byte whose top
// three bits count: 0xA0 is 10100000, giving 101, and 0x40 is 01000000, giving 010.
TEST(NetpbmReader, HeaderLayouts)
{
    // 3 x 2 pixels: 101 / 010, in the raw and plain forms the header can take.
    const std::string raw = "\xA0\x40";
    // Exactly one white space character ends a raw header. That is why the CR LF case closes with
    // a lone CR: a following LF would be taken as the first raster byte. A comment up to its line
    // end can stand in for that character.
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
    // The coordinates are x, then y, so these three calls set the outer pixels of the top row and
    // the middle one of the bottom row.
    expected.set(0, 0, true);
    expected.set(2, 0, true);
    expected.set(1, 1, true);
    for (const auto& c : cases) {
        fixtures::writeFile(dir / "x.pbm", c.file);
        auto image = host::openImage(dir / "x.pbm", 1);
        // One row a call, so the second row is found from where the first one stopped, also when a
        // comment has split the first row of a plain raster.
        EXPECT_EQ(readAll(*image, 1), expected) << c.name;
    }
}

// To reach a later page the reader has to step over the earlier rasters exactly. The three
// drawings differ in size, so landing on the wrong one cannot pass unnoticed.
TEST(NetpbmReader, PicksAPageOfSeveralImages)
{
    fixtures::TempDir dir;
    const Bitmap a = fixtures::drawing(20, 9, 1), b = fixtures::drawing(11, 5, 2),
                 c = fixtures::drawing(16, 3, 3);
    fixtures::writeFile(
        dir / "raw.pbm", fixtures::pbmRaw(a) + fixtures::pbmRaw(b) + fixtures::pbmRaw(c));
    fixtures::writeFile(
        dir / "plain.pbm", fixtures::pbmPlain(a) + fixtures::pbmPlain(b) + fixtures::pbmPlain(c));
    for (const char* name : { "raw.pbm", "plain.pbm" }) {
        EXPECT_EQ(readAll(*host::openImage(dir / name, 2)), b) << name;
        EXPECT_EQ(readAll(*host::openImage(dir / name, 3)), c) << name;
        // One page past the last; the message also tells how many images were found on the way.
        EXPECT_EQ(failureOf(dir / name, 4), "has no page 4: it holds 3 images") << name;
    }
}

TEST(NetpbmReader, ImagesOfAnyNetpbmKindFollowOneAnotherWithWhiteSpaceBetween)
{
    // Page 1 is a PGM, 2 a PAM, 3 a PBM, as netpbm's own tools write a stream of images.
    const Bitmap b = fixtures::drawing(11, 5, 2);
    // A maxval over 255 takes two bytes a sample, so 2 x 2 samples need 8 bytes. A reader that
    // counted one byte each would look for the next image in the middle of this raster.
    const std::string pgm = "P5 2 2 65535\n" + std::string(8, '\xFF');
    const std::string pam = "P7\n# a comment\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\n"
                            "TUPLTYPE BLACKANDWHITE\nENDHDR\n"
        + std::string("\0\1", 2);
    // The last case drops one byte of the PGM. Its rows are 4 bytes long, so the 7 bytes left make
    // one whole row, and asking for page 2 reports the short raster of page 1.
    struct Case {
        const char* name;
        std::string file;
        std::uint32_t page;
        std::string failure; // empty: the page reads
    } cases[] = {
        { "no white space", pgm + pam + fixtures::pbmRaw(b), 3, "" },
        { "white space between", pgm + "\n\n " + pam + "\r\n\t" + fixtures::pbmRaw(b), 3, "" },
        { "white space at the end", pgm + pam + fixtures::pbmRaw(b) + "\n\n", 4,
            "has no page 4: it holds 3 images" },
        { "other bytes at the end", pgm + pam + fixtures::pbmRaw(b) + "\nGIF89a", 4,
            "has no page 4: it holds 3 images, then bytes that are not an image" },
        { "a lone P at the end", pgm + "P", 2,
            "has no page 2: it holds 1 image, then bytes that are not an image" },
        { "a comment is not white space between images", pgm + "# x\n" + pam, 2,
            "has no page 2: it holds 1 image, then bytes that are not an image" },
        { "a broken header after the first image", pgm + "P7\nWIDTH x\n", 2,
            "is not a valid PAM file: no width in the header" },
        { "a raster shorter than its header says", pgm.substr(0, pgm.size() - 1), 2,
            "the image data ends after 1 of 2 rows" },
    };
    fixtures::TempDir dir;
    for (const auto& c : cases) {
        fixtures::writeFile(dir / "x.pnm", c.file);
        // No threshold is given, though page 1 is a grey image that could not be read without one.
        // Stepping over a page must therefore not demand a threshold for it.
        if (c.failure.empty())
            EXPECT_EQ(readAll(*host::openImage(dir / "x.pnm", c.page)), b) << c.name;
        else
            EXPECT_EQ(failureOf(dir / "x.pnm", c.page), c.failure) << c.name;
    }
    // Whatever follows the page read is not looked at.
    fixtures::writeFile(dir / "x.pnm", fixtures::pbmRaw(b) + "garbage");
    EXPECT_EQ(readAll(*host::openImage(dir / "x.pnm", 1)), b);
}

// Every case asks for page 1. Rows are counted only when complete: at 16 pixels a raw PBM row is 2
// bytes, so 3 bytes give "1 of 3 rows". A PAM sample takes a byte even at maxval 1, so 3 bytes of
// a 2 x 2 image give "1 of 2 rows".
TEST(NetpbmReader, BrokenFilesSayWhatIsWrong)
{
    struct Case {
        std::string file;
        std::string message;
        // Grey and colour cases that are to fail in the raster pass 50, as they would otherwise
        // stop at the request for a threshold. Header faults need none: a maxval of 0 is reported
        // without a threshold.
        host::Threshold threshold = {};
    } cases[] = {
        { "", "is empty" },
        { "P5 3 2 255\n......",
            "is a greyscale PGM image of maxval 255; add --threshold N to make it bi-level" },
        { "P6 3 2 255\n",
            "is a colour PPM image of maxval 255; add --threshold N to make it bi-level" },
        { "P9 3 2", "is not an image file this host reads (PBM, PGM, PPM, PAM, PNG or TIFF)" },
        { "GIF89a", "is not an image file this host reads (PBM, PGM, PPM, PAM, PNG or TIFF)" },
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
        { "P5 3 2\n", "is not a valid PGM file: no maxval in the header" },
        { "P5 3 2 0\n", "is not a valid PGM file: its maxval 0 is not 1 to 65535" },
        { "P6 3 2 65536\n", "is not a valid PPM file: its maxval 65536 is not 1 to 65535" },
        { "P5 3 2 255x", "is not a valid PGM file: no white space after the maxval" },
        { "P5 3 2 255\n\x01\x02\x03\x04", "the image data ends after 1 of 2 rows", 50 },
        { "P6 2 1 65535\n\x01\x02\x03", "the image data ends after 0 of 1 rows", 50 },
        { "P2 2 1 255\n1 x", "is not a valid PGM file: 'x' in the image data of row 1", 50 },
        { "P3 1 2 255\n1 2 3 4 5", "the image data ends after 1 of 2 rows", 50 },
        { "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n",
            "is not a valid PAM file: the header ends without ENDHDR" },
        { "P7\nWIDTH 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n",
            "is not a valid PAM file: no HEIGHT in the header" },
        { "P7\nWIDTH 2\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nENDHDR\n",
            "is not a valid PAM file: it gives WIDTH twice" },
        { "P7\nWIDTH -2\n", "is not a valid PAM file: its width is negative" },
        { "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOURS 3\nENDHDR\n",
            "is not a valid PAM file: an unknown header line COLOURS" },
        { "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n",
            "is not a valid PAM file: its DEPTH 3 is not the 1 of TUPLTYPE GRAYSCALE" },
        { "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n",
            "is not a valid PAM file: its MAXVAL 255 is not the 1 of TUPLTYPE BLACKANDWHITE" },
        { "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
            "is a PAM image of TUPLTYPE CMYK, which this host does not read (BLACKANDWHITE, "
            "GRAYSCALE, RGB and their _ALPHA forms)" },
        { "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n",
            "is not a valid PAM file: it has DEPTH 5 and no TUPLTYPE; this host reads 1 to 4" },
        { "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 70000\nENDHDR\n",
            "is not a valid PAM file: its maxval 70000 is not 1 to 65535" },
        { "P7\nTUPLTYPE " + std::string(65, 'A') + "\n",
            "is not a valid PAM file: a header word of over 64 characters" },
        { "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\1\1\1",
            "the image data ends after 1 of 2 rows" },
    };
    fixtures::TempDir dir;
    for (const auto& c : cases) {
        // The same name serves for PGM, PPM and PAM content, so the kind named in a message has to
        // come from the bytes, not from the extension.
        fixtures::writeFile(dir / "bad.pbm", c.file);
        // The cases have no names, so the file's content is printed to tell which one failed.
        EXPECT_EQ(failureOf(dir / "bad.pbm", 1, c.threshold), c.message) << c.file;
    }
}

TEST(ImageInput, RefusesWhatIsNoImageFile)
{
    fixtures::TempDir dir;
    EXPECT_EQ(failureOf(dir.path()), "is a folder, not an image file");
    // The part after the colon is the system's own text for a missing file.
    EXPECT_EQ(failureOf(dir / "missing.pbm"), "cannot open: No such file or directory");
    // A sound one-page file, so that the page number is the only thing left to refuse.
    fixtures::writeFile(dir / "x.pbm", fixtures::pbmRaw(Bitmap(8, 1)));
    EXPECT_EQ(failureOf(dir / "x.pbm", 0), "has no page 0; pages count from 1");
}

TEST(ImageInput, TellsTheKindFromTheFirstBytes)
{
    // The formats this library reads, told apart; none for a file of no such format.
    const host::InputFormat* const netpbm = &host::kNetpbmFormat;
    const host::InputFormat* const png = &host::kPngFormat;
    const host::InputFormat* const tiff = &host::kTiffFormat;
    const host::InputFormat* const unknown = nullptr;
    // Heads with a NUL byte are built with an explicit length, since a plain literal would end at
    // the NUL. A Netpbm magic is P and a digit from 1 to 7, followed by white space, a comment or
    // the end of the bytes: "P6" passes, "P45" does not.
    struct Case {
        std::string head;
        const host::InputFormat* kind;
    } cases[] = {
        { "P4 8 1\n", netpbm },
        { "P1\n", netpbm },
        { "P7\nWIDTH", netpbm },
        { "P5#c", netpbm },
        { "P6", netpbm }, // a file that short is a broken PPM, not some other kind
        { "P8 8 1\n", unknown },
        { "P0 8 1\n", unknown },
        { "P45", unknown },
        { "PK\x03\x04", unknown }, // a zip file
        { "P", unknown },
        { std::string("II*\0", 4), tiff },
        { std::string("MM\0*", 4), tiff },
        { std::string("II+\0", 4), tiff }, // BigTIFF
        { std::string("II*\x01", 4), unknown },
        { std::string("MM\0", 3), unknown },
        { "\x89PNG\r\n\x1A\n", png },
        { "\x89PNG\r\n\x1A", unknown },
        { "\x89PNG\n\x1A\n\n", unknown }, // line ends changed in transfer
        { "", unknown },
        { "srcdocid: NONE", unknown },
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.head.data());
        // Formats are told apart by address, so the list searched has to lead to the very objects
        // named above, not to copies of them.
        EXPECT_EQ(host::formatOf(std::span(bytes, c.head.size()), host::hostFormats()), c.kind)
            << c.head;
    }
}

// ImagePages goes through a file in one pass. A page refused for its kind takes its place in the
// sequence and the next one is still read, while a broken header or a raster cut short is the last
// entry.
TEST(NetpbmReader, ImagesReadOneAfterTheOtherAreEachJudgedOnTheirOwn)
{
    const Bitmap a = fixtures::drawing(11, 5, 2), b = fixtures::drawing(16, 3, 3);
    const std::string pgm = "P5 2 2 255\n" + std::string(4, '\xFF');
    // In the last case 12 bytes of the second image are kept. An 8-byte header leaves 4 bytes,
    // which is two of its three 2-byte rows; if pbmRaw wrote a header of another length, the cut
    // would have to move with it.
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> seen; // each page: its size, or why it failed
    } cases[] = {
        { "a PGM first", pgm + fixtures::pbmRaw(a) + fixtures::pbmRaw(b),
            { "is a greyscale PGM image of maxval 255; add --threshold N to make it bi-level",
                "11 x 5", "16 x 3" } },
        { "a PGM between", fixtures::pbmPlain(a) + pgm + fixtures::pbmRaw(b),
            { "11 x 5",
                "is a greyscale PGM image of maxval 255; add --threshold N to make it bi-level",
                "16 x 3" } },
        { "a broken header ends the images", fixtures::pbmRaw(a) + "P5 2 2 0\n",
            { "11 x 5", "is not a valid PGM file: its maxval 0 is not 1 to 65535" } },
        { "a raster cut short", fixtures::pbmRaw(a) + fixtures::pbmRaw(b).substr(0, 12),
            { "11 x 5", "the image data ends after 2 of 3 rows" } },
    };
    fixtures::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir / "x.pnm", c.file);
        std::vector<std::string> seen;
        host::ImagePages pages(dir / "x.pnm");
        for (;;) {
            // The try block stands inside the loop so that a failure is recorded as that page's
            // entry and the walk goes on with next(). Around the loop it would end the walk at the
            // first refusal.
            try {
                if (!pages.next())
                    break;
                // Numbers start at 1 and grow by one a page, refused pages included, so they stay
                // one ahead of the entries gathered so far.
                EXPECT_EQ(pages.number(), seen.size() + 1);
                const Bitmap read = readAll(pages.page());
                seen.push_back(std::to_string(read.width) + " x " + std::to_string(read.height));
            } catch (const host::FileError& e) {
                // The number already belongs to the failing page, whichever of the calls above
                // threw.
                EXPECT_EQ(pages.number(), seen.size() + 1);
                seen.push_back(e.what());
            }
        }
        EXPECT_EQ(seen, c.seen);
        // Counted by a fresh object, because the one above is used up. Images that cannot be read
        // count too: the file with a broken second header gives 2.
        EXPECT_EQ(host::ImagePages(dir / "x.pnm").count(), c.seen.size());
    }
}
