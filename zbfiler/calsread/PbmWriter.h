#pragma once
/// Writes a binary PBM (P4) image row by row to a file descriptor, through a buffer.

#include "FdSink.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace calsread {

/// Every call throws host::FileError ("cannot write: ...") when the output cannot be written,
/// and std::bad_alloc; the file is then unfinished.
class PbmWriter {
public:
    /// Writes to `fd`, which stays the caller's.
    explicit PbmWriter(int fd)
        : sink_(fd)
    {
    }

    /// Writes the P4 header.
    void begin(std::uint32_t width, std::uint32_t height);
    /// Appends one row of (width + 7) / 8 bytes, MSB first, 1 for black; pad bits are cleared.
    /// Throws std::invalid_argument for a shorter row.
    void writeRow(std::span<const std::uint8_t> row);
    /// Writes out what is buffered.
    void finish();

private:
    void put(const std::uint8_t* data, std::size_t size) { sink_.write({ data, size }); }

    FdSink sink_;
    std::uint32_t width_ = 0;
};

} // namespace calsread
