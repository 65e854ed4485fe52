#include "ReportFile.h"

#include <zbfiler/host/FileStream.h>
#include <zbfiler/host/ReplacingFile.h>
#include <zbfiler/host/ShownPath.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zbhost {

namespace {

// Whether `path` names the file the standard output is (/dev/stdout, /proc/self/fd/1, or the
// file it was sent to).
bool namesStandardOutput(const std::string& path)
{
    struct stat out {
    }, named {};
    return fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &named) == 0
        && out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

} // namespace

ReportFile::~ReportFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void ReportFile::open(const std::string& given, const std::atomic<bool>* stop)
{
    path_ = given;
    // Throws the failure, the report's name in front.
    const auto fail = [&](const std::string& why, int error) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        throw host::FileError(
            "cannot write the report " + host::shownPath(given) + ": " + why, error);
    };
    if (given == host::kStandardStream || namesStandardOutput(given)) {
        // Written as it stands: the file a shell sent the output to is not replaced under it.
        toStdout_ = true;
        if (given == host::kStandardStream)
            path_ = "- (the standard output)";
        fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0)
            fail(std::strerror(errno), errno);
        return;
    }
    try {
        host::ReplacingFile file(given, stop);
        // The report's own descriptor outlives the placing, which closes the temporary's.
        fd_ = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0)
            throw host::FileError(std::strerror(errno), errno);
        if (!file.direct()) {
            const int flags = ::fcntl(fd_, F_GETFL);
            if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_APPEND) != 0)
                throw host::FileError(std::strerror(errno), errno);
        }
        file.commit();
        warnings_ = file.warnings();
    } catch (const host::FileError& e) {
        fail(e.what(), e.errorNumber());
    }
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

void ReportFile::finish()
{
    std::lock_guard lock(mutex_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!error_.empty())
        throw host::FileError(error_);
}

} // namespace zbhost
