#pragma once
/// Reads a FIFO in a thread of its own, as another program reading it would, for tests of
/// writers that take a FIFO as their output.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace fixtures {

class FifoReader {
public:
    /// Opens `path` for reading (waiting for a writer) and reads all, or only the first
    /// `limit` bytes, and then closes it.
    explicit FifoReader(std::string path, std::size_t limit = std::string::npos)
        : path_(std::move(path))
        , fifo_(::open(path_.c_str(), O_PATH | O_CLOEXEC))
        , thread_([this, limit] { read(limit); })
    {
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
    ~FifoReader()
    {
        take();
        if (fifo_ >= 0)
            ::close(fifo_);
    }

    /// What was read, once the writer has closed (or the limit was reached). A writer that never
    /// came is stood in for, so that this never waits for ever.
    const std::string& take()
    {
        if (thread_.joinable()) {
            if (!opened_) {
                // Opening for writing lets the reader's open return; closing gives it the end.
                // Through the descriptor kept, as the writer may have put a file in its place.
                const std::string self = "/proc/self/fd/" + std::to_string(fifo_);
                const int fd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            thread_.join();
        }
        return bytes_;
    }

private:
    void read(std::size_t limit)
    {
        const int fd = ::open(path_.c_str(), O_RDONLY);
        opened_ = true;
        if (fd < 0)
            return;
        char buffer[65536];
        while (bytes_.size() < limit) {
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes_.size()));
            if (n <= 0)
                break;
            bytes_.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }

    std::string path_;
    int fifo_; // the FIFO itself, whatever later stands at its path
    std::string bytes_;
    std::atomic<bool> opened_ { false };
    std::thread thread_;
};

} // namespace fixtures
