#pragma once
/// Stored rows made into the rows of the page as it looks, by a CALS orientation code: code 0
/// stands as it is and code 1 is mirrored row by row as the rows come; the others store the
/// bottom row first or the page's columns as rows, so they are held whole, up to a limit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pixels {

/// Bytes of a row of `width` pels: (width + 7) / 8.
inline std::size_t rowBytes(std::uint32_t width) { return (std::size_t { width } + 7) / 8; }

class UprightRows {
public:
    /// Takes each upright row: rowBytes(width()) bytes, MSB first, the bits past the width 0.
    using Sink = std::function<void(const std::uint8_t* row)>;

    /// For an image of `width` x `height` stored pels in orientation `code` (0 to 7). Throws
    /// host::FileError, with a message for the user, when the code needs the image held whole
    /// and that would take more than `maxHeldBytes`.
    UprightRows(std::uint32_t width, std::uint32_t height, unsigned code,
        std::uint64_t maxHeldBytes, Sink sink);

    /// The upright page's size: width and height exchanged for codes 4 to 7.
    std::uint32_t width() const { return code_ >= 4 ? height_ : width_; }
    std::uint32_t height() const { return code_ >= 4 ? width_ : height_; }
    /// True when the image is held whole until finish().
    bool holdsImage() const { return code_ >= 2; }

    /// The next stored row, top to bottom as stored (rowBytes of the stored width).
    void addRow(const std::uint8_t* row);
    /// After the last stored row: hands on the rows that were held.
    void finish();

private:
    void mirror(const std::uint8_t* row, std::uint8_t* out) const;
    bool storedPel(std::uint32_t i, std::uint32_t j) const
    {
        return (held_[j * stride_ + i / 8] >> (7 - i % 8)) & 1;
    }

    std::uint32_t width_;
    std::uint32_t height_;
    unsigned code_;
    std::size_t stride_;
    Sink sink_;
    std::vector<std::uint8_t> held_;
    std::vector<std::uint8_t> out_;
    std::uint32_t rowsAdded_ = 0;
};

} // namespace pixels
