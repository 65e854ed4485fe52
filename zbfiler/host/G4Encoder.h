#pragma once
/// CCITT Group 4 coding of a page's bi-level rows, streamed: the coded bytes go to a sink in
/// pieces while the rows come in, so only a piece of coded data is held, never the image. One
/// stream, MSB first, 0 for white, as a one-strip G4 TIFF holds it. The coder is g4::Encoder;
/// this adds only the page's height, so that the rows given are exactly the page's (more, or an
/// end before the last, is a FileError), and rows given in blocks.

#include <zbfiler/g4/Encoder.h>

#include <cstddef>
#include <cstdint>

namespace host {

class G4Encoder {
public:
    /// `sink` takes each piece of coded bytes, as g4::Encoder's does.
    G4Encoder(std::uint32_t width, std::uint32_t height, g4::Encoder::Sink sink,
        std::size_t pieceSize = g4::Encoder::kPieceSize);

    /// Codes the next `count` rows of (width + 7) / 8 bytes each, MSB first, 1 for black. False
    /// when the sink refused a piece; throws FileError past the page's last row.
    bool writeRows(const std::uint8_t* rows, std::uint32_t count);
    /// Ends the coding after the last row and hands the rest to the sink; false when the sink
    /// refused a piece. Throws FileError before the last row.
    bool finish();

private:
    g4::Encoder encoder_;
    std::uint32_t height_;
    std::uint32_t rowsWritten_ = 0;
    bool finished_ = false;
};

} // namespace host
