/*
 * Turns writes and seeks into block writes on a temporary file, or into one forward run of bytes
 * for a pipe, a device or the standard output. Small writes collect in a single window that starts
 * at base_, and writeAt is the one place where bytes leave for the descriptor. The first failure
 * stays in error_; after it write and flush refuse, and close sends nothing more. The order is
 * open, writes and seeks, close, then commit or release, which throw the kept failure.
 */
#include "FileStream.h"
#include "ShownPath.h"

#include "FileError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace host {

namespace {

const std::string kStdoutName = "the standard output";

// Divides kBufferSize evenly (32 pages), so a block that ends on a buffer multiple also ends on a
// page boundary.
constexpr std::size_t kPageSize = 4096;

// "out/a.cal" gives "out" and "a.cal" gives "."; "/a.cal" needs its own case, since cutting at
// slash 0 would leave an empty path.
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// Why no temporary could be made in the target's folder, in the words a user needs.
std::string FileStream::folderError(const FileError& error) const
{
    const std::string folder = shownPath(folderOf(target_));
    switch (error.errorNumber()) {
    case ENOENT:
        return "the folder " + folder + " does not exist";
    case ENOTDIR:
        return "the path " + folder + " runs through a file that is not a folder";
    default:
        return "cannot make a file in " + folder + ": " + error.what();
    }
}

// toStdout_ reads the member target_, not the moved-from parameter, which relies on target_ being
// declared before it.
FileStream::FileStream(std::string target, const std::atomic<bool>* stop, const ReplaceRules& rules)
    : target_(std::move(target))
    , stop_(stop)
    , rules_(rules)
    , toStdout_(target_ == kStandardStream)
{
}

FileStream::~FileStream() = default; // an uncommitted temporary is removed by ReplacingFile

void FileStream::fail(const std::string& what, int error)
{
    // Later failures are often consequences of the first, so they never overwrite it.
    if (error_.empty())
        error_ = what + ": " + systemMessage(error);
}

int FileStream::isOpen() { return opened_ && fd() >= 0 && !closed_ ? 1 : 0; }

// Before open the answer is 1 even for the standard output, because direct() counts only once
// opened_ is set.
int FileStream::canSeek() { return opened_ && direct() ? 0 : 1; }

bool FileStream::direct() const { return toStdout_ || (file_ && file_->direct()); }

int FileStream::fd() const { return toStdout_ ? STDOUT_FILENO : file_ ? file_->fd() : -1; }

std::vector<std::string> FileStream::warnings() const
{
    return file_ ? file_->warnings() : std::vector<std::string> {};
}

int FileStream::open(int mode)
{
    if (mode != 1 || opened_ || closed_)
        return 0;
    // Set before anything can fail, so a failed open cannot be tried again and its message stays
    // the one reported.
    opened_ = true;
    if (toStdout_) {
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
        return 1;
    }
    try {
        file_ = std::make_unique<ReplacingFile>(target_, stop_, rules_);
    } catch (const ReplacingFile::Refused& e) {
        if (error_.empty())
            error_ = "cannot save as " + shownPath(target_) + ": " + e.what();
        return 0;
    } catch (const FileError& e) {
        if (error_.empty())
            error_ = "cannot save as " + shownPath(target_) + ": " + folderError(e);
        return 0;
    }
    // The memory starts uninitialised; writeBuffer sends only the first used_ bytes, which write
    // has filled or zeroed.
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
    return 1;
}

bool FileStream::writeAt(const std::uint8_t* data, std::size_t length, std::int64_t offset)
{
    if (length == 0)
        return true;
    const bool direct = this->direct();
    // The name messages give the output, made only for a message.
    const auto name = [this] { return toStdout_ ? std::string(kStdoutName) : shownPath(target_); };
    if (direct && offset < sent_) {
        const std::string where = "cannot write " + name() + " in order";
        fail(where + ": it is a pipe or a device, which cannot go back to byte "
                + std::to_string(offset) + " once " + std::to_string(sent_)
                + " bytes have gone out",
            ESPIPE);
        return false;
    }
    if (direct && offset > sent_) {
        // Bytes never written read as zeros in a file; a stream gets them as zeros too.
        static constexpr std::uint8_t zeros[kPageSize] = {};
        // Each inner call starts exactly at sent_, so it recurses no deeper, and it moves sent_
        // forward itself. With sent_ at 100 and offset 9000, the pieces are 4096, 4096 and 708
        // zeros.
        while (sent_ < offset) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(offset - sent_, static_cast<std::int64_t>(kPageSize)));
            if (!writeAt(zeros, n, sent_))
                return false;
        }
    }
    std::size_t done = 0;
    // Either call may take fewer bytes than asked, so the rest is offered again. pwrite names its
    // offset, which lets an earlier block be rewritten after later ones.
    while (done < length) {
        const ssize_t n = direct ? ::write(fd(), data + done, length - done)
                                 : ::pwrite(fd(), data + done, length - done,
                                     static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            // Setting error_ here makes the general fail below a no-op, so the reader's departure
            // is what gets reported.
            if (n < 0 && errno == EPIPE && error_.empty())
                error_ = "cannot write " + name() + ": its reader went away after "
                    + std::to_string(sent_) + " bytes had been sent; it keeps only what it read";
            // A result of 0 sets no errno; treating it as EIO also keeps the loop from spinning.
            fail("cannot write " + name(), n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
        if (direct)
            sent_ += n;
    }
    return true;
}

// Writes the buffered bytes and empties the buffer.
bool FileStream::writeBuffer()
{
    const bool written = writeAt(buffer_.get(), used_, base_);
    // Emptied even after a failure; the kept error stops any further write from using the window.
    used_ = 0;
    return written;
}

int FileStream::flush() { return isOpen() && !failed() && writeBuffer() ? 1 : 0; }

int FileStream::write(const void* data, int length)
{
    if (!isOpen() || failed() || length < 0 || (data == nullptr && length != 0))
        return 0;
    constexpr auto block = static_cast<std::int64_t>(kBufferSize);
    // The window ends at the next multiple, not a full block after base_: base_ 130000 gives
    // 131072, so the following block starts aligned.
    const auto bufferEnd = [this] { return (base_ / block + 1) * block; };
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto total = static_cast<std::size_t>(length);
    // A pipe or a device takes no hole: the buffer takes a write past its end too, the gap
    // zeros, as nothing at or past its start has gone out.
    const bool direct = this->direct();
    std::size_t done = 0;
    while (done < total) {
        const auto end = base_ + static_cast<std::int64_t>(used_);
        // A file's window takes overwrites and appends but no gap; a position beyond its end
        // flushes it and starts a new one.
        const bool inBuffer = position_ >= base_ && (position_ <= end || (direct && used_ != 0))
            && position_ < bufferEnd();
        if (used_ != 0 && !inBuffer && !writeBuffer())
            break; // the failed block makes this write fall short
        if (used_ != 0 && position_ > end) {
            std::memset(buffer_.get() + used_, 0, static_cast<std::size_t>(position_ - end));
            used_ = static_cast<std::size_t>(position_ - base_);
        }
        std::size_t n = total - done;
        if (used_ == 0) {
            base_ = position_;
            if (position_ % kPageSize == 0 && n >= kPageSize) {
                // Whole pages at a page boundary go straight from the caller's memory.
                n -= n % kPageSize;
                // The buffer is empty here, so no older buffered bytes can later overwrite these.
                // At position 4096 with 10000 bytes left, 8192 go out now and 1808 are buffered on
                // the next turn.
                if (!writeAt(bytes + done, n, position_))
                    break;
                position_ += static_cast<std::int64_t>(n);
                size_ = std::max(size_, position_);
                done += n;
                continue;
            }
        }
        n = std::min(n, static_cast<std::size_t>(bufferEnd() - position_));
        std::memcpy(buffer_.get() + (position_ - base_), bytes + done, n);
        position_ += static_cast<std::int64_t>(n);
        // Rewriting bytes inside the window, as a header patch does, must not shorten it.
        used_ = std::max(used_, static_cast<std::size_t>(position_ - base_));
        size_ = std::max(size_, position_);
        done += n;
    }
    return static_cast<int>(done);
}

int FileStream::seek(int offset, int origin)
{
    if (!isOpen() || origin < 0 || origin > 2)
        return -1;
    // Origins are 0 for the start, 1 for the current position and 2 for the end; the 64-bit sum
    // cannot overflow before the range checks.
    const std::int64_t from = origin == 0 ? 0 : origin == 1 ? position_ : size_;
    const std::int64_t at = from + offset;
    if (at < 0) {
        fail("cannot seek in " + shownPath(target_), EINVAL);
        return -1;
    }
    if (at > INT_MAX) {
        // The stream speaks int; a position past that cannot be told, and a file this long
        // cannot be finished correctly through it.
        fail("cannot write " + shownPath(target_), EFBIG);
        return -1;
    }
    // Seeking past the end leaves size_ alone; only a write there extends the file.
    position_ = at;
    return static_cast<int>(at);
}

int FileStream::tell()
{
    if (!isOpen() || position_ > INT_MAX)
        return -1;
    return static_cast<int>(position_);
}

int FileStream::length()
{
    if (!isOpen() || size_ > INT_MAX)
        return -1;
    return static_cast<int>(size_);
}

void FileStream::close()
{
    if (!opened_ || closed_)
        return;
    // The result can be dropped because a failed writeAt has already filled error_, which release
    // checks.
    if (!failed())
        writeBuffer();
    closed_ = true;
}

void FileStream::throwIfFailed() const
{
    if (failed())
        throw FileError(error_);
}

std::unique_ptr<ReplacingFile> FileStream::release()
{
    if (!opened_ || !closed_) {
        if (error_.empty())
            error_ = shownPath(target_) + " was not finished";
        throw FileError(error_);
    }
    // Discarded before the throw, so the temporary does not wait for the stream's destructor.
    if (failed() && file_)
        file_->discard();
    throwIfFailed();
    return std::move(file_); // null for the standard output
}

void FileStream::commit()
{
    const std::unique_ptr<ReplacingFile> file = release();
    if (!file)
        return;
    // release has passed the file to this function, so a failed commit destroys it as the
    // exception leaves. The errno value travels on for callers that tell causes apart.
    try {
        file->commit();
    } catch (const FileError& e) {
        error_ = "cannot save " + shownPath(target_) + ": " + e.what();
        throw FileError(error_, e.errorNumber());
    }
}

} // namespace host
