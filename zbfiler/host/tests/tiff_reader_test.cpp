/*
 * Builds small TIFF files in a temporary folder and reads them back through host::openImage and
 * host::ImagePages. Decoded pixels are compared with the drawing that went in, and refusals with
 * the exact text a user would see. Where the fixtures cannot write a damaged file, the test
 * patches bytes of a good one, finding them by walking the directory chain. The helpers turn a
 * whole read, or a whole walk over the pages, into a value that one comparison can judge.
 */
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/ImageInput.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <gtest/gtest.h>
#include <tiffio.h>

using fixtures::Bitmap;
using fixtures::TiffOptions;

namespace {

// Reads in bands of five rows, so that bands and the file's strips or tiles seldom end together
// and the reader has to carry its position between calls. The last band takes what is left: 77
// rows are fifteen bands of five and one of two. Padding bits after the last pixel of a row are
// cleared, since the comparison is to be of pixels alone.
Bitmap readAll(host::ImageInput& image)
{
    Bitmap b(image.info().width, image.info().height);
    for (std::uint32_t y = 0; y < b.height; y += 5)
        image.readRows(&b.bits[y * b.rowBytes()], std::min(5u, b.height - y));
    b.clearPadding();
    return b;
}

// Collects the raw Group 4 bytes, undecoded. A count of zero from the reader ends the loop, and
// the small buffer makes longer strips arrive in several pieces.
std::string readG4(host::ImageInput& image)
{
    std::string out;
    std::uint8_t piece[1000];
    while (const std::size_t n = image.readG4(piece, sizeof piece))
        out.append(reinterpret_cast<const char*>(piece), n);
    return out;
}

// Covers opening and decoding together, because some files are refused at once and others fail
// only when their rows are read. A file that reads well gives "no failure", so a wrong success
// shows up as a text mismatch. Exceptions other than FileError pass through and fail the test.
std::string failureOf(const std::string& path, std::uint32_t page = 1)
{
    try {
        auto image = host::openImage(path, page);
        readAll(*image);
    } catch (const host::FileError& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace

TEST(TiffReader, EveryLayoutDecodesToThePixels)
{
    // The flag says whether the file's own Group 4 data can be handed on without decoding. In
    // these cases that takes a single strip: several strips, tiles, a MinIsBlack image or another
    // compression all turn it off, while the fill order does not.
    struct Case {
        const char* name;
        TiffOptions options;
        bool g4AsItStands;
    } cases[] = {
        { "G4, one strip", {}, true },
        { "G4, one strip, LSB first", { .fillOrder = FILLORDER_LSB2MSB }, true },
        { "G4, several strips", { .rowsPerStrip = 16 }, false },
        { "G4, MinIsBlack", { .photometric = PHOTOMETRIC_MINISBLACK }, false },
        { "G3", { .compression = COMPRESSION_CCITTFAX3 }, false },
        { "uncompressed, MinIsBlack",
            { .compression = COMPRESSION_NONE, .photometric = PHOTOMETRIC_MINISBLACK }, false },
        { "LZW, several strips", { .compression = COMPRESSION_LZW, .rowsPerStrip = 7 }, false },
        { "PackBits", { .compression = COMPRESSION_PACKBITS }, false },
        { "G4, tiles", { .tileSize = 32 }, false },
        { "uncompressed, tiles", { .compression = COMPRESSION_NONE, .tileSize = 16 }, false },
    };
    fixtures::TempDir dir;
    // Neither side is a multiple of 8, 16 or 32, so rows end inside a byte and edge tiles are
    // partly empty: tiles of 32 need four across (128) and three down (96). With 16 rows per strip
    // the fifth strip holds only 13.
    const Bitmap drawing = fixtures::drawing(101, 77);
    for (const auto& c : cases) {
        fixtures::writeFile(dir / "x.tif", fixtures::tiffFile({ drawing }, c.options));
        auto image = host::openImage(dir / "x.tif", 1);
        EXPECT_EQ(image->info().width, 101u) << c.name;
        EXPECT_EQ(image->info().height, 77u) << c.name;
        EXPECT_EQ(image->hasG4Data(), c.g4AsItStands) << c.name;
        // The same drawing is expected from both photometric interpretations, so the reader must
        // bring MinIsBlack data to the polarity of the others.
        EXPECT_EQ(readAll(*image), drawing) << c.name;
    }
}

TEST(TiffReader, GroupFourStripGoesMsbFirst)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(300, 120);
    const std::string msb = fixtures::tiffFile({ drawing });
    fixtures::writeFile(dir / "msb.tif", msb);
    fixtures::writeFile(
        dir / "lsb.tif", fixtures::tiffFile({ drawing }, { .fillOrder = FILLORDER_LSB2MSB }));
    // The strip of the MSB-first file is the expected result for both files; for the LSB-first one
    // the reader has to reverse the bits of each byte.
    const std::string strip = fixtures::tiffStrip(msb);
    ASSERT_GT(strip.size(), 1000u); // more than one piece of readG4
    for (const char* name : { "msb.tif", "lsb.tif" }) {
        auto image = host::openImage(dir / name, 1);
        ASSERT_TRUE(image->hasG4Data()) << name;
        EXPECT_EQ(readG4(*image), strip) << name;
    }
}

TEST(TiffReader, ReadsResolutionOrientationAndPages)
{
    fixtures::TempDir dir;
    // Different sizes and seeds keep one page from passing for the other.
    const Bitmap a = fixtures::drawing(40, 30, 1), b = fixtures::drawing(24, 10, 2);
    fixtures::writeFile(dir / "two.tif",
        fixtures::tiffFile({ a, b },
            { .orientation = 6,
                .xResolution = 118.0f,
                .yResolution = 59.0f,
                .resolutionUnit = RESUNIT_CENTIMETER }));
    auto second = host::openImage(dir / "two.tif", 2);
    EXPECT_EQ(readAll(*second), b);
    ASSERT_TRUE(second->info().resolution);
    // Values stay in the file's own unit: 118 per centimetre is reported as 118 with the flag set,
    // not converted to dots per inch.
    EXPECT_EQ(second->info().resolution->x, 118.0f);
    EXPECT_EQ(second->info().resolution->y, 59.0f);
    EXPECT_TRUE(second->info().resolution->perCentimetre);
    EXPECT_FALSE(second->info().resolution->unitless);
    EXPECT_EQ(second->info().tiffOrientation, 6);
    // Page numbers start at 1, and asking past the end names both the count and the page wanted.
    EXPECT_EQ(failureOf(dir / "two.tif", 3), "has 2 pages, not a page 3");

    fixtures::writeFile(dir / "plain.tif",
        fixtures::tiffFile({ a }, { .xResolution = 300.0f, .resolutionUnit = RESUNIT_NONE }));
    auto plain = host::openImage(dir / "plain.tif", 1);
    ASSERT_TRUE(plain->info().resolution);
    EXPECT_EQ(plain->info().resolution->y, 300.0f); // the one given stands for both
    EXPECT_FALSE(plain->info().resolution->perCentimetre);
    // RESUNIT_NONE is kept apart from inches, since a resolution without a unit may be no more
    // than an aspect ratio.
    EXPECT_TRUE(plain->info().resolution->unitless);
    // A file that gives no orientation yields an empty optional, not a default of 1.
    EXPECT_FALSE(plain->info().tiffOrientation);
}

TEST(TiffReader, RefusesWhatIsNotBilevelOrBroken)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(64, 48);
    fixtures::writeFile(dir / "grey.tif",
        fixtures::tiffFile({ drawing },
            { .compression = COMPRESSION_NONE,
                .photometric = PHOTOMETRIC_MINISBLACK,
                .bitsPerSample = 8 }));
    // Greyscale and RGB at 8 bits can be read once a threshold is given, so these refusals point
    // to the option instead of to a conversion.
    EXPECT_EQ(failureOf(dir / "grey.tif"),
        "is an 8-bit greyscale TIFF image; add --threshold N to make it bi-level");
    fixtures::writeFile(dir / "rgb.tif",
        fixtures::tiffFile({ drawing },
            { .compression = COMPRESSION_NONE,
                .photometric = PHOTOMETRIC_RGB,
                .bitsPerSample = 8,
                .samplesPerPixel = 3 }));
    EXPECT_EQ(failureOf(dir / "rgb.tif"),
        "is an 8-bit RGB TIFF image; add --threshold N to make it bi-level");
    // One sample of one bit would pass for bi-level by its size; the photometric interpretation
    // alone must refuse it.
    fixtures::writeFile(dir / "sep.tif",
        fixtures::tiffFile({ drawing },
            { .compression = COMPRESSION_NONE, .photometric = PHOTOMETRIC_SEPARATED }));
    EXPECT_EQ(failureOf(dir / "sep.tif"),
        "is a CMYK TIFF (1 sample of 1 bit per pixel, PhotometricInterpretation 5), which this "
        "host does not read; convert it to black and white, greyscale or RGB first");
    // Images of a kind this host reads, in samples it does not: the message names what to
    // convert them to.
    const struct {
        const char* name;
        fixtures::TiffOptions options;
        const char* message;
    } unreadSamples[] = {
        { "32-bit grey",
            { .compression = COMPRESSION_NONE,
                .photometric = PHOTOMETRIC_MINISBLACK,
                .bitsPerSample = 32 },
            "is a greyscale TIFF (1 sample of 32 bits per pixel, PhotometricInterpretation 1), "
            "which this host does not read; convert it to 8- or 16-bit greyscale first" },
        { "32-bit float grey",
            { .compression = COMPRESSION_NONE,
                .photometric = PHOTOMETRIC_MINISBLACK,
                .bitsPerSample = 32,
                .sampleFormat = SAMPLEFORMAT_IEEEFP },
            "is a greyscale TIFF (1 sample of 32 bits per pixel, PhotometricInterpretation 1, "
            "SampleFormat 3), which this host does not read; convert it to 8- or 16-bit "
            "greyscale of unsigned integer samples first" },
        { "32-bit RGB",
            { .compression = COMPRESSION_NONE,
                .photometric = PHOTOMETRIC_RGB,
                .bitsPerSample = 32,
                .samplesPerPixel = 3 },
            "is a colour TIFF (3 samples of 32 bits per pixel, PhotometricInterpretation 2), "
            "which this host does not read; convert it to 8- or 16-bit RGB first" },
        { "CIE Lab",
            { .compression = COMPRESSION_NONE,
                .photometric = PHOTOMETRIC_CIELAB,
                .bitsPerSample = 8,
                .samplesPerPixel = 3 },
            "is a colour TIFF (3 samples of 8 bits per pixel, PhotometricInterpretation 8), "
            "which this host does not read; convert it to black and white, greyscale or RGB "
            "first" },
    };
    // The messages are compared whole. SampleFormat appears only in the floating-point case, where
    // the advice also asks for unsigned integer samples.
    for (const auto& c : unreadSamples) {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir / "unread.tif", fixtures::tiffFile({ drawing }, c.options));
        EXPECT_EQ(failureOf(dir / "unread.tif"), c.message);
    }

    // Garbage in place of the second strip's Group 4 data.
    std::string tiff = fixtures::tiffFile({ drawing }, { .rowsPerStrip = 24 });
    // Searching for the first strip's bytes finds where it lies in the file. The patch relies on
    // the fixture storing the second strip directly behind it.
    const std::string firstStrip = fixtures::tiffStrip(tiff);
    const auto at = tiff.find(firstStrip) + firstStrip.size();
    for (std::size_t i = 0; i < 20; ++i)
        tiff[at + i] = static_cast<char>(i % 2 == 0 ? 0x00 : 0x01);
    fixtures::writeFile(dir / "broken.tif", tiff);
    const std::string message = failureOf(dir / "broken.tif");
    // rfind with position 0 tests for a prefix. Strips hold 24 of the 48 rows, so the first bad
    // row is 24 + 1 = 25, counted from 1.
    EXPECT_EQ(message.rfind("cannot decode row 25", 0), 0u) << message;

    // A classic TIFF header is 8 bytes; six of them end in the middle of the first directory's
    // offset.
    fixtures::writeFile(dir / "cut.tif", tiff.substr(0, 6));
    EXPECT_EQ(failureOf(dir / "cut.tif").rfind("is not a readable TIFF file", 0), 0u);
}

namespace {

// What walking the pages of a file gives: each page read, or why it failed.
std::vector<std::string> walk(const std::string& path, host::Threshold threshold = {})
{
    // Goes on after a failure, so one entry appears for each page whether it read or not. The loop
    // ends only when next() returns false, and so relies on next() moving forward even when it
    // throws.
    std::vector<std::string> seen;
    host::ImagePages pages(path, threshold);
    for (;;) {
        try {
            if (!pages.next())
                return seen;
            const Bitmap b = readAll(pages.page());
            seen.push_back(std::to_string(pages.number()) + ": " + std::to_string(b.width) + " x "
                + std::to_string(b.height));
        } catch (const host::FileError& e) {
            // After a throw, number() must already be that of the page that failed, or the entry
            // would carry the number of the page before.
            seen.push_back(std::to_string(pages.number()) + ": " + e.what());
        }
    }
}

// The offset of IFD `index` (0 for the first) of a little-endian classic TIFF.
std::size_t ifdOffset(const std::string& tiff, std::size_t index)
{
    // The cast to an unsigned byte comes first because char may be signed: a byte of 0x80 or more
    // would otherwise extend its sign over the higher bits.
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<std::uint8_t>(tiff[at]))
            | static_cast<std::size_t>(static_cast<std::uint8_t>(tiff[at + 1])) << 8;
    };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Bytes 4 to 7 of the header hold the offset of the first directory.
    std::size_t offset = u32(4);
    // A directory is a 2-byte entry count, 12 bytes for each entry, then the 4-byte offset of the
    // next directory. With 10 entries that link lies 2 + 120 = 122 bytes in. There is no check for
    // the end of the chain, so the index must be of a directory that exists.
    for (std::size_t i = 0; i < index; ++i)
        offset = u32(offset + 2 + 12 * u16(offset));
    return offset;
}

// Directories are numbered from 0 here, while the pages the host counts start at 1.
struct SubfileCase {
    const char* name;
    std::vector<std::uint32_t> subfileTypes; // of each directory, in order
    std::vector<std::size_t> pages; // the directories that are pages
};

class TiffSubfiles : public testing::TestWithParam<SubfileCase> { };

} // namespace

// Checks that counting, walking and opening by number all agree on which directories are pages.
TEST_P(TiffSubfiles, ReducedImagesAndMasksAreNoPages)
{
    const SubfileCase& c = GetParam();
    std::vector<fixtures::TiffPage> directories;
    std::vector<Bitmap> images;
    for (std::size_t i = 0; i < c.subfileTypes.size(); ++i) {
        // Width and seed both change with the index, so reading the wrong directory cannot give an
        // equal bitmap.
        images.push_back(fixtures::drawing(30 + static_cast<std::uint32_t>(i), 20, i + 1));
        directories.push_back({ images.back(), { .subfileType = c.subfileTypes[i] } });
    }
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "x.tif", fixtures::tiffFileOfPages(directories));

    const auto n = static_cast<std::uint32_t>(c.pages.size());
    // Counting uses an object of its own, so the walk below starts without count() having been
    // called on it.
    EXPECT_EQ(host::ImagePages(dir / "x.tif").count(), n);
    host::ImagePages pages(dir / "x.tif");
    for (std::uint32_t page = 1; page <= n; ++page) {
        SCOPED_TRACE(page);
        // In ThumbnailFirst, page 1 looks up pages[0], which is 1, and so expects images[1], 31
        // pixels wide; the thumbnail at index 0 is skipped.
        const Bitmap& image = images[c.pages[page - 1]];
        ASSERT_TRUE(pages.next());
        EXPECT_EQ(pages.number(), page);
        EXPECT_EQ(readAll(pages.page()), image);
        // --page N counts pages, not directories.
        EXPECT_EQ(readAll(*host::openImage(dir / "x.tif", page)), image);
    }
    EXPECT_FALSE(pages.next());
    // The singular has its own wording: ReducedMaskOfAPage, with one page, gives "has 1 page, not
    // a page 2".
    EXPECT_EQ(failureOf(dir / "x.tif", n + 1),
        "has " + std::to_string(n) + (n == 1 ? " page" : " pages") + ", not a page "
            + std::to_string(n + 1));
}

// The type is a set of flags. A reduced-image or mask bit rules a directory out even when the page
// bit is set too, and a type of 0 counts as a page. The case names become part of the test names,
// where GoogleTest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(TiffReader, TiffSubfiles,
    testing::Values(SubfileCase { "ThumbnailFirst", { FILETYPE_REDUCEDIMAGE, 0, 0 }, { 1, 2 } },
        SubfileCase { "MaskBetween", { FILETYPE_PAGE, FILETYPE_MASK, FILETYPE_PAGE }, { 0, 2 } },
        SubfileCase { "ReducedMaskOfAPage",
            { FILETYPE_PAGE, FILETYPE_REDUCEDIMAGE | FILETYPE_MASK | FILETYPE_PAGE }, { 0 } },
        SubfileCase { "ThumbnailAfterEachPage",
            { 0, FILETYPE_REDUCEDIMAGE, 0, FILETYPE_REDUCEDIMAGE }, { 0, 2 } },
        SubfileCase { "PagesOfMany", { FILETYPE_PAGE, FILETYPE_PAGE }, { 0, 1 } }),
    [](const auto& info) { return info.param.name; });

TEST(TiffReader, AFileOfNoPageIsRefusedSayingSo)
{
    fixtures::TempDir dir;
    const Bitmap a = fixtures::drawing(30, 20, 1);
    fixtures::writeFile(dir / "two.tif",
        fixtures::tiffFileOfPages({ { a, { .subfileType = FILETYPE_REDUCEDIMAGE } },
            { a, { .subfileType = FILETYPE_MASK } } }));
    fixtures::writeFile(
        dir / "one.tif", fixtures::tiffFile({ a }, { .subfileType = FILETYPE_REDUCEDIMAGE }));
    const std::string two = "has no page: its 2 images are all reduced-resolution images or "
                            "transparency masks (NewSubfileType)";
    EXPECT_EQ(failureOf(dir / "two.tif"), two);
    // With no page at all, the number asked for makes no difference to the message.
    EXPECT_EQ(failureOf(dir / "two.tif", 2), two);
    EXPECT_EQ(failureOf(dir / "one.tif"),
        "has no page: its only image is a reduced-resolution image or a transparency mask "
        "(NewSubfileType)");
    try {
        // Counting throws here as well, so a caller never has to deal with a count of 0.
        host::ImagePages(dir / "two.tif").count();
        ADD_FAILURE() << "counted";
    } catch (const host::FileError& e) {
        EXPECT_EQ(e.what(), two);
    }
}

TEST(TiffReader, EachPageIsJudgedOnItsOwn)
{
    fixtures::TempDir dir;
    const Bitmap a = fixtures::drawing(30, 20, 1), b = fixtures::drawing(31, 21, 2),
                 c = fixtures::drawing(32, 22, 3);
    // A grey page, which needs a threshold, before two bi-level ones.
    fixtures::writeFile(dir / "grey-first.tif",
        fixtures::tiffFileOfPages({ { a, { .compression = COMPRESSION_NONE, .bitsPerSample = 8 } },
            { b, {} }, { c, {} } }));
    // The grey page fails by itself; the walk must still reach the bi-level pages after it.
    EXPECT_EQ(walk(dir / "grey-first.tif"),
        (std::vector<std::string> { "1: is an 8-bit greyscale TIFF image; add --threshold N to "
                                    "make it bi-level",
            "2: 31 x 21", "3: 32 x 22" }));
    EXPECT_EQ(walk(dir / "grey-first.tif", 50),
        (std::vector<std::string> { "1: 30 x 20", "2: 31 x 21", "3: 32 x 22" }));
    // Counting does not depend on whether a page can be read: the grey one counts although no
    // threshold is given.
    EXPECT_EQ(host::ImagePages(dir / "grey-first.tif").count(), 3u);

    // A directory of no ImageLength cannot be read: the chain goes on past it.
    std::string broken = fixtures::tiffFile({ a, b, c });
    // Index 1 is the directory of page 2.
    const std::size_t second = ifdOffset(broken, 1);
    // Only the low byte of the count is read, which is enough while a directory has fewer than 256
    // entries.
    const std::size_t entries = static_cast<std::uint8_t>(broken[second]);
    bool found = false;
    for (std::size_t e = 0; e < entries; ++e) {
        const std::size_t at = second + 2 + 12 * e;
        // Little-endian 257 is 0x0101, so both bytes are 1. Making the high byte 0x7F turns the
        // tag into 0x7F01 and leaves the directory without an ImageLength, its size and its link
        // to the next one untouched.
        if (broken[at] == '\x01' && broken[at + 1] == '\x01') { // tag 257, ImageLength
            broken[at + 1] = '\x7f';
            found = true;
        }
    }
    // Without this check a patch that matched nothing would leave a good file, and the failures
    // below would mislead.
    ASSERT_TRUE(found);
    fixtures::writeFile(dir / "broken.tif", broken);
    const auto seen = walk(dir / "broken.tif");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[1].starts_with("2: cannot read page 2")) << seen[1];
    EXPECT_EQ(seen[0], "1: 30 x 20");
    EXPECT_EQ(seen[2], "3: 32 x 22");
    EXPECT_EQ(host::ImagePages(dir / "broken.tif").count(), 3u);
    // Opening by number must also pass over the unreadable directory and still call the third one
    // page 3.
    EXPECT_EQ(readAll(*host::openImage(dir / "broken.tif", 3)), c);

    // A chain that loops back ends where it would repeat itself.
    std::string loop = fixtures::tiffFile({ a, b });
    // Page 2 is the last directory; its link, normally 0 to end the chain, is made to point at
    // page 2 itself.
    const std::size_t last = ifdOffset(loop, 1);
    const std::size_t next = last + 2 + 12 * static_cast<std::uint8_t>(loop[last]);
    // The offset is stored low byte first, as the little-endian file requires.
    for (int i = 0; i < 4; ++i)
        loop[next + i] = static_cast<char>((last >> (8 * i)) & 0xFF);
    fixtures::writeFile(dir / "loop.tif", loop);
    // Each page is seen once, and the walk ends without an error.
    EXPECT_EQ(walk(dir / "loop.tif"), (std::vector<std::string> { "1: 30 x 20", "2: 31 x 21" }));
    EXPECT_EQ(host::ImagePages(dir / "loop.tif").count(), 2u);
}
