/*
 * Checks that host::G4Encoder turns rows into a G4 stream that decodes back to the same pixels,
 * and that it hands the stream to its sink in pieces. Most tests go through encode(), which feeds
 * a bitmap block by block, gathers the bytes and counts the pieces, and then calls finish(). The
 * last test drives the encoder itself, because the sink in encode() accepts every piece.
 */
#include <zbfiler/host/G4Encoder.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <gtest/gtest.h>

using fixtures::Bitmap;

namespace {

struct Coded {
    std::string bytes;
    std::size_t pieces = 0;
    std::size_t piecesBeforeFinish = 0;
};

Coded encode(
    Bitmap bitmap, std::size_t pieceSize = g4::Encoder::kPieceSize, std::uint32_t block = 10)
{
    Coded coded;
    host::G4Encoder encoder(
        bitmap.width, bitmap.height,
        [&](const std::uint8_t* data, std::size_t n) {
            coded.bytes.append(reinterpret_cast<const char*>(data), n);
            ++coded.pieces;
            return true;
        },
        pieceSize);
    for (std::uint32_t y = 0; y < bitmap.height; y += block) {
        // The last block takes only the rows left: 333 rows in blocks of 10 end with a block of 3.
        const std::uint32_t n = std::min(block, bitmap.height - y);
        EXPECT_TRUE(encoder.writeRows(&bitmap.bits[y * bitmap.rowBytes()], n));
    }
    // Taken before finish(), so that a piece handed over only at the end does not count as one
    // given while rows came in.
    coded.piecesBeforeFinish = coded.pieces;
    EXPECT_TRUE(encoder.finish());
    return coded;
}

} // namespace

TEST(G4Encoder, DecodesBackToTheRows)
{
    struct Case {
        const char* name;
        Bitmap bitmap;
    };
    Bitmap black(70, 9);
    std::fill(black.bits.begin(), black.bits.end(), 0xFF);
    // 70 pixels leave 2 bits of the ninth byte unused, and the fill with 0xFF has set them too.
    black.clearPadding();
    const Case cases[] = {
        { "one pixel wide", fixtures::drawing(1, 40) },
        { "seven wide", fixtures::drawing(7, 40) },
        { "one byte wide", fixtures::drawing(8, 40) },
        { "nine wide", fixtures::drawing(9, 40) },
        { "fax width", fixtures::drawing(1728, 120) },
        { "odd width", fixtures::drawing(1001, 333, 5) },
        { "one row", fixtures::drawing(500, 1) },
        { "all white", Bitmap(130, 20) },
        { "all black", black },
    };
    for (const auto& c : cases) {
        const auto decoded
            = fixtures::decodeG4(encode(c.bitmap).bytes, c.bitmap.width, c.bitmap.height);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(*decoded, c.bitmap) << c.name;
    }
}

TEST(G4Encoder, IgnoresTheBitsPastTheWidth)
{
    // 45 pixels fill five bytes and 5 bits of a sixth, so the low 3 bits of each row's last byte,
    // 0x07, lie past the width.
    Bitmap bitmap = fixtures::drawing(45, 30);
    Bitmap dirty = bitmap;
    for (std::uint32_t y = 0; y < dirty.height; ++y)
        dirty.bits[y * dirty.rowBytes() + dirty.rowBytes() - 1] |= 0x07;
    EXPECT_EQ(encode(dirty).bytes, encode(bitmap).bytes);
}

TEST(G4Encoder, HandsOverPiecesWhileTheRowsComeIn)
{
    // Noise codes to more than the raw size: many pieces of 4 KiB.
    const Bitmap bitmap = fixtures::drawing(800, 800, 9);
    const Coded coded = encode(bitmap, 4096);
    EXPECT_GT(coded.piecesBeforeFinish, 3u);
    EXPECT_EQ(coded.bytes, encode(bitmap).bytes); // the piece size changes nothing
    const auto decoded = fixtures::decodeG4(coded.bytes, bitmap.width, bitmap.height);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bitmap);
}

TEST(G4Encoder, StopsWhenTheSinkRefuses)
{
    Bitmap bitmap = fixtures::drawing(800, 800, 9);
    std::size_t pieces = 0;
    bool stopped = false;
    {
        // The sink takes the first piece and refuses the second. The encoder lives in an inner
        // scope, so that a piece offered by its destructor would be counted before the checks
        // below.
        host::G4Encoder encoder(
            bitmap.width, bitmap.height,
            [&](const std::uint8_t*, std::size_t) { return ++pieces < 2; }, 4096);
        for (std::uint32_t y = 0; y < bitmap.height && !stopped; ++y)
            stopped = !encoder.writeRows(&bitmap.bits[y * bitmap.rowBytes()], 1);
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(pieces, 2u); // nothing offered after the refusal, not even at the end
}
