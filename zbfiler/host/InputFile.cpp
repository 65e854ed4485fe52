/*
 * Serves one input through a 64 KiB buffer over a descriptor that the object owns. The bytes from
 * begin_ up to end_ are those read from the descriptor but not yet taken, so the descriptor's own
 * position runs ahead of the caller's by that many. Peeks and single bytes come from the buffer,
 * large reads drain it and then go to the descriptor, and readAt goes round both. A stream that
 * cannot seek can be turned into a temporary file by spool, after which all of these work on that
 * file.
 */
#include "InputFile.h"
#include "ShownPath.h"
#include "StandardStream.h"

#include "FileError.h"
#include "TemporaryFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

std::string systemMessage(int error) { return std::strerror(error); }

InputFile::InputFile(const std::string& path)
{
    // Standard input is duplicated, so that the destructor closes the copy and leaves descriptor 0
    // open.
    fd_ = path == kStandardStream ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                  : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw FileError("cannot open: " + systemMessage(errno));
    struct stat st { };
    if (::fstat(fd_, &st) != 0) {
        // errno is kept first because close may change it. The descriptor is closed by hand here
        // and below: the destructor does not run when a constructor throws.
        const int error = errno;
        ::close(fd_);
        throw FileError("cannot open: " + systemMessage(error));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw FileError("is a folder, not an image file");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    seekable_ = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
}

InputFile::~InputFile() { ::close(fd_); }

// Drops whatever the buffer still holds, so it may be called only once those bytes are taken or
// copied elsewhere.
bool InputFile::fill()
{
    begin_ = end_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.get(), kBufferSize);
        if (n >= 0) {
            end_ = static_cast<std::size_t>(n);
            return n > 0;
        }
        if (errno != EINTR)
            throw FileError("cannot read: " + systemMessage(errno));
    }
}

bool InputFile::fillMore()
{
    // The kept bytes may overlap their new place, hence memmove. With 10 bytes left at 65526, they
    // move to 0 and up to 65526 more are read in after them.
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.get() + end_, kBufferSize - end_);
        if (n >= 0) {
            end_ += static_cast<std::size_t>(n);
            return n > 0;
        }
        if (errno != EINTR)
            throw FileError("cannot read: " + systemMessage(errno));
    }
}

std::size_t InputFile::peek(void* data, std::size_t length)
{
    // The limit keeps room in the buffer: fillMore with a full one would ask for 0 bytes and take
    // the answer for the end of the file.
    length = std::min<std::size_t>(length, 64);
    while (end_ - begin_ < length && fillMore()) { }
    const std::size_t n = std::min(length, end_ - begin_);
    std::memcpy(data, buffer_.get() + begin_, n);
    return n;
}

int InputFile::peek()
{
    if (begin_ == end_ && !fill())
        return -1;
    // The byte is unsigned, so 0xFF comes out as 255 and cannot be mistaken for the -1 of the end.
    return buffer_[begin_];
}

int InputFile::get()
{
    const int c = peek();
    if (c >= 0)
        ++begin_;
    return c;
}

std::size_t InputFile::read(void* data, std::size_t length)
{
    auto* out = static_cast<std::uint8_t*>(data);
    // Buffered bytes come first in the stream. With 100 buffered and 1000 asked for, 100 are
    // copied and 900 read directly; the buffer is then empty and in step with the descriptor.
    std::size_t done = std::min(length, end_ - begin_);
    std::memcpy(out, buffer_.get() + begin_, done);
    begin_ += done;
    // What the buffer cannot give goes straight from the file: large reads are not copied twice.
    while (done < length) {
        const ssize_t n = ::read(fd_, out + done, length - done);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("cannot read: " + systemMessage(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void InputFile::spool()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const std::string shownFolder = shownPath(folder);
    // Unnamed where the file system allows it, so that it never has a name to outlive us.
    int spooled = -1;
    try {
        TemporaryFile temporary(folder, ".zbhost-stdin-XXXXXX");
        spooled = temporary.detach();
    } catch (const FileError& e) {
        throw FileError(
            "cannot make a temporary file in " + shownFolder + " to hold the input: " + e.what(),
            e.errorNumber());
    }
    std::uint64_t size = 0;
    const auto put = [&](const std::uint8_t* data, std::size_t length) {
        while (length > 0) {
            const ssize_t n = ::write(spooled, data, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write of 0 bytes sets no errno and would repeat for ever, so it is reported as
                // an input/output error.
                const int error = n < 0 ? errno : EIO;
                throw FileError("cannot hold the input in a temporary file in " + shownFolder + ": "
                    + systemMessage(error));
            }
            data += n;
            length -= static_cast<std::size_t>(n);
            size += static_cast<std::uint64_t>(n);
        }
    };
    try {
        // These bytes have already left the stream, and the first fill would discard them, so they
        // are written before it.
        put(buffer_.get() + begin_, end_ - begin_);
        while (fill())
            put(buffer_.get(), end_);
    } catch (...) {
        ::close(spooled);
        // fd_ has not been replaced yet, so the destructor still closes the original stream.
        throw;
    }
    ::close(fd_);
    // From here the destructor closes the temporary. Its position is at the end after the writes,
    // hence the seek back.
    fd_ = spooled;
    ::lseek(fd_, 0, SEEK_SET);
    begin_ = end_ = 0;
    // Counts only what was copied: if 2 bytes were taken before the spooling, offset 0 of readAt
    // is now the third byte of the stream.
    size_ = size;
    seekable_ = true;
}

std::size_t InputFile::readAt(std::uint64_t offset, void* data, std::size_t length) const
{
    auto* out = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < length) {
        // pread leaves the descriptor's position alone, so buffered reading goes on undisturbed.
        const ssize_t n
            = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("cannot read: " + systemMessage(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace host
