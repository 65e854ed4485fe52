#pragma once
/// One row of a bi-level image, packed as in PBM P4: eight pixels a byte, most significant bit
/// first, 1 for black.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class RowBuffer {
public:
    explicit RowBuffer(int width)
        : width_(width)
        , bytes_(static_cast<std::size_t>((width + 7) / 8))
    {
    }

    int width() const { return width_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

    void clear() { std::memset(bytes_.data(), 0, bytes_.size()); }

    /// Blackens pixels x0 to x1 - 1, clipped to the row.
    void fill(int x0, int x1)
    {
        if (x0 < 0)
            x0 = 0;
        if (x1 > width_)
            x1 = width_;
        if (x0 >= x1)
            return;
        const int first = x0 >> 3;
        const int last = (x1 - 1) >> 3;
        const auto head = static_cast<std::uint8_t>(0xFFu >> (x0 & 7));
        const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((x1 - 1) & 7)));
        if (first == last) {
            bytes_[static_cast<std::size_t>(first)] |= head & tail;
            return;
        }
        bytes_[static_cast<std::size_t>(first)] |= head;
        std::memset(&bytes_[static_cast<std::size_t>(first) + 1], 0xFF,
            static_cast<std::size_t>(last - first - 1));
        bytes_[static_cast<std::size_t>(last)] |= tail;
    }

    /// Blackens the pixels whose centres lie in [left, right] (pixel units).
    void fillCovering(double left, double right)
    {
        const double limit = width_ + 1.0;
        left = std::clamp(std::ceil(left - 0.5), -1.0, limit);
        right = std::clamp(std::floor(right - 0.5) + 1.0, -1.0, limit);
        fill(static_cast<int>(left), static_cast<int>(right));
    }

private:
    int width_;
    std::vector<std::uint8_t> bytes_;
};
