// Turning and mirroring stored rows onto the page as it looks.

#include "UprightRows.h"
#include <zbfiler/host/FileError.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace pixels {

namespace {

constexpr std::array<std::uint8_t, 256> kReversed = [] {
    std::array<std::uint8_t, 256> table {};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            r |= ((b >> bit) & 1) << (7 - bit);
        table[b] = static_cast<std::uint8_t>(r);
    }
    return table;
}();

// Clears the bits past `width` in the last byte of `row`.
void clearPadding(std::uint8_t* row, std::uint32_t width)
{
    if (width % 8 != 0)
        row[rowBytes(width) - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
}

} // namespace

UprightRows::UprightRows(
    std::uint32_t width, std::uint32_t height, unsigned code, std::uint64_t maxHeldBytes, Sink sink)
    : width_(width)
    , height_(height)
    , code_(code & 7)
    , stride_(rowBytes(width))
    , sink_(std::move(sink))
{
    if (holdsImage()) {
        const std::uint64_t bytes = std::uint64_t { stride_ } * height;
        if (bytes > maxHeldBytes)
            throw host::FileError("turning it upright takes the whole image, "
                + std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB, over the "
                + std::to_string(maxHeldBytes >> 20) + " MiB that is held");
        held_.resize(bytes);
    }
    out_.resize(rowBytes(this->width()));
}

void UprightRows::mirror(const std::uint8_t* row, std::uint8_t* out) const
{
    // Reverse the bytes and the bits in each, then shift the pad bits, now in front, out.
    const std::size_t n = stride_;
    for (std::size_t k = 0; k < n; ++k)
        out[k] = kReversed[row[n - 1 - k]];
    const unsigned shift = (8 - width_ % 8) % 8;
    if (shift != 0) {
        for (std::size_t k = 0; k + 1 < n; ++k)
            out[k] = static_cast<std::uint8_t>((out[k] << shift) | (out[k + 1] >> (8 - shift)));
        out[n - 1] = static_cast<std::uint8_t>(out[n - 1] << shift);
    }
    clearPadding(out, width_);
}

void UprightRows::addRow(const std::uint8_t* row)
{
    if (rowsAdded_ >= height_)
        throw std::logic_error("more rows than the image has");
    ++rowsAdded_;
    if (code_ == 0) {
        std::memcpy(out_.data(), row, stride_);
        clearPadding(out_.data(), width_);
        sink_(out_.data());
    } else if (code_ == 1) {
        mirror(row, out_.data());
        sink_(out_.data());
    } else {
        std::memcpy(held_.data() + (rowsAdded_ - 1) * stride_, row, stride_);
    }
}

void UprightRows::finish()
{
    if (!holdsImage())
        return;
    const std::uint32_t w = width_, h = height_;
    if (code_ == 2 || code_ == 3) { // the bottom row first
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* row = held_.data() + (h - 1 - y) * stride_;
            if (code_ == 3) {
                mirror(row, out_.data());
            } else {
                std::memcpy(out_.data(), row, stride_);
                clearPadding(out_.data(), w);
            }
            sink_(out_.data());
        }
        return;
    }
    // The page's row Y is a stored column: i = Y (4, 6) or w - 1 - Y (5, 7); along it, the
    // stored rows run left to right (4, 5) or right to left (6, 7).
    const bool columnsReversed = code_ == 5 || code_ == 7;
    const bool rowsReversed = code_ == 6 || code_ == 7;
    for (std::uint32_t y = 0; y < w; ++y) {
        std::memset(out_.data(), 0, out_.size());
        const std::uint32_t i = columnsReversed ? w - 1 - y : y;
        for (std::uint32_t x = 0; x < h; ++x)
            if (storedPel(i, rowsReversed ? h - 1 - x : x))
                out_[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        sink_(out_.data());
    }
}

} // namespace pixels
