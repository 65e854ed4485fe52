// Row-by-row Group 4 decoding of a stream pulled in pieces, with g4::Decoder.

#include "G4StreamDecoder.h"
#include "FileError.h"

#include <zbfiler/g4/Decoder.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace host {

namespace {

// libtiff cut a strip of over ten times its decoded size (plus 4096) down to that, with an
// error; no Group 4 coding comes near it, so anything beyond is not image data.
constexpr std::uint64_t kMaxCodedRatio = 10;
constexpr std::uint64_t kStripSlack = 4096;

} // namespace

std::uint64_t G4StreamDecoder::maxCodedBytes(std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) + 7) / 8;
    return rowBytes * height * kMaxCodedRatio + kStripSlack;
}

G4StreamDecoder::G4StreamDecoder(
    std::uint32_t width, std::uint32_t height, Source source, RowSink sink)
    : source_(std::move(source))
    , sink_(std::move(sink))
    , width_(width)
    , height_(height)
    , maxBytes_(maxCodedBytes(width, height))
    , rowBytes_((static_cast<std::size_t>(width) + 7) / 8)
{
}

G4StreamDecoder::~G4StreamDecoder() = default;

void G4StreamDecoder::fail(std::string fault)
{
    fault_ = std::move(fault);
    state_ = State::Faulty;
}

bool G4StreamDecoder::start()
{
    if (decoder_)
        return true;
    // The source's pieces, cut off at maxBytes_; past it the source is left alone.
    const auto source = [this]() -> std::span<const std::uint8_t> {
        if (pulled_ >= maxBytes_)
            return {};
        std::span<const std::uint8_t> piece = source_();
        piece = piece.first(
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), maxBytes_ - pulled_)));
        pulled_ += piece.size();
        return piece;
    };
    try {
        decoder_ = std::make_unique<g4::Decoder>(width_, source);
    } catch (const std::bad_alloc&) {
        fail("out of memory for decoding rows of " + std::to_string(width_) + " pels");
        return false;
    } catch (const std::invalid_argument&) {
        fail("G4 rows of 0 pels cannot be decoded");
        return false;
    }
    return true;
}

bool G4StreamDecoder::decodeRow(std::uint8_t* into)
{
    if (const auto& decoded = decoder_->decodeRow(into); !decoded) {
        fail("G4 decoding fails at row " + std::to_string(rows_ + 1) + " of "
            + std::to_string(height_) + " (" + decoded.text + ")");
        return false;
    }
    ++rows_;
    return true;
}

void G4StreamDecoder::settle()
{
    // A further row that decodes without a fault means the data goes on past `height` rows;
    // an end-of-block code, the end of the data or fill after it all are faults there.
    state_ = decoder_->decodeRow(nullptr) ? State::MoreRows : State::Complete;
}

G4StreamDecoder::Verdict G4StreamDecoder::run()
{
    const auto verdict = [this] { return Verdict { state_, fault_ }; };
    if (state_ != State::Decoding || !start())
        return verdict();
    std::vector<std::uint8_t> row;
    try {
        // Without a sink the rows are only checked, never drawn.
        if (sink_)
            row.resize(rowBytes_);
    } catch (const std::bad_alloc&) {
        fail("out of memory for decoding rows of " + std::to_string(width_) + " pels");
        return verdict();
    }
    std::uint8_t* const into = row.empty() ? nullptr : row.data();
    while (rows_ < height_) {
        if (!decodeRow(into))
            return verdict();
        if (sink_ && !sink_(std::span<const std::uint8_t>(row))) {
            state_ = State::Stopped;
            return verdict();
        }
    }
    settle();
    return verdict();
}

void G4StreamDecoder::readRows(std::uint8_t* rows, std::uint32_t count)
{
    if (state_ == State::Faulty)
        throw FileError(fault_);
    if (state_ != State::Decoding || count > height_ - rows_)
        throw std::logic_error("more G4 rows asked for than are left to decode");
    if (!start())
        throw FileError(fault_);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!decodeRow(rows + rowBytes_ * i))
            throw FileError(fault_);
    }
    if (rows_ == height_)
        settle();
}

} // namespace host
