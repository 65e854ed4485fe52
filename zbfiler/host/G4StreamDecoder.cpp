// Row-by-row Group 4 decoding of a stream given in pieces, through libtiff.

#include "G4StreamDecoder.h"

#include "FileError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace host {

namespace {

constexpr std::uint16_t kTiffShort = 3;
constexpr std::uint16_t kTiffLong = 4;
constexpr std::uint32_t kDirectoryOffset = 8;
// Where the stream starts in the made-up file: after the header and the directory.
constexpr std::size_t kStripOffset = 256;
// Rows decoded from a mapped file between drops of the pages read.
constexpr std::uint32_t kDropEveryRows = 256;
// libtiff cuts a strip of over ten times its decoded size (plus 4096) down to that, with an
// error; no Group 4 coding comes near it, so anything beyond is not image data.
constexpr std::uint64_t kMaxCodedRatio = 10;
constexpr std::uint64_t kStripSlack = 4096;
struct DirectoryEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t value;
};

void putShort(std::uint8_t* at, std::uint16_t v)
{
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void putLong(std::uint8_t* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A little-endian classic TIFF header and one directory describing a single G4 strip of
// `codedBytes` at kStripOffset: what libtiff needs to decode it, and no more.
std::vector<std::uint8_t> stripDirectory(
    std::uint32_t width, std::uint32_t rows, std::uint32_t codedBytes)
{
    const DirectoryEntry entries[] = {
        // In ascending tag order, as TIFF requires.
        { TIFFTAG_IMAGEWIDTH, kTiffLong, width },
        { TIFFTAG_IMAGELENGTH, kTiffLong, rows },
        { TIFFTAG_BITSPERSAMPLE, kTiffShort, 1 },
        { TIFFTAG_COMPRESSION, kTiffShort, COMPRESSION_CCITTFAX4 },
        { TIFFTAG_PHOTOMETRIC, kTiffShort, PHOTOMETRIC_MINISWHITE },
        { TIFFTAG_FILLORDER, kTiffShort, FILLORDER_MSB2LSB },
        { TIFFTAG_STRIPOFFSETS, kTiffLong, static_cast<std::uint32_t>(kStripOffset) },
        { TIFFTAG_SAMPLESPERPIXEL, kTiffShort, 1 },
        { TIFFTAG_ROWSPERSTRIP, kTiffLong, rows },
        { TIFFTAG_STRIPBYTECOUNTS, kTiffLong, codedBytes },
    };
    std::vector<std::uint8_t> prefix(kStripOffset, 0);
    std::uint8_t* p = prefix.data();
    p[0] = 'I';
    p[1] = 'I';
    putShort(p + 2, 42);
    putLong(p + 4, kDirectoryOffset);
    p += kDirectoryOffset;
    putShort(p, static_cast<std::uint16_t>(std::size(entries)));
    p += 2;
    for (const auto& e : entries) {
        putShort(p, e.tag);
        putShort(p + 2, e.type);
        putLong(p + 4, 1);
        if (e.type == kTiffShort)
            putShort(p + 8, static_cast<std::uint16_t>(e.value));
        else
            putLong(p + 8, e.value);
        p += 12;
    }
    putLong(p, 0); // no next directory
    return prefix;
}

using Source = G4StreamDecoder::Source;

tmsize_t readSource(thandle_t handle, void* buffer, tmsize_t size)
{
    auto& s = *static_cast<Source*>(handle);
    if (size <= 0 || s.position >= s.size)
        return 0;
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s.size - s.position);
    std::memcpy(buffer, s.base + s.position, n);
    s.position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekSource(thandle_t handle, toff_t offset, int whence)
{
    auto& s = *static_cast<Source*>(handle);
    switch (whence) {
    case SEEK_SET:
        s.position = offset;
        break;
    case SEEK_CUR:
        s.position += offset;
        break;
    case SEEK_END:
        s.position = s.size + offset;
        break;
    default:
        return static_cast<toff_t>(-1);
    }
    return s.position;
}

int closeSource(thandle_t) { return 0; }

toff_t sourceSize(thandle_t handle) { return static_cast<Source*>(handle)->size; }

// The made-up file is in memory, or mapped, already: libtiff decodes from it without copying
// the strip. libtiff only reads it.
int mapSource(thandle_t handle, void** base, toff_t* size)
{
    auto& s = *static_cast<Source*>(handle);
    *base = const_cast<std::uint8_t*>(s.base);
    *size = s.size;
    return 1;
}

void unmapSource(thandle_t, void*, toff_t) { }

// Writes all of `data` at the end of `fd`; false with errno on failure.
bool writeAll(int fd, const std::uint8_t* data, std::size_t length)
{
    while (length != 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// An unnamed file in the temporary folder, gone when it is closed; -1 when none can be made.
int unnamedTemporary()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = folder + "/zbhost-g4-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.c_str());
    return named;
}

} // namespace

std::uint64_t G4StreamDecoder::maxCodedBytes(std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) + 7) / 8;
    return rowBytes * height * kMaxCodedRatio + kStripSlack;
}

G4StreamDecoder::G4StreamDecoder(
    std::uint32_t width, std::uint32_t height, RowSink sink, std::size_t memoryLimit)
    // A row buffer or the decoder's run arrays for a 999999-pel line are far below this cap.
    : messages_(64 << 20)
    , sink_(std::move(sink))
    , width_(width)
    , height_(height)
    , maxBytes_(maxCodedBytes(width, height))
    , rowBytes_((static_cast<std::size_t>(width) + 7) / 8)
    , memoryLimit_(memoryLimit)
{
    // The directory goes in front once the stream's length is known.
    memory_.resize(kStripOffset);
}

G4StreamDecoder::~G4StreamDecoder()
{
    tiff_.reset();
    if (map_ != nullptr)
        ::munmap(map_, mapSize_);
    if (spool_ >= 0)
        ::close(spool_);
}

void G4StreamDecoder::fail(std::string error)
{
    error_ = std::move(error);
    state_ = State::Faulty;
    tiff_.reset();
}

void G4StreamDecoder::expect(std::uint64_t bytes)
{
    const std::uint64_t total = kStripOffset + std::min(bytes, maxBytes_);
    if (state_ != State::Decoding || total > memoryLimit_ || spool_ >= 0)
        return;
    try {
        memory_.reserve(static_cast<std::size_t>(total));
    } catch (const std::bad_alloc&) {
        // Room is made piece by piece then, as far as there is any.
    }
}

bool G4StreamDecoder::spill()
{
    spool_ = unnamedTemporary();
    if (spool_ < 0)
        return false; // no temporary to be had: the bytes stay in memory
    if (!writeAll(spool_, memory_.data(), memory_.size())) {
        ::close(spool_);
        spool_ = -1;
        return false;
    }
    spooled_ = memory_.size();
    std::vector<std::uint8_t>().swap(memory_);
    return true;
}

bool G4StreamDecoder::add(std::span<const std::uint8_t> piece)
{
    if (state_ != State::Decoding)
        return false;
    const std::uint64_t held = (spool_ >= 0 ? spooled_ : memory_.size()) - kStripOffset;
    const auto take = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece.size(), maxBytes_ - std::min(maxBytes_, held)));
    if (take == 0)
        return true;
    if (spool_ < 0 && kStripOffset + held + take > memoryLimit_)
        spill();
    if (spool_ >= 0) {
        if (!writeAll(spool_, piece.data(), take)) {
            fail("cannot keep the G4 data in a temporary file: " + systemMessage(errno));
            return false;
        }
        spooled_ += take;
        return true;
    }
    try {
        memory_.insert(
            memory_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    } catch (const std::bad_alloc&) {
        fail("out of memory for " + std::to_string(held + take) + " bytes of G4 data");
        return false;
    }
    return true;
}

bool G4StreamDecoder::decodeRow(std::uint8_t* row)
{
    const std::uint32_t y = rows_;
    if (TIFFReadScanline(tiff_.get(), row, y, 0) < 0 || messages_.any()) {
        fail("G4 decoding fails at row " + std::to_string(y + 1) + " of " + std::to_string(height_)
            + " (" + (messages_.any() ? messages_.first() : std::string("TIFFReadScanline failed"))
            + ")");
        return false;
    }
    ++rows_;
    // The mapped data already decoded is left for the page cache to keep, not this process:
    // dropped pages that are read again come back from the file.
    if (map_ != nullptr && rows_ % kDropEveryRows == 0)
        ::madvise(map_, mapSize_, MADV_DONTNEED);
    if (sink_ && !sink_(std::span<const std::uint8_t>(row, rowBytes_))) {
        state_ = State::Stopped;
        tiff_.reset();
        return false;
    }
    return true;
}

bool G4StreamDecoder::finish()
{
    if (state_ != State::Decoding)
        return state_ == State::Complete;
    if (!messages_.options()) {
        fail("out of memory");
        return false;
    }
    const std::uint64_t length = (spool_ >= 0 ? spooled_ : memory_.size()) - kStripOffset;
    if (length > UINT32_MAX) {
        fail("the G4 data does not fit a TIFF strip");
        return false;
    }
    // One row more than `height`, so that a further row can be looked for after the last.
    const auto directory = stripDirectory(width_, height_ + 1, static_cast<std::uint32_t>(length));
    if (spool_ >= 0) {
        mapSize_ = static_cast<std::size_t>(spooled_);
        void* map = MAP_FAILED;
        if (::pwrite(spool_, directory.data(), directory.size(), 0)
            == static_cast<ssize_t>(directory.size()))
            map = ::mmap(nullptr, mapSize_, PROT_READ, MAP_SHARED, spool_, 0);
        if (map == MAP_FAILED) {
            fail("cannot read the G4 data back from its temporary file: " + systemMessage(errno));
            return false;
        }
        map_ = map;
        ::madvise(map_, mapSize_, MADV_SEQUENTIAL);
        source_ = Source { static_cast<const std::uint8_t*>(map_), mapSize_, 0 };
    } else {
        std::copy(directory.begin(), directory.end(), memory_.begin());
        source_ = Source { memory_.data(), memory_.size(), 0 };
    }
    // "c": no strip chopping, one strip stays one strip; mapped, so the data is never copied.
    tiff_.reset(TIFFClientOpenExt("G4 data", "rc", &source_, readSource, refuseWrite, seekSource,
        closeSource, sourceSize, mapSource, unmapSource, messages_.options()));
    if (!tiff_ || messages_.any()) {
        fail("libtiff cannot take the G4 data: "
            + (messages_.any() ? messages_.first() : std::string("TIFFClientOpenExt failed")));
        return false;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize64(tiff_.get())));
    if (row.size() != rowBytes_) {
        fail("libtiff cannot take the G4 data: rows of " + std::to_string(row.size())
            + " bytes for " + std::to_string(width_) + " pels");
        return false;
    }
    while (rows_ < height_) {
        if (!decodeRow(row.data()))
            return false;
    }
    // A further row that decodes without complaint means the data goes on past `height` rows;
    // an end-of-block code, the end of the data or fill after it all make libtiff complain.
    const bool more
        = TIFFReadScanline(tiff_.get(), row.data(), height_, 0) >= 0 && !messages_.any();
    tiff_.reset();
    state_ = more ? State::MoreRows : State::Complete;
    return !more;
}

} // namespace host
