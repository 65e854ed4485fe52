#pragma once
/// Decodes a CCITT Group 4 stream (MSB first, 0 for white) that arrives in pieces, row by row,
/// and judges whether it holds exactly the rows it should: `height` rows of `width` pels, no
/// decoder fault or warning, and no further complete row after the last. The decoded image is
/// never held: each row goes to a sink and is gone. The class is the whole interface of the
/// check, so that the decoder behind it can change.
///
/// Decoding is g4::Decoder's, which takes its bytes when it wants them; the pieces come when the
/// caller has them, so the coded bytes are gathered as they come and decoded in finish(). Up to a
/// limit they are kept in memory; beyond it in an unnamed temporary file, which is then read
/// mapped while the pages passed are dropped, so that what the process holds stays small
/// whatever the data's size. The decoded image is never held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace host {

class G4StreamDecoder {
public:
    /// Takes each decoded row (rowBytes() bytes, MSB first, 1 for black, pad bits undefined);
    /// false stops the decoding.
    using RowSink = std::function<bool(std::span<const std::uint8_t> row)>;

    enum class State {
        Decoding, // more pieces are welcome
        Complete, // exactly `height` rows, and nothing that decodes as a further row
        MoreRows, // `height` rows decoded well, and the data goes on with at least one more
        Faulty, // a row did not decode: error() says which and why
        Stopped, // the sink returned false
    };

    /// The most coded bytes of a width x height image that are worth reading: ten times its
    /// decoded size and 4096 more, the limit libtiff put on a strip when it decoded these files,
    /// far above what any Group 4 coding of such an image takes.
    static std::uint64_t maxCodedBytes(std::uint32_t width, std::uint32_t height);

    /// Coded bytes kept in memory before they go to a temporary file.
    static constexpr std::size_t kMemoryLimit = 4 << 20;

    /// Bytes of the stream beyond maxCodedBytes() are taken and ignored. Beyond `memoryLimit`
    /// coded bytes, they are kept in a temporary file (in memory when none can be made).
    G4StreamDecoder(std::uint32_t width, std::uint32_t height, RowSink sink = {},
        std::size_t memoryLimit = kMemoryLimit);
    G4StreamDecoder(const G4StreamDecoder&) = delete;
    G4StreamDecoder& operator=(const G4StreamDecoder&) = delete;
    ~G4StreamDecoder();

    /// Says that about `bytes` bytes will come, so that room for them can be made at once.
    void expect(std::uint64_t bytes);
    /// The next piece of the stream. False once the state is no longer Decoding.
    bool add(std::span<const std::uint8_t> piece);
    /// After the last piece: decodes what is still to decode and settles the state (never
    /// Decoding after it). True when Complete.
    bool finish();

    State state() const { return state_; }
    /// Rows decoded without fault so far.
    std::uint32_t rowsDecoded() const { return rows_; }
    std::size_t rowBytes() const { return rowBytes_; }
    /// Why the state is Faulty, e.g. "G4 decoding fails at row 17 of 64 (no black run code at
    /// pel 112)".
    const std::string& error() const { return error_; }

private:
    bool spill();
    void fail(std::string error);

    // The stream in memory_, or, past the memory limit, in the temporary file spool_, mapped at
    // map_ to be decoded.
    std::vector<std::uint8_t> memory_;
    int spool_ = -1;
    std::uint64_t spooled_ = 0;
    void* map_ = nullptr;
    std::size_t mapSize_ = 0;

    RowSink sink_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint64_t maxBytes_; // stream bytes worth decoding
    std::uint32_t rows_ = 0;
    std::size_t rowBytes_;
    std::size_t memoryLimit_;
    State state_ = State::Decoding;
    std::string error_;
};

} // namespace host
