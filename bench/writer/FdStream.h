#pragma once
/// A ZbStream over a POSIX file descriptor. `open(1)` makes the file at `path` anew: an old one
/// is unlinked first, so that a run does not wait on the writeback of the one before.

#include <zbfiler/hostapi/ZbStream.h>

#include <string>

class FdStream final : public ZbStream {
public:
    explicit FdStream(std::string path)
        : path_(std::move(path))
    {
    }
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;
    ~FdStream() override { close(); }

    int isOpen() override { return fd_ >= 0 ? 1 : 0; }
    int open(int mode) override;
    /// Writes all `length` bytes, resuming after partial writes; the number written.
    int write(const void* data, int length) override;
    int seek(int offset, int origin) override;
    int tell() override { return seek(0, 1); }
    void close() override;

private:
    std::string path_;
    int fd_ = -1;
};
