#pragma once
/// A page of non-square pixels made square (save --stretch): a fax page of 204 x 98 dpi has
/// each row given twice, and is then a page of 204 dpi both ways. Only a whole number of
/// repeats is made, where the higher resolution is within kStretchTolerance of a whole multiple
/// of the lower; the page is then coded anew, never copied.

#include "ImageInput.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace host {

/// How near the higher resolution over the lower must be to a whole number k: within k times
/// this (204 / 98 = 2.08 is within 5 % of 2).
inline constexpr double kStretchTolerance = 0.05;

/// The repeats that make a page's pixels square.
struct Stretch {
    std::uint32_t factor = 1; // 1: the pixels are square, or the page states no usable resolution
    bool columns = false; // each column is repeated (the horizontal resolution is the lower)
};

/// The stretch for `page`: factor 1 when its pixels are square or it has no usable resolution;
/// nothing when its resolutions differ by no whole multiple k >= 2 (see kStretchTolerance).
std::optional<Stretch> stretchFor(const PageInfo& page);

class StretchedImage final : public ImageInput {
public:
    /// Reads `image` (borrowed: it must outlive this) with each of its rows or columns repeated
    /// `stretch.factor` times; the resolution is the higher one both ways, in the file's unit.
    /// Throws FileError when the stretched size does not fit 32 bits.
    StretchedImage(ImageInput& image, Stretch stretch);

    const PageInfo& info() const override { return info_; }
    void readRows(std::uint8_t* rows, std::uint32_t count) override;
    std::vector<std::string> warnings() const override { return image_.warnings(); }

private:
    /// One row of the image's into `row` (of rowBytes()), each pixel `factor` times.
    void widen(const std::uint8_t* source, std::uint8_t* row) const;

    ImageInput& image_;
    Stretch stretch_;
    PageInfo info_;
    std::vector<std::uint8_t> source_; // rows as the image gives them, made at the first read
    std::uint32_t repeatsLeft_ = 0; // of the row in source_, when rows are repeated
};

} // namespace host
