// Row-by-row Group 4 decoding of a stream given in pieces, with g4::Decoder.

#include "G4StreamDecoder.h"

#include "FileError.h"
#include "g4/Decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace host {

namespace {

// A temporary file's mapping is read in pieces of this, each piece's pages dropped once passed.
constexpr std::size_t kMapPiece = 1 << 20;
// libtiff cut a strip of over ten times its decoded size (plus 4096) down to that, with an
// error; no Group 4 coding comes near it, so anything beyond is not image data.
constexpr std::uint64_t kMaxCodedRatio = 10;
constexpr std::uint64_t kStripSlack = 4096;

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
    : sink_(std::move(sink))
    , width_(width)
    , height_(height)
    , maxBytes_(maxCodedBytes(width, height))
    , rowBytes_((static_cast<std::size_t>(width) + 7) / 8)
    , memoryLimit_(memoryLimit)
{
}

G4StreamDecoder::~G4StreamDecoder()
{
    if (map_ != nullptr)
        ::munmap(map_, mapSize_);
    if (spool_ >= 0)
        ::close(spool_);
}

void G4StreamDecoder::fail(std::string error)
{
    error_ = std::move(error);
    state_ = State::Faulty;
}

void G4StreamDecoder::expect(std::uint64_t bytes)
{
    const std::uint64_t total = std::min(bytes, maxBytes_);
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
    const std::uint64_t held = spool_ >= 0 ? spooled_ : memory_.size();
    const auto take = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece.size(), maxBytes_ - std::min(maxBytes_, held)));
    if (take == 0)
        return true;
    if (spool_ < 0 && held + take > memoryLimit_)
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

bool G4StreamDecoder::finish()
{
    if (state_ != State::Decoding)
        return state_ == State::Complete;
    std::span<const std::uint8_t> data(memory_);
    if (spool_ >= 0) {
        mapSize_ = static_cast<std::size_t>(spooled_);
        void* map = ::mmap(nullptr, mapSize_, PROT_READ, MAP_SHARED, spool_, 0);
        if (map == MAP_FAILED) {
            fail("cannot read the G4 data back from its temporary file: " + systemMessage(errno));
            return false;
        }
        map_ = map;
        ::madvise(map_, mapSize_, MADV_SEQUENTIAL);
        data = { static_cast<const std::uint8_t*>(map_), mapSize_ };
    }
    // The decoder asks for the next piece only once it holds the last one's bytes: the mapped
    // pages passed are left for the page cache to keep, not this process.
    std::size_t given = 0;
    std::size_t dropped = 0;
    const auto source = [this, data, &given, &dropped]() {
        const std::size_t piece = map_ != nullptr ? kMapPiece : data.size();
        if (map_ != nullptr && given > dropped) {
            ::madvise(static_cast<std::uint8_t*>(map_) + dropped, given - dropped, MADV_DONTNEED);
            dropped = given;
        }
        const auto next = data.subspan(given, std::min(piece, data.size() - given));
        given += next.size();
        return next;
    };
    std::unique_ptr<g4::Decoder> decoder;
    std::vector<std::uint8_t> row;
    try {
        decoder = std::make_unique<g4::Decoder>(width_, source);
        // Without a sink the rows are only checked, never drawn.
        if (sink_)
            row.resize(rowBytes_);
    } catch (const std::bad_alloc&) {
        fail("out of memory for decoding rows of " + std::to_string(width_) + " pels");
        return false;
    } catch (const std::invalid_argument&) {
        fail("G4 rows of 0 pels cannot be decoded");
        return false;
    }
    std::uint8_t* const into = row.empty() ? nullptr : row.data();
    while (rows_ < height_) {
        if (!decoder->decodeRow(into)) {
            fail("G4 decoding fails at row " + std::to_string(rows_ + 1) + " of "
                + std::to_string(height_) + " (" + decoder->error() + ")");
            return false;
        }
        ++rows_;
        if (sink_ && !sink_(std::span<const std::uint8_t>(row))) {
            state_ = State::Stopped;
            return false;
        }
    }
    // A further row that decodes without a fault means the data goes on past `height` rows;
    // an end-of-block code, the end of the data or fill after it all are faults there.
    const bool more = decoder->decodeRow(nullptr);
    state_ = more ? State::MoreRows : State::Complete;
    return !more;
}

} // namespace host
