#pragma once
/// A ZbStream that keeps track of its position and length and copies every byte into one fixed
/// memory buffer, wrapping around at its end: the memory traffic of an in-memory file without
/// holding the whole file. With no buffer it drops the bytes, and what is left is the cost of
/// the calls themselves.

#include <zbfiler/hostapi/ZbStream.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

class MemoryStream final : public ZbStream {
public:
    /// `capacity` 0: a stream that discards.
    explicit MemoryStream(std::size_t capacity = 0)
        : buffer_(capacity, 0)
    {
    }

    int isOpen() override { return open_ ? 1 : 0; }
    int open(int /*mode*/) override
    {
        open_ = true;
        position_ = length_ = 0;
        return 1;
    }
    int write(const void* data, int length) override
    {
        if (length < 0)
            return 0;
        if (buffer_.empty()) {
            position_ += static_cast<std::uint64_t>(length);
        } else {
            const auto* bytes = static_cast<const char*>(data);
            std::size_t left = static_cast<std::size_t>(length);
            while (left > 0) {
                const std::size_t at = position_ % buffer_.size();
                const std::size_t piece = std::min(left, buffer_.size() - at);
                std::memcpy(buffer_.data() + at, bytes, piece);
                bytes += piece;
                left -= piece;
                position_ += piece;
            }
        }
        length_ = std::max(length_, position_);
        return length;
    }
    int seek(int offset, int origin) override
    {
        const std::int64_t base = origin == 0 ? 0
            : origin == 1                     ? static_cast<std::int64_t>(position_)
                                              : static_cast<std::int64_t>(length_);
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
    std::vector<char> buffer_;
    bool open_ = false;
    std::uint64_t position_ = 0;
    std::uint64_t length_ = 0;
};
