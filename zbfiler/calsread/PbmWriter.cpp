// Binary PBM output.

#include "PbmWriter.h"

namespace calsread {

bool PbmWriter::begin(std::uint32_t width, std::uint32_t height)
{
    width_ = width;
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    return put(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
}

bool PbmWriter::writeRow(std::span<const std::uint8_t> row)
{
    const std::size_t rowBytes = (static_cast<std::size_t>(width_) + 7) / 8;
    if (row.size() < rowBytes) {
        error_ = "short row";
        return false;
    }
    const unsigned tailBits = width_ % 8;
    if (tailBits == 0)
        return put(row.data(), rowBytes);
    // Clean pad bits, so that equal images give equal files.
    if (!put(row.data(), rowBytes - 1))
        return false;
    const auto last = static_cast<std::uint8_t>(row[rowBytes - 1] & (0xFF << (8 - tailBits)));
    return put(&last, 1);
}

bool PbmWriter::finish() { return sink_.flush(); }

} // namespace calsread
