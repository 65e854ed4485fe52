// Rows turned upright, and the digest of the canonical form, judged by sha256sum.

#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/host/FileError.h>
#include <zbfiler/pixels/PageDigest.h>
#include <zbfiler/pixels/PixelDigest.h>
#include <zbfiler/pixels/UprightImage.h>
#include <zbfiler/pixels/UprightRows.h>

#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/RunProgram.h>

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Runs `stored` through UprightRows and collects what its sink hands on, row after row, in a
// bitmap of the upright size. A code that needs more than `limit` bytes held makes the constructor
// throw, and that exception passes through to the caller.
fixtures::Bitmap turned(
    const fixtures::Bitmap& stored, unsigned code, std::uint64_t limit = 1 << 20)
{
    // Declared ahead of `rows` because the sink captures it by reference. It gets its size only
    // once `rows` can tell width() and height(), which is early enough, as the sink first runs in
    // addRow.
    fixtures::Bitmap page;
    std::uint32_t y = 0;
    pixels::UprightRows rows(
        stored.width, stored.height, code, limit, [&](const std::uint8_t* row) {
            // The row offset follows the page's own row size: 37 x 23 pels in code 4 become a page
            // 23 wide, 3 bytes a row, so the second row lands at byte 3.
            std::copy(row, row + page.rowBytes(), page.bits.begin() + y++ * page.rowBytes());
        });
    page = fixtures::Bitmap(rows.width(), rows.height());
    for (std::uint32_t j = 0; j < stored.height; ++j)
        rows.addRow(stored.row(j));
    // Codes 2 to 7 give out all their rows here; for codes 0 and 1 the sink has already run in
    // each addRow.
    rows.finish();
    EXPECT_EQ(y, page.height);
    return page;
}

// Compares the row-wise turning with fixtures::upright, which places single pels by coordinates,
// so the two share no turning code.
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

// The limit is inclusive: 64 pels are 8 bytes a row, times 64 rows is 512, so a limit of 512
// passes and 511 throws.
TEST(UprightRows, OnlyTheCodesThatNeedItHoldTheImageAndWithinTheLimit)
{
    const fixtures::Bitmap stored = fixtures::drawing(64, 64); // 512 bytes
    // 100 bytes is far below the 512 of the image, so these calls pass only if codes 0 and 1 never
    // check the limit.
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
    // Widths 37 and 1 leave 3 and 7 pad bits in the last byte of a row; 64 leaves none, so the
    // loop that sets them does not run.
    for (const auto& [w, h] : { std::pair { 37u, 23u }, { 1u, 1u }, { 64u, 2u } }) {
        fixtures::Bitmap image = fixtures::framedDrawing(w, h);
        // Written before the pad bits are set below, so sha256sum sees them as 0 while the digest
        // gets them as 1.
        const std::string pbm = dir.write("page.pbm", fixtures::pbmRaw(image));
        const outside::Run sum = outside::run({ .args = { sha256sum, pbm }, .together = true });
        ASSERT_EQ(sum.status, 0) << sum.out;
        // Pad bits set: they are no pels, and the digest does not see them.
        for (std::uint32_t y = 0; y < h && w % 8 != 0; ++y)
            image.bits[y * image.rowBytes() + image.rowBytes() - 1] |= 0xFF >> (w % 8);
        pixels::PixelDigest digest(w, h);
        for (std::uint32_t y = 0; y < h; ++y)
            digest.addRow(image.row(y));
        // sha256sum prints the 64 hex digits first and the file name after them.
        EXPECT_EQ(digest.hex(), sum.out.substr(0, 64)) << w << "x" << h;
    }
}

// A bitmap as an input, read in the blocks asked for, its orientation code given.
class BitmapInput final : public host::ImageInput {
public:
    BitmapInput(const fixtures::Bitmap& bitmap, unsigned code)
        : bitmap_(bitmap)
    {
        // The size stays that of the stored rows, even for codes 4 to 7; exchanging it is the work
        // of the class under test.
        info_.width = bitmap.width;
        info_.height = bitmap.height;
        info_.tiffOrientation = calsformat::tiffOrientation(code);
        // The two values differ so that an exchange of x and y shows.
        info_.resolution = host::Resolution { 300, 100 };
    }
    const host::PageInfo& info() const override { return info_; }
    void readRows(std::uint8_t* rows, std::uint32_t count) override
    {
        // On failure this returns from readRows before the copy, so nothing is read past the
        // bitmap's last row.
        ASSERT_LE(next_ + count, bitmap_.height);
        std::memcpy(rows, bitmap_.row(next_), count * bitmap_.rowBytes());
        next_ += count;
    }
    // True on purpose: the false that UprightImage must answer then cannot have been passed on
    // from its input.
    bool hasG4Data() const override { return true; }

private:
    const fixtures::Bitmap& bitmap_;
    host::PageInfo info_;
    // The stored row the next read starts at. It only moves forward, so an input can be read
    // through once and the tests make a new one for each code.
    std::uint32_t next_ = 0;
};

// The code goes into the input as a TIFF orientation and comes back through orientationCode, so
// that pair of conversions is tested along with the turning.
TEST(UprightImage, IsThePageAsItLooksTopLeftAndCodedAnew)
{
    const fixtures::Bitmap stored = fixtures::framedDrawing(37, 23);
    for (unsigned code = 0; code < 8; ++code) {
        BitmapInput input(stored, code);
        pixels::UprightImage image(input, pixels::orientationCode(input.info()));
        const fixtures::Bitmap expected = fixtures::upright(stored, code);
        ASSERT_EQ(image.info().width, expected.width) << code;
        ASSERT_EQ(image.info().height, expected.height) << code;
        EXPECT_EQ(image.info().tiffOrientation, 1);
        EXPECT_FALSE(image.hasG4Data());
        // Rows that become columns take the other resolution.
        EXPECT_EQ(image.info().resolution->x, code >= 4 ? 100 : 300) << code;
        fixtures::Bitmap got(expected.width, expected.height);
        // In blocks of 1, then the rest.
        image.readRows(got.bits.data(), 1);
        // Must go on at row 1, both for rows turned as they come and for a page that the first
        // call built whole.
        image.readRows(got.bits.data() + got.rowBytes(), got.height - 1);
        // With the pad bits cleared on this side, the comparison judges the pels alone.
        got.clearPadding();
        EXPECT_TRUE(got == expected) << code;
    }
    BitmapInput big(fixtures::drawing(64, 64), 2);
    EXPECT_THROW(pixels::UprightImage(big, 2, 511), host::FileError);
}

// One page, stored in each of the eight ways, must give the digest of its rows added directly.
TEST(PageDigest, IsTheDigestOfThePageAsItLooks)
{
    const fixtures::Bitmap page = fixtures::framedDrawing(37, 23);
    pixels::PixelDigest direct(page.width, page.height);
    for (std::uint32_t y = 0; y < page.height; ++y)
        direct.addRow(page.row(y));
    const std::string expected = direct.hex();
    for (unsigned code = 0; code < 8; ++code) {
        // Storing needs the inverse turn. Each code undoes itself except 5 and 6, which undo each
        // other: for code 5, upright(page, 6) moves pel (0, 0) of the 37 x 23 page to (22, 0), and
        // code 5 takes it back to x = 0, y = 22 - 22 = 0.
        const fixtures::Bitmap stored = fixtures::upright(page,
            code == 5       ? 6
                : code == 6 ? 5
                            : code);
        BitmapInput input(stored, code);
        const auto digest = pixels::digestPage(input, pixels::orientationCode(input.info()));
        EXPECT_EQ(digest.sha256, expected) << code;
        // Still 37 for codes 4 to 7, where the stored image is 23 wide.
        EXPECT_EQ(digest.width, page.width);
    }
}

} // namespace
