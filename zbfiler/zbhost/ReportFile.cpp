#include "ReportFile.h"
#include "host/ShownPath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zbhost {

namespace {

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ReportFile::~ReportFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ReportFile::open(const std::string& given, std::string& error)
{
    path_ = given;
    // A report reached by a symbolic link is replaced where the link points, the link kept.
    std::string path = given;
    struct stat link { };
    if (::lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(given.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    struct stat existing { };
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) {
            error = "cannot write the report " + host::shownPath(given) + ": it is a folder";
            return false;
        }
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            error
                = "cannot write the report " + host::shownPath(given) + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    std::string pattern = folderOf(path) + "/." + baseOf(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC | O_APPEND);
    if (fd_ < 0) {
        error = "cannot write the report " + host::shownPath(given) + ": " + std::strerror(errno);
        return false;
    }
    // A replaced report keeps its permissions; a new one gets those of a new file. The batch
    // has no other threads yet, so the umask may be read by setting it.
    mode_t mode = existing.st_mode & 07777;
    if (!exists) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd_, mode);
    if (::rename(name.data(), path.c_str()) != 0) {
        error = "cannot write the report " + host::shownPath(given) + ": " + std::strerror(errno);
        ::unlink(name.data());
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

void ReportFile::write(const std::string& line)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || !error_.empty())
        return;
    std::string text = line;
    text += '\n';
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = "cannot write the report " + host::shownPath(path_) + ": "
                + std::strerror(n < 0 ? errno : ENOSPC);
            return;
        }
        at += static_cast<std::size_t>(n);
    }
}

std::string ReportFile::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

} // namespace zbhost
