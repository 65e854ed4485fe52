#pragma once
/// libtiff's Group 4 decoder, the reference that tests, fuzzers and benchmarks hold the project's
/// own against. A memory area of kHeaderSize bytes followed by the G4 data is made to read as a
/// one-strip G4 TIFF by writing a small TIFF directory over its first kHeaderSize bytes; libtiff
/// then decodes straight from that memory, one row at a time, with a buffer of one row. libtiff's
/// warnings count as faults.

#include <zbfiler/host/ImageInput.h>
#include <zbfiler/host/TiffMessages.h>

#include <vector>

#include <cstdint>
#include <span>
#include <string>

namespace g4libtiff {

class LibtiffDecoder {
public:
    /// Room before the data for the TIFF header and directory.
    static constexpr std::size_t kHeaderSize = 2048;

    LibtiffDecoder() = default;
    LibtiffDecoder(const LibtiffDecoder&) = delete;
    LibtiffDecoder& operator=(const LibtiffDecoder&) = delete;

    /// The most coded bytes of a width x height image that are worth reading: the limit libtiff
    /// puts on a strip, far above what any G4 coding of such an image takes.
    static std::uint64_t maxCodedBytes(std::uint32_t width, std::uint32_t height);

    /// Overwrites the first kHeaderSize bytes of `file` with a TIFF directory for `codedBytes`
    /// bytes of G4 data after them, a `width` x `height` image, and opens it. `file` must outlive
    /// the decoder. False with problem() on failure.
    bool open(std::span<std::uint8_t> file, std::uint32_t width, std::uint32_t height,
        std::uint64_t codedBytes);

    /// Bytes of one decoded row, MSB first, 1 for black.
    std::size_t rowBytes() const { return rowBytes_; }

    /// Decodes the next row into `row` (rowBytes() long); false with problem() on any fault,
    /// including data that runs out before the row is complete.
    bool readRow(std::uint8_t* row);

    const std::string& problem() const { return problem_; }

    /// What libtiff's client functions see: the file's memory and a read position.
    struct Source {
        std::span<std::uint8_t> bytes;
        std::uint64_t position = 0;
    };

private:
    Source source_;
    // A row buffer or the decoder's run arrays for a 999999-pel line are far below this cap.
    host::TiffMessages messages_ { host::kMaxHeldImageBytes };
    host::TiffHandle tiff_;
    std::uint32_t height_ = 0;
    std::uint32_t nextRow_ = 0;
    std::size_t rowBytes_ = 0;
    std::string problem_;
};

/// What libtiff makes of G4 data asked for exactly `height` rows.
struct LibtiffRows {
    bool ok = false; ///< every row decoded without an error or a warning
    std::uint32_t goodRows = 0; ///< rows decoded before the first fault
    std::string problem;
    std::vector<std::uint8_t> rows; ///< goodRows rows of (width + 7) / 8 bytes, pad bits cleared
};
LibtiffRows libtiffDecode(
    std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height);

} // namespace g4libtiff
