#pragma once
/// Writes a 1-bit greyscale PNG row by row to a file descriptor through libpng, with the
/// density in pHYs. libpng reports its errors by longjmp: every libpng call that may jump is made
/// in a plain function (PngWriter.cpp) whose frame holds no object with a destructor, so the jump
/// skips nothing.

#include <cstdint>
#include <memory>
#include <span>

namespace calsread {

struct PngState; // the C-style state libpng works on

/// Every call throws host::FileError ("cannot write: ...") when the output cannot be written,
/// and std::bad_alloc; the file is then unfinished.
class PngWriter {
public:
    /// Writes to `fd`, which stays the caller's.
    explicit PngWriter(int fd);
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    ~PngWriter();

    /// Writes the signature and the header chunks.
    void begin(std::uint32_t width, std::uint32_t height, std::uint32_t dotsPerInch);
    /// Appends one row of (width + 7) / 8 bytes, MSB first, 1 for black (PNG has 0 for black).
    /// Throws std::invalid_argument for a shorter row.
    void writeRow(std::span<const std::uint8_t> row);
    /// Ends the image and writes out what is buffered.
    void finish();

private:
    [[noreturn]] void failed();

    int fd_;
    std::unique_ptr<PngState> state_;
    std::unique_ptr<std::uint8_t[]> row_; // the row in PNG's sense of black
    std::size_t rowBytes_ = 0;
    std::uint8_t padBits_ = 0; // of the last byte of a row
};

} // namespace calsread
