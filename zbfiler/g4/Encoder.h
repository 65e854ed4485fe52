#pragma once
/// A CCITT Group 4 (T.6) encoder of bi-level rows, streamed: rows go in one at a time, the coded
/// bytes go to a sink in pieces, and only one piece of coded data and two rows of changing
/// elements are held, never the image. The output is one Group 4 stream, first bit in the high
/// bit of each byte, ended by the end-of-facsimile-block code and zero bits to a whole byte.
///
/// The rows are found a 64-bit word at a time: each row becomes the list of its changing elements
/// (a word of one colour costs one test), and the modes are chosen by walking that list beside the
/// reference row's. The mode choice is the standard's (pass when b2 lies left of a1, vertical when
/// |a1 - b1| <= 3, else horizontal), which fixes every bit of the output.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace g4 {

class Encoder {
public:
    /// Takes the next piece of coded bytes; false refuses it and stops the coding.
    using Sink = std::function<bool(const std::uint8_t* data, std::size_t length)>;

    static constexpr std::size_t kPieceSize = 128 * 1024;

    /// Rows of `width` pels (at least 1). Pieces of about `pieceSize` bytes go to `sink`.
    /// Throws std::bad_alloc, and std::invalid_argument for a width of 0.
    Encoder(std::uint32_t width, Sink sink, std::size_t pieceSize = kPieceSize);
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder();

    /// Codes the next row: (width + 7) / 8 bytes, first pel in the high bit, 1 for black; the
    /// bits past the width are of no account. The row is only read. False once the sink refused.
    bool encodeRow(const std::uint8_t* row);
    /// Ends the stream (EOFB, then zero bits to a byte) and hands the rest to the sink. False once
    /// the sink refused. Call once, after the last row.
    bool finish();

    std::uint32_t width() const { return width_; }

private:
    struct Writer;
    void findChanges(const std::uint8_t* row);
    void handOn();

    std::uint32_t width_;
    std::size_t rowBytes_;
    Sink sink_;
    std::size_t pieceSize_;
    // The changing elements of the row being coded and of the reference row above it, each list
    // followed by sentinels at the width.
    std::unique_ptr<std::uint32_t[]> changes_;
    std::unique_ptr<std::uint32_t[]> reference_;
    std::unique_ptr<std::uint8_t[]> piece_;
    std::uint8_t* out_ = nullptr;
    std::uint8_t* pieceEnd_ = nullptr;
    std::uint64_t bits_ = 0; // pending code bits, the first in the high bit
    unsigned bitCount_ = 0; // below 32 between codes
    bool refused_ = false;
    bool finished_ = false;
};

} // namespace g4
