// Input files as private memory: mapped when regular, else read whole.

#include "InputBytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calsread {

namespace {

constexpr std::size_t kReadChunk = 1 << 16;

// Closes a descriptor on every way out of open().
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

InputBytes::~InputBytes()
{
    if (mapped_)
        ::munmap(data_, size_);
}

bool InputBytes::open(const std::string& path, std::string& problem)
{
    const FdCloser file { ::open(path.c_str(), O_RDONLY | O_CLOEXEC) };
    if (file.fd < 0) {
        problem = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat info { };
    if (::fstat(file.fd, &info) != 0) {
        problem = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        problem = "is a directory";
        return false;
    }
    if (!S_ISREG(info.st_mode))
        return readAll(file.fd, problem);
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0)
        return true;
    // Private and writable: the reader may overwrite the header in memory, never in the file.
    void* map = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE, file.fd, 0);
    if (map == MAP_FAILED) {
        size_ = 0;
        return readAll(file.fd, problem);
    }
    ::madvise(map, size_, MADV_SEQUENTIAL);
    data_ = static_cast<std::uint8_t*>(map);
    mapped_ = true;
    return true;
}

bool InputBytes::readAll(int fd, std::string& problem)
{
    std::size_t capacity = 0;
    size_ = 0;
    for (;;) {
        if (size_ == capacity) {
            const std::size_t grown = capacity == 0 ? kReadChunk : capacity * 2;
            std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[grown]);
            if (!bigger) {
                problem = "cannot read: out of memory";
                return false;
            }
            if (size_ != 0)
                std::memcpy(bigger.get(), heap_.get(), size_);
            heap_ = std::move(bigger);
            capacity = grown;
        }
        const ssize_t got = ::read(fd, heap_.get() + size_, capacity - size_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problem = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        size_ += static_cast<std::size_t>(got);
    }
    data_ = heap_.get();
    return true;
}

} // namespace calsread
