// Binary PBM output.

#include "PbmWriter.h"

#include <stdexcept>
#include <string>

namespace calsread {

// Emits the text header, then the packed rows, through the sink's buffer. begin() comes first
// because writeRow() takes the row length from width_, and finish() last because the sink holds
// back its tail.
void PbmWriter::begin(std::uint32_t width, std::uint32_t height)
{
    width_ = width;
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    put(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
}

void PbmWriter::writeRow(std::span<const std::uint8_t> row)
{
    const std::size_t rowBytes = (static_cast<std::size_t>(width_) + 7) / 8;
    if (row.size() < rowBytes)
        throw std::invalid_argument("short row");
    const unsigned tailBits = width_ % 8;
    if (tailBits == 0) {
        put(row.data(), rowBytes);
        return;
    }
    // Clean pad bits, so that equal images give equal files.
    put(row.data(), rowBytes - 1);
    // For width 10, tailBits is 2 and 0xFF << 6, cut to a byte, is 0xC0: the two leftmost pels
    // stay.
    const auto last = static_cast<std::uint8_t>(row[rowBytes - 1] & (0xFF << (8 - tailBits)));
    put(&last, 1);
}

void PbmWriter::finish() { sink_.flush(); }

} // namespace calsread
