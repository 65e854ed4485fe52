// Hostile files and places for zbhost save, check and extract, as one table whose rows are tests
// of their own (Hostile/FilesAndPlaces.*/<the row's name>, each run alone with --gtest_filter).
// Each case runs the built zbhost in a folder of its own, under a memory limit and a wall-clock
// limit that turn a runaway into a failure, and must give its message naming the file and the
// problem, exit status 1, and leave the folder as it was: no temporary, no partial output, an old
// output unchanged.

#include "RunZbhost.h"
#include <zbfiler/pdf/tests/PdfFixtures.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/GreyFixtures.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tiffio.h>
#include <unistd.h>

using fixtures::Bitmap;

namespace {

// `text` with each "@" made the case's folder: "@in.pbm" names in.pbm in it.
std::string inFolder(const std::string& text, const fixtures::TempDir& dir)
{
    // An "@" is replaced wherever it stands, so with the folder /tmp/x the text "cannot save as
    // @out.cal" becomes "cannot save as /tmp/x/out.cal". Arguments, expected messages and link
    // texts all go through here, which keeps the three in step. A row's text therefore cannot hold
    // a literal "@".
    std::string out;
    for (const char c : text)
        out += c == '@' ? dir.path() + "/" : std::string(1, c);
    return out;
}

// A TIFF whose strips after the first hold no Group 4 data.
std::string brokenStrips(const Bitmap& drawing)
{
    // 64 rows at 16 rows a strip give four strips, so rows 1 to 16 still decode and the first
    // failure falls on row 17, the row that the message in the table names.
    std::string tiff = fixtures::tiffFile({ drawing }, { .rowsPerStrip = 16 });
    // The first strip is found by its bytes, and the 8 bytes right after it are overwritten. Eight
    // bytes replace eight, so the file keeps its length and the offsets in its directory still
    // hold.
    const std::string first = fixtures::tiffStrip(tiff);
    return tiff.replace(tiff.find(first) + first.size(), 8, std::string(8, '\0'));
}

// A little-endian TIFF with the SHORT or LONG values of some tags of its first directory changed.
std::string withValues(std::string tiff, const std::map<std::uint16_t, std::uint32_t>& values)
{
    // Reads an unsigned number of 2 or 4 bytes with its low byte first. The loop goes from the
    // last byte down, so the bytes 60 EA give 0xEA60, which is 60000. The cast keeps a byte above
    // 0x7F from being sign-extended into the higher bits.
    const auto get = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(tiff[at + i]);
        return v;
    };
    // Bytes 4 to 7 of the TIFF header hold the offset of the first directory. There a 2-byte count
    // of entries is followed by the entries, 12 bytes each: tag at 0, type at 2, count at 4 and
    // value at 8.
    const std::size_t directory = get(4, 4);
    for (std::size_t e = 0, n = get(directory, 2); e < n; ++e) {
        const std::size_t entry = directory + 2 + 12 * e;
        const auto found = values.find(static_cast<std::uint16_t>(get(entry, 2)));
        const auto type = get(entry + 2, 2);
        // An entry of another type is left as it is, and so is a tag that the directory lacks:
        // asking for such a change does nothing and gives no error. A row that relies on a change
        // therefore needs a tag that the fixture really writes as SHORT or LONG.
        if (found == values.end() || (type != TIFF_SHORT && type != TIFF_LONG))
            continue;
        // The value goes into the entry itself, low byte first. That is right for a tag of one
        // value. A longer array keeps an offset in this field, and writing here would move the
        // array instead of changing it. A SHORT takes the low 16 bits, so 65535 is the largest
        // value that it can hold.
        for (int i = 0; i < (type == TIFF_SHORT ? 2 : 4); ++i)
            tiff[entry + 8 + i] = static_cast<char>(found->second >> (8 * i) & 0xFF);
    }
    return tiff;
}

// A TIFF of one Group 4 strip with `length` bytes from the middle of the strip made `byte`.
std::string withStripBytes(std::string tiff, std::size_t length, char byte)
{
    // The overwritten stretch is centred in the strip: in a strip of 200 bytes, a length of 40
    // starts at 100 - 20 = 80 and covers bytes 80 to 119. The strip must be at least `length`
    // bytes long, or the stretch would spill into its neighbours. The file's size and offsets stay
    // as they were, so the damage is confined to the coded rows.
    const std::string strip = fixtures::tiffStrip(tiff);
    const std::size_t at = tiff.find(strip) + strip.size() / 2 - length / 2;
    return tiff.replace(at, length, std::string(length, byte));
}

// The first `rows` rows of `bitmap`.
Bitmap topRows(const Bitmap& bitmap, std::uint32_t rows)
{
    // Both bitmaps have the same width and so the same bytes a row, which makes the first rows a
    // plain prefix of the bits. `rows` must not exceed the height of `bitmap`, as the count copied
    // is taken from the new bitmap.
    Bitmap top(bitmap.width, rows);
    std::copy_n(bitmap.bits.begin(), top.bits.size(), top.bits.begin());
    return top;
}

// The rows of the Group 4 data of CALS file `cals`, decoded by poppler (pdfimages), which shares
// no code with libtiff: the data is put in a PDF as a CCITTFaxDecode image.
std::optional<Bitmap> decodedByPoppler(
    const std::string& pdfimages, const std::string& cals, const fixtures::TempDir& dir)
{
    // The CALS header gives only the size here; the data goes into the PDF byte for byte. What
    // pdfimages decodes is thus exactly what zbhost wrote, without any coding step in between.
    const auto parts = fixtures::splitCals(cals);
    const std::string size = parts.value("rpelcnt");
    // rpelcnt holds the width, a comma and the height. Going through a number and back drops
    // leading zeros, so "000064" becomes "64". The same text is used for the PBM header compared
    // below, where a leading zero would make a good image look wrong. A value without digits makes
    // stoul throw, which fails the test.
    const auto comma = size.find(',');
    const std::string w = std::to_string(std::stoul(size.substr(0, comma)));
    const std::string h = std::to_string(std::stoul(size.substr(comma + 1)));
    // The matrix stretches the image's unit square to w x h units, the size of the page's
    // MediaBox, so the image fills its page.
    const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
    // The position in this array sets the object number: index 0 is object 1, and so on. The
    // references between the objects (2 0 R, 3 0 R, 4 0 R, 5 0 R) and the trailer's /Root depend
    // on this order. /K -1 states pure two-dimensional coding, that is Group 4, and without
    // /BlackIs1 a decoded 0 is black, as DeviceGray has it.
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h
            + "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h
            + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
              " /DecodeParms << /K -1 /Columns "
            + w + " /Rows " + h + " >> /Length " + std::to_string(parts.data.size())
            + " >>\nstream\n" + parts.data + "\nendstream",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    // The table covers six objects: the five above and object 0, the head of the free list that a
    // cross-reference table has to begin with. Adding an object means changing this count and the
    // trailer's /Size too.
    std::string xref = "xref\n0 6\n0000000000 65535 f \n";
    for (std::size_t i = 0; i < std::size(objects); ++i) {
        // A cross-reference entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, the
        // letter n, a space and a newline. The 21st byte is for the NUL of snprintf.
        char entry[21];
        // The offset is taken before the object is appended, as it must point at the object's
        // first byte. The first object follows the 9 bytes of "%PDF-1.4\n", so its entry begins
        // with 0000000009.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
        xref += entry;
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // Taken before the table is appended, for the same reason: startxref must give the offset of
    // the word "xref".
    const std::size_t xrefAt = pdf.size();
    pdf += xref + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xrefAt)
        + "\n%%EOF\n";
    // The PDF goes into the case's own folder and is removed as soon as pdfimages has run, because
    // the test later compares the folder's list of names with what it expects there.
    fixtures::writeFile(dir / "judge.pdf", pdf);
    const RunResult run = runProgram(pdfimages, { dir / "judge.pdf", dir / "judge" });
    std::remove((dir / "judge.pdf").c_str());
    // Anything on stderr counts as a failure even at status 0, so a decoder that complains of the
    // data and carries on is not taken as agreeing with it. The empty result compares unequal to
    // every bitmap, which makes the caller's expectation fail.
    if (run.status != 0 || !run.err.empty())
        return std::nullopt;
    // A P4 file of the image's size; PBM's 1 is black.
    const std::string pbm = fixtures::readFile(dir / "judge-000.pbm");
    // Removed before the checks below, so an early return leaves no image behind either.
    std::remove((dir / "judge-000.pbm").c_str());
    // The header is compared as a whole, so an image of another size or kind is turned down here.
    // For a page of 64 x 64 it is "P4", a newline, "64 64" and a newline.
    const std::string header = "P4\n" + w + " " + h + "\n";
    if (pbm.compare(0, header.size(), header) != 0)
        return std::nullopt;
    Bitmap bitmap(
        static_cast<std::uint32_t>(std::stoul(w)), static_cast<std::uint32_t>(std::stoul(h)));
    // The size must match exactly before the copy, since std::copy does not look at the room in
    // the target: a longer raster would run past the end of `bitmap.bits`, and a shorter one would
    // leave rows white or black that were not decoded.
    if (pbm.size() != header.size() + bitmap.bits.size())
        return std::nullopt;
    std::copy(
        pbm.begin() + static_cast<std::ptrdiff_t>(header.size()), pbm.end(), bitmap.bits.begin());
    // When the width is not a multiple of 8, the last byte of a row has bits beyond the last pel.
    // They mean nothing, and clearing them keeps them out of the comparison.
    bitmap.clearPadding();
    return bitmap;
}

// A file's bytes, or what makes them when its row's test runs: every test process lists the
// whole table, so the inputs that take long to make are made only by the test of their row.
class Bytes {
public:
    // Not explicit, so that a row of the table can give a std::string where a Bytes is wanted.
    Bytes(std::string bytes)
        : bytes_(std::move(bytes))
    {
    }
    // Needed beside the std::string constructor: going from a literal to std::string to Bytes
    // would take two user-defined conversions, and the language makes only one implicitly. A
    // literal taken this way ends at its first NUL, so data with NUL bytes must come as a
    // std::string with its length, as in std::string("II*\0\x08\0\0\0", 8).
    Bytes(const char* bytes)
        : bytes_(bytes)
    {
    }
    // Keeps the function and calls nothing yet. The function runs after hostileTable() has
    // returned, so what it uses must be captured by value.
    static Bytes later(std::function<std::string()> make)
    {
        Bytes bytes("");
        bytes.make_ = std::move(make);
        return bytes;
    }
    // Runs the function anew on each call and keeps no result. A caller that needs the bytes twice
    // should hold on to what it gets, as the test below does.
    std::string made() const { return make_ ? make_() : bytes_; }

private:
    // Read only while make_ is empty.
    std::string bytes_;
    std::function<std::string()> make_;
};

// One row of the table, filled in by position, so the order of the fields is part of how the table
// is written. A row may stop after `message`, and the rest then describes a plain failure: status
// 1, no size limit, no links, no pipes. A row that needs a later field has to spell out those
// before it, as the link rows do with "1, RLIM_INFINITY, {}".
struct Hostile {
    std::string name;
    // These must hold the same bytes after the run. A row that lists the output's name here with
    // some old contents thereby tests that a failed run does not touch an existing output.
    std::vector<std::pair<std::string, Bytes>> files; // made in the folder: name, bytes
    // Passed to zbhost in this order, the command first. An argument without "@" goes through
    // unchanged.
    std::vector<std::string> args; // "@name" is a name in the folder
    // Looked for anywhere in stderr. A text that ends in a newline also pins the end of the
    // message, while one that stops earlier leaves the rest open, such as a library's own wording.
    // An empty text would match anything, so for a row with `good` the test then asks for an empty
    // stderr.
    std::string message; // part of stderr, "@" as in args
    int status = 1;
    // The most bytes the run may write to one file. Beyond it a write fails with "File too large",
    // which lets a row play a full disk partway through an output without filling one.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    // Its presence also tells the test which outcome to expect: with it, zbhost must report on
    // stdout and leave an out.cal; without it, stdout must stay empty and no new name may appear.
    // It therefore goes together with status 0.
    std::function<void(const fixtures::TempDir&)> good = {}; // checks what a success made
    // The second text becomes the link's target as it stands after "@" is replaced, so "gone.cal"
    // makes a relative link and "@no/gone.cal" an absolute one. The target need not exist.
    std::vector<std::pair<std::string, std::string>> links = {}; // made in the folder: name, text
    // No process opens the other end, so a run that opened one of these for writing in the usual
    // blocking way would hang until the time limit.
    std::vector<std::string> fifos = {}; // made in the folder
};

// Group 4 data written bit by bit ("001" a horizontal-mode code), then zero bits to a byte.
std::string g4Bits(std::string_view bits)
{
    // The length is rounded up to whole bytes, and the string starts as zeros, which are the fill
    // bits: 26 bits take (26 + 7) / 8 = 4 bytes, the last 6 bits being fill. Empty input gives an
    // empty string.
    std::string bytes((bits.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // The first bit goes to the highest place of a byte, so "001" alone gives 0x20. Any
        // character but '1' counts as a zero bit.
        if (bits[i] == '1')
            bytes[i / 8] = static_cast<char>(bytes[i / 8] | (0x80 >> (i % 8)));
    }
    return bytes;
}

// An 8 x `height` CALS file of those bits.
std::string calsOfBits(std::uint32_t height, std::string_view bits)
{
    // The width is fixed at 8 and only the height is chosen, so the header can state more or fewer
    // rows than the bits hold. Nothing here checks that the two agree, and the rows with G4 faults
    // rely on that.
    return fixtures::calsFile(fixtures::CalsRecords(8, height), g4Bits(bits));
}

// The CALS file that the built zbhost saves of PBM `pbm`.
std::string savedByZbhost(const std::string& pbm)
{
    // A folder apart from the one of the case, so that making an input leaves no trace where the
    // test later lists the names. It lasts until the return, after the saved file has been read
    // into memory.
    fixtures::TempDir made;
    const std::string in = made.write("in.pbm", pbm);
    // Thrown rather than asserted: gtest's ASSERT macros cannot be used in a function that returns
    // a value, and the table calls this while the tests are still being registered, when none is
    // running.
    if (const RunResult run = zbhost({ "save", in, made / "in.cal" }); run.status != 0)
        throw std::runtime_error("zbhost save " + in + ": " + run.err);
    return fixtures::readFile(made / "in.cal");
}

// The table, each row a test of its own: what the rows break is made here, the CALS files among
// it by the built zbhost; the inputs that take long to make, when their row's test runs.
std::vector<Hostile> hostileTable()
{
    // The page that most rows start from. At 64 pels a row takes 8 bytes, which is why the first
    // 100 bytes of `pbm` hold its short header and 11 whole rows, as the truncated PBM row
    // expects.
    const Bitmap drawing = fixtures::drawing(64, 64);
    const std::string pbm = fixtures::pbmRaw(drawing);
    // A function, not a string, so that the large drawing is built only when a test asks for it.
    // It captures nothing and can be copied into the makers below.
    const auto largePbm = [] { return fixtures::pbmRaw(fixtures::drawing(2000, 2000, 3)); };
    const std::string old = "old contents";
    // 37 x 23 pels in tiles of 16 make three tiles across and two down. The rows that use it
    // change the stated tile size, and one also the page size, while the data stays that of these
    // small tiles.
    const std::string tiled = fixtures::tiffFile({ fixtures::drawing(37, 23) }, { .tileSize = 16 });

    // Valid CALS files, as zbhost saves them, to break; the large one's is over 100000 bytes.
    const std::string cals = savedByZbhost(pbm);
    // Takes its own copy of largePbm, because the call happens after this function has returned.
    // Each row that uses largeCals makes the file anew in its own test.
    const Bytes largeCals = Bytes::later([largePbm] { return savedByZbhost(largePbm()); });
    // The length of the Group 4 data after the 2048-byte header. The truncated rows keep the
    // header and a third of this, so the header stays valid and the fault shows up only while
    // decoding.
    const std::size_t dataBytes = fixtures::splitCals(cals).data.size();

    // A success must give a file that check accepts and that extracts to `expected`.
    const auto checksAndExtractsTo = [](const Bitmap& expected) {
        // The bitmap is copied into the returned function, as the caller may pass a temporary such
        // as topRows(tall, 64), and the function is called long after the table has been built.
        return [expected](const fixtures::TempDir& dir) {
            // The output name is fixed: each row that uses this must save to "@out.cal".
            const RunResult check = zbhost({ "check", dir / "out.cal" });
            EXPECT_EQ(check.status, 0) << check.err;
            // The stated size is checked apart from the pels, so a wrong rpelcnt is reported as
            // such and not just as a differing image.
            EXPECT_TRUE(contains(check.out,
                "CALS Type I, " + std::to_string(expected.width) + " x "
                    + std::to_string(expected.height) + " pels"))
                << check.out;
            const RunResult extract = zbhost({ "extract", dir / "out.cal", dir / "out.pbm" });
            EXPECT_EQ(extract.status, 0) << extract.err;
            // Compared as whole files, so the header that extract writes must match that of
            // fixtures::pbmRaw as well as the raster.
            EXPECT_EQ(fixtures::readFile(dir / "out.pbm"), fixtures::pbmRaw(expected));
            // The test expects just the inputs and out.cal in the folder once this function has
            // returned, so every other file made here has to go.
            std::remove((dir / "out.pbm").c_str());
            // libtiff coded it and libtiff decoded it: a decoder of its own judges it too.
            ZB_REQUIRE_ON_PATH(pdfimages, "pdfimages");
            // An optional is compared with a bitmap: if pdfimages could not decode the data there
            // is no value, and the expectation fails just as it does for differing pels.
            EXPECT_EQ(
                decodedByPoppler(pdfimages, fixtures::readFile(dir / "out.cal"), dir), expected);
        };
    };
    // Three G4 strips are three G4 streams: the output must be coded anew, one stream.
    const auto checksAndExtractsToTheDrawing = checksAndExtractsTo(drawing);
    // One G4 strip that would go through as it stands, and the same strip under tags that
    // do not fit it: it must be decoded on the way and refused, or coded anew.
    const std::string oneStrip = fixtures::tiffFile({ drawing });
    // 16 rows more than the 64 that the headers below state. The expected result is in each case
    // topRows(tall, 64), the part that the stated height covers.
    const Bitmap tall = fixtures::drawing(64, 80, 2);
    // A header for 64 rows in front of a strip that codes 80. The data itself is sound, so the
    // surplus rows are the one thing for zbhost to notice.
    const std::string tallCals = fixtures::calsFile(
        fixtures::CalsRecords(64, 64), fixtures::tiffStrip(fixtures::tiffFile({ tall })));
    // Shared by the rows for save with and without --reencode: both must give the same warning and
    // the same 64 rows.
    const std::string tallWarning
        = "zbhost: @in.cal: warning: its Group 4 data holds more than the 64 rows of its "
          "rpelcnt; the first 64 are coded anew, as other readers show them\n";
    // The opening of the message, up to the colon. The row that uses it adds how far decoding got,
    // "40 rows decode" for a strip of 40 rows under an ImageLength of 64.
    const std::string notTheStrip = "zbhost: @in.tif: its Group 4 strip does not hold the 64 rows "
                                    "of 64 pels that its ImageLength and ImageWidth state: ";

    // PNG files: a grey one to break, and headers that declare far more than their data holds.
    fixtures::Samples ramp(64 * 64);
    // The grey values climb by one a pel and start again after 256, so four rows of 64 run through
    // 0 to 255 once. Such an image is not bi-level, which is why the rows using it need
    // --threshold to get as far as the data.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::uint16_t>(i % 256);
    // Used whole where the request is at fault, and cut or altered where the file is.
    const std::string png = fixtures::pngFile(64, 64, {}, ramp);
    const std::string idat
        = fixtures::pngChunk("IDAT", fixtures::zlibStored(std::string(100, '\0')));
    // Every file built from these chunks is well formed as a sequence of chunks, so the fault lies
    // in the image data or in the size that the header states.
    const std::string iend = fixtures::pngChunk("IEND", "");
    // A row of 100000 pels at one bit takes 12500 bytes, and the data inflates to 100, so not one
    // row is complete: "0 of 100000 rows". The reader has to find this out without first reserving
    // the 1.25 GB that the header implies.
    const std::string pngBomb = fixtures::pngHead(100000, 100000, 1, 0) + idat + iend;
    // The same size, but interlaced: 12500 x 100000 bytes are 1192 MiB, the figure in the refusal.
    // Here the message must come from the size alone and not from the data running out.
    const std::string interlacedBomb = fixtures::pngHead(100000, 100000, 1, 0, true) + idat + iend;
    // Four samples of 16 bits make 8 bytes a pel, so a single row is 800000 bytes, far more than
    // the 100 that the data holds.
    const std::string greyBomb = fixtures::pngHead(100000, 100000, 16, 6) + idat + iend;
    std::string badCrc = png;
    // The signature takes 8 bytes, the chunk's length and type 4 each and IHDR's data 13, which
    // puts the first byte of the CRC at 8 + 4 + 4 + 13 = 29. Flipping one bit leaves the header's
    // fields intact, so nothing but the CRC is wrong.
    badCrc[29] = static_cast<char>(badCrc[29] ^ 1); // IHDR's CRC
    std::string badZlib
        = fixtures::pngHead(4, 4, 8, 0) + fixtures::pngChunk("IDAT", "\x78\x01\x07junk") + iend;
    // Stops short of the ENDHDR line, so it serves as it is for the header without an end, and
    // with "ENDHDR\n" added for the one cut in its raster. There a row is 4 bytes, and the 9 bytes
    // given are two whole rows and one pel: "2 of 4 rows".
    const std::string pamHead = "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n";

    // PDFs: a good page of the drawing as 1-bit samples, to break, and pages that lie.
    const std::string greyDict = "/ColorSpace /DeviceGray /BitsPerComponent 1 ";
    // 64 rows of 8 bytes, uncompressed and matching the stated size, so each PDF derived from it
    // has just the one fault put into it.
    const std::string goodPdf = pdffixtures::imagePdf(
        greyDict + "/Width 64 /Height 64", pdffixtures::greyBits(drawing), 64, 64);
    std::string badXrefPdf = goodPdf;
    // The last "startxref" is the one that counts, hence rfind; the 10 skips that word and its
    // newline to reach the digits.
    const std::size_t xrefAt = badXrefPdf.rfind("startxref\n") + 10;
    // The number stands after all objects and after the table, so a replacement of another length
    // moves none of the offsets that the table records. The row expects a success with a warning:
    // the page must still come out whole.
    badXrefPdf.replace(xrefAt, badXrefPdf.find('\n', xrefAt) - xrefAt, "99999"); // not there
    // States 640 rows of 8 bytes, 5120 in all, over the data of 64 rows, which is 512 bytes. The
    // message has both figures.
    const std::string shortDataPdf = pdffixtures::imagePdf(
        greyDict + "/Width 64 /Height 640", pdffixtures::greyBits(drawing), 64, 640);
    // 4 MiB of zeros are 4194304 bytes, and at 12500 bytes a row that makes 335 whole rows and a
    // part of one, hence "after 335 of its 100000 rows". Made late, as compressing the zeros takes
    // time.
    const Bytes flateBombPdf = Bytes::later([greyDict] {
        return pdffixtures::imagePdf(greyDict + "/Width 100000 /Height 100000 /Filter /FlateDecode",
            pdffixtures::flate(std::string(4 << 20, '\0')), 100000, 100000);
    });
    // 50000 x 48000 pels, 300 MB as black and white, more than the memory limit: white but for
    // a black row in 160, in 300 KB of Flate.
    const Bytes flateLargePdf = Bytes::later([greyDict] {
        // A row of 50000 pels is 6250 bytes. 159 rows of 0xFF, white in DeviceGray, and one of
        // zeros make a band of 160, and 300 bands give the 48000 rows stated. The counts have to
        // be changed together, or the image would hold less or more than its dictionary says.
        const std::string bandOfRows = std::string(6250 * 159, '\xFF') + std::string(6250, '\0');
        return pdffixtures::imagePdf(greyDict + "/Width 50000 /Height 48000 /Filter /FlateDecode",
            pdffixtures::flateRepeated(bandOfRows, 300), 50000, 48000);
    });
    // The 512 bytes of the real page come first and 64 MiB of zeros follow in the same Flate
    // stream. The row expects success with nothing on stderr, so the surplus must neither spoil
    // the page nor be reported.
    const Bytes flateBeyondPdf = Bytes::later([greyDict, drawing] {
        return pdffixtures::imagePdf(greyDict + "/Width 64 /Height 64 /Filter /FlateDecode",
            pdffixtures::flate(pdffixtures::greyBits(drawing) + std::string(64 << 20, '\0')), 64,
            64);
    });
    // The dictionary is that of a good page and just the stream is wrong, so the fault is met by
    // the JBIG2 decoder and not by the reading of the PDF.
    const std::string jbig2GarbagePdf = pdffixtures::imagePdf(
        greyDict + "/Width 64 /Height 64 /Filter /JBIG2Decode", "this is no JBIG2 stream", 64, 64);
    // A page tree whose /Kids holds the tree itself; libqpdf finds the objects without a table.
    const std::string loopPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                "2 0 obj << /Type /Pages /Kids [2 0 R] /Count 1 >> endobj\n"
                                "trailer << /Root 1 0 R >>\n%%EOF\n";

    // Several inputs sit just past a limit: 4294967296 is 2^32, and 18446744073709551617 is 2^64 +
    // 1, which would wrap round to a plausible height of 1. A page of width 0 and 4294967295 rows
    // has no data, yet skipping it row by row would take very long. For a new row, choose a name
    // that stays unique once testName() has stripped it, and list the old output among the files
    // if the run must not touch it.
    return {
        // Images to save.
        { "empty file", { { "in.pbm", "" } }, { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: is empty\n" },
        { "no image format", { { "in.pbm", "hello" } }, { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: is not an image file this host reads (PBM, PGM, PPM, PAM, PNG, TIFF, "
            "CALS or PDF)\n" },
        { "greyscale Netpbm", { { "in.pgm", "P5 4 4 255\n" } }, { "save", "@in.pgm", "@out.cal" },
            "zbhost: @in.pgm: is a greyscale PGM image of maxval 255; add --threshold N to make "
            "it bi-level\n" },
        { "truncated PBM, an old output", { { "in.pbm", pbm.substr(0, 100) }, { "out.cal", old } },
            { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: the image data ends after 11 of 64 rows\n" },
        { "broken plain PBM", { { "in.pbm", "P1 2 1 1 x" } }, { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: is not a valid PBM file: 'x' in the image data of row 1\n" },
        { "PBM width past 32 bits", { { "in.pbm", "P4 4294967296 1\n" } },
            { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: is not a valid PBM file: its width is too large\n" },
        { "PBM height past 64 bits", { { "in.pbm", "P1 1 18446744073709551617\n1" } },
            { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: is not a valid PBM file: its height is too large\n" },
        { "PBM of the largest 32-bit sizes", { { "in.pbm", "P4 4294967295 4294967295\n" } },
            { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: the CALS1 module refused ImageWidth 4294967295 and ImageLength "
            "4294967295\n" },
        { "PBM wider than CALS", { { "in.pbm", "P4 1200000 5\n" } },
            { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: the CALS1 module refused ImageWidth 1200000\n" },
        { "PBM taller than CALS", { { "in.pbm", "P4 8 1000000\n" } },
            { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: the CALS1 module refused ImageLength 1000000\n" },
        { "P4 of width 0", { { "in.pbm", "P4 0 10\n" } }, { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: has no pixels (0 x 10)\n" },
        { "page 2 after a page of width 0 and 4294967295 rows",
            { { "in.pbm", "P4 0 4294967295\nP4 8 1\n" } },
            { "save", "--page", "2", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: the image data ends after 0 of 1 rows\n" },
        { "page 2 after a page 4294967295 wide", { { "in.pbm", "P4 4294967295 1\n\nP4 8 1\n" } },
            { "save", "--page", "2", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: the image data ends after 0 of 1 rows\n" },
        { "page 2 of PBM images with white space between", { { "in.pbm", pbm + "\n \n" + pbm } },
            { "save", "--page", "2", "@in.pbm", "@out.cal" }, "", 0, RLIM_INFINITY,
            checksAndExtractsToTheDrawing },
        { "page past the last PBM image, then white space", { { "in.pbm", pbm + "\n\n" } },
            { "save", "--page", "2", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: has no page 2: it holds 1 image\n" },
        { "page past the last PBM image, then other bytes", { { "in.pbm", pbm + "\n\x1A" } },
            { "save", "--page", "2", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: has no page 2: it holds 1 image, then bytes that are not an "
            "image\n" },
        { "page past the last PBM image", { { "in.pbm", pbm } },
            { "save", "--page", "2", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: has no page 2: it holds 1 image\n" },
        { "TIFF of 8 bits a sample",
            { { "in.tif",
                fixtures::tiffFile({ drawing },
                    { .compression = COMPRESSION_NONE,
                        .photometric = PHOTOMETRIC_MINISBLACK,
                        .bitsPerSample = 8 }) } },
            { "save", "@in.tif", "@out.cal" },
            "zbhost: @in.tif: is an 8-bit greyscale TIFF image; add --threshold N to make it "
            "bi-level\n" },
        { "TIFF of 60000 samples a pixel",
            { { "in.tif",
                withValues(fixtures::tiffFile({ drawing },
                               { .compression = COMPRESSION_NONE,
                                   .photometric = PHOTOMETRIC_MINISBLACK,
                                   .bitsPerSample = 8 }),
                    { { TIFFTAG_SAMPLESPERPIXEL, 60000 } }) } },
            { "save", "--threshold", "50", "@in.tif", "@out.cal" },
            "zbhost: @in.tif: is a TIFF of 60000 samples a pixel; this host reads up to 8\n" },
        { "TIFF of three G4 strips",
            { { "in.tif", fixtures::tiffFile({ drawing }, { .rowsPerStrip = 22 }) } },
            { "save", "@in.tif", "@out.cal" }, "", 0, RLIM_INFINITY,
            checksAndExtractsToTheDrawing },
        { "TIFF strip broken, an old output",
            { { "in.tif", brokenStrips(drawing) }, { "out.cal", old } },
            { "save", "@in.tif", "@out.cal" }, "zbhost: @in.tif: cannot decode row 17" },
        { "one G4 strip, 40 bytes overwritten, an old output",
            { { "in.tif", withStripBytes(oneStrip, 40, '\x00') }, { "out.cal", old } },
            { "save", "@in.tif", "@out.cal" }, " rows decode, then G4 decoding fails at row " },
        { "one G4 strip of fewer rows than ImageLength",
            { { "in.tif",
                withValues(fixtures::tiffFile({ fixtures::drawing(64, 40) }),
                    { { TIFFTAG_IMAGELENGTH, 64 }, { TIFFTAG_ROWSPERSTRIP, 64 } }) } },
            { "save", "@in.tif", "@out.cal" },
            notTheStrip + "40 rows decode, then G4 decoding fails at row 41 of 64 (" },
        { "one G4 strip of rows longer than ImageWidth",
            { { "in.tif",
                withValues(fixtures::tiffFile({ fixtures::drawing(72, 64) }),
                    { { TIFFTAG_IMAGEWIDTH, 64 } }) } },
            { "save", "@in.tif", "@out.cal" }, " rows decode, then G4 decoding fails at row " },
        { "one G4 strip of rows shorter than ImageWidth",
            { { "in.tif",
                withValues(fixtures::tiffFile({ fixtures::drawing(56, 64) }),
                    { { TIFFTAG_IMAGEWIDTH, 64 } }) } },
            { "save", "@in.tif", "@out.cal" }, " rows decode, then G4 decoding fails at row " },
        { "one G4 strip of more rows than ImageLength: its first rows, coded anew",
            { { "in.tif",
                withValues(fixtures::tiffFile({ tall }),
                    { { TIFFTAG_IMAGELENGTH, 64 }, { TIFFTAG_ROWSPERSTRIP, 64 } }) } },
            { "save", "@in.tif", "@out.cal" },
            "zbhost: @in.tif: warning: its Group 4 strip holds more than the 64 rows of its "
            "ImageLength; the first 64 are coded anew, as a TIFF reader shows them\n",
            0, RLIM_INFINITY, checksAndExtractsTo(topRows(tall, 64)) },
        { "one G4 strip that the file cuts short",
            { { "in.tif",
                withValues(oneStrip,
                    { { TIFFTAG_STRIPBYTECOUNTS,
                        static_cast<std::uint32_t>(
                            fixtures::tiffStrip(oneStrip).size() + 1000) } }) } },
            { "save", "@in.tif", "@out.cal" },
            "zbhost: @in.tif: cannot read row 1 of 64: the file ends inside its image data (got " },
        { "TIFF cut after its header", { { "in.tif", std::string("II*\0\x08\0\0\0", 8) } },
            { "save", "@in.tif", "@out.cal" }, "zbhost: @in.tif: is not a readable TIFF file" },
        { "TIFF tiles far larger than the page",
            { { "in.tif",
                withValues(
                    tiled, { { TIFFTAG_TILEWIDTH, 65520 }, { TIFFTAG_TILELENGTH, 65520 } }) } },
            { "save", "@in.tif", "@out.cal" },
            "zbhost: @in.tif: cannot decode the tile at row 1 of 23, column 1" },
        { "TIFF tiles whose band takes a gigabyte",
            { { "in.tif",
                withValues(tiled,
                    { { TIFFTAG_IMAGEWIDTH, 65535 }, { TIFFTAG_IMAGELENGTH, 65535 },
                        { TIFFTAG_TILEWIDTH, 65520 }, { TIFFTAG_TILELENGTH, 65520 } }) } },
            { "save", "@in.tif", "@out.cal" },
            "zbhost: @in.tif: has tiles of 65520 x 65520 pixels, which take 1023 MiB a band to "
            "read, more than the 64 MiB this host takes; convert it to strips first\n" },
        { "multi-page TIFF, page 9",
            { { "in.tif", fixtures::tiffFile({ drawing, fixtures::drawing(20, 10) }) } },
            { "save", "--page", "9", "@in.tif", "@out.cal" },
            "zbhost: @in.tif: has 2 pages, not a page 9\n" },
        { "PNG cut in its image data", { { "in.png", png.substr(0, png.size() / 2) } },
            { "save", "--threshold", "50", "@in.png", "@out.cal" },
            "zbhost: @in.png: the image data ends after " },
        { "PNG cut in its header, an old output",
            { { "in.png", png.substr(0, 20) }, { "out.cal", old } },
            { "save", "@in.png", "@out.cal" },
            "zbhost: @in.png: is not a readable PNG file: it ends early\n" },
        { "PNG with a broken IHDR CRC", { { "in.png", badCrc } }, { "save", "@in.png", "@out.cal" },
            "zbhost: @in.png: is not a readable PNG file: IHDR: CRC error\n" },
        { "PNG whose image data is not deflate", { { "in.png", badZlib } },
            { "save", "--threshold", "50", "@in.png", "@out.cal" },
            "zbhost: @in.png: cannot decode row 1 of 4: " },
        { "PNG of 100000 x 100000 on a few bytes", { { "in.png", pngBomb } },
            { "save", "@in.png", "@out.cal" },
            "zbhost: @in.png: the image data ends after 0 of 100000 rows\n" },
        { "16-bit RGBA PNG of 100000 x 100000 on a few bytes", { { "in.png", greyBomb } },
            { "save", "--threshold", "50", "@in.png", "@out.cal" },
            "zbhost: @in.png: the image data ends after 0 of 100000 rows\n" },
        { "interlaced PNG of 100000 x 100000 on a few bytes", { { "in.png", interlacedBomb } },
            { "save", "@in.png", "@out.cal" },
            "zbhost: @in.png: is an interlaced PNG image of 100000 x 100000 pixels, which takes "
            "1192 MiB to read, more than the 64 MiB this host takes; save it without "
            "interlacing first\n" },
        { "PNG with a text chunk that claims 774 MB",
            { { "in.png",
                fixtures::pngHead(8, 1, 1, 0) + std::string("\x2E\x23\x01\x78zTXtword", 12) } },
            { "save", "@in.png", "@out.cal" },
            "zbhost: @in.png: is not a readable PNG file: it ends early\n" },
        { "PNG wider than CALS",
            { { "in.png", fixtures::pngHead(1200000, 1, 1, 0) + idat + iend } },
            { "save", "@in.png", "@out.cal" },
            "zbhost: @in.png: the CALS1 module refused ImageWidth 1200000\n" },
        { "PNG page 2", { { "in.png", png } }, { "save", "--page", "2", "@in.png", "@out.cal" },
            "zbhost: @in.png: has no page 2: a PNG file holds 1 image\n" },
        { "grey PNG without a threshold", { { "in.png", png } }, { "save", "@in.png", "@out.cal" },
            "zbhost: @in.png: is an 8-bit greyscale PNG image; add --threshold N to make it "
            "bi-level\n" },
        { "PAM without ENDHDR", { { "in.pam", pamHead } },
            { "save", "--threshold", "50", "@in.pam", "@out.cal" },
            "zbhost: @in.pam: is not a valid PAM file: the header ends without ENDHDR\n" },
        { "PAM of an unknown TUPLTYPE",
            { { "in.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE X\nENDHDR\n\1" } },
            { "save", "@in.pam", "@out.cal" }, "zbhost: @in.pam: is a PAM image of TUPLTYPE X, " },
        { "PAM cut in its raster, an old output",
            { { "in.pam", pamHead + "ENDHDR\n" + std::string(9, '\x80') }, { "out.cal", old } },
            { "save", "--threshold", "50", "@in.pam", "@out.cal" },
            "zbhost: @in.pam: the image data ends after 2 of 4 rows\n" },
        { "PGM of 100000 x 100000 on a few bytes", { { "in.pgm", "P5 100000 100000 65535\n\1\1" } },
            { "save", "--threshold", "50", "@in.pgm", "@out.cal" },
            "zbhost: @in.pgm: the image data ends after 0 of 100000 rows\n" },
        { "PGM of maxval 0", { { "in.pgm", "P5 1 1 0\n\1" } },
            { "save", "--threshold", "50", "@in.pgm", "@out.cal" },
            "zbhost: @in.pgm: is not a valid PGM file: its maxval 0 is not 1 to 65535\n" },
        { "PPM page 3 of 2, then bytes that are not an image",
            { { "in.ppm", "P6 1 1 255\n\3\3\3\nP6 1 1 255\n\1\1\1\n\nZZ" } },
            { "save", "--page", "3", "--threshold", "50", "@in.ppm", "@out.cal" },
            "zbhost: @in.ppm: has no page 3: it holds 2 images, then bytes that are not an "
            "image\n" },
        { "missing input", {}, { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: cannot open: No such file or directory\n" },

        // PDFs to save.
        { "PDF cut short", { { "in.pdf", goodPdf.substr(0, goodPdf.size() / 2) } },
            { "save", "@in.pdf", "@out.cal" },
            "zbhost: @in.pdf: is a damaged PDF that cannot be read: " },
        { "PDF whose cross-reference table is not where it says", { { "in.pdf", badXrefPdf } },
            { "save", "@in.pdf", "@out.cal" }, "zbhost: @in.pdf: warning: libqpdf: ", 0,
            RLIM_INFINITY, checksAndExtractsToTheDrawing },
        { "PDF page tree that holds itself", { { "in.pdf", loopPdf } },
            { "save", "@in.pdf", "@out.cal" },
            "zbhost: @in.pdf: is a damaged PDF that cannot be read: Loop detected in /Pages "
            "structure "
            "(getAllPages)\n" },
        { "PDF image of less data than it states", { { "in.pdf", shortDataPdf } },
            { "save", "@in.pdf", "@out.cal" },
            "zbhost: @in.pdf: has image data that ends after 64 of its 640 rows: less than the "
            "5120 "
            "bytes its /Width, /Height, /BitsPerComponent and colour space state\n" },
        { "PDF Flate image of 1.25 GB as black and white on 4 MiB of data",
            { { "in.pdf", flateBombPdf } }, { "save", "@in.pdf", "@out.cal" },
            "zbhost: @in.pdf: has image data that ends after 335 of its 100000 rows: less than the "
            "1250000000 bytes its /Width, /Height, /BitsPerComponent and colour space state\n" },
        { "PDF Flate image of more than the memory limit as black and white, streamed",
            { { "in.pdf", flateLargePdf } }, { "save", "@in.pdf", "@out.cal" }, "", 0,
            RLIM_INFINITY,
            [](const fixtures::TempDir& dir) {
                // Only check runs here. As a raw bitmap this page would take 6250 x 48000 =
                // 300000000 bytes, so there is no extracting and comparing as for the small
                // drawings; the page size and a clean decode are what is asked for.
                const RunResult check = zbhost({ "check", dir / "out.cal" });
                EXPECT_EQ(check.status, 0) << check.err;
                EXPECT_TRUE(contains(check.out, "CALS Type I, 50000 x 48000 pels")) << check.out;
            } },
        { "PDF Flate image of 64 MiB past its stated size, which is not decoded",
            { { "in.pdf", flateBeyondPdf } }, { "save", "@in.pdf", "@out.cal" }, "", 0,
            RLIM_INFINITY, checksAndExtractsToTheDrawing },
        { "PDF JBIG2 image that is garbage", { { "in.pdf", jbig2GarbagePdf } },
            { "save", "@in.pdf", "@out.cal" },
            "zbhost: @in.pdf: has JBIG2 image data that does not decode: jbig2dec: page has no "
            "image, cannot be completed\n" },
        // CALS files to check and extract.
        { "check: empty file", { { "in.cal", "" } }, { "check", "@in.cal" },
            "zbhost: @in.cal: short file: 0 bytes" },
        { "check: NUL in a record", { { "in.cal", fixtures::withByte(cals, 532, '\0') } },
            { "check", "@in.cal" }, "zbhost: @in.cal: NUL byte at offset 532, in record 5 of 16" },
        { "extract: NUL in a record", { { "in.cal", fixtures::withByte(cals, 1800, '\0') } },
            { "extract", "@in.cal", "@out.pbm" },
            "zbhost: @in.cal: NUL byte at offset 1800, in record 15 of 16" },
        { "check: shifted header", { { "in.cal", "   " + cals } }, { "check", "@in.cal" },
            "zbhost: @in.cal: header shifted by 3 bytes" },
        { "extract: shifted header", { { "in.cal", cals.substr(2) } },
            { "extract", "@in.cal", "@out.tif" }, "zbhost: @in.cal: header shifted by -2 bytes" },
        { "check: truncated G4 data", { { "in.cal", cals.substr(0, 2048 + dataBytes / 3) } },
            { "check", "@in.cal" }, "zbhost: @in.cal: G4 decoding fails at row" },
        { "extract: truncated G4 data, an old output",
            { { "in.cal", cals.substr(0, 2048 + dataBytes / 3) }, { "out.pbm", old } },
            { "extract", "@in.cal", "@out.pbm" }, "zbhost: @in.cal: G4 decoding fails at row" },
        { "check: 999999 by 999999 claimed",
            { { "in.cal", fixtures::withRecord(cals, 8, "rpelcnt: 999999,999999") } },
            { "check", "@in.cal" }, "zbhost: @in.cal: G4 decoding fails at row" },
        { "extract: 999999 by 999999 claimed, allowed by --max-pixels, to PBM",
            { { "in.cal", fixtures::withRecord(cals, 8, "rpelcnt: 999999,999999") } },
            { "extract", "--max-pixels", "999998000001", "@in.cal", "@out.pbm" },
            "zbhost: @in.cal: G4 decoding fails at row" },
        { "extract: 999999 by 999999 claimed, allowed by --max-pixels, to TIFF",
            { { "in.cal", fixtures::withRecord(cals, 8, "rpelcnt: 999999,999999") } },
            { "extract", "--max-pixels", "999998000001", "@in.cal", "@out.tif" },
            "zbhost: @in.cal: G4 decoding fails at row" },

        { "check: garbled rorient",
            { { "in.cal", fixtures::withRecord(cals, 7, "rorient: 27O,0#0") } },
            { "check", "@in.cal" },
            "zbhost: @in.cal: rorient \"27O,0#0\" is none of the eight orientations (pel path "
            "000, 090, 180 or 270, then line progression 090 or 270 from it)\n" },
        { "extract: rorient of parallel angles",
            { { "in.cal", fixtures::withRecord(cals, 7, "rorient: 090,270,000") } },
            { "extract", "@in.cal", "@out.png" },
            "zbhost: @in.cal: rorient \"090,270,000\" is none of the eight orientations" },
        { "extract: absolute rorient along the pel path",
            { { "in.cal", fixtures::withRecord(cals, 7, "rorient: 180,000") } },
            { "extract", "@in.cal", "@out.tif" },
            "zbhost: @in.cal: rorient \"180,000\" is none of the eight orientations" },

        // CALS files to save.
        { "save: garbled rorient, an old output",
            { { "in.cal", fixtures::withRecord(cals, 7, "rorient: 2700,90") }, { "out.cal", old } },
            { "save", "@in.cal", "@out.cal" },
            "zbhost: @in.cal: is not a valid CALS file: rorient \"2700,90\" is none of the eight "
            "orientations" },
        { "save: CALS header cut short", { { "in.cal", cals.substr(0, 1000) } },
            { "save", "@in.cal", "@out.cal" },
            "zbhost: @in.cal: is not a valid CALS file: 1000 bytes, less than the 2048-byte "
            "header\n" },
        { "save: CALS without data", { { "in.cal", cals.substr(0, 2048) } },
            { "save", "@in.cal", "@out.cal" },
            "zbhost: @in.cal: is not a valid CALS file: no image data after the header\n" },
        { "save: truncated G4 data of a CALS file",
            { { "in.cal", cals.substr(0, 2048 + dataBytes / 3) } },
            { "save", "@in.cal", "@out.cal" },
            "zbhost: @in.cal: its Group 4 data does not hold the 64 rows of 64 pels that its "
            "rpelcnt states: 36 rows decode, then G4 decoding fails at row 37 of 64" },
        { "save: CALS of 999999 by 999999 claimed",
            { { "in.cal", fixtures::withRecord(cals, 8, "rpelcnt: 999999,999999") } },
            { "save", "@in.cal", "@out.cal" },
            "zbhost: @in.cal: its Group 4 data does not hold the 999999 rows of 999999 pels that "
            "its rpelcnt states: 16 rows decode, then G4 decoding fails at row 17" },
        { "save: CALS of more G4 rows than rpelcnt: its first rows, coded anew",
            { { "in.cal", tallCals } }, { "save", "@in.cal", "@out.cal" }, tallWarning, 0,
            RLIM_INFINITY, checksAndExtractsTo(topRows(tall, 64)) },
        { "save --reencode: CALS of more G4 rows than rpelcnt", { { "in.cal", tallCals } },
            { "save", "--reencode", "@in.cal", "@out.cal" }, tallWarning, 0, RLIM_INFINITY,
            checksAndExtractsTo(topRows(tall, 64)) },
        { "save: CALS of type 2", { { "in.cal", fixtures::withRecord(cals, 6, "rtype: 2") } },
            { "save", "@in.cal", "@out.cal" },
            "zbhost: @in.cal: is not a valid CALS file: rtype is \"2\": only Type I" },
        // Group 4 faults, each named with its row. V0 (1) copies the row above; EOL twice ends
        // the data.
        { "check: a G4 row runs past its width",
            { { "in.cal",
                calsOfBits(2,
                    "1"
                    "001"
                    "00111"
                    "010"
                    "000000000001000000000001") } },
            { "check", "@in.cal" },
            "zbhost: @in.cal: G4 decoding fails at row 2 of 2 (the runs reach pel 10 of a row of "
            "8)\n" },
        { "check: the G4 data ends before the stated rows",
            { { "in.cal",
                calsOfBits(3,
                    "1"
                    "1"
                    "000000000001000000000001") } },
            { "check", "@in.cal" },
            "zbhost: @in.cal: G4 decoding fails at row 3 of 3 (an end-of-line code where the row "
            "should begin)\n" },
        { "extract: a code that is no G4 mode code, to PBM",
            { { "in.cal",
                  calsOfBits(2,
                      "1"
                      "00000001"
                      "1") },
                { "out.pbm", old } },
            { "extract", "@in.cal", "@out.pbm" },
            "zbhost: @in.cal: G4 decoding fails at row 2 of 2 (no mode code at pel 0)\n" },
        // A terabit of white pels in 125 KB: extract would write it for ever.
        { "extract: a page of 10^12 pels, over the default --max-pixels",
            { { "in.cal",
                fixtures::calsFile(
                    fixtures::CalsRecords(999999, 999999), std::string(125000, '\xff')) } },
            { "extract", "@in.cal", "@out.png" },
            "zbhost: @in.cal: is an image of 999999 x 999999 = 999998000001 pixels, more than "
            "the 4294967296 of --max-pixels; a larger --max-pixels N extracts it\n" },
        { "extract: one pel over --max-pixels, to TIFF", { { "in.cal", cals } },
            { "extract", "--max-pixels", "4095", "@in.cal", "@out.tif" },
            "zbhost: @in.cal: is an image of 64 x 64 = 4096 pixels, more than the 4095 of "
            "--max-pixels; a larger --max-pixels N extracts it\n" },
        { "check: more G4 rows than rpelcnt",
            { { "in.cal",
                calsOfBits(2,
                    "1"
                    "1"
                    "1"
                    "000000000001000000000001") } },
            { "check", "@in.cal" },
            "zbhost: @in.cal: the G4 data holds more rows than the 2 that rpelcnt states; save "
            "reads its first 2 rows, as other readers do, and zbhost save @in.cal FIXED.cal "
            "writes a valid copy of them\n" },

        // Places to write.
        { "save: output path through a regular file", { { "in.pbm", pbm } },
            { "save", "@in.pbm", "@in.pbm/out.cal" },
            "zbhost: @in.pbm: cannot save as @in.pbm/out.cal: the path @in.pbm runs through a "
            "file that is not a folder\n" },
        { "save: output folder missing", { { "in.pbm", pbm } },
            { "save", "@in.pbm", "@no/out.cal" },
            "zbhost: @in.pbm: cannot save as @no/out.cal: the folder @no does not exist\n" },
        { "save -o: a missing folder", { { "in.pbm", pbm } }, { "save", "-o", "@no", "@in.pbm" },
            "zbhost: cannot save into @no: the folder does not exist\n" },
        { "save -o: a regular file", { { "in.pbm", pbm } }, { "save", "-o", "@in.pbm", "@in.pbm" },
            "zbhost: cannot save into @in.pbm: it is not a folder\n" },
        { "save -o: a path through a regular file", { { "in.pbm", pbm } },
            { "save", "-o", "@in.pbm/sub", "@in.pbm" },
            "zbhost: cannot save into @in.pbm/sub: the path runs through a file that is not a "
            "folder\n" },
        { "extract: output path through a regular file", { { "in.cal", cals } },
            { "extract", "@in.cal", "@in.cal/out.tif" },
            "zbhost: @in.cal/out.tif: cannot create: Not a directory\n" },
        { "save: disk full, an old output",
            { { "in.pbm", Bytes::later(largePbm) }, { "out.cal", old } },
            { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: cannot write @out.cal: File too large\n", 1, 100000 },
        { "extract: disk full, an old output", { { "in.cal", largeCals }, { "out.pbm", old } },
            { "extract", "@in.cal", "@out.pbm" },
            "zbhost: @out.pbm: cannot write: File too large\n", 1, 100000 },
        { "extract: disk full, to PNG", { { "in.cal", largeCals } },
            { "extract", "@in.cal", "@out.png" },
            "zbhost: @out.png: cannot write: File too large\n", 1, 3000 },
        // libtiff's message says what it was doing; the system's reason follows it.
        { "extract: disk full, to TIFF", { { "in.cal", largeCals }, { "out.tif", old } },
            { "extract", "@in.cal", "@out.tif" },
            "zbhost: @out.tif: cannot write: Write error at scanline 0: File too large\n", 1,
            3000 },
        { "save: output a dangling link", { { "in.pbm", pbm } }, { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: cannot save as @out.cal: it is a link to @gone.cal, which does not "
            "exist\n",
            1, RLIM_INFINITY, {}, { { "out.cal", "gone.cal" } } },
        { "save: output a chain of links that ends nowhere", { { "in.pbm", pbm } },
            { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: cannot save as @out.cal: it is a link to @no/gone.cal, which does "
            "not exist\n",
            1, RLIM_INFINITY, {}, { { "out.cal", "next.cal" }, { "next.cal", "@no/gone.cal" } } },
        { "save: output a loop of links", { { "in.pbm", pbm } }, { "save", "@in.pbm", "@out.cal" },
            "zbhost: @in.pbm: cannot save as @out.cal: Too many levels of symbolic links\n", 1,
            RLIM_INFINITY, {}, { { "out.cal", "loop.cal" }, { "loop.cal", "out.cal" } } },
        { "extract: output a dangling link", { { "in.cal", cals } },
            { "extract", "@in.cal", "@out.pbm" },
            "zbhost: @out.pbm: cannot create: it is a link to @gone.pbm, which does not exist\n", 1,
            RLIM_INFINITY, {}, { { "out.pbm", "gone.pbm" } } },
        // No reader comes: the refusal must not wait for one.
        { "extract: TIFF into a FIFO", { { "in.cal", cals } }, { "extract", "@in.cal", "@out.tif" },
            "zbhost: @out.tif: cannot write a TIFF into a pipe", 1, RLIM_INFINITY, {}, {},
            { "out.tif" } },
    };
}

// A row's name as a test's name: its words joined, each begun in capitals, nothing else.
std::string testName(const std::string& name)
{
    // gtest accepts only letters, digits and underscores in these names and refuses duplicates.
    // "PBM width past 32 bits" becomes "PBMWidthPast32Bits", and "10^12" becomes "1012". Two rows
    // that differ only in punctuation, spacing or the case of a word's first letter would collide.
    std::string out;
    bool wordStart = true;
    for (const char c : name) {
        // The cast matters because isalnum and toupper are undefined for negative values, which a
        // plain char may have.
        const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
        // Only the first character of a word is changed and the others keep their case, so "NUL"
        // stays "NUL" and "rpelcnt" becomes "Rpelcnt".
        if (alnum)
            out += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = !alnum;
    }
    return out;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Hostile.
// Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const Hostile& row, std::ostream* out) { *out << row.name; }

// Holds no state of its own: the parameter is a whole row, and the test body builds the folder it
// needs from it.
class FilesAndPlaces : public testing::TestWithParam<Hostile> { };

} // namespace

// Sets up the folder from the row, runs zbhost once, then judges the run by its status and
// messages and the folder by its list of names and contents. `names` gathers along the way what
// may be there at the end, so whatever the set-up creates has to be entered in it.
TEST_P(FilesAndPlaces, FailClearlyInBoundsAndLeaveNothing)
{
    const Hostile& c = GetParam();
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    std::vector<std::string> names;
    // The bytes as written, kept for the comparison after the run, since a call of made() would
    // build them a second time.
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [name, bytes] : c.files) {
        // The test itself writes the inputs, before the limited run, so a row's file size limit
        // does not apply to them. The large CALS file, for one, is longer than the limits it is
        // used with.
        files.emplace_back(name, bytes.made());
        fixtures::writeFile(dir / name, files.back().second);
        names.push_back(name);
    }
    for (const auto& [name, text] : c.links) {
        // ASSERT, because without its link the row would test an ordinary output path and could
        // pass or fail for the wrong reason. symlink does not look at the target, so dangling
        // links and loops can be made in any order.
        ASSERT_EQ(symlink(inFolder(text, dir).c_str(), (dir / name).c_str()), 0) << name;
        names.push_back(name);
    }
    for (const auto& name : c.fifos) {
        // Made with no reader or writer attached. Again the test stops if this fails, as the
        // output path would otherwise be free and the extraction would simply succeed.
        ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0) << name;
        names.push_back(name);
    }
    std::vector<std::string> args;
    for (const auto& a : c.args)
        args.push_back(inFolder(a, dir));
    const RunResult run = zbhostLimited(args, { .fileSize = c.fileSizeLimit });
    // A run stopped by the clock has no exit status or complete output to judge, so the test ends
    // here with the one message that explains it.
    ASSERT_NE(run.status, kTimedOut) << "still running after its time";
    EXPECT_EQ(run.status, c.status) << run.err;
    // The expected text goes through inFolder() just as the arguments did, so the paths in it
    // match those that zbhost was given.
    EXPECT_TRUE(contains(run.err, inFolder(c.message, dir))) << run.err;
    EXPECT_TRUE(allPrefixed(run.err)) << run.err;
    if (c.good) {
        // contains() would accept any text for an empty message, so a row that expects no warning
        // needs this check of its own. A success with a warning, such as that for surplus Group 4
        // rows, was already judged by the message above.
        if (c.message.empty()) {
            EXPECT_EQ(run.err, "");
        }
        // The saved file's report must say that the image is in Group 4, whichever format it came
        // from.
        EXPECT_TRUE(contains(run.out, "coded in Group 4")) << run.out;
        // Runs before the folder is listed, so it must clean up what it makes. out.cal is added to
        // the names after it; a row with `good` must therefore not list out.cal among its files,
        // links or pipes, or the name would be expected twice.
        c.good(dir);
        names.push_back("out.cal");
    } else {
        // Without `good` the run is a failure, and it must not have reported anything on stdout,
        // not even in part.
        EXPECT_EQ(run.out, "");
    }
    // Sorted so that the comparison does not depend on the order in which the row lists its files,
    // links and pipes. The lists must be equal: an extra name is a temporary or a partial output
    // left behind, and a missing one is a file that the run removed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.names(), names);
    // Covers inputs and old outputs alike. A file cut to nothing or partly rewritten would still
    // have its name in the list above, so the bytes are compared too.
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(fixtures::readFile(dir / name), bytes) << name;
    // Reads the text of the link and does not follow it, so this works for links that lead nowhere
    // or in a circle. It also fails if the link was replaced by a regular file of the same name.
    for (const auto& [name, text] : c.links)
        EXPECT_EQ(std::filesystem::read_symlink(dir / name), inFolder(text, dir)) << name;
    // The name alone would not show whether the pipe had been replaced by a regular file.
    for (const auto& name : c.fifos)
        EXPECT_TRUE(std::filesystem::is_fifo(dir / name)) << name;
}

// The table is built when the tests are registered, in every process that starts this program. The
// first row then runs as Hostile/FilesAndPlaces.FailClearlyInBoundsAndLeaveNothing/EmptyFile.
INSTANTIATE_TEST_SUITE_P(Hostile, FilesAndPlaces, testing::ValuesIn(hostileTable()),
    [](const testing::TestParamInfo<Hostile>& row) { return testName(row.param.name); });

// A full disk, as a device node of the test's own that the kernel's full device stands behind
// (major 1, minor 7): every write fails with ENOSPC, and each format's message says so.
TEST(Hostile, ExtractOntoAFullDeviceSaysNoSpaceIsLeft)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(64, 64)));
    // The extractions below need this file; without it they would fail over their input and say
    // nothing about the device.
    ASSERT_EQ(zbhost({ "save", dir / "in.pbm", dir / "in.cal" }).status, 0);
    // The name has no extension to tell a format from, so each run below is given --format.
    const std::string full = dir / "full";
    // The node lies in the test's folder, so a run that removed or replaced its output would hit
    // this node and not the system's /dev/full. Making a device node takes privileges that an
    // ordinary user lacks, so a failure here says nothing about zbhost.
    if (mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("cannot make a device node here (mknod needs root): " + full);
    // The three runs share one node, so each must leave it in place for the next.
    for (const char* format : { "tiff", "pbm", "png" }) {
        SCOPED_TRACE(format);
        const RunResult run = zbhost({ "extract", "--format", format, dir / "in.cal", full });
        EXPECT_EQ(run.status, 1);
        // Only the start and the end of the message are fixed. What stands between them may differ
        // by format, as with libtiff, which says what it was doing before the system's reason
        // follows.
        EXPECT_TRUE(contains(run.err, "zbhost: " + full + ": cannot write: "));
        EXPECT_TRUE(contains(run.err, "No space left on device\n")) << run.err;
        // Cleaning up after a failed write must not delete the device or put a regular file in its
        // place, as might be done with an ordinary partial output.
        EXPECT_TRUE(std::filesystem::is_character_file(full));
    }
}
