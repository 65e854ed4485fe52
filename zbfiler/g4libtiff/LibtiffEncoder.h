#pragma once
/// CCITT Group 4 coding of bi-level rows with libtiff, streamed: the coded bytes go to a sink in
/// pieces while the rows come in, so only a piece of coded data is held, never the image.
///
/// libtiff codes into a TIFF "file" whose procedures hand the strip's bytes to the sink as
/// libtiff flushes its coding buffer; the TIFF header and directory around them are dropped.
/// One strip, MSB-first fill order, 0 for white.

#include <zbfiler/host/TiffMessages.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace g4libtiff {

class LibtiffEncoder {
public:
    /// Takes the next piece of coded bytes; false stops the coding.
    using Sink = std::function<bool(const std::uint8_t* data, std::size_t length)>;

    static constexpr std::size_t kPieceSize = 128 * 1024;

    /// Throws FileError if libtiff cannot set up the coding.
    LibtiffEncoder(
        std::uint32_t width, std::uint32_t height, Sink sink, std::size_t pieceSize = kPieceSize);
    LibtiffEncoder(const LibtiffEncoder&) = delete;
    LibtiffEncoder& operator=(const LibtiffEncoder&) = delete;
    ~LibtiffEncoder();

    /// Codes the next `count` rows of (width + 7) / 8 bytes each, MSB first, 1 for black.
    /// libtiff may use the rows as scratch space. False when the sink refused a piece; throws
    /// FileError when libtiff fails.
    bool writeRows(std::uint8_t* rows, std::uint32_t count);
    /// Ends the coding after the last row and hands the rest to the sink; false when the sink
    /// refused a piece. Throws FileError when libtiff fails.
    bool finish();

    /// The virtual file that libtiff writes; public for the C procedures only.
    struct Capture {
        Sink sink;
        bool capturing = false; // between the TIFF header and the end of the strip
        bool sinkRefused = false;
        bool outOfOrder = false;
        std::uint64_t position = 0;
        std::uint64_t size = 0;
        std::uint64_t expected = 0; // where the next strip byte must go
    };

private:
    Capture capture_;
    host::TiffMessages messages_;
    host::TiffHandle tiff_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t rowsWritten_ = 0;
    bool finished_ = false;
};

} // namespace g4libtiff
