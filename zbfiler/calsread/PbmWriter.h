#pragma once
/// Writes a binary PBM (P4) image row by row to a file descriptor, through a buffer.

#include "FdSink.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace calsread {

class PbmWriter {
public:
    /// Writes to `fd`, which stays the caller's.
    explicit PbmWriter(int fd)
        : sink_(fd)
    {
    }

    /// Writes the P4 header. False with error() on failure, as for every call below.
    bool begin(std::uint32_t width, std::uint32_t height);
    /// Appends one row of (width + 7) / 8 bytes, MSB first, 1 for black; pad bits are cleared.
    bool writeRow(std::span<const std::uint8_t> row);
    /// Writes out what is buffered.
    bool finish();

    std::string error() const { return error_.empty() ? sink_.error() : error_; }

private:
    bool put(const std::uint8_t* data, std::size_t size) { return sink_.write({ data, size }); }

    FdSink sink_;
    std::uint32_t width_ = 0;
    std::string error_;
};

} // namespace calsread
