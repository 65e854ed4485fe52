// Buffered writes to a file descriptor.

#include "FdSink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace calsread {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

bool FdSink::write(std::span<const std::uint8_t> bytes)
{
    if (!error_.empty())
        return false;
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) std::uint8_t[kBufferSize]);
        if (!buffer_) {
            error_ = "out of memory";
            return false;
        }
    }
    while (!bytes.empty()) {
        if (used_ == kBufferSize && !flush())
            return false;
        const std::size_t n = std::min(bytes.size(), kBufferSize - used_);
        std::memcpy(buffer_.get() + used_, bytes.data(), n);
        used_ += n;
        bytes = bytes.subspan(n);
    }
    return true;
}

bool FdSink::flush()
{
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error_ = errno == EPIPE ? "the reader went away (it keeps only the bytes it got)"
                                    : std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    return error_.empty();
}

} // namespace calsread
