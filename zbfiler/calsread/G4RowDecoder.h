#pragma once
/// Decodes the CCITT Group 4 data of a CALS file row by row with g4::Decoder, straight from the
/// file's memory, and words its faults for the strict check: the row, the rows stated, and what
/// is wrong there.

#include "CalsHeader.h"
#include "g4/Decoder.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace calsread {

class G4RowDecoder {
public:
    G4RowDecoder() = default;
    G4RowDecoder(const G4RowDecoder&) = delete;
    G4RowDecoder& operator=(const G4RowDecoder&) = delete;

    /// The most coded bytes of a width x height image that are worth reading: ten times its
    /// decoded size and 4096 more, the limit libtiff put on a strip when it decoded these files,
    /// far above what any G4 coding of such an image takes.
    static std::uint64_t maxCodedBytes(std::uint32_t width, std::uint32_t height);

    /// Decodes the `codedBytes` bytes after the kHeaderSize bytes of `file`, a `width` x
    /// `height` image. `file` must outlive the decoder. False with error() on failure.
    bool open(std::span<const std::uint8_t> file, std::uint32_t width, std::uint32_t height,
        std::uint64_t codedBytes);

    /// Bytes of one decoded row, MSB first, 1 for black.
    std::size_t rowBytes() const { return rowBytes_; }

    /// Decodes the next row into `row` (rowBytes() long), or only checks it when `row` is null;
    /// false with error() on any fault, including data that runs out before the row is
    /// complete.
    bool readRow(std::uint8_t* row);

    /// After the last row: true when the data holds no further complete row. What follows the
    /// last row is no concern otherwise: the end-of-block code, the record fill, or bytes that do
    /// not decode to a row.
    bool endsHere();

    const std::string& error() const { return error_; }

private:
    std::unique_ptr<g4::Decoder> decoder_;
    std::uint32_t height_ = 0;
    std::size_t rowBytes_ = 0;
    std::string error_;
};

} // namespace calsread
