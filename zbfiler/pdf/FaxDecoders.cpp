// Group 3 through libtiff and JBIG2 through jbig2dec.

#include "FaxDecoders.h"

#include <zbfiler/host/FileError.h>
#include <zbfiler/host/ImageInput.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <jbig2.h>
}

namespace pdf {

namespace {

// libtiff reads and writes the in-memory TIFF through these.
Group3Rows::Memory& memoryOf(thandle_t handle) { return *static_cast<Group3Rows::Memory*>(handle); }

// Copies what is left from the current position, at most `length` bytes: with 100 bytes held and
// the position at 96, a request for 8 gives 4.
tsize_t readMemory(thandle_t handle, tdata_t data, tsize_t length)
{
    auto& m = memoryOf(handle);
    // A seek may have put the position past the end. Testing that first reads as end of file and
    // keeps the unsigned subtraction below from wrapping.
    if (m.position >= m.bytes.size())
        return 0;
    const auto n
        = std::min<std::uint64_t>(static_cast<std::uint64_t>(length), m.bytes.size() - m.position);
    std::memcpy(data, m.bytes.data() + m.position, static_cast<std::size_t>(n));
    m.position += n;
    return static_cast<tsize_t>(n);
}

tsize_t writeMemory(thandle_t handle, tdata_t data, tsize_t length)
{
    auto& m = memoryOf(handle);
    const auto end = m.position + static_cast<std::uint64_t>(length);
    // Grows the bytes when the write ends past them. A write into the middle, such as libtiff
    // going back to fill in the header, leaves the length alone.
    if (end > m.bytes.size())
        m.bytes.resize(static_cast<std::size_t>(end));
    std::memcpy(m.bytes.data() + m.position, data, static_cast<std::size_t>(length));
    m.position = end;
    return length;
}

// The offset is unsigned, so a negative one arrives wrapped and the addition wraps it back. Moving
// past the end allocates nothing until something is written there.
toff_t seekMemory(thandle_t handle, toff_t offset, int whence)
{
    auto& m = memoryOf(handle);
    const std::uint64_t base = whence == SEEK_CUR ? m.position
        : whence == SEEK_END                      ? m.bytes.size()
                                                  : 0;
    m.position = base + offset;
    return m.position;
}

// Nothing to release: the bytes belong to the Group3Rows object and must outlast the writing
// handle, because the reading handle opens them next.
int closeMemory(thandle_t) { return 0; }
toff_t sizeMemory(thandle_t handle) { return memoryOf(handle).bytes.size(); }
// Zero tells libtiff that the data cannot be mapped, so it goes through readMemory instead.
int mapMemory(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapMemory(thandle_t, tdata_t, toff_t) { }

TIFF* openMemory(Group3Rows::Memory& memory, const char* mode, host::TiffMessages& messages)
{
    // The writing and the reading handle share one position, so each open starts again at the
    // front.
    memory.position = 0;
    return TIFFClientOpenExt("Group 3 data", mode, &memory, readMemory, writeMemory, seekMemory,
        closeMemory, sizeMemory, mapMemory, unmapMemory, messages.options());
}

std::string parametersText(const Group3Parameters& p)
{
    return "/K " + std::to_string(p.k) + ", /EndOfLine " + (p.endOfLine ? "true" : "false")
        + ", /EncodedByteAlign " + (p.byteAlign ? "true" : "false");
}

} // namespace

// Puts the coded bytes unchanged into a one-strip TIFF in memory_, then opens that TIFF for
// reading, so that libtiff's own decoder does the work in next().
Group3Rows::Group3Rows(std::string coded, std::uint32_t width, std::uint32_t height,
    const Group3Parameters& parameters)
    : height_(height)
{
    std::uint16_t compression = 0;
    std::uint32_t options = 0;
    if (parameters.endOfLine) {
        compression = COMPRESSION_CCITTFAX3;
        // /K 4 with byte alignment sets both flags; /K 0 without it sets none, which is plain
        // one-dimensional coding.
        options = (parameters.k > 0 ? GROUP3OPT_2DENCODING : 0)
            | (parameters.byteAlign ? GROUP3OPT_FILLBITS : 0);
    } else if (parameters.k == 0 && parameters.byteAlign) {
        compression = COMPRESSION_CCITTRLE;
    } else {
        throw host::FileError("has Group 3 image data of " + parametersText(parameters)
            + ", which this host does not decode (it decodes Group 3 with end-of-line codes, "
              "and one-dimensional Group 3 with each row on a byte)");
    }
    if (messages_.options() == nullptr)
        throw std::bad_alloc();
    {
        // The writing stage has its own messages, so that what libtiff says there does not count
        // against the reading stage, where any message refuses the data. Declared before the
        // handle, they also outlive it.
        host::TiffMessages writing;
        if (writing.options() == nullptr)
            throw std::bad_alloc();
        host::TiffHandle out(openMemory(memory_, "w", writing));
        if (out == nullptr)
            throw host::FileError(writing.explain("cannot hold its Group 3 data in a TIFF"));
        TIFF* t = out.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        // Has to come before the Group 3 options: libtiff knows that tag only once the compression
        // that defines it is chosen.
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        if (compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, options);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        // As many rows to the strip as the image has, so that strip 0 holds them all.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
        // The raw call stores the data without running an encoder over it. The directory must be
        // written too, since the reading handle learns the size and the compression from it.
        if (TIFFWriteRawStrip(t, 0, coded.data(), static_cast<tmsize_t>(coded.size())) < 0
            || TIFFWriteDirectory(t) == 0)
            throw host::FileError(writing.explain("cannot hold its Group 3 data in a TIFF"));
    }
    coded = {};
    tiff_.reset(openMemory(memory_, "r", messages_));
    if (tiff_ == nullptr || messages_.any())
        throw host::FileError(messages_.explain("cannot read its Group 3 data as a TIFF"));
}

// Members go in reverse order of declaration: the TIFF handle closes first, while the messages and
// the memory it points to still exist.
Group3Rows::~Group3Rows() = default;

void Group3Rows::next(std::uint8_t* row)
{
    if (row_ >= height_)
        throw host::FileError("asked for rows past the end of the image");
    // The return value alone is not enough: libtiff can patch up a damaged row, give just a
    // warning and still report success. The row in the message counts from 1.
    if (TIFFReadScanline(tiff_.get(), row, row_, 0) < 0 || messages_.any())
        throw host::FileError(messages_.explain("has Group 3 image data that does not decode at "
                                                "row "
            + std::to_string(row_ + 1) + " of " + std::to_string(height_)));
    ++row_;
}

// Has to stay at one address while jbig2dec holds anything, since its contexts keep pointers to
// it. `used` counts the bytes asked for, without the block headers; `exceeded` tells a refusal by
// the limit from a failed malloc.
struct Jbig2Page::Budget {
    // What jbig2dec calls back with, and the budget it belongs to.
    struct Allocator : Jbig2Allocator {
        Budget* owner = nullptr;
    };
    Allocator allocator;
    std::size_t used = 0;
    bool exceeded = false;
    std::string fault;
};

namespace {

// Each block carries its size before it, so that what is freed is counted off.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

// The downcast holds because the contexts are made with the `allocator` member of a Budget, whose
// type derives from Jbig2Allocator.
Jbig2Page::Budget& budgetOf(Jbig2Allocator* allocator)
{
    return *static_cast<Jbig2Page::Budget::Allocator*>(allocator)->owner;
}

void* budgetAlloc(Jbig2Allocator* allocator, std::size_t size)
{
    auto& budget = budgetOf(allocator);
    // `used` stays within the limit, so the subtraction cannot wrap, whereas `used + size` could
    // for a huge size from broken data.
    if (size > host::kMaxHeldImageBytes - budget.used) {
        budget.exceeded = true;
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    budget.used += size;
    // The header is as long as the strictest alignment, so the address handed out is aligned as
    // well as malloc's own.
    return block + kBlockHeader;
}

void budgetFree(Jbig2Allocator* allocator, void* p)
{
    if (p == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(p) - kBlockHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    budgetOf(allocator).used -= size;
    std::free(block);
}

// The old and the new block count together for a moment: growing 40 MiB to 60 MiB needs 100 MiB of
// budget. On failure the old block stays valid and counted, as with the standard realloc.
void* budgetRealloc(Jbig2Allocator* allocator, void* p, std::size_t size)
{
    void* fresh = budgetAlloc(allocator, size);
    if (fresh == nullptr || p == nullptr)
        return fresh;
    std::size_t old = 0;
    std::memcpy(&old, static_cast<unsigned char*>(p) - kBlockHeader, sizeof old);
    std::memcpy(fresh, p, std::min(old, size));
    budgetFree(allocator, p);
    return fresh;
}

// jbig2dec's reports: a fatal error or a warning means broken data; the rest is chatter.
void onJbig2Report(void* data, const char* message, Jbig2Severity severity, uint32_t)
{
    auto& budget = *static_cast<Jbig2Page::Budget*>(data);
    // The first report is kept, so that the error names the earliest fault and not what followed
    // from it.
    if ((severity == JBIG2_SEVERITY_FATAL || severity == JBIG2_SEVERITY_WARNING)
        && budget.fault.empty() && message != nullptr)
        budget.fault = message;
}

} // namespace

Jbig2Page::Jbig2Page(
    std::string_view data, std::string_view globals, std::uint32_t width, std::uint32_t height)
    : budget_(std::make_unique<Budget>())
{
    budget_->allocator.alloc = budgetAlloc;
    budget_->allocator.free = budgetFree;
    budget_->allocator.realloc = budgetRealloc;
    budget_->allocator.owner = budget_.get();
    // The destructor does not run for an object whose constructor throws, so whatever decode had
    // already made is released here.
    try {
        decode(data, globals, width, height);
    } catch (...) {
        release();
        throw;
    }
}

void Jbig2Page::decode(
    std::string_view data, std::string_view globals, std::uint32_t width, std::uint32_t height)
{
    // Reads the budget at the moment of failure. The limit comes first, because running into it
    // can also make jbig2dec report a fault of its own.
    const auto failure = [&](const std::string& what) {
        const std::string reason = budget_->exceeded ? "it takes more than "
                + std::to_string(host::kMaxHeldImageBytes >> 20) + " MiB to decode"
            : budget_->fault.empty() ? std::string("jbig2dec gives no reason")
                                     : "jbig2dec: " + budget_->fault;
        return host::FileError("has JBIG2 image data that " + what + ": " + reason);
    };
    const auto bytes
        = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    if (!globals.empty()) {
        Jbig2Ctx* context = jbig2_ctx_new(
            &budget_->allocator, JBIG2_OPTIONS_EMBEDDED, nullptr, onJbig2Report, budget_.get());
        if (context == nullptr)
            throw failure("cannot be decoded");
        // The result is checked only after the context has been handed over, so that release() can
        // free it through globals_ even when the segments are bad.
        const int in = jbig2_data_in(context, bytes(globals), globals.size());
        globals_ = jbig2_make_global_ctx(context); // takes the context
        if (in < 0 || globals_ == nullptr || !budget_->fault.empty())
            throw failure("has global segments (/JBIG2Globals) that do not decode");
    }
    context_ = jbig2_ctx_new(
        &budget_->allocator, JBIG2_OPTIONS_EMBEDDED, globals_, onJbig2Report, budget_.get());
    if (context_ == nullptr)
        throw failure("cannot be decoded");
    // An embedded stream may lack an end-of-page segment, so the page is completed explicitly
    // before it is asked for.
    if (jbig2_data_in(context_, bytes(data), data.size()) < 0 || jbig2_complete_page(context_) < 0
        || !budget_->fault.empty())
        throw failure("does not decode");
    image_ = jbig2_page_out(context_);
    if (image_ == nullptr || !budget_->fault.empty())
        throw failure("holds no complete page");
    // Callers read rows by the size the PDF states; a smaller page would let them run past its
    // data.
    if (image_->width != width || image_->height != height)
        throw host::FileError("has a JBIG2 page of " + std::to_string(image_->width) + " x "
            + std::to_string(image_->height) + " pels, not the " + std::to_string(width) + " x "
            + std::to_string(height) + " its /Width and /Height state");
}

Jbig2Page::~Jbig2Page() { release(); }

// The image goes back to its context before that is freed, and the context goes before the global
// segments it refers to. The frees pass through budget_, which must still exist. Clearing the
// pointers makes a second call harmless.
void Jbig2Page::release()
{
    if (image_ != nullptr)
        jbig2_release_page(context_, image_);
    if (context_ != nullptr)
        jbig2_ctx_free(context_);
    if (globals_ != nullptr)
        jbig2_global_ctx_free(globals_);
    image_ = nullptr;
    context_ = nullptr;
    globals_ = nullptr;
}

const std::uint8_t* Jbig2Page::row(std::uint32_t y) const
{
    // The stride may exceed (width + 7) / 8. Widening `y` first keeps large products whole: 70000
    // rows of 70000 bytes is more than 32 bits hold. `y` must be below the page's height.
    return image_->data + std::size_t { y } * image_->stride;
}

} // namespace pdf
