#include "ReplacingFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    std::string pattern = folderOf(target_) + "/." + baseOf(target_) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        errorNumber_ = errno;
        error_ = std::strerror(errorNumber_);
        return;
    }
    tempPath_ = name.data();
    // mkostemp makes the file 0600. A file that is replaced keeps its permissions (a private
    // file stays private); a new one gets those a new file would get.
    struct stat existing { };
    const bool replacing = ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    fchmod(fd_, replacing ? existing.st_mode & 07777 : 0666 & ~processUmask());
}

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::commit()
{
    if (fd_ < 0)
        return false;
    // The descriptor is closed whether or not the flush succeeded.
    const int synced = fsync(fd_) == 0 ? 0 : errno;
    const int closed = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (synced != 0 || closed != 0) {
        errorNumber_ = synced != 0 ? synced : closed;
        error_ = std::strerror(errorNumber_);
        discard();
        return false;
    }
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        errorNumber_ = errno;
        error_ = std::strerror(errorNumber_);
        discard();
        return false;
    }
    tempPath_.clear();
    syncFolder(folderOf(target_));
    return true;
}

void ReplacingFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

} // namespace host
