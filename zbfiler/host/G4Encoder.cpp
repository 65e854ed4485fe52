/*
 * Guards the shared coder with a row count, so that coding can end only once, after exactly
 * height_ rows.
 */
#include "G4Encoder.h"

#include "FileError.h"

#include <utility>

namespace host {

G4Encoder::G4Encoder(
    std::uint32_t width, std::uint32_t height, g4::Encoder::Sink sink, std::size_t pieceSize)
    : encoder_(width, std::move(sink), pieceSize)
    , height_(height)
{
}

bool G4Encoder::writeRows(const std::uint8_t* rows, std::uint32_t count)
{
    // Subtracting cannot wrap, as rowsWritten_ never exceeds height_, whereas adding count could.
    if (finished_ || count > height_ - rowsWritten_)
        throw FileError("more rows than the image has");
    const std::size_t bytes = (static_cast<std::size_t>(encoder_.width()) + 7) / 8;
    for (std::uint32_t i = 0; i < count; ++i, ++rowsWritten_) {
        if (!encoder_.encodeRow(rows + i * bytes))
            return false;
    }
    return true;
}

bool G4Encoder::finish()
{
    if (finished_ || rowsWritten_ != height_)
        throw FileError("Group 4 coding ended before the last row");
    // Set before the last piece goes out, so a refused piece cannot lead to a second ending.
    finished_ = true;
    return encoder_.finish();
}

} // namespace host
