#pragma once
/// Bytes written in order to a file descriptor through a 64 KiB buffer: the sink of extract's
/// PBM and PDF writers.

#include <zbfiler/pdf/ImagePdfWriter.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace calsread {

class FdSink final : public pdf::ByteSink {
public:
    /// Writes to `fd`, which stays the caller's.
    explicit FdSink(int fd)
        : fd_(fd)
    {
    }

    /// Takes `bytes` into the buffer, writing it out when full. False with error() on failure,
    /// as for flush().
    bool write(std::span<const std::uint8_t> bytes) override;
    /// Writes out what is buffered.
    bool flush();
    std::string error() const override { return error_; }

private:
    int fd_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    std::string error_;
};

} // namespace calsread
