// Group 4 encoding over lists of changing elements found a 64-bit word at a time.

#include "Encoder.h"

#include "Bits.h"
#include "Codes.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <utility>

namespace g4 {

namespace {

// A stream's runs are coded as make-up codes of 2560 while at least 2624 pels remain, then one
// make-up code of the run's multiple of 64, then a terminating code: 2560 to 2623 is 2560 and a
// terminating code, as the standard orders it.
constexpr std::uint32_t kLongestMakeUp = 2560;
constexpr std::uint32_t kRepeatMakeUpFrom = kLongestMakeUp + 64;
// Entries at the width after each list of changing elements: b1, b2 and a2 may look up to three
// places past the last real one.
constexpr std::size_t kSentinels = 4;

struct RunCodes {
    PackedCode terminating[64];
    PackedCode makeUp[kLongestMakeUp / 64 + 1]; // [k] codes a run of 64 k
};

constexpr RunCodes runCodes(std::span<const CodeWord> terminating, std::span<const CodeWord> makeUp)
{
    RunCodes codes {};
    for (const auto& c : terminating)
        codes.terminating[c.run] = pack(c.bits);
    for (const auto& c : makeUp)
        codes.makeUp[c.run / 64] = pack(c.bits);
    for (const auto& c : kExtendedMakeUp)
        codes.makeUp[c.run / 64] = pack(c.bits);
    return codes;
}

constexpr RunCodes kWhiteCodes = runCodes(kWhiteTerminating, kWhiteMakeUp);
constexpr RunCodes kBlackCodes = runCodes(kBlackTerminating, kBlackMakeUp);

constexpr PackedCode modeCode(Mode mode)
{
    for (const auto& m : kModeCodes) {
        if (m.mode == mode)
            return pack(m.bits);
    }
    return {};
}

constexpr PackedCode kPassCode = modeCode(Mode::Pass);
constexpr PackedCode kHorizontalCode = modeCode(Mode::Horizontal);
// Indexed by b1 - a1 + 3.
constexpr PackedCode kVerticalCodes[7]
    = { modeCode(Mode::VR3), modeCode(Mode::VR2), modeCode(Mode::VR1), modeCode(Mode::V0),
          modeCode(Mode::VL1), modeCode(Mode::VL2), modeCode(Mode::VL3) };
constexpr PackedCode kEndOfLineCode = pack(kEndOfLine);

} // namespace

// The coder's output state, kept in locals while a row is coded: the byte pointer would otherwise
// make the compiler reload the members after every store.
struct Encoder::Writer {
    Encoder& encoder;
    std::uint64_t bits;
    unsigned count;
    std::uint8_t* out;
    std::uint8_t* end;

    explicit Writer(Encoder& e)
        : encoder(e)
        , bits(e.bits_)
        , count(e.bitCount_)
        , out(e.out_)
        , end(e.pieceEnd_)
    {
    }
    ~Writer()
    {
        encoder.bits_ = bits;
        encoder.bitCount_ = count;
        encoder.out_ = out;
    }

    // Codes are at most 13 bits and fewer than 32 are pending: they always fit the 64 bits.
    void put(PackedCode c)
    {
        bits |= static_cast<std::uint64_t>(c.code) << (64 - count - c.length);
        count += c.length;
        if (count >= 32) {
            storeBigEndian32(out, static_cast<std::uint32_t>(bits >> 32));
            out += 4;
            bits <<= 32;
            count -= 32;
            if (out >= end) {
                encoder.out_ = out;
                encoder.handOn();
                out = encoder.out_;
            }
        }
    }

    void putRun(std::uint32_t run, const RunCodes& codes)
    {
        while (run >= kRepeatMakeUpFrom) {
            put(codes.makeUp[kLongestMakeUp / 64]);
            run -= kLongestMakeUp;
        }
        if (run >= 64) {
            put(codes.makeUp[run / 64]);
            run %= 64;
        }
        put(codes.terminating[run]);
    }
};

Encoder::Encoder(std::uint32_t width, Sink sink, std::size_t pieceSize)
    : width_(width)
    , rowBytes_((static_cast<std::size_t>(width) + 7) / 8)
    , sink_(std::move(sink))
    , pieceSize_(std::max<std::size_t>(pieceSize, 16))
{
    if (width == 0)
        throw std::invalid_argument("a Group 4 row needs at least one pel");
    // A row has at most one changing element a pel.
    const std::size_t listSize = static_cast<std::size_t>(width) + kSentinels;
    changes_ = std::make_unique_for_overwrite<std::uint32_t[]>(listSize);
    reference_ = std::make_unique_for_overwrite<std::uint32_t[]>(listSize);
    // Room past the piece's end for the last four-byte store before it is handed on.
    piece_ = std::make_unique_for_overwrite<std::uint8_t[]>(pieceSize_ + 8);
    out_ = piece_.get();
    pieceEnd_ = piece_.get() + pieceSize_;
    // The row above the first is an imaginary white row: no changing element at all.
    std::fill_n(reference_.get(), kSentinels, width_);
}

Encoder::~Encoder() = default;

void Encoder::handOn()
{
    const std::size_t length = static_cast<std::size_t>(out_ - piece_.get());
    out_ = piece_.get();
    if (refused_ || length == 0)
        return;
    if (!sink_(piece_.get(), length))
        refused_ = true;
}

void Encoder::findChanges(const std::uint8_t* row)
{
    std::uint32_t* out = changes_.get();
    // The changes of a word are taken from its lowest bit, the word's last pel, then put in
    // order: clearing the lowest bit is one step, where finding the highest is several.
    const auto take = [&out](std::uint64_t changed, std::uint32_t base) {
        std::uint32_t* const first = out;
        while (changed != 0) {
            *out++ = base + 63 - static_cast<std::uint32_t>(std::countr_zero(changed));
            changed &= changed - 1;
        }
        std::reverse(first, out);
    };
    // A changing element is a pel of the other colour than the one before it; the pel before the
    // first is white. Bit i of `changed` marks pel i of the word.
    std::uint64_t before = 0; // the previous word's last pel, in bit 0
    const std::uint32_t fullWords = width_ / 64;
    for (std::uint32_t k = 0; k < fullWords; ++k) {
        const std::uint64_t word = loadBigEndian64(row + 8 * static_cast<std::size_t>(k));
        const std::uint64_t changed = word ^ ((word >> 1) | (before << 63));
        before = word & 1;
        if (changed != 0) // a word of one colour, the colour of the pel before it
            take(changed, 64 * k);
    }
    if (const std::uint32_t tail = width_ % 64; tail != 0) {
        const std::size_t first = 8 * static_cast<std::size_t>(fullWords);
        std::uint64_t word = 0;
        for (std::size_t i = first; i < rowBytes_; ++i)
            word |= static_cast<std::uint64_t>(row[i]) << (56 - 8 * (i - first));
        const std::uint64_t changed
            = (word ^ ((word >> 1) | (before << 63))) & (~std::uint64_t { 0 } << (64 - tail));
        take(changed, 64 * fullWords);
    }
    std::fill_n(out, kSentinels, width_);
}

bool Encoder::encodeRow(const std::uint8_t* row)
{
    if (finished_)
        throw std::logic_error("a row after the end of the Group 4 stream");
    findChanges(row);
    const std::uint32_t* a = changes_.get();
    const std::uint32_t* b = reference_.get();
    const auto width = static_cast<std::int32_t>(width_);
    {
        Writer w(*this);
        // a0 starts on an imaginary white pel before the first. `colour` is a0's (1 for black):
        // the changing elements at even places in either list turn white to black, so a1 is
        // a[ia], and b1, the first changing element of the reference row past a0 that turns to
        // the other colour than a0's, stands at the first place past a0 of the parity `colour`.
        std::int32_t a0 = -1;
        std::uint32_t colour = 0;
        std::size_t ia = 0;
        std::size_t ib = 0;
        for (;;) {
            const auto a1 = static_cast<std::int32_t>(a[ia]);
            // ib: the first place past a0; b1 there or at the next, by its colour.
            while (static_cast<std::int32_t>(b[ib]) <= a0)
                ++ib;
            const std::size_t ib1 = ib + ((ib & 1) ^ colour);
            const auto b1 = static_cast<std::int32_t>(b[ib1]);
            const auto b2 = static_cast<std::int32_t>(b[ib1 + 1]);
            if (b2 < a1) {
                w.put(kPassCode);
                a0 = b2;
                ib = ib1 + 2;
            } else if (const std::int32_t d = b1 - a1; d >= -3 && d <= 3) {
                w.put(kVerticalCodes[d + 3]);
                a0 = a1;
                ++ia;
                colour ^= 1;
            } else {
                const auto a2 = static_cast<std::int32_t>(a[ia + 1]);
                const std::int32_t start = std::max(a0, 0);
                w.put(kHorizontalCode);
                w.putRun(
                    static_cast<std::uint32_t>(a1 - start), colour ? kBlackCodes : kWhiteCodes);
                w.putRun(static_cast<std::uint32_t>(a2 - a1), colour ? kWhiteCodes : kBlackCodes);
                a0 = a2;
                ia += 2;
            }
            if (a0 >= width)
                break;
        }
    }
    std::swap(changes_, reference_);
    return !refused_;
}

bool Encoder::finish()
{
    if (finished_)
        throw std::logic_error("the Group 4 stream was ended already");
    finished_ = true;
    {
        Writer w(*this);
        w.put(kEndOfLineCode);
        w.put(kEndOfLineCode);
        // The last bits, then zero bits to the end of the byte.
        while (w.count > 0) {
            *w.out++ = static_cast<std::uint8_t>(w.bits >> 56);
            w.bits <<= 8;
            w.count = w.count > 8 ? w.count - 8 : 0;
        }
    }
    handOn();
    return !refused_;
}

} // namespace g4
