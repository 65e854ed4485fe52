// Buffered writes to a file descriptor.

#include "FdSink.h"

#include <zbfiler/host/FileError.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace calsread {

namespace {
// Gathers writes in a buffer that is allocated on first use and passes it to the descriptor when
// more bytes arrive for a full one. The tail therefore stays in memory until the owner calls
// flush(): destruction does not write it.
constexpr std::size_t kBufferSize = 1 << 16;
}

void FdSink::write(std::span<const std::uint8_t> bytes)
{
    if (!buffer_)
        buffer_.reset(new std::uint8_t[kBufferSize]);
    while (!bytes.empty()) {
        if (used_ == kBufferSize)
            flush();
        const std::size_t n = std::min(bytes.size(), kBufferSize - used_);
        std::memcpy(buffer_.get() + used_, bytes.data(), n);
        used_ += n;
        bytes = bytes.subspan(n);
    }
}

void FdSink::flush()
{
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            // Emptied before the throw, so that a later flush() does not resend bytes of which a
            // part may already be out.
            used_ = 0;
            throw host::FileError(std::string("cannot write: ")
                + (error == EPIPE ? "the reader went away (it keeps only the bytes it got)"
                                  : std::strerror(error)));
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
}

} // namespace calsread
