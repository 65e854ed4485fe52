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
};

constexpr std::array<ModeEntry, (1u << kModeBits)> modeTable()
{
    std::array<ModeEntry, (1u << kModeBits)> table {};
    const auto put = [&table](std::string_view bits, Code code) {
        const PackedCode c = pack(bits);
        const unsigned free = kModeBits - c.length;
        for (std::uint32_t i = 0; i < (1u << free); ++i)
            table[(c.code << free) + i] = ModeEntry { code, c.length };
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

// Sets pels [from, to) of `row` black.
void fillBlack(std::uint8_t* row, std::uint32_t from, std::uint32_t to)
{
    if (from >= to)
        return;
    const std::uint32_t first = from >> 3;
    const std::uint32_t last = (to - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (from & 7));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    if (last > first + 1)
        std::memset(row + first + 1, 0xFF, last - first - 1);
    row[last] |= tail;
}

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

// The bit reader's state, kept in locals while a row is decoded.
struct Decoder::Reader {
    Decoder& d;
    std::uint64_t bits;
    unsigned count;
    const std::uint8_t* in;
    const std::uint8_t* end;

    explicit Reader(Decoder& decoder)
        : d(decoder)
        , bits(decoder.bits_)
        , count(decoder.count_)
        , in(decoder.in_)
        , end(decoder.inEnd_)
    {
    }
    ~Reader() { save(); }
    void save()
    {
        d.bits_ = bits;
        d.count_ = count;
        d.in_ = in;
    }

    // At least 32 bits to come: past the end of the data, zero bits.
    void need()
    {
        if (count >= 32)
            return;
        if (end - in >= 8) {
            // Whole bytes while they fit; the bits loaded past `count` are those the next load
            // puts there again.
            bits |= loadBigEndian64(in) >> count;
            in += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            if (in == end) {
                save();
                if (!d.nextPiece()) {
                    d.zeroBits_ += 64 - count;
                    count = 64;
                    return;
                }
                in = d.in_;
                end = d.inEnd_;
                continue;
            }
            bits |= static_cast<std::uint64_t>(*in++) << (56 - count);
            count += 8;
        }
    }
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits >> (64 - n)); }
    void skip(unsigned n)
    {
        bits <<= n;
        count -= n;
    }
};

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

bool Decoder::fail(Fault fault, const std::string& what, std::uint32_t pel)
{
    // A code that starts where the data has ended is made of the zero bits put in after it.
    const std::uint64_t realBits
        = (bytesBefore_ + static_cast<std::uint64_t>(in_ - pieceStart_)) * 8;
    const std::uint64_t consumed = realBits + zeroBits_ - count_;
    if (ended_ && consumed >= realBits && fault != Fault::RowTooLong) {
        fault_ = Fault::EndOfData;
        error_ = pel == 0 ? "the data ends before the row" : "the data ends " + pelText(pel);
    } else {
        fault_ = fault;
        error_ = what;
    }
    return false;
}

bool Decoder::decodeRow(std::uint8_t* row)
{
    if (fault_ != Fault::None)
        return false;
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
    {
        Reader r(*this);
        const auto tooMany = [&] {
            r.save();
            return fail(Fault::TooManyChanges,
                "more changing elements than a row can have "
                    + pelText(static_cast<std::uint32_t>(std::min(a0, width))),
                width_);
        };
        // Ends a run of `pending` + `x` pels.
        const auto endRun = [&](std::int64_t x) {
            if (pa >= capacity_)
                return false;
            cur[pa++] = static_cast<std::uint32_t>(pending + x);
            a0 += x;
            pending = 0;
            return true;
        };
        // b1 past a0, the reference's runs taken two at a time to keep its colour; not before
        // this row has a run of its own.
        const auto seekB1 = [&] {
            if (pa != 0) {
                while (b1 <= a0 && b1 < width && pb < reach) {
                    b1 += static_cast<std::int64_t>(ref[pb]) + ref[pb + 1];
                    pb += 2;
                }
            }
        };
        // A horizontal-mode run of `table`'s colour: make-up codes, then a terminating code.
        const auto run = [&](const auto& table, unsigned lookBits, const char* colour) -> bool {
            for (;;) {
                r.need();
                const RunEntry e = table[r.peek(lookBits)];
                if (e.kind == RunKind::Terminating) {
                    r.skip(e.length);
                    if (!endRun(e.run))
                        return tooMany();
                    if (a0 > width)
                        break;
                    return true;
                }
                if (e.kind != RunKind::MakeUp) {
                    r.save();
                    const auto at = static_cast<std::uint32_t>(a0);
                    return fail(e.kind == RunKind::EndOfLine ? Fault::EndOfLine : Fault::BadCode,
                        e.kind == RunKind::EndOfLine
                            ? "an end-of-line code in a " + std::string(colour) + " run "
                                + pelText(at)
                            : "no " + std::string(colour) + " run code " + pelText(at),
                        at);
                }
                r.skip(e.length);
                a0 += e.run;
                pending += e.run;
                if (a0 > width)
                    break;
            }
            r.save();
            return fail(Fault::RowTooLong,
                "the runs reach pel " + std::to_string(a0) + " of a row of "
                    + std::to_string(width),
                width_);
        };

        while (a0 < width) {
            r.need();
            const ModeEntry m = kModeTable[r.peek(kModeBits)];
            const auto at = static_cast<std::uint32_t>(a0);
            switch (m.code) {
            case Code::Pass:
                r.skip(m.length);
                seekB1();
                b1 += ref[pb++];
                pending += b1 - a0;
                a0 = b1;
                b1 += ref[pb++];
                break;
            case Code::Horizontal:
                r.skip(m.length);
                if ((pa & 1) == 0) {
                    if (!run(kWhiteTable, kWhiteBits, "white")
                        || !run(kBlackTable, kBlackBits, "black"))
                        return false;
                } else {
                    if (!run(kBlackTable, kBlackBits, "black")
                        || !run(kWhiteTable, kWhiteBits, "white"))
                        return false;
                }
                seekB1();
                break;
            case Code::V0:
            case Code::VR1:
            case Code::VR2:
            case Code::VR3:
                r.skip(m.length);
                seekB1();
                if (!endRun(b1 - a0 + (static_cast<int>(m.code) - static_cast<int>(Code::V0))))
                    return tooMany();
                b1 += ref[pb++];
                break;
            case Code::VL1:
            case Code::VL2:
            case Code::VL3: {
                r.skip(m.length);
                seekB1();
                const int k = static_cast<int>(m.code) - static_cast<int>(Code::VL1) + 1;
                if (b1 < a0 + k) {
                    r.save();
                    return fail(
                        Fault::BadCode, "a vertical code puts a1 before a0 " + pelText(at), at);
                }
                if (!endRun(b1 - a0 - k))
                    return tooMany();
                b1 -= ref[--pb];
                break;
            }
            case Code::Extension:
                r.save();
                return fail(
                    Fault::BadCode, "an uncompressed-mode extension code " + pelText(at), at);
            case Code::Zeros:
                r.save();
                if (r.peek(12) == 1)
                    return fail(Fault::EndOfLine,
                        pa == 0 && pending == 0 ? "an end-of-line code where the row should begin"
                                                : "an end-of-line code " + pelText(at),
                        at);
                return fail(Fault::BadCode, "no mode code " + pelText(at), at);
            }
            if (pb > reach) {
                r.save();
                return fail(
                    Fault::BadCode, "the codes go past the reference row " + pelText(at), at);
            }
        }
        if (pending != 0 && !endRun(0))
            return tooMany();
        if (a0 != width) {
            r.save();
            return fail(Fault::RowTooLong,
                "the codes reach pel " + std::to_string(a0) + " of a row of "
                    + std::to_string(width),
                width_);
        }
        // The row's runs are followed by a run of none, as libtiff's are: the next row may read it.
        if (pa >= capacity_)
            return tooMany();
        cur[pa] = 0;
    }
    if (row != nullptr) {
        std::memset(row, 0, (static_cast<std::size_t>(width_) + 7) / 8);
        std::uint32_t x = 0;
        for (std::size_t k = 0; k < pa; ++k) {
            if (k & 1)
                fillBlack(row, x, x + cur[k]);
            x += cur[k];
        }
    }
    std::swap(current_, reference_);
    ++rows_;
    return true;
}

} // namespace g4
