// Input files read into memory as far as they are needed.

#include "InputBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace calsread {

namespace {

// Reads an input into one growing block, from the start and only as far as asked. After open(),
// readUpTo() calls grow() and read() until the block holds enough or read() returns 0, which sets
// ended_. length() answers from that state, from the file's size or, for a stream, by consuming
// the rest, so it belongs after the last readUpTo().
constexpr std::size_t kFirstCapacity = 1 << 16; // for a stream, whose size is not known
constexpr std::size_t kSkipChunk = 1 << 16;

std::string systemError(const char* what, int errorNumber)
{
    return std::string(what) + ": " + std::strerror(errorNumber);
}

} // namespace

InputBytes::~InputBytes()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool InputBytes::open(const std::string& path, std::string& error)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = systemError("cannot open", errno);
        return false;
    }
    struct stat info { };
    // On this failure and the next the descriptor stays in fd_, and the destructor closes it.
    if (::fstat(fd_, &info) != 0) {
        error = systemError("cannot read", errno);
        return false;
    }
    // Opening a directory with O_RDONLY succeeds; without this test only the later read() would
    // fail.
    if (S_ISDIR(info.st_mode)) {
        error = "is a directory";
        return false;
    }
    regular_ = S_ISREG(info.st_mode);
    if (regular_) {
        sizeAtOpen_ = static_cast<std::uint64_t>(info.st_size);
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return true;
}

bool InputBytes::grow(std::uint64_t wanted, std::string& error)
{
    // A regular file gets all it needs at once; a stream, or a file that grew, doubles.
    std::uint64_t next = std::max<std::uint64_t>(
        capacity_ == 0 ? kFirstCapacity : std::uint64_t { capacity_ } * 2, sizeAtOpen_);
    // Never more than wanted, yet above capacity_, since readUpTo() calls this only while size_ ==
    // capacity_ < wanted. A stream asked for 100000 bytes gets 65536 first, then min(131072,
    // 100000) = 100000.
    next = std::min(next, wanted);
    if (next > SIZE_MAX) {
        error = "cannot read: " + std::to_string(wanted) + " bytes do not fit in memory";
        return false;
    }
    std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[next]);
    if (!bigger) {
        error = "cannot read: out of memory for " + std::to_string(next) + " bytes";
        return false;
    }
    // data_ is still null on the first call, and memcpy must not get a null pointer even for 0
    // bytes.
    if (size_ != 0)
        std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = static_cast<std::size_t>(next);
    return true;
}

bool InputBytes::readUpTo(std::uint64_t wanted, std::string& error)
{
    if (fd_ < 0) {
        error = "cannot read: no file open";
        return false;
    }
    while (!ended_ && size_ < wanted) {
        if (size_ == capacity_ && !grow(wanted, error))
            return false;
        // At least 1, because size_ is below both bounds here; a read of 0 bytes can thus only
        // mean the end of the input.
        const std::size_t room
            = static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, wanted)) - size_;
        const ssize_t got = ::read(fd_, data_.get() + size_, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = systemError("cannot read", errno);
            return false;
        }
        if (got == 0)
            ended_ = true;
        size_ += static_cast<std::size_t>(got);
    }
    return true;
}

bool InputBytes::length(std::uint64_t& result, std::string& error)
{
    result = size_;
    if (ended_)
        return true;
    if (regular_) {
        struct stat info { };
        if (::fstat(fd_, &info) != 0) {
            error = systemError("cannot read", errno);
            return false;
        }
        // A file cut short since it was read still counts at least the bytes held in memory.
        result = std::max<std::uint64_t>(size_, static_cast<std::uint64_t>(info.st_size));
        return true;
    }
    // The rest of a stream is read only to be counted.
    std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[kSkipChunk]);
    if (!scratch) {
        error = "cannot read: out of memory";
        return false;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, scratch.get(), kSkipChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = systemError("cannot read", errno);
            return false;
        }
        if (got == 0)
            break;
        result += static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace calsread
