// zbhost check and extract on CALS files made here: by hand, record by record; by the module;
// and by ImageMagick and GraphicsMagick.

#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <zbfiler/calsread/CalsHeader.h>
#include <zbfiler/hostapi/ZbTags.h>
#include <zbfiler/testing/LoadedModule.h>
#include <zbfiler/testing/RecordingStream.h>
#include <zbfiler/zbhost/Commands.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace fixtures;

namespace {

// 37 is 4 x 8 + 5, so a packed row takes 5 bytes and the last one carries 3 pad bits. Several
// literals in the tables below follow from this size and from the drawing (2129 bytes, 5246 bytes,
// row 24 of 30), so a change of either constant means working those messages out anew.
constexpr std::uint32_t kWidth = 37; // not a multiple of 8: pad bits in every row
constexpr std::uint32_t kHeight = 23;

/// A drawing, its G4 coding and a folder to put files in.
class CalsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so a test starts with its own folder
    // and may compare dir.names() with a complete list of what it expects there.
    CalsTest()
        : image(framedDrawing(kWidth, kHeight))
        , g4(encodeG4(image))
    {
    }

    // Returned by value, so a case can change its copy without touching another's. Density and
    // orientation are left to the defaults, which the HeaderReading tests below see read as 200
    // dpi and orientation 0.
    CalsRecords header() const { return CalsRecords(kWidth, kHeight); }
    // Leaves out calsFile's third argument, which means a padded file; the cases of unpadded files
    // pass false there.
    std::string validFile() const { return calsFile(header(), g4); }

    // One shape for both commands. extract has no output stream to capture, so its out stays empty
    // and tests of it look at status, err and the folder.
    struct Outcome {
        int status;
        std::string out;
        std::string err;
    };

    // Runs the command inside the test process on string streams, so stdout and stderr can be
    // compared apart and to the byte. The status is what the command returns: 0 when no file is
    // invalid, 1 otherwise.
    Outcome check(const std::vector<std::string>& files) const
    {
        std::ostringstream out, err;
        const int status = zbhost::runCheck(files, out, err);
        return { status, out.str(), err.str() };
    }

    Outcome extract(const std::string& input, const std::string& output) const
    {
        std::ostringstream err;
        const int status = zbhost::runExtract(input, output, err);
        return { status, "", err.str() };
    }

    TempDir dir;
    // Must stand before g4: members are initialized in the order of their declaration, and the
    // constructor codes g4 from image. The other way round, encodeG4 would read a bitmap not yet
    // constructed.
    Bitmap image;
    std::string g4;
};

// Takes its own copy and cuts it. keep must not exceed the size, since resize would then lengthen
// the data with NUL bytes; callers pass a fraction of the size, the size less 3, or a small
// constant.
std::string truncated(std::string data, std::size_t keep)
{
    data.resize(keep);
    return data;
}

struct CheckCase {
    // Becomes the end of the GoogleTest name, so it has to be unique in the table and made of
    // letters and digits, without spaces or dashes.
    const char* name;
    // A function and not a finished string: the table is set up before a fixture exists, while the
    // header and the G4 data it builds on belong to the fixture of the running test.
    std::function<std::string(const CalsRecords& header, const std::string& g4)> file;
    bool valid;
    // The test looks for it directly behind "zbhost: <path>: ", so the text has to begin where the
    // message begins; it may stop early, as "G4 decoding fails at row" does where the row number
    // is of no interest.
    const char* message; // part of the problem, or of a warning of a valid file; "" for none
};

// Record indexes in the code count from 0, the messages count from 1: index 6 is "record 7 of 16"
// at offset 6 x 128 = 768. Byte offsets go the other way: 1100 / 128 gives 8, hence record 9,
// which starts at 1024. The unpadded file of 2129 bytes is the 2048-byte header and 81 bytes of G4
// data; padding makes those 128, and with 6400 spaces more the count is 6528. Dropping 2 bytes in
// front moves "dstdocid:" from 128 to 126.
const CheckCase kCheckCases[] = {
    // Valid files, among them what other writers do differently.
    { "PaddedAsTheModuleWrites", [](auto& h, auto& d) { return calsFile(h, d); }, true, "" },
    { "UnpaddedWarns", [](auto& h, auto& d) { return calsFile(h, d, false); }, true,
        "warning: 2129 bytes is no whole number of 128-byte records" },
    { "NoSpaceAfterColon",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 6, "rtype:1"); }, true, "" },
    { "SpacesBeforeValue",
        [](auto& h, auto& d) {
            // Five spaces between colon and value, where the case before has none: the reader has
            // to skip whatever number of spaces stands there.
            return withRecord(calsFile(h, d), 8, "rpelcnt:     000037,000023");
        },
        true, "" },
    { "NumbersWithoutLeadingZeros",
        [](auto& h, auto& d) {
            // The header comes in as a const reference, so a case that changes it works on a copy.
            // Here the density is changed before rendering and the pel count in the finished file;
            // both ways end in one record of 128 bytes being replaced.
            CalsRecords r = h;
            r.records[9] = "rdensty: 300";
            return withRecord(calsFile(r, d), 8, "rpelcnt: 37,23");
        },
        true, "" },
    { "GraphicsMagickSpellingOfDoccls",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 5, "docls: NONE"); }, true,
        "warning: record 6 of 16 (offset 640) has the keyword \"docls:\"" },
    { "FreeTextInTextRecords",
        [](auto& h, auto& d) {
            CalsRecords r = h;
            // A keyword with nothing after it is valid for a text record, unlike for rtype,
            // rorient or rpelcnt, whose values the reader needs.
            r.records[0] = "srcdocid:";
            // Index 12 is one of the records behind the eleven with keywords. Printable text is
            // accepted there, while a NUL byte in such a record is refused, as NulInReservedRecord
            // shows.
            r.records[12] = "reserved, but text";
            return withRecord(calsFile(r, d), 10, "notes: sheet 2 of 7, rev. B");
        },
        true, "" },
    { "DataFarLongerThanAnyCodingWarns",
        [](auto& h, auto& d) { return calsFile(h, d) + std::string(6400, ' '); }, true,
        "warning: 6528 data bytes is far more than the G4 data of a 37 x 23 image can take; only "
        "the first 5246 are read" },

    // Length and framing.
    { "Empty", [](auto&, auto&) { return std::string(); }, false, "short file: 0 bytes" },
    { "ShortHeader", [](auto& h, auto&) { return h.render().substr(0, 1000); }, false,
        "short file: 1000 bytes, less than the 2048-byte header" },
    { "HeaderOnly", [](auto& h, auto&) { return h.render(); }, false,
        "no image data after the header" },
    { "ShiftedForward", [](auto& h, auto& d) { return "   " + calsFile(h, d); }, false,
        "header shifted by 3 bytes: \"srcdocid:\" stands at offset 3" },
    { "ShiftedBack", [](auto& h, auto& d) { return calsFile(h, d).substr(2); }, false,
        "header shifted by -2 bytes: \"dstdocid:\" stands at offset 126" },
    { "KeywordsOutOfOrder",
        [](auto& h, auto& d) {
            CalsRecords r = h;
            // After the swap "rorient:" stands at index 8, which is offset 1024 and record 9 in
            // the message, where index 7, record 8, is its place. The expected text shows that the
            // reader tells a misplaced keyword from a missing one.
            std::swap(r.records[7], r.records[8]);
            return calsFile(r, d);
        },
        false,
        "keyword \"rorient:\" stands in record 9 of 16 (offset 1024), not in record 8 of 16" },
    { "UpperCaseKeyword",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 6, "RTYPE: 1"); }, false,
        "record 7 of 16 (offset 768) does not start with the keyword \"rtype:\" but with \"RTYPE: "
        "1" },
    { "MissingKeyword", [](auto& h, auto& d) { return withRecord(calsFile(h, d), 3, ""); }, false,
        "record 4 of 16 (offset 384) does not start with the keyword \"figid:\"" },

    // Bytes a record must not hold.
    { "NulInKeywordRecord", [](auto& h, auto& d) { return withByte(calsFile(h, d), 532, '\0'); },
        false, "NUL byte at offset 532, in record 5 of 16" },
    { "NulInReservedRecord", [](auto& h, auto& d) { return withByte(calsFile(h, d), 1800, '\0'); },
        false, "NUL byte at offset 1800, in record 15 of 16" },
    { "LineEndInRecord", [](auto& h, auto& d) { return withByte(calsFile(h, d), 1100, '\n'); },
        false,
        "byte 0x0A at offset 1100, in record 9 of 16 (offset 1024): header records are printable "
        "ASCII" },
    { "EightBitByteInRecord",
        [](auto& h, auto& d) { return withByte(calsFile(h, d), 20, static_cast<char>(0xE9)); },
        false, "byte 0xE9 at offset 20, in record 1 of 16" },

    // Values.
    { "TypeTwo", [](auto& h, auto& d) { return withRecord(calsFile(h, d), 6, "rtype: 2"); }, false,
        "rtype is \"2\": only Type I (rtype 1) is read" },
    { "TextAfterValue",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 6, "rtype: 1 x"); }, false,
        "rtype is \"1 x\"" },
    { "OrientationOutsideTheEight",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 7, "rorient: 270,000"); }, false,
        "rorient \"270,000\" is none of the eight orientations" },
    { "OrientationUnpadded",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 7, "rorient: 0,270"); }, false,
        "rorient \"0,270\" is none of the eight orientations" },
    { "PelCountNotTwoNumbers",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 8, "rpelcnt: 37x23"); }, false,
        "rpelcnt \"37x23\" is not two numbers" },
    { "PelCountSevenDigits",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 8, "rpelcnt: 0000037,000023"); },
        false, "rpelcnt \"0000037,000023\" is not two numbers" },
    { "PelCountSigned",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 8, "rpelcnt: +37,23"); }, false,
        "rpelcnt \"+37,23\" is not two numbers" },
    { "ZeroWidth",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 8, "rpelcnt: 000000,000023"); },
        false, "rpelcnt \"000000,000023\" describes an empty image" },
    { "DensityNotNumber",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 9, "rdensty: 200dpi"); }, false,
        "rdensty \"200dpi\" is not a number of 1 to 4 digits" },
    { "DensityZero",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 9, "rdensty: 0000"); }, false,
        "rdensty is 0" },

    // Data that does not decode to the header's size.
    { "TruncatedData", [](auto& h, auto& d) { return calsFile(h, truncated(d, d.size() / 2)); },
        false, "G4 decoding fails at row" },
    { "TruncatedDataUnpadded",
        [](auto& h, auto& d) { return calsFile(h, truncated(d, d.size() / 2), false); }, false,
        "G4 decoding fails at row" },
    { "TallerThanTheData",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 8, "rpelcnt: 000037,000030"); },
        false, "G4 decoding fails at row 24 of 30" },
    { "ShorterThanTheData",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 8, "rpelcnt: 000037,000020"); },
        false, "the G4 data holds more rows than the 20 that rpelcnt states" },
    { "WiderThanTheData",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 8, "rpelcnt: 000040,000023"); },
        false, "G4 decoding fails at row" },
    { "DataNotG4", [](auto& h, auto&) { return calsFile(h, std::string(512, 0)); }, false,
        "G4 decoding fails at row 1 of 23" },
    // 0x55 is a run of valid vertical-mode codes: it decodes to as many rows as there is data.
    { "GarbageThatDecodes", [](auto& h, auto&) { return calsFile(h, std::string(512, 0x55)); },
        false, "the G4 data holds more rows than the 23 that rpelcnt states" },
    // The last three bytes hold only end-of-block code and fill bits; without them the data is
    // complete all the same.
    { "NoEndOfBlockCode", [](auto& h, auto& d) { return calsFile(h, truncated(d, d.size() - 3)); },
        true, "" },
    { "HugeClaimOnFewBytes",
        [](auto& h, auto& d) { return withRecord(calsFile(h, d), 8, "rpelcnt: 999999,999999"); },
        false, "G4 decoding fails at row" },
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CheckCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture with the parameter interface, so that a TEST_P body has dir, header() and g4
// at hand as well as GetParam().
class CheckTable : public CalsTest, public ::testing::WithParamInterface<CheckCase> { };

TEST_P(CheckTable, JudgesTheFile)
{
    const CheckCase& c = GetParam();
    const std::string path = dir.write("case.cal", c.file(header(), g4));
    const Outcome result = check({ path });
    if (c.valid) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(path + ": CALS Type I, "), std::string::npos) << result.out;
        // An empty message asks for a silent stderr, so a warning that newly appears for a plain
        // valid file fails the case. A warning alone leaves the status at 0, as checked above for
        // both kinds.
        if (*c.message == '\0')
            EXPECT_EQ(result.err, "");
        else
            EXPECT_NE(result.err.find("zbhost: " + path + ": " + c.message), std::string::npos)
                << result.err;
    } else {
        EXPECT_EQ(result.status, 1);
        // With a single invalid file named, stdout stays empty: no line for the file and no sum
        // either. The sum appears in the tests that check four files or a folder.
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("zbhost: " + path + ": " + c.message), std::string::npos)
            << result.err;
        // Exactly one line: the check reports one problem for a file and stops there, so follow-on
        // errors of the same damage are not listed.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CheckTable, ::testing::ValuesIn(kCheckCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalsTest, CheckLineNamesSizeDensityOrientationAndDataBytes)
{
    CalsRecords r(kWidth, kHeight, "0300", "090,270");
    const std::string path = dir.write("a.cal", calsFile(r, g4));
    const Outcome result = check({ path });
    EXPECT_EQ(result.status, 0);
    // The byte count includes the fill: the 81 bytes of G4 data are padded to 128, and 128 is what
    // the line states. The number in brackets is zbhost's own orientation code, not TIFF's;
    // rorient 090,270 is code 5 here and TIFF Orientation 8 in the table further down.
    EXPECT_EQ(result.out,
        path + ": CALS Type I, 37 x 23 pels, 300 dpi, rorient 090,270 (orientation 5), "
            + std::to_string(readFile(path).size() - 2048) + " data bytes\n");
}

TEST_F(CalsTest, CheckGoesOnPastABadFileAndFailsTheRun)
{
    const std::string good = dir.write("good.cal", validFile());
    // Cut at 2100, the file keeps its whole header but 52 of the 81 data bytes, so it fails in
    // decoding and not for its length.
    const std::string bad = dir.write("bad.cal", validFile().substr(0, 2100));
    const std::string missing = dir / "missing.cal";
    // The good file is named twice, before and after the faulty ones: the second shows that the
    // run went on, and it is counted again, which makes 4 files of which 2 are valid.
    const Outcome result = check({ good, bad, missing, good });
    EXPECT_EQ(result.status, 1);
    // A line for each valid file, then the batch's sum.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
    EXPECT_TRUE(
        result.out.ends_with("\nchecked 4 files: 2 valid, 0 valid with warnings, 2 invalid\n"))
        << result.out;
    EXPECT_NE(result.err.find("zbhost: " + bad + ": G4 decoding fails"), std::string::npos);
    EXPECT_NE(result.err.find("zbhost: " + missing + ": cannot open: No such file or directory"),
        std::string::npos);
}

TEST_F(CalsTest, CheckRefusesWhatIsNoFile)
{
    // A folder is walked as a tree, and an empty one holds nothing to check.
    const Outcome folder = check({ dir / "" });
    EXPECT_EQ(folder.status, 0) << folder.err;
    EXPECT_EQ(folder.out, "checked 0 files: 0 valid, 0 valid with warnings, 0 invalid\n");
    // A pipe is read as a file is; what a decoder cannot use is read only to be counted.
    const std::string fifo = dir / "pipe.cal";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The pipe has to be filled from a second thread: opening a FIFO for writing blocks until
    // somebody opens it for reading, and 200000 bytes are more than a pipe usually buffers. check
    // has to read to the end as well, since closing early would end the writer with SIGPIPE. The
    // count expected below is 128 padded data bytes and 200000 spaces.
    std::thread writer(
        [&] { std::ofstream(fifo, std::ios::binary) << validFile() + std::string(200000, ' '); });
    const Outcome result = check({ fifo });
    writer.join();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("200128 data bytes is far more than the G4 data of a 37 x 23 image "
                              "can take; only the first 5246 are read"),
        std::string::npos)
        << result.err;
}

TEST_F(CalsTest, ExtractToPbmGivesThePixels)
{
    const std::string input = dir.write("in.cal", validFile());
    // The extension picks the format without regard to case, and the result has to be the same
    // file byte for byte, pad bits included.
    for (const char* name : { "out.pbm", "OUT.PBM" }) {
        const Outcome result = extract(input, dir / name);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(readFile(dir / name), pbmRaw(image)) << name;
    }
}

// Reads a TIFF page's tags, raw strip and pixels with libtiff.
struct TiffPage {
    // The zeros are what remains if the file cannot be opened. The constructor has no way to fail
    // a test itself, so the caller's comparison with the true width or orientation does it.
    std::uint32_t width = 0, height = 0;
    // These widths have to match what libtiff stores for each tag. TIFFGetField takes its pointers
    // as variable arguments, so the compiler would not notice a 32-bit variable given for a 16-bit
    // tag.
    std::uint16_t compression = 0, photometric = 0, fillOrder = 0, orientation = 0, unit = 0;
    float xResolution = 0, yResolution = 0;
    std::uint32_t strips = 0;
    std::string rawStrip;
    Bitmap pixels { 0, 0 };

    explicit TiffPage(const std::string& path)
    {
        TIFF* t = TIFFOpen(path.c_str(), "r");
        if (!t)
            return;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        // For these two tags libtiff supplies the default when the file leaves them out: most
        // significant bit first, and top-left. The tests therefore accept a TIFF with or without
        // them, while a missing compression or resolution stays 0 and fails.
        TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
        TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xResolution);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yResolution);
        strips = TIFFNumberOfStrips(t);
        rawStrip.resize(static_cast<std::size_t>(TIFFRawStripSize64(t, 0)));
        // Reads the strip's bytes as stored, with no decoding, which is what allows a comparison
        // with the CALS data itself. Just strip 0 is read; the test of the attributes checks
        // separately that there is one strip.
        TIFFReadRawStrip(t, 0, rawStrip.data(), static_cast<tmsize_t>(rawStrip.size()));
        pixels = Bitmap(width, height);
        // Rows are read from the top down in sequence, since a G4 row is coded against the row
        // above it and libtiff cannot jump about in a compressed strip.
        for (std::uint32_t y = 0; y < height; ++y)
            TIFFReadScanline(t, pixels.bits.data() + y * pixels.rowBytes(), y, 0);
        TIFFClose(t);
        // Pad bits are no pixels, so they are cleared before a comparison of whole bytes. For
        // width 37 the tail is 5, the mask is 0xFF << 3 cut to 0xF8, and the low 3 bits of the
        // row's last byte become 0.
        if (const unsigned tail = width % 8; tail != 0) {
            for (std::uint32_t y = 0; y < height; ++y)
                pixels.bits[y * pixels.rowBytes() + pixels.rowBytes() - 1]
                    &= static_cast<std::uint8_t>(0xFF << (8 - tail));
        }
    }
};

TEST_F(CalsTest, ExtractToTiffCopiesTheG4StripWithItsAttributes)
{
    const std::string cals = calsFile(CalsRecords(kWidth, kHeight, "0300"), g4);
    const std::string input = dir.write("in.cal", cals);
    for (const char* name : { "out.tif", "out.tiff", "OUT.TIF" }) {
        const Outcome result = extract(input, dir / name);
        ASSERT_EQ(result.status, 0) << result.err;
        const TiffPage page(dir / name);
        EXPECT_EQ(page.width, kWidth);
        EXPECT_EQ(page.height, kHeight);
        EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(page.fillOrder, FILLORDER_MSB2LSB);
        EXPECT_EQ(page.unit, RESUNIT_INCH);
        EXPECT_EQ(page.xResolution, 300.0f);
        EXPECT_EQ(page.yResolution, 300.0f);
        EXPECT_EQ(page.orientation, ORIENTATION_TOPLEFT);
        EXPECT_EQ(page.strips, 1u);
        // cals.substr(2048) is the data with its padding spaces, so extract may neither trim the
        // fill nor code the image anew. The pixel comparison after it shows that libtiff reads the
        // strip in spite of the fill.
        EXPECT_EQ(page.rawStrip, cals.substr(2048)) << "the data, fill and all, unchanged";
        EXPECT_EQ(page.pixels.bits, image.bits);
    }
}

// Data read in many pieces, through a file and through a pipe, comes out whole: in the TIFF's
// strip unchanged and in the PBM's rows. After the last row comes fill of many pieces too, which
// the decoder has no need of and the strip still holds.
TEST_F(CalsTest, ExtractOfDataOfManyPiecesKeepsEveryByte)
{
    Bitmap noise(4000, 700);
    // A fixed seed makes the noise the same in each run. The generator relies on unsigned
    // wrap-around, and the shift by 16 takes higher bits, because the low bits of such a generator
    // repeat after short periods.
    std::uint32_t r = 7;
    for (auto& byte : noise.bits)
        byte = static_cast<std::uint8_t>((r = r * 1103515245 + 12345) >> 16);
    noise.clearPadding();
    const std::string coded = encodeG4(noise);
    // Noise is the worst case for G4: 4000 x 700 pels are 350000 bytes raw and grow beyond 512 KiB
    // when coded. The assertion guards the premise, so that a smaller picture cannot quietly turn
    // this into a test of one piece.
    ASSERT_GT(coded.size(), 512u * 1024) << "not the many pieces of data the case is for";
    const std::string data = coded + std::string(400 * 1024, ' ');
    const std::string cals = calsFile(CalsRecords(noise.width, noise.height), data);
    const std::string file = dir.write("in.cal", cals);
    const std::string fifo = dir / "pipe.cal";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& input : { file, fifo }) {
        for (const char* name : { "out.tif", "out.pbm" }) {
            SCOPED_TRACE(input + " to " + name);
            // Without a function the thread is not joinable, so the file input passes the join
            // below untouched; a real writer is started for the pipe alone, and anew for each
            // output, because a pipe's content can be read once.
            std::thread writer;
            if (input == fifo)
                writer = std::thread([&] { std::ofstream(fifo, std::ios::binary) << cals; });
            const Outcome result = extract(input, dir / name);
            // The join comes before the assertion on purpose: ASSERT_EQ returns from the test, and
            // destroying a thread that is still joinable calls std::terminate.
            if (writer.joinable())
                writer.join();
            ASSERT_EQ(result.status, 0) << result.err;
            if (std::string(name) == "out.tif") {
                const TiffPage page(dir / name);
                // EXPECT_TRUE on a comparison instead of EXPECT_EQ, which would print both strings
                // of some hundred kilobytes on failure.
                EXPECT_TRUE(page.rawStrip == cals.substr(2048));
                EXPECT_TRUE(page.pixels.bits == noise.bits);
            } else {
                const std::string pbm = readFile(dir / name);
                // A raw PBM is a short text header followed by the packed rows, so comparing the
                // end of the file covers all 350000 bytes of pixels without spelling out the
                // header.
                EXPECT_TRUE(pbm.ends_with(std::string(noise.bits.begin(), noise.bits.end())));
            }
        }
    }
}

TEST_F(CalsTest, ExtractToTiffCarriesTheOrientationOver)
{
    // TIFF Orientation, and the rorient text of the same geometry.
    const std::pair<std::uint16_t, const char*> orientations[] = {
        { 1, "000,270" },
        { 2, "180,090" },
        { 3, "180,270" },
        { 4, "000,090" },
        { 5, "270,090" },
        { 6, "270,270" },
        { 7, "090,090" },
        { 8, "090,270" },
    };
    // The same two files are written over in each turn, so this also relies on extract replacing
    // an output that already exists.
    for (const auto& [tiff, rorient] : orientations) {
        const std::string input
            = dir.write("in.cal", calsFile(CalsRecords(kWidth, kHeight, "0200", rorient), g4));
        ASSERT_EQ(extract(input, dir / "out.tif").status, 0) << rorient;
        EXPECT_EQ(TiffPage(dir / "out.tif").orientation, tiff) << rorient;
    }
}

TEST_F(CalsTest, ExtractOfAnUnpaddedFileWarnsAndWorks)
{
    const std::string input = dir.write("in.cal", calsFile(header(), g4, false));
    const Outcome result = extract(input, dir / "out.pbm");
    EXPECT_EQ(result.status, 0);
    // The warning goes to stderr behind the input's name, and the status stays 0: missing padding
    // is reported but does not stop an extract.
    EXPECT_NE(result.err.find("zbhost: " + input + ": warning: "), std::string::npos) << result.err;
    EXPECT_EQ(readFile(dir / "out.pbm"), pbmRaw(image));
}

struct ExtractFault {
    const char* name;
    const char* output; // in the scratch folder
    // false makes the test cut the G4 data to three quarters, 60 of its 81 bytes, so that decoding
    // starts well and fails part of the way.
    bool validInput;
    const char* message; // after "zbhost: <file>: ", the file being input or output
    // Tells whose path the message has to begin with: the output's for a bad extension or a folder
    // that cannot be written to, the input's when the data is at fault.
    bool namesOutput;
    int status = 1; // 2 for misuse
};

// The rows show an order of checks. "a.tif/out" names a folder that does not exist, yet the answer
// is the one about the extension with status 2, so the format is settled before anything is
// created. "no/such/out.pbm" has a known extension and gets as far as creating the file, with
// status 1.
const ExtractFault kExtractFaults[] = {
    { "UnknownExtension", "out.gif", true,
        "cannot tell the output format from the extension \"gif\": extract writes .tif, .tiff, "
        ".pbm, .png or .pdf",
        true, 2 },
    { "NoExtension", "out", true, "cannot tell the output format from the extension \"\"", true,
        2 },
    // The one rule zbhost takes extensions by: of the file name, not a folder's; not a leading dot.
    { "DotInTheFolderOnly", "a.tif/out", true,
        "cannot tell the output format from the extension \"\"", true, 2 },
    { "HiddenFileNamedLikeAnExtension", ".tif", true,
        "cannot tell the output format from the extension \"\"", true, 2 },
    { "UnknownExtensionQuotedAsWritten", "out.GIF", true,
        "cannot tell the output format from the extension \"GIF\"", true, 2 },
    { "FolderMissing", "no/such/out.pbm", true, "cannot create: No such file or directory", true },
    { "PathThroughAFile", "plain/out.tif", true, "cannot create: Not a directory", true },
    { "TruncatedInputToPbm", "out.pbm", false, "G4 decoding fails at row", false },
    { "TruncatedInputToTiff", "out.tif", false, "G4 decoding fails at row", false },
};

void PrintTo(const ExtractFault& c, std::ostream* os) { *os << c.name; }

class ExtractFaults : public CalsTest, public ::testing::WithParamInterface<ExtractFault> { };

TEST_P(ExtractFaults, FailClearlyAndLeaveNoFile)
{
    const ExtractFault& c = GetParam();
    const std::string input = dir.write("in.cal",
        c.validInput ? validFile() : calsFile(header(), truncated(g4, g4.size() * 3 / 4)));
    // A regular file for PathThroughAFile, whose output path uses it as if it were a folder. It is
    // written for the other cases too and does no harm there.
    dir.write("plain", "a regular file\n");
    const std::string output = dir / c.output;
    // Taken after the inputs are in place and before the run, so that the comparison at the end
    // shows what extract itself left behind, under whatever name.
    const auto before = dir.names();

    const Outcome result = extract(input, output);
    EXPECT_EQ(result.status, c.status);
    const std::string expected = "zbhost: " + (c.namesOutput ? output : input) + ": " + c.message;
    // Compares the beginning of stderr and not just a part of it: no other text may come before
    // the message.
    EXPECT_EQ(result.err.substr(0, expected.size()), expected) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(dir.names(), before) << "no output and no temporary left";
}

INSTANTIATE_TEST_SUITE_P(Extract, ExtractFaults, ::testing::ValuesIn(kExtractFaults),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalsTest, FailedExtractKeepsAnExistingOutput)
{
    // Ten bytes of G4 data cannot hold the 23 rows, so both writers fail after the run has begun.
    // The old file survives only if it is left alone until the whole image has been decoded.
    const std::string input = dir.write("in.cal", calsFile(header(), truncated(g4, 10)));
    for (const char* name : { "old.pbm", "old.tif" }) {
        const std::string output = dir.write(name, "what was there\n");
        EXPECT_EQ(extract(input, output).status, 1);
        EXPECT_EQ(readFile(output), "what was there\n");
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.cal", "old.pbm", "old.tif" }));
}

TEST_F(CalsTest, ExtractOfAMissingInputNamesIt)
{
    const Outcome result = extract(dir / "none.cal", dir / "out.pbm");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.err, "zbhost: " + (dir / "none.cal") + ": cannot open: No such file or directory\n");
    // The output path itself would be fine, but a missing input is found before anything is
    // created.
    EXPECT_TRUE(dir.names().empty());
}

// What the module writes, driven as the host drives it, passes the check.
TEST_F(CalsTest, ModuleOutputPassesAndExtractsToThePixels)
{
    // Declared first and so destroyed last, after the analyzer and the writer that were obtained
    // through it. The stream likewise outlives the writer, which holds a pointer to it.
    LoadedModule module;
    auto analyzer = module.analyzer();
    RecordingStream stream;
    std::unique_ptr<ZbFileWriter> writer(analyzer->createWriter(&stream));
    // Tags travel as 32-bit words. A resolution is the bit pattern of a float, so 400 dpi goes in
    // as 0x43C80000; the plain integer 400 would be read as a number close to 0.
    const std::uint32_t words[][2] = {
        { tag::ImageWidth, kWidth },
        { tag::ImageLength, kHeight },
        { tag::XResolution, std::bit_cast<std::uint32_t>(400.0f) },
        { tag::YResolution, std::bit_cast<std::uint32_t>(400.0f) },
        { tag::ResolutionUnit, 2 },
        { tag::Orientation, 3 },
    };
    for (const auto& [t, v] : words)
        ASSERT_EQ(writer->setTag(t, &v), 1) << t;
    ASSERT_EQ(writer->open(1), 1);
    ASSERT_EQ(writer->write(0, g4.data(), static_cast<std::uint32_t>(g4.size())), 1);
    // The bytes are looked at after close and release, when the writer can add nothing more. The
    // empty stderr expected below also shows that the module pads its data, since an unpadded file
    // draws a warning.
    writer->close();
    writer.reset();

    const std::string input = dir.write("module.cal", stream.bytes);
    const Outcome result = check({ input });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("37 x 23 pels, 400 dpi, rorient 180,270 (orientation 3)"),
        std::string::npos)
        << result.out;
    ASSERT_EQ(extract(input, dir / "out.pbm").status, 0);
    EXPECT_EQ(readFile(dir / "out.pbm"), pbmRaw(image));
}

} // namespace

// What the strict reading (check) refuses and the lenient one (save and extract of other tools'
// files) takes, record by record.
TEST(HeaderReading, LenientReadingTakesOtherWritersFormsWithAWarning)
{
    struct Case {
        const char* name;
        // Index from 0 of the one record replaced; the rest of the header keeps its valid
        // defaults, so a refusal can come from this record alone.
        std::size_t record;
        std::string text;
        bool strictReads;
        bool lenientReads;
        // For the ImageMagick forms the second angle is taken as absolute, and the standard one is
        // second minus first, modulo 360: 270,000 gives 0 - 270 = 90, hence 270,090, and 090,000
        // gives 270, hence 090,270. A difference of 0 or 180, as in 000,000 or 180,000, would have
        // lines run along the pels and is refused. A pair that is valid as it stands, such as
        // 090,090, is not converted. Orientation and density are not looked at in rows the lenient
        // reading refuses.
        unsigned orientation; // as the lenient reading takes it
        std::uint32_t density;
        std::string warning; // part of the lenient reading's warnings
    } cases[] = {
        { "ImageMagick's LeftTop", 7, "rorient: 270,000", false, true, 4, 200,
            "read as two absolute angles, as ImageMagick and GraphicsMagick write them, it is "
            "rorient 270,090" },
        { "ImageMagick's RightTop", 7, "rorient: 270,180", false, true, 6, 200, "rorient 270,270" },
        { "ImageMagick's RightBottom", 7, "rorient: 090,180", false, true, 7, 200,
            "rorient 090,090" },
        { "ImageMagick's LeftBottom", 7, "rorient: 090,000", false, true, 5, 200,
            "rorient 090,270" },
        { "lines along the pel path", 7, "rorient: 000,000", false, false, 0, 0, "" },
        { "lines against the pel path", 7, "rorient: 000,180", false, false, 0, 0, "" },
        { "180 then 000", 7, "rorient: 180,000", false, false, 0, 0, "" },
        { "a pel path off the axes", 7, "rorient: 045,000", false, false, 0, 0, "" },
        { "one angle", 7, "rorient: 270", false, false, 0, 0, "" },
        { "a standard rotation", 7, "rorient: 090,090", true, true, 7, 200, "" },
        { "a keyword in capitals", 0, "SRCDOCID: NONE", false, true, 0, 200,
            "keywords not in lower case: \"SRCDOCID:\"" },
        { "a keyword in mixed case", 9, "RDensty: 0300", false, true, 0, 300,
            "keywords not in lower case: \"RDensty:\"" },
        { "GraphicsMagick's docls in capitals", 5, "DOCLS: NONE", false, true, 0, 200,
            "GraphicsMagick's spelling" },
        { "a blank rdensty record", 9, "", false, true, 0, 0,
            "record 10 of 16 (offset 1152) holds no rdensty" },
        { "rdensty without a value", 9, "rdensty:   ", false, true, 0, 0, "holds no rdensty" },
        { "rdensty 0", 9, "rdensty: 0000", false, false, 0, 0, "" },
        { "another keyword for rdensty", 9, "density: 0200", false, false, 0, 0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalsRecords records(kWidth, kHeight);
        records.records[c.record] = c.text;
        const std::string header = records.render();
        // A view of fixed length on the string above, which therefore has to stay alive and
        // unchanged through both readings.
        const std::span<const std::uint8_t, calsread::kHeaderSize> bytes(
            reinterpret_cast<const std::uint8_t*>(header.data()), calsread::kHeaderSize);
        const auto strict = calsread::readHeader(bytes);
        EXPECT_EQ(strict.error.empty(), c.strictReads) << strict.error;
        // The same bytes are read a second time with the tolerance asked for by name; without the
        // argument the reading is the strict one, as check uses it.
        const auto lenient = calsread::readHeader(bytes, calsread::Reading::Lenient);
        EXPECT_EQ(lenient.error.empty(), c.lenientReads) << lenient.error;
        if (!c.lenientReads)
            continue;
        EXPECT_EQ(lenient.header.orientation, c.orientation);
        // A blank or empty rdensty is reported as density 0 along with a warning, and the caller
        // has to choose a value. A written 0000 is refused instead, so 0 in the header means that
        // none was stated.
        EXPECT_EQ(lenient.header.density, c.density);
        std::string warnings;
        for (const auto& w : lenient.warnings)
            warnings += w + "\n";
        // An empty warning requires that there be none, so a form that is valid by the standard
        // must not draw a remark from the lenient reading either.
        if (c.warning.empty())
            EXPECT_EQ(warnings, "");
        else
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
    }
}

TEST(HeaderReading, TextFieldsAreKeptAsWritten)
{
    CalsRecords records(kWidth, kHeight);
    records.records[0] = "srcdocid: DWG 4711/B";
    records.records[10] = "notes:   none";
    const std::string header = records.render();
    const auto reading = calsread::readHeader(std::span<const std::uint8_t, calsread::kHeaderSize>(
        reinterpret_cast<const std::uint8_t*>(header.data()), calsread::kHeaderSize));
    ASSERT_EQ(reading.error, "");
    // Seven fields: the records at index 0 to 5 and the notes at index 10, which therefore comes
    // out as field 6. An assertion, because the lines below index the vector up to 6.
    ASSERT_EQ(reading.header.textFields.size(), 7u);
    EXPECT_EQ(reading.header.textFields[0].keyword, "srcdocid");
    EXPECT_EQ(reading.header.textFields[0].value, "DWG 4711/B");
    EXPECT_FALSE(calsread::isNone(reading.header.textFields[0].value));
    EXPECT_EQ(reading.header.textFields[6].keyword, "notes");
    // Lower-case "none" behind several spaces counts as no text, the same as the "NONE" a fresh
    // header holds.
    EXPECT_TRUE(calsread::isNone(reading.header.textFields[6].value));
    EXPECT_TRUE(calsread::isNone(reading.header.textFields[5].value)); // doccls: NONE
}
