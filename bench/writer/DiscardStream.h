/*
 * Writes and seeks share one 64-bit position, the length is the furthest point a write has
 * reached, and both outlive close until the next open zeroes them.
 */
#pragma once
/// A ZbStream that keeps track of its position and length and drops the bytes: what is left is
/// the cost of the calls themselves.

#include "hostapi/ZbStream.h"

#include <algorithm>
#include <climits>
#include <cstdint>

class DiscardStream final : public ZbStream {
public:
    int isOpen() override { return open_ ? 1 : 0; }
    int open(int /*mode*/) override
    {
        open_ = true;
        position_ = length_ = 0;
        return 1;
    }
    int write(const void* /*data*/, int length) override
    {
        if (length < 0)
            return 0;
        position_ += static_cast<std::uint64_t>(length);
        // Rewriting earlier bytes leaves the length alone: after 2048 bytes, a seek to 0 and a
        // write of 100 give position 100 and length 2048.
        length_ = std::max(length_, position_);
        return length;
    }
    int seek(int offset, int origin) override
    {
        const std::int64_t base = origin == 0 ? 0
            : origin == 1                     ? static_cast<std::int64_t>(position_)
                                              : static_cast<std::int64_t>(length_);
        // The sum is made in 64 bits and checked before it is narrowed; a refused target leaves
        // the position as it was.
        const std::int64_t target = base + offset;
        if (target < 0 || target > INT_MAX)
            return -1;
        position_ = static_cast<std::uint64_t>(target);
        return static_cast<int>(target);
    }
    int length() override { return length_ > INT_MAX ? -1 : static_cast<int>(length_); }
    int tell() override { return position_ > INT_MAX ? -1 : static_cast<int>(position_); }
    void close() override { open_ = false; }

private:
    bool open_ = false;
    std::uint64_t position_ = 0;
    std::uint64_t length_ = 0;
};
