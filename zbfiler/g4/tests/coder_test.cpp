// The encoder's bytes against libtiff's, the decoder's rows against libtiff's, and the decoder's
// faults with their rows, for tables of images and of broken streams.

#include <zbfiler/g4/Decoder.h>
#include <zbfiler/g4/Encoder.h>
#include <zbfiler/g4libtiff/LibtiffDecoder.h>
#include <zbfiler/host/ImageInput.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Pieces.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

using fixtures::Bitmap;
using fixtures::Cut;

namespace {

// The span borrows the string's storage, so the string must outlive it and stay unchanged while
// the span is in use.
std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    return { reinterpret_cast<const std::uint8_t*>(s.data()), s.size() };
}

// Joins the pieces the sink receives into one stream. The sink accepts them all, so a false from
// encodeRow or finish is a failure here, and the stream is whole only after finish, which hands
// over the last partial piece.
std::string encodeOurs(const Bitmap& b, std::size_t pieceSize = g4::Encoder::kPieceSize)
{
    std::string out;
    g4::Encoder encoder(
        b.width,
        [&out](const std::uint8_t* data, std::size_t n) {
            out.append(reinterpret_cast<const char*>(data), n);
            return true;
        },
        pieceSize);
    // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, which a function
    // returning a string cannot do.
    for (std::uint32_t y = 0; y < b.height; ++y)
        EXPECT_TRUE(encoder.encodeRow(&b.bits[y * b.rowBytes()]));
    EXPECT_TRUE(encoder.finish());
    return out;
}

std::string encodeLibtiff(const Bitmap& b)
{
    return fixtures::tiffStrip(fixtures::tiffFile({ b }));
}

// The result of one decoding. With a fault, goodRows is also the zero-based index of the row that
// failed; without one it equals the height asked for, and error stays empty.
struct Decoded {
    Bitmap rows;
    std::uint32_t goodRows = 0;
    g4::Decoder::Fault fault = g4::Decoder::Fault::None;
    std::string error;
};

// Decodes `height` rows, the data handed over in the pieces `cut` makes.
Decoded decodeOurs(const std::string& data, std::uint32_t width, std::uint32_t height, Cut cut)
{
    g4::Decoder decoder(width, fixtures::pieces(data, cut));
    Decoded d;
    d.rows = Bitmap(width, height);
    // goodRows is the loop's own counter: the break below skips its increment, so it stays at the
    // failed row. The decoder numbers rows from 1, hence the + 1 in the checks.
    for (; d.goodRows < height; ++d.goodRows) {
        const auto& decoded = decoder.decodeRow(&d.rows.bits[d.goodRows * d.rows.rowBytes()]);
        if (!decoded) {
            // The fault names the row it is in, and stays: the next call finds it again.
            EXPECT_EQ(decoded.row, d.goodRows + 1);
            // Copied out before the decoder is called again: `decoded` is held by reference, and
            // the second call's result is checked against these copies.
            d.fault = decoded.fault;
            d.error = decoded.text;
            const auto& again = decoder.decodeRow(nullptr);
            EXPECT_EQ(again.fault, d.fault);
            EXPECT_EQ(again.row, d.goodRows + 1);
            EXPECT_EQ(again.text, d.error);
            break;
        }
        EXPECT_EQ(decoded.row, d.goodRows + 1);
        EXPECT_TRUE(decoded.text.empty());
    }
    // The failed row, though tried twice, must not be counted.
    EXPECT_EQ(decoder.rows(), d.goodRows);
    return d;
}

Bitmap filled(std::uint32_t width, std::uint32_t height, std::uint8_t byte)
{
    Bitmap b(width, height);
    std::fill(b.bits.begin(), b.bits.end(), byte);
    // The fill sets whole bytes. Bits past the width have to be cleared again, or a decoded row
    // with clear padding would differ from this bitmap.
    b.clearPadding();
    return b;
}

// One pel in `blackIn` is black on average. The generator's sequence is fixed by the C++ standard
// and its remainder is used directly, so a seed gives the same image on each platform.
Bitmap noise(std::uint32_t width, std::uint32_t height, unsigned seed, unsigned blackIn = 2)
{
    std::mt19937 random(seed);
    Bitmap b(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            b.set(x, y, random() % blackIn == 0);
    return b;
}

// One noisy row, repeated: every row after the first codes as its reference.
Bitmap repeated(std::uint32_t width, std::uint32_t height)
{
    Bitmap b = noise(width, 1, 7, 5);
    Bitmap r(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        std::copy(b.bits.begin(), b.bits.end(), r.bits.begin() + y * r.rowBytes());
    return r;
}

struct Image {
    std::string name;
    Bitmap bitmap;
};

std::vector<Image> images()
{
    std::vector<Image> all;
    // Widths on both sides of the encoder's boundaries: 63 is a tail without a full 64-bit word,
    // 64 a word without a tail, 65 a word and a tail of one pel. 2560 and 2561 lie at the longest
    // make-up code, and a black run of 100000 takes 39 codes of 2560, then 128 and 32.
    for (const std::uint32_t w :
        { 1u, 7u, 8u, 63u, 64u, 65u, 1728u, 2560u, 2561u, 5000u, 100000u }) {
        const std::uint32_t h = w >= 100000 ? 6 : w >= 5000 ? 24 : 40;
        // Built by appending: GCC 12's -O3 warns (-Wrestrict, falsely) of " " + std::string.
        std::string at = " ";
        at += std::to_string(w);
        at += " wide";
        all.push_back({ "white" + at, Bitmap(w, h) });
        all.push_back({ "black" + at, filled(w, h, 0xFF) });
        // 0x55 is 01010101: the first pel is white and each later one differs from its neighbour,
        // so the list of changing elements is nearly as long as the row.
        all.push_back({ "alternating pels" + at, filled(w, h, 0x55) });
        // Odd rows are black. Past a width of 3, a black row under a white one is coded in
        // horizontal mode, as a white run of 0 and a black run of the whole width.
        all.push_back({ "alternating rows" + at, [&] {
                           Bitmap b(w, h);
                           for (std::uint32_t y = 1; y < h; y += 2)
                               std::fill_n(&b.bits[y * b.rowBytes()], b.rowBytes(), 0xFF);
                           b.clearPadding();
                           return b;
                       }() });
        all.push_back({ "noise" + at, noise(w, h, w) });
        all.push_back({ "sparse noise" + at, noise(w, h, w + 1, 97) });
        all.push_back({ "repeated rows" + at, repeated(w, h) });
        all.push_back({ "drawing" + at, fixtures::drawing(w, h, 3) });
    }
    // Runs past 2560 pels, which take more than one make-up code.
    Bitmap runs(12000, 3);
    // Row 0 stays white, so this row is coded in horizontal mode. The white run of 2624 is 2560 +
    // 64 + 0, the shortest that needs two make-up codes; the black run of 5184 is 2560 + 2560 + 64
    // + 0.
    for (std::uint32_t x = 2624; x < 2624 + 5184; ++x)
        runs.set(x, 1, true);
    // The white run of 5121 is 2560 + 2560 + 1, and the black run of 6879 to the row's end is 2560
    // + 2560 + 1728 + 31.
    for (std::uint32_t x = 5121; x < 12000; ++x)
        runs.set(x, 2, true);
    all.push_back({ "runs of 2624, 5184 and 6879", runs });
    return all;
}

Bitmap sampleDrawing()
{
    const auto input = host::openImage(ZBFILER_SAMPLES_DIR "/drawing.pbm", 1);
    Bitmap b(input->info().width, input->info().height);
    input->readRows(b.bits.data(), b.height);
    b.clearPadding();
    return b;
}

} // namespace

TEST(G4Encoder, WritesLibtiffsBytes)
{
    auto all = images();
    all.push_back({ "the sample drawing", sampleDrawing() });
    for (const auto& image : all) {
        const std::string ours = encodeOurs(image.bitmap);
        const std::string theirs = encodeLibtiff(image.bitmap);
        // Equal sizes are required before going on: std::mismatch below takes no end for the
        // second stream and would read past a shorter one.
        ASSERT_EQ(ours.size(), theirs.size()) << image.name;
        EXPECT_TRUE(ours == theirs)
            << image.name << ": the first difference is at byte "
            << std::mismatch(ours.begin(), ours.end(), theirs.begin()).first - ours.begin();
    }
}

TEST(G4Encoder, IgnoresTheBitsPastTheWidth)
{
    // None of these widths may be a multiple of 8. For 45 the mask is 0xFF >> 5 = 0x07, the three
    // padding bits; for 64 it would be 0xFF and would blacken real pels.
    for (const std::uint32_t w : { 1u, 45u, 63u, 65u }) {
        const Bitmap clean = fixtures::drawing(w, 30);
        Bitmap dirty = clean;
        for (std::uint32_t y = 0; y < dirty.height; ++y)
            dirty.bits[y * dirty.rowBytes() + dirty.rowBytes() - 1]
                |= static_cast<std::uint8_t>(0xFF >> (w % 8));
        EXPECT_EQ(encodeOurs(dirty), encodeOurs(clean)) << w;
    }
}

TEST(G4Encoder, HandsOverPiecesWhileTheRowsComeIn)
{
    const Bitmap bitmap = noise(800, 800, 9);
    const std::string whole = encodeOurs(bitmap);
    // 16 is the least piece size the encoder uses. 17 is no multiple of the four bytes it stores
    // at a time, so a piece is handed on at 20 bytes.
    for (const std::size_t pieceSize : { 16u, 17u, 4096u }) {
        std::size_t pieces = 0;
        std::size_t before = 0;
        std::string out;
        g4::Encoder encoder(
            bitmap.width,
            [&](const std::uint8_t* data, std::size_t n) {
                out.append(reinterpret_cast<const char*>(data), n);
                ++pieces;
                // A piece longer than the encoder's buffer, which has 8 bytes to spare, is
                // refused; encodeRow or finish then returns false and the test fails.
                return n <= pieceSize + 8;
            },
            pieceSize);
        for (std::uint32_t y = 0; y < bitmap.height; ++y)
            ASSERT_TRUE(encoder.encodeRow(&bitmap.bits[y * bitmap.rowBytes()]));
        // Counted before finish, so the check below sees the pieces handed over during the rows.
        // Its halving leaves room for pieces longer than asked, such as 20 bytes for 17.
        before = pieces;
        ASSERT_TRUE(encoder.finish());
        EXPECT_GT(before, whole.size() / pieceSize / 2) << pieceSize;
        EXPECT_EQ(out, whole) << pieceSize;
    }
}

TEST(G4Encoder, OffersNothingAfterTheSinkRefused)
{
    const Bitmap bitmap = noise(800, 800, 9);
    std::size_t pieces = 0;
    // The first piece is accepted and the second refused. The noise codes to far more than two
    // pieces of 4096 bytes, so the refusal comes before the last row.
    g4::Encoder encoder(
        bitmap.width, [&](const std::uint8_t*, std::size_t) { return ++pieces < 2; }, 4096);
    std::uint32_t y = 0;
    while (y < bitmap.height && encoder.encodeRow(&bitmap.bits[y * bitmap.rowBytes()]))
        ++y;
    EXPECT_LT(y, bitmap.height);
    // finish may still be called after a refusal: it ends the stream but keeps the remaining bytes
    // from the sink, so the count stays at 2.
    EXPECT_FALSE(encoder.finish());
    EXPECT_EQ(pieces, 2u);
}

// Every decoder test runs with the data whole and cut into pieces of each kind: the decoder
// reads the same bits whatever the cut.
class G4Decoder : public testing::TestWithParam<Cut> { };

INSTANTIATE_TEST_SUITE_P(Cuts, G4Decoder, testing::ValuesIn(fixtures::kCuts), fixtures::CutName {});

TEST_P(G4Decoder, GivesLibtiffsRows)
{
    for (const auto& image : images()) {
        const Bitmap& b = image.bitmap;
        // The data comes from libtiff, not from our encoder, so a mistake shared by our encoder
        // and decoder cannot hide itself.
        const std::string data = encodeLibtiff(b);
        const auto theirs = g4libtiff::libtiffDecode(bytesOf(data), b.width, b.height);
        ASSERT_TRUE(theirs.ok) << image.name << ": " << theirs.problem;
        const Decoded ours = decodeOurs(data, b.width, b.height, GetParam());
        EXPECT_EQ(ours.fault, g4::Decoder::Fault::None) << image.name << ": " << ours.error;
        // Whole bytes are compared, so the padding bits at the end of each row have to agree too.
        EXPECT_TRUE(ours.rows.bits == theirs.rows) << image.name;
        EXPECT_TRUE(ours.rows == b) << image.name;
    }
}

// Pages whose data decoded wrong, or failed, when it came in pieces: where a piece ended, 64 bits
// of V0 codes could be at hand at once, and a word was shifted by 64.
TEST_P(G4Decoder, ReadsTheRegressionPages)
{
    for (const char* name : { "g4-pieces-1800x1800.pbm", "g4-pieces-607x2.pbm" }) {
        const auto page = fixtures::readPbm(std::string(ZBFILER_TEST_DATA_DIR "/") + name);
        // Stops here if the page could not be read, before the result is dereferenced.
        ASSERT_TRUE(page) << name;
        const std::string data = encodeLibtiff(*page);
        const Decoded ours = decodeOurs(data, page->width, page->height, GetParam());
        EXPECT_EQ(ours.fault, g4::Decoder::Fault::None)
            << name << ", row " << ours.goodRows + 1 << ": " << ours.error;
        EXPECT_TRUE(ours.rows == *page) << name;
    }
}

TEST(G4DecoderPieces, TakesTheDataInPiecesOfAnySize)
{
    const Bitmap b = fixtures::drawing(1001, 120, 5);
    const std::string data = encodeLibtiff(b);
    // Pieces of one byte split each code that crosses a byte boundary; 7, 8 and 9 lie around the
    // length of a 64-bit word.
    for (const std::size_t piece : { 1u, 3u, 7u, 8u, 9u, 4096u }) {
        const Decoded d = decodeOurs(data, b.width, b.height, Cut { "", piece });
        EXPECT_EQ(d.fault, g4::Decoder::Fault::None) << piece << ": " << d.error;
        EXPECT_TRUE(d.rows == b) << piece;
    }
}

TEST_P(G4Decoder, ChecksRowsWithoutDrawingThem)
{
    const Bitmap b = fixtures::drawing(300, 50);
    const std::string data = encodeLibtiff(b);
    g4::Decoder decoder(b.width, fixtures::pieces(data, GetParam()));
    for (std::uint32_t y = 0; y < b.height; ++y)
        ASSERT_TRUE(decoder.decodeRow(nullptr)) << y;
    // Then the end-of-block code, which no row may hold.
    const auto& end = decoder.decodeRow(nullptr);
    EXPECT_FALSE(end);
    EXPECT_EQ(end.fault, g4::Decoder::Fault::EndOfLine);
    // The row that could not begin is still the one named, although it lies past the image.
    EXPECT_EQ(end.row, b.height + 1);
    EXPECT_EQ(decoder.bytesIn(), data.size());
}

namespace {

// A stream written bit by bit, "0001" for a pass code; zero bits to the end of the last byte.
std::string bitStream(const std::vector<std::string>& codes)
{
    std::string bits;
    for (const auto& c : codes)
        bits += c;
    // Rounds up to whole bytes, all zero, so just the 1 bits need setting. V0, H, W3 is 1 001
    // 1000, one byte of 0x98 with no padding.
    std::string bytes((bits.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1')
            bytes[i / 8] = static_cast<char>(bytes[i / 8] | (0x80 >> (i % 8)));
    }
    return bytes;
}

// Codes written out here from the standard, apart from the coder's own tables.
const std::string V0 = "1", VR1 = "011", VL3 = "0000010", H = "001";
// The letter gives the colour and the number the run. A row that begins black needs W0 first,
// since horizontal mode there codes the white run before the black one.
const std::string W0 = "00110101", W3 = "1000", W4 = "1011", W10 = "00111";
const std::string B1 = "010", B2 = "11", B4 = "011", EOL = "000000000001";

} // namespace

// Each stream goes through our decoder and libtiff's, which must agree on the number of good rows
// and on their pels. The streams are mostly one or two rows of 8 pels, so the pel in each message
// can be worked out by hand.
TEST_P(G4Decoder, NamesTheRowAndTheFault)
{
    using Fault = g4::Decoder::Fault;
    struct Case {
        const char* name;
        std::string data;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t goodRows; // rows before the fault
        Fault fault;
        const char* error;
    };
    const Bitmap drawing = fixtures::drawing(200, 30);
    const std::string coded = encodeLibtiff(drawing);
    const Case cases[] = {
        { "a valid stream", bitStream({ H, W3, B4, V0, H, W0, B2, VR1, V0, V0, EOL, EOL }), 8, 2, 2,
            Fault::None, "" },
        { "the data ends within a row", bitStream({ V0, H, W3 }), 8, 2, 1, Fault::EndOfData,
            "the data ends at pel 3" },
        { "the data ends between rows", coded.substr(0, coded.size() / 2), 200, 30, 11,
            Fault::EndOfData, "the data ends" },
        { "no data at all", "", 8, 1, 0, Fault::EndOfData, "the data ends before the row" },
        { "the end-of-block code before the stated rows", bitStream({ V0, V0, EOL, EOL }), 8, 3, 2,
            Fault::EndOfLine, "an end-of-line code where the row should begin" },
        { "an end-of-line code within a row", bitStream({ H, W3, B1, EOL, EOL }), 8, 1, 0,
            Fault::EndOfLine, "an end-of-line code at pel 4" },
        { "the runs go past the width", bitStream({ V0, H, W10, B1, EOL, EOL }), 8, 2, 1,
            Fault::RowTooLong, "the runs reach pel 10 of a row of 8" },
        { "a vertical code past the width", bitStream({ H, W4, B2, VR1, EOL }), 8, 1, 0,
            Fault::RowTooLong, "the codes reach pel 9 of a row of 8" },
        { "a vertical code left of a0", bitStream({ H, W4, B2, VL3, EOL }), 8, 1, 0, Fault::BadCode,
            "a vertical code puts a1 before a0 at pel 6" },
        { "no black run code", bitStream({ H, W3, "0000000000000", EOL }), 8, 1, 0, Fault::BadCode,
            "no black run code at pel 3" },
        { "the extension code", bitStream({ V0, "0000001111", EOL }), 8, 2, 1, Fault::BadCode,
            "an uncompressed-mode extension code at pel 0" },
        { "zero bits where a mode code should be", bitStream({ H, W3, B1, "00000001", "1" }), 8, 1,
            0, Fault::BadCode, "no mode code at pel 4" },
        // As libtiff reads it: a vertical code may end a run of no pels (here a white one at
        // pel 6, after which the black run goes to the end).
        { "a run of no pels", bitStream({ H, W4, B2, "000010", V0, EOL, EOL }), 8, 1, 1,
            Fault::None, "" },
        // As libtiff reads it: the missing last zero of the black run code of 1 is made up by
        // the bits past the end of the data, which ends on a byte here.
        { "the last code without its trailing zero",
            bitStream({ V0, H, "1111", B1, V0, V0, V0, V0, H, "1111", "01" }), 8, 5, 5, Fault::None,
            "" },
    };
    for (const auto& c : cases) {
        const Decoded ours = decodeOurs(c.data, c.width, c.height, GetParam());
        EXPECT_EQ(ours.goodRows, c.goodRows) << c.name << ": " << ours.error;
        EXPECT_EQ(ours.fault, c.fault) << c.name << ": " << ours.error;
        // The expected text is the beginning of the message, so the message may go on after it.
        EXPECT_EQ(ours.error.substr(0, std::string(c.error).size()), c.error) << c.name;
        // libtiff fails at the same row, or takes every row when ours does.
        const auto theirs = g4libtiff::libtiffDecode(bytesOf(c.data), c.width, c.height);
        EXPECT_EQ(theirs.goodRows, c.goodRows) << c.name << ": " << theirs.problem;
        EXPECT_EQ(theirs.ok, c.fault == Fault::None) << c.name;
        // Just the good rows are compared, as a failed row may be partly drawn. The length is also
        // held to what libtiff returned, so the comparison cannot run past its rows.
        const std::size_t decodedBytes = ours.goodRows * ours.rows.rowBytes();
        EXPECT_TRUE(std::equal(theirs.rows.begin(),
            theirs.rows.begin() + std::min(decodedBytes, theirs.rows.size()),
            ours.rows.bits.begin()))
            << c.name << ": the rows before the fault differ";
    }
}
