#include "ReplacingFile.h"

#include "TemporaryFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's umask, read once: reading it means setting it, which must not race with
// another thread doing the same (the second would read 0 and put 0 back for good).
mode_t processUmask()
{
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// Makes a rename in `folder` durable; a failure here leaves the renamed file in place.
void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
}

} // namespace

ReplacingFile::ReplacingFile(std::string target)
    : target_(std::move(target))
{
    const std::string folder = folderOf(target_);
    temporary_ = std::make_unique<TemporaryFile>(folder, ".zbhost-" + baseOf(target_) + "-XXXXXX");
    // Where temporaries have names, a killed run leaves them: the first in a folder removes
    // those of dead runs. (An unnamed temporary has a name only between two calls when it
    // replaces a file, so the folder, however large, is not read for that.)
    if (!temporary_->path().empty())
        TemporaryFile::sweep(folder);
    fd_ = temporary_->fd();
    if (fd_ < 0) {
        errorNumber_ = temporary_->errorNumber();
        error_ = std::strerror(errorNumber_);
        temporary_.reset();
        return;
    }
    // The temporary is made 0600. A file that is replaced keeps its permissions (a private
    // file stays private); a new one gets those a new file would get.
    struct stat existing { };
    const bool replacing = ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    fchmod(fd_, replacing ? existing.st_mode & 07777 : 0666 & ~processUmask());
}

ReplacingFile::~ReplacingFile() { discard(); }

std::string ReplacingFile::folder() const { return folderOf(target_); }

bool ReplacingFile::commit()
{
    if (fd_ < 0)
        return false;
    if (fsync(fd_) != 0) {
        errorNumber_ = errno;
        error_ = std::strerror(errorNumber_);
        discard();
        return false;
    }
    if (!place())
        return false;
    syncFolder(folderOf(target_));
    return true;
}

bool ReplacingFile::place()
{
    if (fd_ < 0)
        return false;
    fd_ = -1; // closed by the placing, whatever its outcome
    errorNumber_ = temporary_->placeAs(target_);
    temporary_.reset();
    if (errorNumber_ != 0) {
        error_ = std::strerror(errorNumber_);
        return false;
    }
    return true;
}

void ReplacingFile::discard()
{
    fd_ = -1;
    temporary_.reset();
}

} // namespace host
