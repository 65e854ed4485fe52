// Rows turned upright, and the digest of the canonical form, judged by sha256sum.

#include <zbfiler/host/FileError.h>
#include <zbfiler/pixels/PixelDigest.h>
#include <zbfiler/pixels/UprightRows.h>

#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/RunProgram.h>

#include <gtest/gtest.h>

namespace {

fixtures::Bitmap turned(
    const fixtures::Bitmap& stored, unsigned code, std::uint64_t limit = 1 << 20)
{
    fixtures::Bitmap page;
    std::uint32_t y = 0;
    pixels::UprightRows rows(
        stored.width, stored.height, code, limit, [&](const std::uint8_t* row) {
            std::copy(row, row + page.rowBytes(), page.bits.begin() + y++ * page.rowBytes());
        });
    page = fixtures::Bitmap(rows.width(), rows.height());
    for (std::uint32_t j = 0; j < stored.height; ++j)
        rows.addRow(stored.row(j));
    rows.finish();
    EXPECT_EQ(y, page.height);
    return page;
}

TEST(UprightRows, EachCodeGivesThePageAsItLooks)
{
    // Widths at, below and past a byte, and one pel.
    for (const auto& [w, h] : { std::pair { 37u, 23u }, { 8u, 3u }, { 1u, 5u }, { 65u, 1u } }) {
        fixtures::Bitmap stored = fixtures::framedDrawing(w, h);
        for (unsigned code = 0; code < 8; ++code)
            EXPECT_TRUE(turned(stored, code) == fixtures::upright(stored, code))
                << w << "x" << h << " code " << code;
    }
}

TEST(UprightRows, OnlyTheCodesThatNeedItHoldTheImageAndWithinTheLimit)
{
    const fixtures::Bitmap stored = fixtures::drawing(64, 64); // 512 bytes
    for (unsigned code = 0; code < 2; ++code)
        EXPECT_NO_THROW(turned(stored, code, 100)) << code;
    for (unsigned code = 2; code < 8; ++code) {
        EXPECT_NO_THROW(turned(stored, code, 512)) << code;
        EXPECT_THROW(turned(stored, code, 511), host::FileError) << code;
    }
}

TEST(PixelDigest, IsSha256sumOfThePbmOfThePageAsItLooks)
{
    ZB_REQUIRE_ON_PATH(sha256sum, "sha256sum");
    const fixtures::TempDir dir;
    for (const auto& [w, h] : { std::pair { 37u, 23u }, { 1u, 1u }, { 64u, 2u } }) {
        fixtures::Bitmap image = fixtures::framedDrawing(w, h);
        const std::string pbm = dir.write("page.pbm", fixtures::pbmRaw(image));
        const outside::Run sum = outside::run({ sha256sum, pbm }, dir / "log");
        ASSERT_EQ(sum.status, 0) << sum.said;
        // Pad bits set: they are no pels, and the digest does not see them.
        for (std::uint32_t y = 0; y < h && w % 8 != 0; ++y)
            image.bits[y * image.rowBytes() + image.rowBytes() - 1] |= 0xFF >> (w % 8);
        pixels::PixelDigest digest(w, h);
        for (std::uint32_t y = 0; y < h; ++y)
            digest.addRow(image.row(y));
        EXPECT_EQ(digest.hex(), sum.said.substr(0, 64)) << w << "x" << h;
    }
}

} // namespace
