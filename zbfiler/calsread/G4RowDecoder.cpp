// Row-by-row G4 decoding of a CALS file's data, over the file's memory.

#include "G4RowDecoder.h"

#include <new>

namespace calsread {

namespace {

// libtiff cut a strip of over ten times its decoded size (plus 4096) down to that, with an error;
// no G4 coding comes near it, so anything beyond is not image data.
constexpr std::uint64_t kMaxCodedRatio = 10;
constexpr std::uint64_t kStripSlack = 4096;

} // namespace

std::uint64_t G4RowDecoder::maxCodedBytes(std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) + 7) / 8;
    return rowBytes * height * kMaxCodedRatio + kStripSlack;
}

bool G4RowDecoder::open(std::span<const std::uint8_t> file, std::uint32_t width,
    std::uint32_t height, std::uint64_t codedBytes)
{
    if (file.size() < kHeaderSize || codedBytes > file.size() - kHeaderSize || width == 0) {
        error_ = "the G4 data does not fit the file";
        return false;
    }
    try {
        decoder_ = std::make_unique<g4::Decoder>(width,
            g4::memorySource(file.subspan(kHeaderSize, static_cast<std::size_t>(codedBytes))));
    } catch (const std::bad_alloc&) {
        error_ = "out of memory for decoding rows of " + std::to_string(width) + " pels";
        return false;
    }
    height_ = height;
    rowBytes_ = (static_cast<std::size_t>(width) + 7) / 8;
    return true;
}

bool G4RowDecoder::readRow(std::uint8_t* row)
{
    if (!decoder_ || decoder_->rows() >= height_) {
        error_ = "no row left to decode";
        return false;
    }
    if (!decoder_->decodeRow(row)) {
        error_ = "G4 decoding fails at row " + std::to_string(decoder_->rows() + 1) + " of "
            + std::to_string(height_) + " (" + decoder_->error() + ")";
        decoder_.reset();
        return false;
    }
    return true;
}

bool G4RowDecoder::endsHere()
{
    if (!decoder_ || decoder_->rows() != height_)
        return false;
    // A further row that decodes without a fault means the data goes on past the header's size.
    const bool more = decoder_->decodeRow(nullptr);
    decoder_.reset();
    if (more)
        error_ = "the G4 data holds more rows than the " + std::to_string(height_)
            + " that rpelcnt states";
    return !more;
}

} // namespace calsread
