#pragma once
/// Bytes written in order to a file descriptor through a 64 KiB buffer: the sink of extract's
/// PBM and PDF writers.

#include <zbfiler/pdf/ImagePdfWriter.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace calsread {

class FdSink final : public pdf::ByteSink {
public:
    /// Writes to `fd`, which stays the caller's.
    explicit FdSink(int fd)
        : fd_(fd)
    {
    }

    /// Takes `bytes` into the buffer, writing it out when full. Throws as flush() does, and
    /// std::bad_alloc for the buffer.
    void write(std::span<const std::uint8_t> bytes) override;
    /// Writes out what is buffered. Throws host::FileError ("cannot write: ...") when a write
    /// fails; what was buffered is then lost, and the output unfinished.
    void flush();

private:
    int fd_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
};

} // namespace calsread
