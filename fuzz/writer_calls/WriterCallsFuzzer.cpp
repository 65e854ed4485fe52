// Call-sequence fuzzer of the CALS writer. The input chooses the host's calls (setTag with any
// tag and word, getTag, open with any mode, write with any length, close, destroy and remake)
// and the stream's answers (which write falls short and by how much, what seek and open
// answer). After every call, the writer's promises are checked against a model of it kept here:
// the exact stream calls and result of each operation, the header that the attributes of that
// moment give at the start of the stream, no NUL in a header record, and after close on an
// honest stream a file of whole records whose fill is spaces.

#include "ExpectedHeader.h"
#include "FuzzInput.h"
#include "FuzzStream.h"
#include <zbfiler/testing/LoadedModule.h>

#include <array>
#include <bit>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Ends the process with abort, so one broken promise stops the run at the input that caused it.
// Control does not come back, so code after a failed check may rely on the checked condition.
[[noreturn]] void fail(const char* promise)
{
    std::fprintf(stderr, "writer_calls: broken promise: %s\n", promise);
    std::abort();
}

// The condition is an ordinary argument, worked out in full before the call. Where it calls a
// function that updates the model, as expectWrite does, that update happens whether or not the
// check passes.
void check(bool kept, const char* promise)
{
    if (!kept)
        fail(promise);
}

// With WRITER_CALLS_TRACE set, each call and its answer is printed: to read a crash file.
__attribute__((format(printf, 1, 2))) void trace(const char* format, ...)
{
    // The environment is looked up once, at the first trace call of the process; setting the
    // variable later has no effect.
    static const bool enabled = std::getenv("WRITER_CALLS_TRACE") != nullptr;
    if (!enabled)
        return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

using Call = FuzzStream::Call;

// 16 records of 128 bytes, 2048 in all: the 11 keyword records and the 5 blank ones that
// expectWrite walks through.
constexpr std::size_t kHeaderSize = 16 * 128;
constexpr std::size_t kHostBufferSize = 8192;

// The host's coded data: kHostBufferSize readable bytes (every byte value, NUL included) at the
// start of an address range that no other object shares and that is long enough for a write
// of any 32-bit length from anywhere in the readable part. Beyond that part it is inaccessible.
class HostData {
public:
    // The furthest write starts at offset 8191 and is 4294967295 bytes long, so it ends inside the
    // reach. FuzzStream uses the same figure to tell host pointers from the module's own, which is
    // why the address range must not be shared with another object.
    static constexpr std::uint64_t kReach = kHostBufferSize + std::uint64_t { UINT32_MAX };

    HostData()
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages and always leaves at least one byte beyond kReach, because
        // isHost also accepts the address just past the reach. With pages of 4096, a reach of
        // 4294975487 gives a mapping of 4294975488.
        mapped = (static_cast<std::size_t>(kReach) + page) / page * page;
        // PROT_NONE with MAP_NORESERVE takes address space without committing over 4 GB of memory.
        // A read in the part that stays inaccessible faults at once.
        void* p
            = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        check(p != MAP_FAILED, "(harness) the host's data region can be reserved");
        check(mprotect(p, kHostBufferSize, PROT_READ | PROT_WRITE) == 0,
            "(harness) the host's buffer can be made readable");
        base = static_cast<char*>(p);
        // 7 is odd, so any 256 neighbouring bytes hold each byte value once: 3, 10, 17 and so on,
        // with the first NUL at index 219. Coded data that landed in the header area would
        // therefore soon show up as a NUL in checkStream.
        for (std::size_t i = 0; i < kHostBufferSize; ++i)
            base[i] = static_cast<char>((i * 7 + 3) & 0xff);
    }
    // The object owns its mapping; a copy would unmap the same range a second time.
    HostData(const HostData&) = delete;
    HostData& operator=(const HostData&) = delete;
    ~HostData() { munmap(base, mapped); }

    const char* data() const { return base; }
    std::span<const char> readable() const { return { base, kHostBufferSize }; }

private:
    char* base = nullptr;
    std::size_t mapped = 0;
};

// Built at first use and kept for the whole process, so the large mapping is made once and shared
// by the sessions of all inputs.
const HostData& hostData()
{
    static const HostData data;
    return data;
}

ZbFileAnalyzer& analyzer()
{
    // The order of the members matters: the analyzer is made from the module, and is destroyed
    // before it because members go in reverse order. Swapped, the analyzer's destructor would run
    // after its module was gone.
    struct Loaded {
        LoadedModule module;
        std::unique_ptr<ZbFileAnalyzer> analyzer = module.analyzer();
    };
    static Loaded loaded;
    check(loaded.analyzer != nullptr, "newZbFileAnalyzer gives an analyzer");
    return *loaded.analyzer;
}

// What the writer has been told, and what it has done, as far as the host can know it.
struct Model {
    // Empty until setTag has given a value, which differs from a width of 0: zero fits the header
    // field, an unset width does not.
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    float resolution = 0.0f;
    float unitFactor = 1.0f;
    std::uint32_t orientation = 0;
    // The stream's answer to the latest open that reached it; 0 means not open. A repeated open
    // replaces it, so an answer of 0 after an earlier 1 makes the model expect no stream calls
    // from close.
    long long openResult = 0;
    // Set only by a close that reached the stream. Closing a writer that was never opened leaves
    // it false, and a later open is still accepted.
    bool closed = false;
    std::optional<std::string> header; // once written: the header it must stay
};

// Tells whether a value fits the six digits of rpelcnt. The word is taken as signed, so 0x80000000
// is negative and refused; 0 and 999999 fit, 1000000 does not.
bool fitsField(const std::optional<std::uint32_t>& v)
{
    return v && static_cast<std::int32_t>(*v) >= 0 && static_cast<std::int32_t>(*v) <= 999999;
}

// The stream calls that one writer operation made, taken in order.
class CallCursor {
public:
    // Make the cursor after the operation, with the number of calls logged before it. It refers to
    // the stream's own log, so it and the calls it hands out are good only until the stream logs
    // another call.
    CallCursor(const FuzzStream& stream, std::size_t from)
        : calls(stream.calls)
        , at(from)
    {
    }

    // Takes the next call if it is of the expected kind. A missing call and a call of another kind
    // break the same promise.
    const Call& next(Call::Kind kind, const char* promise)
    {
        check(at < calls.size() && calls[at].kind == kind, promise);
        return calls[at++];
    }
    // Together with next, this makes the comparison exact: a surplus call fails just as a missing
    // one does.
    void end(const char* promise) { check(at == calls.size(), promise); }

private:
    const std::vector<Call>& calls;
    std::size_t at;
};

std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

class Session {
public:
    explicit Session(FuzzInput& input)
        : in(input)
    {
        remake();
    }

    void run()
    {
        while (!in.empty()) {
            step();
            // Checked after each step, so a damaged header is reported at the call that did it and
            // not at some later one.
            checkStream();
        }
        // Destroying a writer that is still open must close the stream, so an input that ends
        // without a close is checked as well.
        destroy();
    }

private:
    void step()
    {
        // setTag and write have two of the nine cases each, since a header needs several tags set
        // before any data can follow.
        switch (in.byte() % 9) {
        case 0:
        case 1:
            setTag();
            break;
        case 2:
            getTag();
            break;
        case 3:
            open();
            break;
        case 4:
        case 5:
            write();
            break;
        case 6:
            close();
            break;
        case 7:
            streamBehaviour();
            break;
        default:
            destroy();
            remake();
            break;
        }
    }

    std::uint32_t chooseWord()
    {
        // Edges for several tags at once: field limits, the highest orientation and its neighbour,
        // and float bits for the resolution. With a unit factor of 1, 300.5 gives density 301,
        // -0.7 gives 0, -2.0 gives 9999 and NaN gives 0.
        static const std::uint32_t kWords[] = { 0, 1, 2, 3, 4, 7, 8, 999999, 1000000, 0x7fffffff,
            0x80000000, 0xffffffff, bitsOf(200.0f), bitsOf(78.74f), bitsOf(300.5f), bitsOf(3937.0f),
            bitsOf(-0.7f), bitsOf(-2.0f), bitsOf(std::numeric_limits<float>::quiet_NaN()),
            bitsOf(std::numeric_limits<float>::infinity()),
            bitsOf(-std::numeric_limits<float>::infinity()),
            bitsOf(std::numeric_limits<float>::denorm_min()) };
        const std::uint8_t choice = in.byte();
        // Half of the byte values choose from the table, the rest take any word. The table has 22
        // entries, so a choice of 34 picks index 12, the bits of 200.0.
        return choice < 128 ? kWords[choice % std::size(kWords)] : in.word();
    }

    // The tags whose value setTag may read. CompressionNameList is not among them: it can be asked
    // for with getTag but not set.
    static bool knownTag(Tag t)
    {
        switch (t) {
        case tag::ImageWidth:
        case tag::ImageLength:
        case tag::BitsPerSample:
        case tag::Compression:
        case tag::PhotometricInterpretation:
        case tag::Orientation:
        case tag::SamplesPerPixel:
        case tag::XResolution:
        case tag::YResolution:
        case tag::ResolutionUnit:
            return true;
        default:
            return false;
        }
    }

    // The result that setTag must give; updates the model as the writer must update itself.
    int expectSetTag(Tag t, const std::uint32_t* value)
    {
        // Comes before the value is read, because an unknown tag arrives with a pointer to an
        // empty block.
        if (!knownTag(t) || value == nullptr)
            return 0;
        const std::uint32_t w = *value;
        switch (t) {
        case tag::ImageWidth:
            // Any word is accepted here, even one too large for the header. The range is tested by
            // fitsField when a write is about to begin the header.
            model.width = w;
            return 1;
        case tag::ImageLength:
            model.height = w;
            return 1;
        case tag::BitsPerSample:
        case tag::SamplesPerPixel:
            // These tags only confirm what the format fixes, so nothing is stored in the model:
            // one bit and one sample are accepted, other values answer 0.
            return w == 1;
        case tag::Compression:
        case tag::PhotometricInterpretation:
            return w == 0;
        case tag::Orientation:
            // A refused orientation leaves the earlier one in force: after 3 and then 8, the
            // header still uses 3.
            if (w > 7)
                return 0;
            model.orientation = w;
            return 1;
        case tag::XResolution:
        case tag::YResolution:
            // The word carries the bits of a float, not an integer. Both resolution tags set the
            // same value, so the later one wins.
            model.resolution = std::bit_cast<float>(w);
            return 1;
        default: // ResolutionUnit: 3 is per centimetre, anything else per inch
            model.unitFactor = w == 3 ? std::bit_cast<float>(0x40228F5Cu) : 1.0f;
            return 1;
        }
    }

    void setTag()
    {
        static constexpr Tag kTags[] = { tag::ImageWidth, tag::ImageLength, tag::BitsPerSample,
            tag::Compression, tag::PhotometricInterpretation, tag::Orientation,
            tag::SamplesPerPixel, tag::XResolution, tag::YResolution, tag::ResolutionUnit,
            tag::CompressionNameList, 273, 0 };
        Tag t = in.pick<Tag>(kTags);
        // 0 in the list stands for a tag taken from the input, which may turn out to be a known
        // one too.
        if (t == 0)
            t = in.word();
        const std::uint32_t word = chooseWord();
        const bool nullValue = (in.byte() & 15) == 0;
        // A tag that the writer does not take gets a pointer to an empty block: reading it
        // would be an overflow that AddressSanitizer reports.
        const auto empty = std::make_unique<std::uint32_t[]>(0);
        const std::uint32_t* value = nullValue ? nullptr : knownTag(t) ? &word : empty.get();

        const int expected = expectSetTag(t, value);
        const std::size_t from = stream->calls.size();
        const int result = writer->setTag(t, value);
        trace("setTag(%u, %s%#x) = %d\n", t, value ? "" : "null ", word, result);
        check(result == expected, "setTag answers by the tag table");
        CallCursor(*stream, from).end("setTag calls nothing on the stream");
    }

    void getTag()
    {
        static constexpr Tag kTags[]
            = { tag::Compression, tag::CompressionNameList, tag::ImageWidth, 0 };
        Tag t = in.pick<Tag>(kTags);
        if (t == 0)
            t = in.word();
        const bool nullResult = (in.byte() & 7) == 0;
        // Its address marks the result cell as untouched: a cell that still points here was not
        // written.
        int sentinel = 0;
        void* cell = &sentinel;
        const std::size_t from = stream->calls.size();
        const int result = writer->getTag(t, nullResult ? nullptr : &cell);
        trace("getTag(%u%s) = %d\n", t, nullResult ? ", null" : "", result);
        CallCursor(*stream, from).end("getTag calls nothing on the stream");
        if (nullResult) {
            check(result == 0, "getTag with a null result cell answers 0");
        } else if (t == tag::Compression) {
            // The cell is compared with the sentinel before strcmp, so an answer of 1 without a
            // result fails the check instead of having the sentinel read as text.
            check(result == 1 && cell != &sentinel
                    && std::strcmp(static_cast<const char*>(cell), "CCITT G4 2D") == 0,
                "getTag(Compression) gives \"CCITT G4 2D\"");
        } else if (t == tag::CompressionNameList) {
            const auto* names = static_cast<const char* const*>(cell);
            check(result == 1 && cell != &sentinel && std::strcmp(names[0], "CCITT G4 2D") == 0
                    && names[1] == nullptr,
                "getTag(CompressionNameList) gives the one-name list");
        } else {
            check(result == 0 && cell == &sentinel, "getTag of another tag answers 0, cell alone");
        }
    }

    void open()
    {
        static constexpr int kModes[] = { 1, 1, 1, 0, 2, -1, INT_MIN };
        static constexpr int kAnswers[] = { 1, 1, 0, -1, 7 };
        const int mode = in.pick<int>(kModes);
        // Stays in force on this stream until the next open step, and is set even if the writer
        // then refuses the mode.
        stream->openAnswer = in.pick<int>(kAnswers);
        const std::size_t from = stream->calls.size();
        const int result = writer->open(mode);
        trace("open(%d) = %d (stream answers %d)\n", mode, result, stream->openAnswer);
        CallCursor calls(*stream, from);
        if (mode != 1 || model.closed) {
            calls.end("open refused (mode, or after close) calls nothing on the stream");
            check(result == 0, "open with a mode other than 1, or after close, answers 0");
            return;
        }
        const Call& call = calls.next(Call::Open, "open(1) opens the stream");
        check(call.a == 1, "the stream is opened with mode 1");
        calls.end("open calls the stream's open and nothing else");
        model.openResult = call.answer;
        // Any answer other than 0 counts as opened, so -1 and 7 must both give 1.
        check(result == (call.answer != 0 ? 1 : 0), "open answers whether the stream opened");
    }

    // Width and height must both be set before this is called; expectWrite makes sure of it with
    // fitsField.
    HeaderAttributes headerAttributes() const
    {
        return { static_cast<std::int32_t>(*model.width), static_cast<std::int32_t>(*model.height),
            model.resolution, model.unitFactor, model.orientation };
    }

    // Walks the stream calls of one write and gives the result it must have.
    int expectWrite(std::size_t from, const char* data, std::uint32_t length)
    {
        CallCursor calls(*stream, from);
        // Null data is refused only with a length. Null with length 0 goes on: it writes the
        // header if that is due, then makes one empty data write. Whether the stream was opened
        // plays no part in the result.
        if (model.closed || (data == nullptr && length != 0)) {
            calls.end("a write after close, or of null data, calls nothing on the stream");
            return 0;
        }
        // The header is due until one attempt has gone through completely. After a short header
        // write the model's header stays empty, so the next write must start again at record 0,
        // with the attributes set by then.
        if (!model.header) {
            if (!fitsField(model.width) || !fitsField(model.height)) {
                calls.end("a header that cannot hold width and height is not begun");
                return 0;
            }
            // Each keyword record is a seek and two writes; record 3, for example, starts at 384.
            // The seek's answer is not looked at, so the header must go on even when the stream
            // answers -1.
            for (std::size_t k = 0; k < kHeaderKeywords.size(); ++k) {
                const Call& seek = calls.next(Call::Seek, "a keyword record begins with a seek");
                check(seek.a == static_cast<int>(k * 128) && seek.b == 0,
                    "the seek goes to the record's offset from the start");
                const int keyword = static_cast<int>(kHeaderKeywords[k].size());
                for (const int piece : { keyword, 128 - keyword }) {
                    const Call& w = calls.next(Call::Write, "a keyword record is two writes");
                    check(w.a == piece, "a keyword record is its keyword, then the rest");
                    if (w.answer != piece) {
                        calls.end("a short header write ends the attempt");
                        return 0;
                    }
                }
            }
            // No seeks here: the blank records follow on from record 10, which ends at 1408, and
            // bring the position to 2048.
            for (int k = 0; k < 5; ++k) {
                const Call& w = calls.next(Call::Write, "five blank records follow");
                check(w.a == 128, "a blank record is one write of 128");
                if (w.answer != 128) {
                    calls.end("a short header write ends the attempt");
                    return 0;
                }
            }
            // Fixed from now on. Later setTag calls still change the model's attributes, but the
            // header in the stream must not follow them.
            model.header = expectedHeader(headerAttributes());
            check(stream->stored.compare(0, kHeaderSize, *model.header) == 0,
                "the header is the one that the attributes of the moment give");
        }
        std::uint64_t done = 0;
        // The body runs at least once, so a write of length 0 still makes one stream call of 0
        // bytes.
        do {
            const std::uint64_t rest = length - done;
            // The stream takes an int, so a long write is split: 4294967295 bytes go as
            // 2147483647, 2147483647 and 1.
            const int piece = rest > INT_MAX ? INT_MAX : static_cast<int>(rest);
            const Call& w = calls.next(Call::Write, "the data goes to the stream");
            check(w.a == piece, "data goes in pieces of at most INT_MAX bytes");
            check(w.data == reinterpret_cast<std::uintptr_t>(data) + done,
                "the host's data goes to the stream as it is, not copied");
            // A short write is not retried; the remaining pieces must not be sent.
            if (w.answer != piece) {
                calls.end("a short data write ends the write");
                return 0;
            }
            done += static_cast<std::uint64_t>(piece);
        } while (done < length);
        calls.end("a write calls nothing more than its header and data writes");
        return 1;
    }

    void write()
    {
        const char* data = hostData().data();
        std::uint32_t length = 0;
        switch (in.byte() % 8) {
        case 0: // no data
            data = nullptr;
            length = (in.byte() & 1) != 0 ? 0 : in.word();
            break;
        case 1: // longer than the host's buffer: the stream does not read past it
            length = std::max<std::uint32_t>(in.word(), kHostBufferSize + 1);
            break;
        default: {
            const std::size_t offset
                = (std::size_t { in.byte() } << 8 | in.byte()) % kHostBufferSize;
            // The offset is below the buffer size, so there is room for at least one byte. From
            // offset 8000 there are 192 left, and a wanted length of 255 becomes 192.
            const std::size_t room = kHostBufferSize - offset;
            const std::size_t wanted
                = (in.byte() & 3) == 0 ? (std::size_t { in.byte() } << 8 | in.byte()) : in.byte();
            data += offset;
            length = static_cast<std::uint32_t>(std::min(wanted, room));
            break;
        }
        }
        const std::size_t from = stream->calls.size();
        // The first argument is an arbitrary word that expectWrite never sees: the calls and the
        // result must be the same whatever it is.
        const int result = writer->write(in.word(), data, length);
        trace("write(%s+%td, %u) = %d\n", data ? "data" : "null",
            data ? data - hostData().data() : 0, length, result);
        // expectWrite must run exactly once for each write, since it also records the header in
        // the model.
        check(result == expectWrite(from, data, length), "write answers 1 exactly when all went");
        if (result == 1)
            check(model.header && stream->stored.compare(0, kHeaderSize, *model.header) == 0,
                "after a write that answered 1 the complete header starts the stream");
    }

    // Walks the stream calls of a close (or of destroying the writer).
    void expectClose(std::size_t from)
    {
        CallCursor calls(*stream, from);
        if (model.openResult == 0) {
            calls.end("closing a writer that is not open calls nothing on the stream");
            return;
        }
        const Call& end = calls.next(Call::Seek, "close measures the stream");
        check(end.a == 0 && end.b == 2, "close seeks to the end");
        // The file can be judged only if the end seek told the truth and the truth fits an int. A
        // chosen answer that happens to equal the true length counts as honest.
        bool honest = end.answer == end.truth && end.truth >= 0;
        // The fill follows from what the stream answered, not from the true length: 3000 leaves 56
        // over and needs 72 spaces, 2048 needs none. After a negative answer there is no fill, but
        // the stream is closed all the same.
        if (end.answer >= 0 && end.answer % 128 != 0) {
            const Call& fill = calls.next(Call::Write, "close fills to a whole record");
            check(fill.a == 128 - end.answer % 128, "the fill reaches the next whole record");
            check(fill.bytes == std::string(static_cast<std::size_t>(fill.a), ' '),
                "the fill is spaces");
            // A fill that falls short must not keep the writer from closing the stream; it only
            // means that the length is not checked.
            honest = honest && fill.answer == fill.a;
        }
        calls.next(Call::Close, "close closes the stream");
        calls.end("nothing follows the stream's close");
        trace("  end seek answered %lld (truth %lld): %s\n", end.answer, end.truth,
            honest ? "honest, file checked" : "not honest");
        if (honest)
            check(stream->length % 128 == 0, "on an honest stream the file is whole records");
        // With this back at 0, a second close, or destroying the writer after a close, must make
        // no stream calls.
        model.openResult = 0;
        model.closed = true;
    }

    void close()
    {
        trace("close()\n");
        const std::size_t from = stream->calls.size();
        writer->close();
        expectClose(from);
    }

    void destroy()
    {
        trace("destroy the writer\n");
        const std::size_t from = stream->calls.size();
        // The stream is kept while the writer goes, because the destructor may call it and
        // expectClose then reads its log.
        writer.reset();
        expectClose(from);
    }

    // The previous writer must already be gone, as it is after destroy or in the constructor:
    // replacing the stream frees the old one, which a living writer would still use.
    void remake()
    {
        check(analyzer().createWriter(nullptr) == nullptr, "createWriter(nullptr) gives null");
        stream = std::make_unique<FuzzStream>(hostData().readable(), HostData::kReach);
        writer.reset(analyzer().createWriter(stream.get()));
        check(writer != nullptr, "createWriter gives a writer");
        check(stream->calls.empty(), "createWriter calls nothing on the stream");
        model = Model {};
        trace("a new writer on a new stream\n");
    }

    void streamBehaviour()
    {
        // The last value is more than any int length, so that write stores nothing and answers 0.
        static constexpr long long kShortBy[] = { 1, 2, 64, 127, 128, 1LL << 40 };
        static constexpr int kSeekAnswers[] = { -1, 0, 1, 127, 128, 2048, 3000, INT_MAX, INT_MIN };
        switch (in.byte() % 3) {
        case 0:
            // Aims at one of the next 40 writes. A header takes 27, so with 27 from the input it
            // is the first data write after a fresh header that falls short. The failure happens
            // once, and a new choice replaces one still pending.
            stream->shortWrite = stream->writes + 1 + in.byte() % 40;
            stream->shortBy = in.pick<long long>(kShortBy);
            stream->shortAnswersError = (in.byte() & 3) == 0;
            trace("stream: write %llu falls short by %lld%s\n",
                (unsigned long long)stream->shortWrite, stream->shortBy,
                stream->shortAnswersError ? " and answers -1" : "");
            break;
        case 1:
            // Holds for all later seeks, in the header as well as at close, until it is reset or
            // the stream is replaced.
            stream->seekAnswer = in.pick<int>(kSeekAnswers);
            trace("stream: seeks answer %d\n", *stream->seekAnswer);
            break;
        default:
            stream->seekAnswer.reset();
            trace("stream: seeks answer the truth\n");
            break;
        }
    }

    // What holds between any two calls: no NUL in the header's records, and a header once
    // written stays at the start of the stream.
    void checkStream() const
    {
        // Looks at no more than the first 2048 bytes, as coded data may hold NULs. A gap that a
        // seek left in the header is found too, since the stream stores gaps as NUL.
        const std::string_view head = std::string_view(stream->stored)
                                          .substr(0, std::min(stream->stored.size(), kHeaderSize));
        check(head.find('\0') == std::string_view::npos, "no header record holds a NUL");
        if (model.header)
            check(stream->stored.compare(0, kHeaderSize, *model.header) == 0,
                "the header stays at the start of the stream");
    }

    FuzzInput& in;
    std::unique_ptr<FuzzStream> stream;
    // Declared after the stream so that it is destroyed first; its destructor may still call the
    // stream.
    std::unique_ptr<ZbFileWriter> writer;
    Model model;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The session keeps a reference to this object, so it must outlive the session. Writer, stream
    // and model are new for each input; the loaded module and the host's data carry over.
    FuzzInput input(data, size);
    Session(input).run();
    return 0;
}
