#pragma once
/// Writes a binary PBM (P4) image row by row to a file descriptor, through a buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace calsread {

class PbmWriter {
public:
    /// Writes to `fd`, which stays the caller's.
    explicit PbmWriter(int fd)
        : fd_(fd)
    {
    }

    /// Writes the P4 header. False with error() on failure, as for every call below.
    bool begin(std::uint32_t width, std::uint32_t height);
    /// Appends one row of (width + 7) / 8 bytes, MSB first, 1 for black; pad bits are cleared.
    bool writeRow(std::span<const std::uint8_t> row);
    /// Writes out what is buffered.
    bool finish();

    const std::string& error() const { return error_; }

private:
    bool put(const std::uint8_t* data, std::size_t size);
    bool flush();

    int fd_;
    std::uint32_t width_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    std::string error_;
};

} // namespace calsread
