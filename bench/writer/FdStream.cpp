/*
 * Maps the stream calls onto one POSIX descriptor, with -1 for closed: open refuses while one is
 * held, write and seek refuse without one, and close resets it so that the stream can be opened
 * again.
 */
#include "FdStream.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

int FdStream::open(int mode)
{
    if (mode != 1 || fd_ >= 0)
        return 0;
    ::unlink(path_.c_str());
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0 ? 1 : 0;
}

int FdStream::write(const void* data, int length)
{
    if (fd_ < 0 || length < 0)
        return 0;
    const auto* bytes = static_cast<const char*>(data);
    int done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, bytes + done, static_cast<std::size_t>(length - done));
        // A signal that came before any byte went out is retried; another error or a zero return
        // ends the loop with a count below length.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<int>(n);
    }
    return done;
}

int FdStream::seek(int offset, int origin)
{
    if (fd_ < 0 || origin < 0 || origin > 2)
        return -1;
    constexpr int kWhence[] = { SEEK_SET, SEEK_CUR, SEEK_END };
    const off_t at = ::lseek(fd_, offset, kWhence[origin]);
    return at < 0 || at > INT_MAX ? -1 : static_cast<int>(at);
}

void FdStream::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
