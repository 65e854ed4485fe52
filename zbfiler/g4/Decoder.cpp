// Group 4 decoding by table lookup on a 64-bit bit buffer, into lists of changing elements.

#include "Decoder.h"

#include "Bits.h"
#include "Codes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace g4 {

namespace {

enum class RunKind : std::uint8_t { Invalid, Terminating, MakeUp, EndOfLine };

struct RunEntry {
    std::uint16_t run = 0;
    std::uint8_t length = 0;
    RunKind kind = RunKind::Invalid;
};

// The longest white code is 12 bits, the longest black one 13: a table indexed by the next 12 or
// 13 bits finds any code in one look.
constexpr unsigned kWhiteBits = 12;
constexpr unsigned kBlackBits = 13;
constexpr unsigned kModeBits = 7;

template <unsigned Bits>
constexpr void enter(std::array<RunEntry, (1u << Bits)>& table, std::string_view bits,
    std::uint16_t run, RunKind kind)
{
    const PackedCode c = pack(bits);
    const unsigned free = Bits - c.length;
    const std::uint32_t first = c.code << free;
    for (std::uint32_t i = 0; i < (1u << free); ++i)
        table[first + i] = RunEntry { run, c.length, kind };
}

template <unsigned Bits>
constexpr std::array<RunEntry, (1u << Bits)> runTable(
    std::span<const CodeWord> terminating, std::span<const CodeWord> makeUp)
{
    std::array<RunEntry, (1u << Bits)> table {};
    for (const auto& c : terminating)
        enter<Bits>(table, c.bits, c.run, RunKind::Terminating);
    for (const auto& c : makeUp)
        enter<Bits>(table, c.bits, c.run, RunKind::MakeUp);
    for (const auto& c : kExtendedMakeUp)
        enter<Bits>(table, c.bits, c.run, RunKind::MakeUp);
    enter<Bits>(table, kEndOfLine, 0, RunKind::EndOfLine);
    return table;
}

constexpr auto kWhiteTable = runTable<kWhiteBits>(kWhiteTerminating, kWhiteMakeUp);
constexpr auto kBlackTable = runTable<kBlackBits>(kBlackTerminating, kBlackMakeUp);

// The mode codes, the extension prefix and seven zero bits (the start of an end-of-line code, or
// of nothing valid) fill the 7-bit code space.
enum class Code : std::uint8_t {
    Pass,
    Horizontal,
    V0,
    VR1,
    VR2,
    VR3,
    VL1,
    VL2,
    VL3,
    Extension,
    Zeros
};

struct ModeEntry {
    Code code = Code::Zeros;
    std::uint8_t length = 0;
    std::int8_t shift = 0; // of a vertical code: a1 - b1
};

constexpr std::int8_t shiftOf(Code code)
{
    switch (code) {
    case Code::VR1:
        return 1;
    case Code::VR2:
        return 2;
    case Code::VR3:
        return 3;
    case Code::VL1:
        return -1;
    case Code::VL2:
        return -2;
    case Code::VL3:
        return -3;
    default:
        return 0;
    }
}

constexpr bool isVertical(Code code) { return code >= Code::V0 && code <= Code::VL3; }

constexpr std::array<ModeEntry, (1u << kModeBits)> modeTable()
{
    std::array<ModeEntry, (1u << kModeBits)> table {};
    const auto put = [&table](std::string_view bits, Code code) {
        const PackedCode c = pack(bits);
        const unsigned free = kModeBits - c.length;
        for (std::uint32_t i = 0; i < (1u << free); ++i)
            table[(c.code << free) + i] = ModeEntry { code, c.length, shiftOf(code) };
    };
    for (const auto& m : kModeCodes)
        put(m.bits, static_cast<Code>(m.mode));
    put(kExtension, Code::Extension);
    put("0000000", Code::Zeros);
    return table;
}

constexpr auto kModeTable = modeTable();

// How far past the reference row's last run b1 may be moved in the second run array, which
// libtiff does not guard: zeros there, as in memory libtiff has cleared.
constexpr std::size_t kReferenceReach = 8;

std::string pelText(std::uint32_t pel) { return "at pel " + std::to_string(pel); }

} // namespace

Decoder::Source memorySource(std::span<const std::uint8_t> bytes)
{
    return [bytes, given = false]() mutable {
        if (given)
            return std::span<const std::uint8_t> {};
        given = true;
        return bytes;
    };
}

// Bits at least 32 to come, the next in the high bit: the next 7, 12 or 13 are always there.
constexpr unsigned kLookAhead = 32;

#define G4_INLINE __attribute__((always_inline))

// The V0 codes taken in one step: fewer than the 64 bits the buffer may hold.
constexpr int kMostV0 = 63;

Decoder::Decoder(std::uint32_t width, Source source)
    : width_(width)
    , source_(std::move(source))
{
    if (width == 0)
        throw std::invalid_argument("a Group 4 row needs at least one pel");
    // Two rows of runs, laid out as libtiff lays out its own, for a valid stream reads the
    // reference row no further than its runs and the run of none after them; a broken one may
    // read past them, and must find there what libtiff finds. Zero runs can make more changes
    // than pels, but no more than libtiff keeps room for.
    capacity_ = 2 * ((static_cast<std::size_t>(width) + 1 + 31) / 32 * 32);
    runs_ = std::make_unique<std::uint32_t[]>(2 * capacity_ + kReferenceReach);
    current_ = runs_.get();
    reference_ = runs_.get() + capacity_;
    words_ = std::make_unique<std::uint64_t[]>((static_cast<std::size_t>(width) + 63) / 64);
    // The row above the first is white: one run of the whole width.
    reference_[0] = width_;
}

Decoder::~Decoder() = default;

bool Decoder::nextPiece()
{
    if (ended_)
        return false;
    const std::span<const std::uint8_t> piece = source_();
    if (piece.empty()) {
        ended_ = true;
        return false;
    }
    bytesBefore_ += static_cast<std::uint64_t>(inEnd_ - pieceStart_);
    pieceStart_ = in_ = piece.data();
    inEnd_ = piece.data() + piece.size();
    return true;
}

std::uint64_t Decoder::bytesIn() const
{
    return bytesBefore_ + static_cast<std::uint64_t>(inEnd_ - pieceStart_);
}

Decoder::BitState Decoder::refill(BitState s)
{
    while (s.count <= 56) {
        if (s.in == s.end) {
            in_ = s.in;
            if (!nextPiece()) {
                // Past the end of the data: zero bits, as libtiff reads it.
                zeroBits_ += 64 - s.count;
                s.count = 64;
                return s;
            }
            s.in = in_;
            s.end = inEnd_;
            continue;
        }
        s.bits |= static_cast<std::uint64_t>(*s.in++) << (56 - s.count);
        s.count += 8;
    }
    return s;
}

const Decoder::RowResult& Decoder::fail(Fault fault, std::string what, std::uint32_t pel)
{
    // A code that starts where the data has ended is made of the zero bits put in after it.
    const std::uint64_t realBits
        = (bytesBefore_ + static_cast<std::uint64_t>(in_ - pieceStart_)) * 8;
    const std::uint64_t consumed = realBits + zeroBits_ - count_;
    result_.row = rows_ + 1;
    if (ended_ && consumed >= realBits && fault != Fault::RowTooLong) {
        result_.fault = Fault::EndOfData;
        result_.text = pel == 0 ? "the data ends before the row" : "the data ends " + pelText(pel);
    } else {
        result_.fault = fault;
        result_.text = std::move(what);
    }
    return result_;
}

const Decoder::RowResult& Decoder::decodeRow(std::uint8_t* row)
{
    if (result_.fault != Fault::None)
        return result_;
    const auto width = static_cast<std::int64_t>(width_);
    std::uint32_t* const cur = current_;
    const std::uint32_t* const ref = reference_;
    std::size_t pa = 0; // runs of this row so far
    std::size_t pb = 0; // the reference run that b1 is to be moved by next
    std::int64_t a0 = 0;
    std::int64_t pending = 0; // pels passed over since the last run ended
    std::int64_t b1 = ref[pb++];
    // The last place in the run block that b1 may be moved by, with the one after it.
    const auto reach
        = static_cast<std::size_t>(runs_.get() + 2 * capacity_ + kReferenceReach - ref) - 2;
    BitState s { bits_, count_, in_, inEnd_ };
    Stop stop = Stop::None;

    const auto need = [&]() G4_INLINE {
        if (s.count >= kLookAhead)
            return;
        if (s.end - s.in >= 8) {
            // Whole bytes while they fit; the bits loaded past `count` are those the next load
            // puts there again.
            s.bits |= loadBigEndian64(s.in) >> s.count;
            s.in += (63 - s.count) >> 3;
            s.count |= 56;
        } else {
            s = refill(s);
        }
    };
    const auto peek
        = [&](unsigned n) G4_INLINE { return static_cast<std::uint32_t>(s.bits >> (64 - n)); };
    const auto skip = [&](unsigned n) G4_INLINE {
        s.bits <<= n;
        s.count -= n;
    };
    // Ends a run of `pending` + `x` pels.
    const auto endRun = [&](std::int64_t x) G4_INLINE {
        if (pa >= capacity_)
            return false;
        cur[pa++] = static_cast<std::uint32_t>(pending + x);
        a0 += x;
        pending = 0;
        return true;
    };
    // b1 past a0, the reference's runs taken two at a time to keep its colour; not before this
    // row has a run of its own, as libtiff does.
    const auto seekB1 = [&]() G4_INLINE {
        if (pa != 0) {
            while (b1 <= a0 && b1 < width && pb < reach) {
                b1 += static_cast<std::int64_t>(ref[pb]) + ref[pb + 1];
                pb += 2;
            }
        }
    };
    // A horizontal-mode run of `table`'s colour: make-up codes, then a terminating code.
    const auto run = [&](const auto& table, unsigned lookBits, Stop bad, Stop endOfLine) G4_INLINE {
        for (;;) {
            need();
            const RunEntry e = table[peek(lookBits)];
            if (e.kind == RunKind::Terminating) {
                skip(e.length);
                if (!endRun(e.run))
                    return Stop::TooManyChanges;
                return a0 > width ? Stop::RunsTooLong : Stop::None;
            }
            if (e.kind != RunKind::MakeUp)
                return e.kind == RunKind::EndOfLine ? endOfLine : bad;
            skip(e.length);
            a0 += e.run;
            pending += e.run;
            if (a0 > width)
                return Stop::RunsTooLong;
        }
    };

    // The two runs of a horizontal-mode code when both are terminating codes: (true, what
    // stopped them); (false, None) leaves the bits for the codes one at a time.
    const auto terminatingPair = [&](const auto& first, unsigned firstBits, const auto& second,
                                     unsigned secondBits) G4_INLINE {
        const RunEntry e1 = first[peek(firstBits)];
        if (e1.kind != RunKind::Terminating)
            return std::pair { false, Stop::None };
        const RunEntry e2
            = second[static_cast<std::uint32_t>((s.bits << e1.length) >> (64 - secondBits))];
        if (e2.kind != RunKind::Terminating)
            return std::pair { false, Stop::None };
        skip(e1.length + e2.length);
        if (!endRun(e1.run))
            return std::pair { true, Stop::TooManyChanges };
        if (a0 > width)
            return std::pair { true, Stop::RunsTooLong };
        if (!endRun(e2.run))
            return std::pair { true, Stop::TooManyChanges };
        return std::pair { true, a0 > width ? Stop::RunsTooLong : Stop::None };
    };

    while (a0 < width) {
        need();
        if (static_cast<std::int64_t>(s.bits) < 0) {
            // V0 codes, one bit each, as a row much like the one above is made of: taken as many
            // at a time as the bits hold, without a table. At most 63: a refill may leave all 64
            // bits ones, and a shift of the word by 64 is undefined.
            const auto ones = static_cast<unsigned>(
                std::min({ std::countl_one(s.bits), static_cast<int>(s.count), kMostV0 }));
            unsigned used = 0;
            do {
                seekB1();
                if (!endRun(b1 - a0)) {
                    stop = Stop::TooManyChanges;
                    break;
                }
                b1 += ref[pb++];
                ++used;
            } while (used < ones && a0 < width && pb <= reach);
            skip(used);
            if (stop != Stop::None || pb > reach) [[unlikely]]
                break;
            continue;
        }
        const ModeEntry m = kModeTable[peek(kModeBits)];
        if (isVertical(m.code)) [[likely]] {
            // a1 = b1 + shift; then b1 moves on to the reference's next change, or back to its
            // previous one after a code to the left.
            skip(m.length);
            seekB1();
            const std::int64_t a1 = b1 + m.shift;
            if (a1 < a0) {
                stop = Stop::LeftOfA0;
                break;
            }
            if (!endRun(a1 - a0)) {
                stop = Stop::TooManyChanges;
                break;
            }
            const bool left = m.shift < 0;
            const std::size_t at = left ? pb - 1 : pb;
            const std::int64_t step = ref[at];
            b1 = left ? b1 - step : b1 + step;
            pb = left ? at : at + 1;
            if (pb > reach) [[unlikely]]
                break;
            continue;
        }
        switch (m.code) {
        case Code::Pass:
            skip(m.length);
            seekB1();
            b1 += ref[pb++];
            pending += b1 - a0;
            a0 = b1;
            b1 += ref[pb++];
            break;
        case Code::Horizontal:
            skip(m.length);
            // Two terminating codes, the common case, from the bits at hand: after the mode
            // code at least 29 are, and a terminating code takes at most 12.
            if (const auto pair = (pa & 1) == 0
                    ? terminatingPair(kWhiteTable, kWhiteBits, kBlackTable, kBlackBits)
                    : terminatingPair(kBlackTable, kBlackBits, kWhiteTable, kWhiteBits);
                pair.first) {
                stop = pair.second;
            } else if ((pa & 1) == 0) {
                stop = run(kWhiteTable, kWhiteBits, Stop::NoWhiteCode, Stop::EndOfLineInWhite);
                if (stop == Stop::None)
                    stop = run(kBlackTable, kBlackBits, Stop::NoBlackCode, Stop::EndOfLineInBlack);
            } else {
                stop = run(kBlackTable, kBlackBits, Stop::NoBlackCode, Stop::EndOfLineInBlack);
                if (stop == Stop::None)
                    stop = run(kWhiteTable, kWhiteBits, Stop::NoWhiteCode, Stop::EndOfLineInWhite);
            }
            seekB1();
            break;
        case Code::V0:
        case Code::VR1:
        case Code::VR2:
        case Code::VR3:
        case Code::VL1:
        case Code::VL2:
        case Code::VL3:
            break;
        case Code::Extension:
            stop = Stop::Extension;
            break;
        case Code::Zeros:
            stop = peek(12) != 1          ? Stop::NoModeCode
                : pa == 0 && pending == 0 ? Stop::EndOfLineAtStart
                                          : Stop::EndOfLine;
            break;
        }
        if (stop != Stop::None || pb > reach)
            break;
    }
    if (stop == Stop::None && pb > reach)
        stop = Stop::PastReference;
    if (stop == Stop::None && pending != 0 && !endRun(0))
        stop = Stop::TooManyChanges;
    if (stop == Stop::None && a0 != width)
        stop = Stop::CodesTooLong;
    // The row's runs are followed by a run of none, as libtiff's are: the next row may read it.
    if (stop == Stop::None && pa >= capacity_)
        stop = Stop::TooManyChanges;
    bits_ = s.bits;
    count_ = s.count;
    in_ = s.in;
    if (stop != Stop::None)
        return stopped(stop, a0);
    cur[pa] = 0;

    if (row != nullptr)
        draw(row, pa);
    std::swap(current_, reference_);
    result_.row = ++rows_;
    return result_;
}

// Each run's end flips the colour: its pel is marked in a row of words, and a pel is black where
// the marks up to it are odd in number. The parity comes a word at a time, six shifts, however
// short the runs; two marks on one pel (a run of none between them) cancel.
void Decoder::draw(std::uint8_t* row, std::size_t runs)
{
    std::uint64_t* const words = words_.get();
    const std::size_t wordCount = (static_cast<std::size_t>(width_) + 63) / 64;
    std::fill_n(words, wordCount, 0);
    std::uint32_t x = 0;
    for (std::size_t k = 0; k < runs; ++k) {
        x += current_[k];
        if (x < width_)
            words[x / 64] ^= std::uint64_t { 1 } << 63 >> (x % 64);
    }
    const std::size_t rowBytes = (static_cast<std::size_t>(width_) + 7) / 8;
    std::uint64_t black = 0; // all ones when the pel before the word is black
    for (std::size_t i = 0; i < wordCount; ++i) {
        std::uint64_t w = words[i];
        if (w != 0) { // else a word of the colour before it
            w ^= w >> 1;
            w ^= w >> 2;
            w ^= w >> 4;
            w ^= w >> 8;
            w ^= w >> 16;
            w ^= w >> 32;
            w ^= black;
            black = 0 - (w & 1);
        } else {
            w = black;
        }
        if (i + 1 == wordCount && width_ % 64 != 0)
            w &= ~std::uint64_t { 0 } << (64 - width_ % 64);
        std::uint8_t bytes[8];
        storeBigEndian64(bytes, w);
        std::memcpy(row + 8 * i, bytes, std::min<std::size_t>(8, rowBytes - 8 * i));
    }
}

const Decoder::RowResult& Decoder::stopped(Stop stop, std::int64_t a0)
{
    const auto pel = static_cast<std::uint32_t>(a0);
    const std::string where = pelText(pel);
    const std::string reached = std::to_string(a0) + " of a row of " + std::to_string(width_);
    switch (stop) {
    case Stop::None:
        break;
    case Stop::NoModeCode:
        return fail(Fault::BadCode, "no mode code " + where, pel);
    case Stop::Extension:
        return fail(Fault::BadCode, "an uncompressed-mode extension code " + where, pel);
    case Stop::EndOfLineAtStart:
        return fail(Fault::EndOfLine, "an end-of-line code where the row should begin", pel);
    case Stop::EndOfLine:
        return fail(Fault::EndOfLine, "an end-of-line code " + where, pel);
    case Stop::NoWhiteCode:
        return fail(Fault::BadCode, "no white run code " + where, pel);
    case Stop::NoBlackCode:
        return fail(Fault::BadCode, "no black run code " + where, pel);
    case Stop::EndOfLineInWhite:
        return fail(Fault::EndOfLine, "an end-of-line code in a white run " + where, pel);
    case Stop::EndOfLineInBlack:
        return fail(Fault::EndOfLine, "an end-of-line code in a black run " + where, pel);
    case Stop::RunsTooLong:
        return fail(Fault::RowTooLong, "the runs reach pel " + reached, width_);
    case Stop::CodesTooLong:
        return fail(Fault::RowTooLong, "the codes reach pel " + reached, width_);
    case Stop::LeftOfA0:
        return fail(Fault::BadCode, "a vertical code puts a1 before a0 " + where, pel);
    case Stop::TooManyChanges:
        return fail(
            Fault::TooManyChanges, "more changing elements than a row can have " + where, pel);
    case Stop::PastReference:
        return fail(Fault::BadCode, "the codes go past the reference row " + where, pel);
    }
    return result_; // not reached: a stop is always given
}

} // namespace g4
