#pragma once
/// Decodes a CCITT Group 4 stream (MSB first, 0 for white), pulled from a source in pieces as the
/// decoding needs them, row by row, and judges whether it holds exactly the rows it should:
/// `height` rows of `width` pels, no decoder fault or warning, and no further complete row after
/// the last. Neither the coded bytes nor the decoded image are held: each piece is decoded as it
/// comes, each row goes to a sink and is gone. The decoder is g4::Decoder, which takes data pushed
/// to it; this adds what a check of a stream needs: the pulling from a source, the bound on the
/// bytes worth reading, and the verdict on the rows.
///
/// Damaged data is a finding of run(), whose verdict says what the rows came to (`check` reports
/// it); to readRows, a reader that needs the rows, it is the file's failure, thrown as FileError.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace g4 {
class Decoder;
}

namespace host {

class G4StreamDecoder {
public:
    /// Gives the next piece of the stream, empty at its end; a piece stays valid until the next
    /// call. What the source throws passes out of run(), the decoding abandoned.
    using Source = std::function<std::span<const std::uint8_t>()>;
    /// Takes each decoded row (rowBytes() bytes, MSB first, 1 for black, pad bits undefined);
    /// false stops the decoding.
    using RowSink = std::function<bool(std::span<const std::uint8_t> row)>;

    enum class State {
        Decoding, // run() has not ended yet
        Complete, // exactly `height` rows, and nothing that decodes as a further row
        MoreRows, // `height` rows decoded well, and the data goes on with at least one more
        Faulty, // a row did not decode: the verdict's fault says which and why
        Stopped, // the sink returned false
    };

    /// What run() found.
    struct Verdict {
        State state = State::Decoding;
        /// Why the state is Faulty, e.g. "G4 decoding fails at row 17 of 64 (no black run code
        /// at pel 112)"; else empty.
        std::string fault;
    };

    /// The most coded bytes of a width x height image that are worth reading: ten times its
    /// decoded size and 4096 more, the limit libtiff put on a strip when it decoded these files,
    /// far above what any Group 4 coding of such an image takes.
    static std::uint64_t maxCodedBytes(std::uint32_t width, std::uint32_t height);

    /// Bytes of the stream beyond maxCodedBytes() are not decoded: the source is not asked for
    /// more once that many came (the caller takes the rest of the stream itself, if it wants it).
    G4StreamDecoder(std::uint32_t width, std::uint32_t height, Source source, RowSink sink = {});
    G4StreamDecoder(const G4StreamDecoder&) = delete;
    G4StreamDecoder& operator=(const G4StreamDecoder&) = delete;
    ~G4StreamDecoder();

    /// Pulls the stream and decodes it until the state is settled (never Decoding after it, once
    /// it returns). The source is asked for no more than the verdict takes: a row beyond the last
    /// is tried, so the source may be left anywhere after the end of the last row. A second call
    /// only gives the verdict again.
    Verdict run();
    /// Decodes the next `count` rows into `rows` (count * rowBytes() bytes), for a reader that
    /// pulls the rows instead of taking them in a sink; once the last row is decoded the state
    /// is settled as run() settles it. Throws FileError with the fault (the verdict's) when a
    /// row does not decode, now or before (Faulty), and std::logic_error when `count` goes past
    /// the last row or run() settled the state; a sink given is not called.
    void readRows(std::uint8_t* rows, std::uint32_t count);

    State state() const { return state_; }
    /// Rows decoded without fault so far.
    std::uint32_t rowsDecoded() const { return rows_; }
    std::size_t rowBytes() const { return rowBytes_; }

private:
    void fail(std::string fault);
    /// Makes the decoder on the first call; false (Faulty) when it cannot be made.
    bool start();
    /// Decodes the next row into `into` (nullptr: only checked); false (Faulty) at a fault.
    bool decodeRow(std::uint8_t* into);
    /// After the last row: whether a further row decodes, which is MoreRows.
    void settle();

    Source source_;
    RowSink sink_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint64_t maxBytes_; // stream bytes worth decoding
    std::uint64_t pulled_ = 0; // of them, given to the decoder so far
    std::uint32_t rows_ = 0;
    std::size_t rowBytes_;
    State state_ = State::Decoding;
    std::string fault_;
    std::unique_ptr<g4::Decoder> decoder_; // made by the first run() or readRows()
};

} // namespace host
