#pragma once
/// Decodes the CCITT Group 4 data of a CALS file row by row with libtiff. The file's memory is
/// made to read as a one-strip G4 TIFF by writing a small TIFF directory over its header; libtiff
/// then decodes straight from that memory, one row at a time, with a buffer of one row.

#include "CalsHeader.h"
#include "host/TiffMessages.h"

#include <cstdint>
#include <span>
#include <string>

namespace calsread {

class G4RowDecoder {
public:
    G4RowDecoder() = default;
    G4RowDecoder(const G4RowDecoder&) = delete;
    G4RowDecoder& operator=(const G4RowDecoder&) = delete;

    /// The most coded bytes of a width x height image that are worth reading: the limit libtiff
    /// puts on a strip, far above what any G4 coding of such an image takes.
    static std::uint64_t maxCodedBytes(std::uint32_t width, std::uint32_t height);

    /// Overwrites the first kHeaderSize bytes of `file` (the CALS header, read already) with a
    /// TIFF directory for `codedBytes` bytes of G4 data after them, and opens it. The directory
    /// claims one row more than `height` so that endsHere() can look past the last row.
    /// `file` must outlive the decoder. False with error() on failure.
    bool open(std::span<std::uint8_t> file, std::uint32_t width, std::uint32_t height,
        std::uint64_t codedBytes);

    /// Bytes of one decoded row, MSB first, 1 for black.
    std::size_t rowBytes() const { return rowBytes_; }

    /// Decodes the next row into `row` (rowBytes() long); false with error() on any fault,
    /// including data that runs out before the row is complete.
    bool readRow(std::uint8_t* row);

    /// After the last row: true when the data holds no further complete row.
    bool endsHere();

    const std::string& error() const { return error_; }

    /// What libtiff's client functions see: the file's memory and a read position.
    struct Source {
        std::span<std::uint8_t> bytes;
        std::uint64_t position = 0;
    };

private:
    Source source_;
    // A row buffer or the decoder's run arrays for a 999999-pel line are far below this cap.
    host::TiffMessages messages_ { 64 << 20 };
    host::TiffHandle tiff_;
    std::uint32_t height_ = 0;
    std::uint32_t nextRow_ = 0;
    std::size_t rowBytes_ = 0;
    std::string error_;
};

} // namespace calsread
