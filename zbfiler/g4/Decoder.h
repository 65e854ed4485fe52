#pragma once
/// A CCITT Group 4 (T.6) decoder, streamed: the coded bytes come from a source in pieces, the rows
/// go out one at a time, and only two rows of runs are held.
///
/// It is strict: the first code that is not what the standard allows where it stands, a row that
/// runs past its width, an end-of-line code within the rows, or data that ends before a row is
/// complete, is a fault, reported with the row and the pel where it was found; decoding stops
/// there. Its rules for a valid stream are those of libtiff's decoder, so that every file that
/// checked clean before still does: the data is read as if zero bits followed it (a last code
/// may lack its trailing zeros), and a vertical or pass code may make a run of no pels.
///
/// Damaged data is what the decoder finds, not its failure: decodeRow returns it, the row and the
/// fault, and the caller judges it (check reports it; a reader of an image throws). The decoder
/// throws only when it cannot work at all: std::bad_alloc, and std::invalid_argument for a width
/// of 0.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace g4 {

class Decoder {
public:
    /// Gives the next piece of coded bytes, empty at the end of the data. A piece must stay valid
    /// until the next call.
    using Source = std::function<std::span<const std::uint8_t>()>;

    enum class Fault {
        None,
        BadCode, ///< no valid code of the kind that must come next
        EndOfLine, ///< an end-of-line code within the rows (EOFB included)
        EndOfData, ///< the data ends before the row is complete
        RowTooLong, ///< the codes take the row past its width
        TooManyChanges, ///< more changing elements than a row can have
    };

    /// What decodeRow found: the row decoded, or the fault in the data that ends the decoding.
    struct RowResult {
        Fault fault = Fault::None;
        /// From 1: the row decoded, or the row the fault is in.
        std::uint32_t row = 0;
        /// The fault in words and where in the row, e.g. "no black run code at pel 12"; empty
        /// without a fault.
        std::string text;

        /// True when the row decoded.
        explicit operator bool() const { return fault == Fault::None; }
    };

    /// Rows of `width` pels (at least 1). Throws std::bad_alloc, and std::invalid_argument for a
    /// width of 0.
    Decoder(std::uint32_t width, Source source);
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder();

    /// Decodes the next row into `row`, (width + 7) / 8 bytes, first pel in the high bit, 1 for
    /// black, the bits past the width 0; with a null `row` the row is only checked. A fault ends
    /// the decoding: every later call returns it again. The result stays valid until the next
    /// call.
    [[nodiscard]] const RowResult& decodeRow(std::uint8_t* row);

    std::uint32_t width() const { return width_; }
    /// Rows decoded without a fault.
    std::uint32_t rows() const { return rows_; }
    /// The coded bytes taken from the source so far.
    std::uint64_t bytesIn() const;

private:
    struct BitState {
        std::uint64_t bits;
        unsigned count;
        const std::uint8_t* in;
        const std::uint8_t* end;
    };
    enum class Stop : std::uint8_t {
        None,
        NoModeCode,
        Extension,
        EndOfLineAtStart,
        EndOfLine,
        NoWhiteCode,
        NoBlackCode,
        EndOfLineInWhite,
        EndOfLineInBlack,
        RunsTooLong,
        CodesTooLong,
        LeftOfA0,
        TooManyChanges,
        PastReference,
    };
    // Fills `s` to more than 56 bits from the source's pieces, then with zero bits.
    BitState refill(BitState s);
    bool nextPiece();
    // Every stop leaves a0 where the faulty code began, or where the runs went past the width.
    const RowResult& stopped(Stop stop, std::int64_t a0);
    void draw(std::uint8_t* row, std::size_t runs);
    const RowResult& fail(Fault fault, std::string what, std::uint32_t pel);

    std::uint32_t width_;
    Source source_;
    std::size_t capacity_; // runs a row may hold
    // The runs (white first) of the row being decoded and of the row above it, in one block.
    std::unique_ptr<std::uint32_t[]> runs_;
    std::uint32_t* current_ = nullptr;
    std::uint32_t* reference_ = nullptr;
    std::unique_ptr<std::uint64_t[]> words_; // a row being drawn
    // The bit reader: `bits` holds `count` bits to come, the next in the high bit.
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    const std::uint8_t* pieceStart_ = nullptr;
    const std::uint8_t* in_ = nullptr;
    const std::uint8_t* inEnd_ = nullptr;
    std::uint64_t bytesBefore_ = 0; // of the pieces before the current one
    std::uint64_t zeroBits_ = 0; // put in after the end of the data
    bool ended_ = false;
    std::uint32_t rows_ = 0;
    RowResult result_;
};

/// A source that gives `bytes` as one piece.
Decoder::Source memorySource(std::span<const std::uint8_t> bytes);

} // namespace g4
