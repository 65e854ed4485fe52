// Binary PBM output.

#include "PbmWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace calsread {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

bool PbmWriter::begin(std::uint32_t width, std::uint32_t height)
{
    buffer_.reset(new (std::nothrow) std::uint8_t[kBufferSize]);
    if (!buffer_) {
        error_ = "out of memory";
        return false;
    }
    width_ = width;
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    return put(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
}

bool PbmWriter::writeRow(std::span<const std::uint8_t> row)
{
    const std::size_t rowBytes = (static_cast<std::size_t>(width_) + 7) / 8;
    if (row.size() < rowBytes) {
        error_ = "short row";
        return false;
    }
    const unsigned tailBits = width_ % 8;
    if (tailBits == 0)
        return put(row.data(), rowBytes);
    // Clean pad bits, so that equal images give equal files.
    if (!put(row.data(), rowBytes - 1))
        return false;
    const auto last = static_cast<std::uint8_t>(row[rowBytes - 1] & (0xFF << (8 - tailBits)));
    return put(&last, 1);
}

bool PbmWriter::finish() { return flush(); }

bool PbmWriter::put(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        if (used_ == kBufferSize && !flush())
            return false;
        const std::size_t n = std::min(size, kBufferSize - used_);
        std::memcpy(buffer_.get() + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
    }
    return true;
}

bool PbmWriter::flush()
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
    return true;
}

} // namespace calsread
