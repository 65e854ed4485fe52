/*
 * Finds the whole factor that evens out a page's two resolutions, and presents the page with its
 * pixels repeated that often. Columns are repeated within each row by `widen`; rows are repeated
 * by `readRows`, which keeps the current row and its remaining repeats between calls.
 */
#include "StretchedImage.h"

#include "FileError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace host {

std::optional<Stretch> stretchFor(const PageInfo& page)
{
    if (!page.resolution)
        return Stretch {};
    const double x = page.resolution->x, y = page.resolution->y;
    if (!std::isfinite(x) || !std::isfinite(y) || x <= 0 || y <= 0 || x == y)
        return Stretch {};
    // For 204 x 98 the ratio is 2.08 and k is 2; the difference 0.08 is within 0.05 * 2, so each
    // row is given twice. A ratio of 1.04 rounds to 1 and yields nothing.
    const double ratio = std::max(x, y) / std::min(x, y);
    const double k = std::round(ratio);
    if (k < 2 || std::abs(ratio - k) > kStretchTolerance * k
        || k > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return Stretch { static_cast<std::uint32_t>(k), x < y };
}

StretchedImage::StretchedImage(ImageInput& image, Stretch stretch)
    : image_(image)
    , stretch_(stretch)
    , info_(image_.info())
{
    std::uint32_t& side = stretch.columns ? info_.width : info_.height;
    // Multiplied in 64 bits, so that an overflow is seen here rather than wrapped.
    const std::uint64_t stretched = std::uint64_t { side } * stretch.factor;
    if (stretched > std::numeric_limits<std::uint32_t>::max())
        throw FileError("has " + std::to_string(side) + (stretch.columns ? " columns" : " rows")
            + ", too many to repeat " + std::to_string(stretch.factor) + " times");
    side = static_cast<std::uint32_t>(stretched);
    if (info_.resolution) {
        const float higher = std::max(info_.resolution->x, info_.resolution->y);
        info_.resolution->x = info_.resolution->y = higher;
    }
}

void StretchedImage::widen(const std::uint8_t* source, std::uint8_t* row) const
{
    const std::uint32_t width = image_.info().width, k = stretch_.factor;
    // Only black bits (ones) are set below, so the row must start all zero.
    std::memset(row, 0, rowBytes());
    for (std::uint32_t x = 0; x < width; ++x) {
        if ((source[x / 8] & (0x80u >> (x % 8))) == 0)
            continue;
        // With k = 3, pixel 3 fills bits 9 to 11, which is 0x70 in the second byte.
        for (std::uint64_t out = std::uint64_t { x } * k, end = out + k; out < end; ++out)
            row[out / 8] |= static_cast<std::uint8_t>(0x80u >> (out % 8));
    }
}

void StretchedImage::readRows(std::uint8_t* rows, std::uint32_t count)
{
    const std::size_t bytes = rowBytes(), sourceBytes = image_.rowBytes();
    if (stretch_.columns) {
        // The image's rows are read as many at a time as are asked for, then widened.
        if (source_.size() < sourceBytes * count)
            source_.resize(sourceBytes * count);
        image_.readRows(source_.data(), count);
        for (std::uint32_t y = 0; y < count; ++y)
            widen(&source_[y * sourceBytes], rows + y * bytes);
        return;
    }
    if (source_.empty())
        source_.resize(sourceBytes);
    // A call may end amid a row's repeats: with factor 2, three rows asked for are A, A, B, and
    // the next call starts with the second B.
    for (std::uint32_t y = 0; y < count; ++y) {
        if (repeatsLeft_ == 0) {
            image_.readRows(source_.data(), 1);
            repeatsLeft_ = stretch_.factor;
        }
        std::memcpy(rows + y * bytes, source_.data(), bytes);
        --repeatsLeft_;
    }
}

} // namespace host
