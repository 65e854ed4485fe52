#pragma once
/// Writes a 1-bit greyscale PNG row by row to a file descriptor through libpng, with the
/// density in pHYs. libpng reports its errors by longjmp: every libpng call that may jump is made
/// in a plain function (PngWriter.cpp) whose frame holds no object with a destructor, so the jump
/// skips nothing.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace calsread {

struct PngState; // the C-style state libpng works on

class PngWriter {
public:
    /// Writes to `fd`, which stays the caller's.
    explicit PngWriter(int fd);
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    ~PngWriter();

    /// Writes the signature and the header chunks. False with error() on failure, as for every
    /// call below.
    bool begin(std::uint32_t width, std::uint32_t height, std::uint32_t dotsPerInch);
    /// Appends one row of (width + 7) / 8 bytes, MSB first, 1 for black (PNG has 0 for black).
    bool writeRow(std::span<const std::uint8_t> row);
    /// Ends the image and writes out what is buffered.
    bool finish();

    const std::string& error() const { return error_; }

private:
    bool failed();

    int fd_;
    std::unique_ptr<PngState> state_;
    std::unique_ptr<std::uint8_t[]> row_; // the row in PNG's sense of black
    std::size_t rowBytes_ = 0;
    std::uint8_t padBits_ = 0; // of the last byte of a row
    std::string error_;
};

} // namespace calsread
