// The writer on its stream: open, the calls of one file, the data, the fill at close, and what
// it does when a stream call or an argument goes wrong.

#include "ExpectedCals.h"
#include "WriterHarness.h"

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<Call> concat(std::vector<Call> a, const std::vector<Call>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Call> kOpened { { Call::Open, 1 } };

/// The calls from index `from` on.
std::vector<Call> callsSince(const RecordingStream& stream, std::size_t from)
{
    return { stream.calls.begin() + static_cast<std::ptrdiff_t>(from), stream.calls.end() };
}

/// The header's calls up to and including its n-th write.
std::vector<Call> headerCallsUpToWrite(std::size_t n)
{
    std::vector<Call> calls;
    for (const Call& call : headerCalls()) {
        calls.push_back(call);
        if (call.kind == Call::Write && --n == 0)
            break;
    }
    return calls;
}

TEST(Writer, CallsOfOneFile)
{
    WriterHarness h;
    EXPECT_TRUE(h.stream.calls.empty()) << "creating a writer calls nothing on its stream";
    h.setWorkedExample();
    ASSERT_EQ(h.writer->open(1), 1);
    const std::string first(1000, 'a'), second(500, 'b');
    ASSERT_EQ(h.write(first), 1);
    ASSERT_EQ(h.write(second), 1);
    h.writer->close();

    // 2048 + 1500 = 3548 bytes, 92 into record 28: 36 spaces of fill.
    const auto expected = concat(concat(kOpened, headerCalls()),
        { { Call::Write, 1000 }, { Call::Write, 500 }, { Call::Seek, 0, 2 }, { Call::Write, 36 },
            { Call::Close } });
    EXPECT_EQ(h.stream.calls, expected);
    EXPECT_EQ(h.stream.bytes, calsFile(first + second));
    EXPECT_EQ(h.stream.bytes.size(), 3584u);
}

TEST(Writer, OpenRefusals)
{
    for (int mode : { 0, 2, -1 }) {
        SCOPED_TRACE(mode);
        WriterHarness h;
        EXPECT_EQ(h.writer->open(mode), 0);
        EXPECT_TRUE(h.stream.calls.empty());
        h.writer->close(); // not open: nothing to finish
        EXPECT_TRUE(h.stream.calls.empty());
    }

    WriterHarness failing;
    failing.stream.openAnswer = 0;
    EXPECT_EQ(failing.writer->open(1), 0);
    failing.writer->close();
    EXPECT_EQ(failing.stream.calls, kOpened);

    WriterHarness odd; // any nonzero answer means open; the status is still 1
    odd.stream.openAnswer = 7;
    EXPECT_EQ(odd.writer->open(1), 1);
}

TEST(Writer, ServesOneFile)
{
    WriterHarness h;
    ASSERT_EQ(h.writer->open(1), 1);
    h.writer->close();
    const auto calls = h.stream.calls;
    EXPECT_EQ(h.writer->open(1), 0);
    h.writer->close();
    EXPECT_EQ(h.stream.calls, calls);
}

TEST(Writer, WritesNothingToAClosedStream)
{
    WriterHarness h;
    h.setWorkedExample();
    ASSERT_EQ(h.writer->open(1), 1);
    ASSERT_EQ(h.write(std::string(100, 'a')), 1);
    h.writer->close();
    const auto calls = h.stream.calls;
    EXPECT_EQ(h.write(std::string(100, 'b')), 0);
    EXPECT_EQ(h.stream.calls, calls);
}

TEST(Writer, RefusesSizesTheHeaderCannotHold)
{
    const struct {
        std::optional<std::uint32_t> width, height;
    } cases[] = {
        { std::nullopt, 2200 },
        { 1728, std::nullopt },
        { std::nullopt, std::nullopt },
        { 1000000, 2200 },
        { 1728, 1000000 },
        { 0xFFFFFFFF, 2200 }, // -1
        { 1728, 0x80000000 }, // INT_MIN
        { 0x7FFFFFFF, 2200 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width.value_or(0) << " x " << c.height.value_or(0));
        WriterHarness h;
        ASSERT_EQ(h.setFloat(tag::XResolution, 200.0f), 1);
        if (c.width)
            h.set(tag::ImageWidth, *c.width);
        if (c.height)
            h.set(tag::ImageLength, *c.height);
        ASSERT_EQ(h.writer->open(1), 1);
        EXPECT_EQ(h.write("data"), 0);
        EXPECT_EQ(h.stream.calls, kOpened) << "no seek, no write";

        // Once the host sets a usable size, the same writer goes on as usual.
        h.setSize(1728, 2200);
        EXPECT_EQ(h.write("data"), 1);
        h.writer->close();
        EXPECT_EQ(h.stream.bytes, calsFile("data"));
    }
}

TEST(Writer, SizeNoLongerMattersOnceTheHeaderIsWritten)
{
    WriterHarness h;
    h.setWorkedExample();
    ASSERT_EQ(h.writer->open(1), 1);
    ASSERT_EQ(h.write("A"), 1);
    ASSERT_EQ(h.set(tag::ImageWidth, 0xFFFFFFFF), 1);
    const auto before = h.stream.calls.size();
    EXPECT_EQ(h.write("B"), 1);
    EXPECT_EQ(h.stream.calls.size(), before + 1);
}

TEST(Writer, NullDataAndEmptyWrites)
{
    WriterHarness h;
    h.setWorkedExample();
    ASSERT_EQ(h.writer->open(1), 1);
    EXPECT_EQ(h.writer->write(0, nullptr, 5), 0);
    EXPECT_EQ(h.stream.calls, kOpened);

    // Length 0 still puts the header on the stream, and passes the empty piece on.
    EXPECT_EQ(h.writer->write(0, nullptr, 0), 1);
    EXPECT_EQ(h.stream.calls, concat(concat(kOpened, headerCalls()), { { Call::Write, 0 } }));
    EXPECT_EQ(h.stream.bytes, calsHeader());
    EXPECT_EQ(h.writer->write(0xFFFFFFFF, "x", 0), 1); // the first argument is never read
}

TEST(Writer, ShortDataWriteFailsAndLeavesTheHeader)
{
    WriterHarness h;
    h.setWorkedExample();
    h.stream.shortWrite = 28; // the first data write
    ASSERT_EQ(h.writer->open(1), 1);
    EXPECT_EQ(h.write("data"), 0);
    const auto before = h.stream.calls.size();
    EXPECT_EQ(h.write("more"), 1);
    EXPECT_EQ(h.stream.calls.size(), before + 1) << "the header is not written again";
}

// Each of the 27 header writes in turn reports a wrong count: too few bytes, none, or more than
// asked. The write fails at once, and a second write on the now sound stream makes the file.
TEST(Writer, HeaderFallingShortAtEachWriteThenRetry)
{
    const std::string data(1000, 'd');
    for (int shortBy : { 1, 128, -1 }) {
        for (std::size_t n = 1; n <= 27; ++n) {
            SCOPED_TRACE(testing::Message() << "write " << n << ", short by " << shortBy);
            WriterHarness h;
            h.setWorkedExample();
            h.stream.shortWrite = n;
            h.stream.shortBy = shortBy;
            ASSERT_EQ(h.writer->open(1), 1);

            EXPECT_EQ(h.write(data), 0);
            EXPECT_EQ(h.stream.calls, concat(kOpened, headerCallsUpToWrite(n)))
                << "stops at the failing write";

            EXPECT_EQ(h.write(data), 1);
            h.writer->close();
            EXPECT_EQ(h.stream.bytes, calsFile(data));
            EXPECT_EQ(h.stream.bytes.size(), 3072u);
        }
    }
}

TEST(Close, FillsToAWholeRecord)
{
    const struct {
        std::size_t data;
        int fill;
    } cases[] = {
        { 1000, 24 }, // 3048 bytes: 3072, 24 records
        { 2048, 0 }, // ends on a record
        { 0, 0 },
        { 1, 127 },
        { 127, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        WriterHarness h;
        h.setWorkedExample();
        ASSERT_EQ(h.writer->open(1), 1);
        ASSERT_EQ(h.write(std::string(c.data, '\xff')), 1);
        const auto before = h.stream.calls.size();
        h.writer->close();

        std::vector<Call> end { { Call::Seek, 0, 2 } };
        if (c.fill != 0)
            end.push_back({ Call::Write, c.fill });
        end.push_back({ Call::Close });
        EXPECT_EQ(callsSince(h.stream, before), end);
        EXPECT_EQ(h.stream.bytes, calsFile(std::string(c.data, '\xff')));
    }
}

// The fill takes the end seek's answer as the length, and is spaces whatever came before.
TEST(Close, FillWithoutAHeader)
{
    const struct {
        int endAnswer;
        int fill;
    } cases[] = {
        { 0, 0 }, // open, close, nothing else: no header, no fill
        { 200, 56 }, // the stream had bytes of its own
        { 127, 1 },
        { 256, 0 },
        { -5, 0 }, // a failing end seek: no fill, but still closed
        { INT_MIN, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endAnswer);
        WriterHarness h;
        h.stream.seekAnswer = c.endAnswer;
        ASSERT_EQ(h.writer->open(1), 1);
        h.writer->close();

        std::vector<Call> expected { { Call::Open, 1 }, { Call::Seek, 0, 2 } };
        if (c.fill != 0)
            expected.push_back({ Call::Write, c.fill });
        expected.push_back({ Call::Close });
        EXPECT_EQ(h.stream.calls, expected);
        EXPECT_EQ(h.stream.bytes, std::string(static_cast<std::size_t>(c.fill), ' '));
    }
}

TEST(Close, FillAfterAFailedHeaderIsSpaces)
{
    WriterHarness h;
    h.setWorkedExample();
    h.stream.shortWrite = 18; // the value of record 8, "001728,002200", only 19 of 119 bytes
    h.stream.shortBy = 100;
    ASSERT_EQ(h.writer->open(1), 1);
    ASSERT_EQ(h.write("data"), 0);
    h.writer->close();

    const std::size_t written = 8 * kRecord + kKeywords[8].size() + 19;
    ASSERT_EQ(h.stream.bytes.size(), 9 * kRecord);
    EXPECT_EQ(h.stream.bytes.substr(0, written), calsHeader().substr(0, written));
    EXPECT_EQ(h.stream.bytes.substr(written), std::string(9 * kRecord - written, ' '));
}

TEST(Destroy, OpenWriterFinishesTheFile)
{
    WriterHarness h;
    h.setWorkedExample();
    ASSERT_EQ(h.writer->open(1), 1);
    ASSERT_EQ(h.write(std::string(1000, 'a')), 1);
    const auto before = h.stream.calls.size();
    h.writer.reset();
    EXPECT_EQ(callsSince(h.stream, before),
        (std::vector<Call> { { Call::Seek, 0, 2 }, { Call::Write, 24 }, { Call::Close } }));
    EXPECT_EQ(h.stream.bytes, calsFile(std::string(1000, 'a')));
}

TEST(Destroy, ClosedOrNeverOpenedWriterMakesNoCall)
{
    WriterHarness closed;
    ASSERT_EQ(closed.writer->open(1), 1);
    closed.writer->close();
    const auto calls = closed.stream.calls;
    closed.writer.reset();
    EXPECT_EQ(closed.stream.calls, calls);

    WriterHarness unopened;
    unopened.setWorkedExample();
    unopened.writer.reset();
    EXPECT_TRUE(unopened.stream.calls.empty());
}

/// Logs where each write starts and how long it is; reads none of the bytes.
class PieceStream final : public ZbStream {
public:
    struct Piece {
        const char* data;
        int length;
        bool operator==(const Piece&) const = default;
    };
    std::vector<Piece> pieces;
    std::optional<std::size_t> shortPiece; // this piece (0-based) reports one byte less

    int open(int) override { return 1; }
    int write(const void* data, int length) override
    {
        pieces.push_back({ static_cast<const char*>(data), length });
        return shortPiece == pieces.size() - 1 ? length - 1 : length;
    }
    int seek(int offset, int) override { return offset; }
    void close() override { }
};

/// An address range that can be read but is never filled: reserved, not allocated.
struct ReservedRange {
    static constexpr std::size_t kSize = 0xFFFFFFFF;
    void* start
        = mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ~ReservedRange()
    {
        if (start != MAP_FAILED)
            munmap(start, kSize);
    }
};

std::unique_ptr<ZbFileWriter> openWriterOn(ZbStream& stream)
{
    std::unique_ptr<ZbFileWriter> writer(loadedModule().analyzer()->createWriter(&stream));
    const std::uint32_t width = 1728, height = 2200;
    EXPECT_EQ(writer->setTag(tag::ImageWidth, &width), 1);
    EXPECT_EQ(writer->setTag(tag::ImageLength, &height), 1);
    EXPECT_EQ(writer->open(1), 1);
    return writer;
}

// A length beyond what the stream's int carries goes out in pieces of at most INT_MAX bytes,
// in order and without a gap, and each piece must go in full.
TEST(Writer, LengthAboveIntMaxGoesInPieces)
{
    const ReservedRange range;
    ASSERT_NE(range.start, MAP_FAILED);
    const auto* base = static_cast<const char*>(range.start);

    const struct {
        std::uint32_t length;
        std::vector<int> pieces;
    } cases[] = {
        { 0x7FFFFFFF, { INT_MAX } },
        { 0x80000000, { INT_MAX, 1 } },
        { 0x80000010, { INT_MAX, 17 } },
        { 0xFFFFFFFF, { INT_MAX, INT_MAX, 1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        PieceStream stream;
        const auto writer = openWriterOn(stream);
        ASSERT_EQ(writer->write(0, base, c.length), 1);

        std::vector<PieceStream::Piece> expected;
        const char* at = base;
        for (int length : c.pieces) {
            expected.push_back({ at, length });
            at += length;
        }
        ASSERT_GE(stream.pieces.size(), 27u);
        EXPECT_EQ(std::vector(stream.pieces.begin() + 27, stream.pieces.end()), expected);
    }

    PieceStream stream;
    stream.shortPiece = 27; // the first data piece
    const auto writer = openWriterOn(stream);
    EXPECT_EQ(writer->write(0, base, 0x80000010), 0);
    EXPECT_EQ(stream.pieces.size(), 28u);
}

} // namespace
