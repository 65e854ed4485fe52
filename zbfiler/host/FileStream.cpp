#include "FileStream.h"

#include "FileError.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// Why no temporary could be made in the target's folder, in the words a user needs.
std::string FileStream::folderProblem(const ReplacingFile& file) const
{
    const std::string folder = folderOf(target_);
    switch (file.errorNumber()) {
    case ENOENT:
        return "the folder " + folder + " does not exist";
    case ENOTDIR:
        return "the path " + folder + " runs through a file that is not a folder";
    default:
        return "cannot make a file in " + folder + ": " + file.error();
    }
}

FileStream::FileStream(std::string target)
    : target_(std::move(target))
{
}

FileStream::~FileStream() = default; // an uncommitted temporary is removed by ReplacingFile

void FileStream::fail(const std::string& what, int error)
{
    if (error_.empty())
        error_ = what + ": " + systemMessage(error);
}

int FileStream::isOpen() { return file_ && !closed_ ? 1 : 0; }

int FileStream::open(int mode)
{
    if (mode != 1 || file_ || closed_)
        return 0;
    file_ = std::make_unique<ReplacingFile>(target_);
    if (file_->fd() < 0) {
        if (error_.empty())
            error_ = "cannot save as " + target_ + ": " + folderProblem(*file_);
        return 0;
    }
    return 1;
}

int FileStream::write(const void* data, int length)
{
    if (!isOpen() || length < 0 || (data == nullptr && length != 0))
        return 0;
    const auto* bytes = static_cast<const char*>(data);
    int done = 0;
    while (done < length) {
        const ssize_t n
            = ::write(file_->fd(), bytes + done, static_cast<std::size_t>(length - done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            fail("cannot write " + target_, n < 0 ? errno : EIO);
            break;
        }
        done += static_cast<int>(n);
    }
    return done;
}

int FileStream::seek(int offset, int origin)
{
    if (!isOpen() || origin < 0 || origin > 2)
        return -1;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(file_->fd(), offset, whence);
    if (at < 0) {
        fail("cannot seek in " + target_, errno);
        return -1;
    }
    if (at > INT_MAX) {
        // The stream speaks int; a position past that cannot be told, and a file this long
        // cannot be finished correctly through it.
        fail("cannot write " + target_, EFBIG);
        return -1;
    }
    return static_cast<int>(at);
}

int FileStream::tell()
{
    if (!isOpen())
        return -1;
    const off_t at = ::lseek(file_->fd(), 0, SEEK_CUR);
    return at >= 0 && at <= INT_MAX ? static_cast<int>(at) : -1;
}

int FileStream::length()
{
    struct stat st { };
    if (!isOpen() || ::fstat(file_->fd(), &st) != 0 || st.st_size > INT_MAX)
        return -1;
    return static_cast<int>(st.st_size);
}

void FileStream::close()
{
    if (file_)
        closed_ = true;
}

bool FileStream::commit()
{
    if (!file_ || !closed_) {
        if (error_.empty())
            error_ = target_ + " was not finished";
        return false;
    }
    if (failed()) {
        file_->discard();
        return false;
    }
    if (!file_->commit()) {
        error_ = "cannot save " + target_ + ": " + file_->error();
        return false;
    }
    return true;
}

} // namespace host
