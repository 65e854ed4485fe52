#include <zbfiler/host/FileError.h>
#include <zbfiler/host/G4Encoder.h>
#include <zbfiler/host/G4StreamDecoder.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Pieces.h>

#include <gtest/gtest.h>
#include <span>
#include <stdexcept>
#include <vector>

using fixtures::Bitmap;
using fixtures::Cut;
using State = host::G4StreamDecoder::State;

namespace {

std::string encode(Bitmap bitmap)
{
    std::string bytes;
    host::G4Encoder encoder(
        bitmap.width, bitmap.height, [&](const std::uint8_t* data, std::size_t n) {
            bytes.append(reinterpret_cast<const char*>(data), n);
            return true;
        });
    EXPECT_TRUE(encoder.writeRows(bitmap.bits.data(), bitmap.height));
    EXPECT_TRUE(encoder.finish());
    return bytes;
}

struct Decoded {
    State state = State::Decoding;
    std::uint32_t rows = 0;
    std::string error;
    Bitmap bitmap;
};

// Decodes `bytes` as a width x height stream, pulled in the pieces `cut` makes, the rows
// pulled by readRows, `rowsAtATime` at a time, as a reader does.
Decoded pullRows(const std::string& bytes, std::uint32_t width, std::uint32_t height, Cut cut,
    std::uint32_t rowsAtATime)
{
    Decoded d;
    d.bitmap = Bitmap(width, height);
    host::G4StreamDecoder decoder(width, height, fixtures::pieces(bytes, cut));
    for (std::uint32_t y = 0; y < height;) {
        const std::uint32_t count = std::min(rowsAtATime, height - y);
        try {
            decoder.readRows(d.bitmap.bits.data() + y * d.bitmap.rowBytes(), count);
        } catch (const host::FileError& e) {
            EXPECT_EQ(decoder.state(), State::Faulty);
            d.error = e.what();
            break;
        }
        EXPECT_NE(decoder.state(), State::Faulty);
        y += count;
        EXPECT_EQ(decoder.state() == State::Decoding, y < height);
    }
    if (decoder.state() == State::Faulty) {
        // The fault stays the file's: a reader asking again is told it again.
        try {
            decoder.readRows(d.bitmap.bits.data(), 1);
            ADD_FAILURE() << "rows read after a fault";
        } catch (const host::FileError& e) {
            EXPECT_EQ(e.what(), d.error);
        }
    } else {
        EXPECT_THROW(decoder.readRows(d.bitmap.bits.data(), 1), std::logic_error)
            << "a row past the last";
    }
    d.state = decoder.state();
    d.rows = decoder.rowsDecoded();
    d.bitmap.clearPadding();
    return d;
}

// Decodes `bytes` as a width x height stream, pulled in the pieces `cut` makes; the sink stops
// after `stopAfter` rows.
Decoded decode(const std::string& bytes, std::uint32_t width, std::uint32_t height, Cut cut,
    std::uint32_t stopAfter = UINT32_MAX)
{
    Decoded d;
    d.bitmap = Bitmap(width, height);
    std::uint32_t y = 0;
    host::G4StreamDecoder decoder(width, height, fixtures::pieces(bytes, cut), [&](auto row) {
        EXPECT_EQ(row.size(), d.bitmap.rowBytes());
        EXPECT_LT(y, height);
        if (y < height)
            std::copy(row.begin(), row.end(), d.bitmap.bits.begin() + y * d.bitmap.rowBytes());
        return ++y < stopAfter;
    });
    const auto verdict = decoder.run();
    EXPECT_EQ(verdict.state, decoder.state());
    EXPECT_NE(decoder.state(), State::Decoding);
    EXPECT_EQ(verdict.fault.empty(), verdict.state != State::Faulty) << verdict.fault;
    // A second call gives the verdict again.
    const auto again = decoder.run();
    EXPECT_EQ(again.state, verdict.state);
    EXPECT_EQ(again.fault, verdict.fault);
    d.state = decoder.state();
    d.rows = decoder.rowsDecoded();
    d.error = verdict.fault;
    d.bitmap.clearPadding();
    return d;
}

// Each test runs with the stream whole and cut into pieces of each kind.
class G4StreamDecoderCuts : public testing::TestWithParam<Cut> { };

INSTANTIATE_TEST_SUITE_P(
    Cuts, G4StreamDecoderCuts, testing::ValuesIn(fixtures::kCuts), fixtures::CutName {});

} // namespace

// Rows come out as they went in whatever the pieces, including rows far longer than a piece
// and pieces smaller than a code.
TEST_P(G4StreamDecoderCuts, GivesTheRowsWhateverThePieces)
{
    Bitmap noise(3000, 40);
    std::uint32_t r = 12345;
    for (auto& byte : noise.bits)
        byte = static_cast<std::uint8_t>((r = r * 1103515245 + 12345) >> 16);
    noise.clearPadding();
    const Bitmap images[] = {
        fixtures::drawing(1, 40), fixtures::drawing(1001, 333, 5), fixtures::drawing(20000, 30, 3),
        noise, // codes to more bytes than its rows hold
    };
    for (const auto& image : images) {
        const std::string bytes = encode(image);
        SCOPED_TRACE(std::to_string(image.width) + " x " + std::to_string(image.height));
        const Decoded d = decode(bytes, image.width, image.height, GetParam());
        EXPECT_EQ(d.state, State::Complete) << d.error;
        EXPECT_EQ(d.rows, image.height);
        EXPECT_TRUE(d.bitmap == image);
    }
}

TEST_P(G4StreamDecoderCuts, JudgesWhetherTheDataHoldsExactlyTheRows)
{
    const Bitmap image = fixtures::drawing(64, 64);
    const std::string bytes = encode(image);
    const std::string taller = encode(fixtures::drawing(64, 80));
    const std::string shorter = encode(fixtures::drawing(64, 40));
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t width;
        State state;
        std::uint32_t rows;
        std::string error;
    };
    const Case cases[] = {
        { "exact", bytes, 64, State::Complete, 64, "" },
        { "fill after the end of the data", bytes + std::string(300, ' '), 64, State::Complete, 64,
            "" },
        { "more rows", taller, 64, State::MoreRows, 64, "" },
        { "fewer rows", shorter, 64, State::Faulty, 40, "G4 decoding fails at row 41 of 64 (" },
        { "cut short", bytes.substr(0, bytes.size() / 2), 64, State::Faulty, 0,
            "G4 decoding fails at row " },
        { "rows wider than stated", encode(fixtures::drawing(72, 64)), 64, State::Faulty, 0,
            "G4 decoding fails at row " },
        { "rows narrower than stated", encode(fixtures::drawing(56, 64)), 64, State::Faulty, 0,
            "G4 decoding fails at row " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.bytes, c.width, 64, GetParam());
        EXPECT_EQ(d.state, c.state) << d.error;
        EXPECT_EQ(d.error.substr(0, c.error.size()), c.error) << d.error;
        if (c.rows != 0) {
            EXPECT_EQ(d.rows, c.rows);
        }
        // Rows pulled by a reader are judged alike and come out alike.
        for (const std::uint32_t rows : { 1u, 5u, 64u }) {
            SCOPED_TRACE("pulled " + std::to_string(rows) + " rows at a time");
            const Decoded pulled = pullRows(c.bytes, c.width, 64, GetParam(), rows);
            EXPECT_EQ(pulled.state, d.state);
            EXPECT_EQ(pulled.rows, d.rows);
            EXPECT_EQ(pulled.error, d.error);
            if (d.state != State::Faulty) {
                EXPECT_TRUE(pulled.bitmap == d.bitmap);
            }
        }
    }
}

TEST_P(G4StreamDecoderCuts, StopsWhenTheSinkSaysSo)
{
    const std::string bytes = encode(fixtures::drawing(64, 64));
    const Decoded d = decode(bytes, 64, 64, GetParam(), 3);
    EXPECT_EQ(d.state, State::Stopped);
    EXPECT_EQ(d.rows, 3u);
}

// A source that fails (a reader's error, an interrupt) throws, and run() lets it pass with the
// decoding abandoned, the rows decoded so far given.
TEST(G4StreamDecoder, LetsTheSourcesExceptionPass)
{
    const std::string bytes = encode(fixtures::drawing(640, 64));
    std::size_t at = 0;
    std::uint32_t rows = 0;
    host::G4StreamDecoder decoder(
        640, 64,
        [&]() -> std::span<const std::uint8_t> {
            if (at >= bytes.size() / 2)
                throw std::runtime_error("interrupted");
            at += 16;
            return { reinterpret_cast<const std::uint8_t*>(bytes.data()) + at - 16, 16 };
        },
        [&](auto) { return ++rows != 0; });
    EXPECT_THROW(decoder.run(), std::runtime_error);
    EXPECT_EQ(decoder.state(), State::Decoding);
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, 64u);
}
