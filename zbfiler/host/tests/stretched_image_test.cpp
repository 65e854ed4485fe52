/*
 * Checks the stretching of pages whose resolution differs between the axes. One test asks
 * stretchFor which factor and direction a resolution calls for; the others wrap an in-memory page
 * in a StretchedImage and compare the rows it delivers, its new resolution and its refusal of an
 * excessive size. BitmapImage stands in for a file: it hands out its rows once, from top to
 * bottom, so a source serves for a single pass.
 */
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/StretchedImage.h>
#include <zbfiler/testing/Bitmap.h>

#include <gtest/gtest.h>
#include <limits>

using fixtures::Bitmap;

namespace {

// A page of `bitmap` at `resolution`, read in the pieces asked for.
class BitmapImage final : public host::ImageInput {
public:
    BitmapImage(Bitmap bitmap, std::optional<host::Resolution> resolution)
        : bitmap_(std::move(bitmap))
    {
        // Reads the size from the member, because the parameter has been moved from by now.
        info_ = { bitmap_.width, bitmap_.height, resolution, std::nullopt };
    }
    const host::PageInfo& info() const override { return info_; }
    void readRows(std::uint8_t* rows, std::uint32_t count) override
    {
        // Asking for more rows than are left fails the test and returns before the copy. The
        // subtraction cannot wrap, as next_ never passes the height.
        ASSERT_LE(count, bitmap_.height - next_);
        std::copy_n(bitmap_.row(next_), count * bitmap_.rowBytes(), rows);
        next_ += count;
    }

private:
    Bitmap bitmap_;
    host::PageInfo info_;
    // The first row not yet handed out; it only moves forward.
    std::uint32_t next_ = 0;
};

// All rows of `image`, `piece` rows a call.
Bitmap readAll(host::ImageInput& image, std::uint32_t piece)
{
    Bitmap out(image.info().width, image.info().height);
    for (std::uint32_t y = 0; y < out.height; y += piece) {
        const std::uint32_t count = std::min(piece, out.height - y);
        image.readRows(out.bits.data() + y * out.rowBytes(), count);
    }
    out.clearPadding();
    return out;
}

} // namespace

// The higher resolution is divided by the lower and must lie within 5 % of a whole number from 2
// up: 204 / 98 is about 2.08 and gives 2. The axis with the lower resolution is the one repeated,
// so 98 x 204 repeats columns. Equal, absent or unusable resolutions give the default Stretch, not
// a refusal.
TEST(StretchedImage, StretchOnlyForAWholeMultiple)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::optional<host::Resolution> resolution;
        std::optional<host::Stretch> stretch; // nothing: --stretch refuses it
    } cases[] = {
        { "a fax page, 204 x 98", host::Resolution { 204, 98 }, host::Stretch { 2, false } },
        { "its columns, 98 x 204", host::Resolution { 98, 204 }, host::Stretch { 2, true } },
        { "per centimetre", host::Resolution { 80.31f, 38.58f, true }, host::Stretch { 2, false } },
        { "without a unit, 1 x 3", host::Resolution { 1, 3, false, true },
            host::Stretch { 3, true } },
        { "400 x 100", host::Resolution { 400, 100 }, host::Stretch { 4, false } },
        { "2.09 is within 5 % of 2", host::Resolution { 209, 100 }, host::Stretch { 2, false } },
        { "1.91 is within 5 % of 2", host::Resolution { 191, 100 }, host::Stretch { 2, false } },
        { "2.11 is not", host::Resolution { 211, 100 }, std::nullopt },
        { "1.89 is not", host::Resolution { 189, 100 }, std::nullopt },
        { "1.5 is no multiple", host::Resolution { 300, 200 }, std::nullopt },
        { "1.02 is no multiple of 2 or more", host::Resolution { 204, 200 }, std::nullopt },
        { "square", host::Resolution { 300, 300 }, host::Stretch {} },
        { "no resolution", std::nullopt, host::Stretch {} },
        { "an unusable one", host::Resolution { nan, 100 }, host::Stretch {} },
        { "a zero one", host::Resolution { 0, 100 }, host::Stretch {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stretch = host::stretchFor({ 8, 8, c.resolution, std::nullopt });
        // Has to stop the case on a mismatch, since the lines below read the expected value
        // without checking that there is one.
        ASSERT_EQ(stretch.has_value(), c.stretch.has_value());
        if (stretch) {
            EXPECT_EQ(stretch->factor, c.stretch->factor);
            EXPECT_EQ(stretch->columns, c.stretch->columns);
        }
    }
}

TEST(StretchedImage, RepeatsEachRowOrColumnAndWritesTheHigherResolution)
{
    // Widths that end inside a byte, a factor that takes a pixel across a byte's edge.
    const Bitmap drawing = fixtures::drawing(37, 11);
    // A factor of 3 does not divide 8, so the copies of some pixels fall on both sides of a byte's
    // edge.
    for (const std::uint32_t k : { 2u, 3u }) {
        for (const bool columns : { false, true }) {
            // With 1 row a read, the copies of a source row are spread over several calls; 4 is no
            // multiple of 3, so a read can end between copies; 100 is more than the 33 rows of the
            // tallest page and takes all at once.
            for (const std::uint32_t piece : { 1u, 4u, 100u }) {
                SCOPED_TRACE(std::to_string(k) + (columns ? " columns, " : " rows, ")
                    + std::to_string(piece) + " rows a read");
                // The axis to be repeated gets 100 and the other 100 times k, so that both end up
                // at 100 times k.
                const host::Resolution resolution { columns ? 100.0f : 100.0f * k,
                    columns ? 100.0f * k : 100.0f, true };
                // Made anew for each combination, because its rows can be read only once.
                BitmapImage source(drawing, resolution);
                host::StretchedImage image(source, { k, columns });
                Bitmap expected(
                    drawing.width * (columns ? k : 1), drawing.height * (columns ? 1 : k));
                for (std::uint32_t y = 0; y < expected.height; ++y) {
                    // Dividing by k maps each pixel back to its source: with k = 2, columns 4 and
                    // 5 both come from column 2.
                    for (std::uint32_t x = 0; x < expected.width; ++x)
                        expected.set(x, y, drawing.pixel(columns ? x / k : x, columns ? y : y / k));
                }
                EXPECT_EQ(readAll(image, piece), expected);
                ASSERT_TRUE(image.info().resolution);
                EXPECT_EQ(image.info().resolution->x, 100.0f * k);
                EXPECT_EQ(image.info().resolution->y, 100.0f * k);
                EXPECT_TRUE(image.info().resolution->perCentimetre);
                EXPECT_FALSE(image.hasG4Data());
            }
        }
    }
}

// Three rows repeated 2000000000 times would be 6000000000, past the 4294967295 that 32 bits hold.
// No row is read here, so the refusal has to come on construction.
TEST(StretchedImage, RefusesASizePast32Bits)
{
    try {
        BitmapImage source(Bitmap(1, 3), host::Resolution { 1, 1 });
        host::StretchedImage image(source, { 2000000000u, false });
        FAIL() << "no failure";
    } catch (const host::FileError& e) {
        EXPECT_STREQ(e.what(), "has 3 rows, too many to repeat 2000000000 times");
    }
}
