#include "ReplacingFile.h"
#include "ShownPath.h"

#include "TemporaryFile.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

// As the kernel follows links in a path: more than this many is a loop.
constexpr int kMaxLinks = 40;
// How often a FIFO without a reader is tried again, and the stop flag looked at.
constexpr auto kReaderPoll = std::chrono::milliseconds(20);

constexpr std::string_view kTemporaryPrefix = ".zbhost-";
constexpr std::string_view kTemporarySuffix = "-XXXXXX";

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

std::string ReplacingFile::temporaryName(const std::string& name)
{
    constexpr std::size_t room = NAME_MAX - kTemporaryPrefix.size() - kTemporarySuffix.size();
    std::size_t keep = std::min(name.size(), room);
    // Cut between characters, not inside a UTF-8 sequence.
    while (
        keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return std::string(kTemporaryPrefix) + name.substr(0, keep) + std::string(kTemporarySuffix);
}

ReplacingFile::ReplacingFile(std::string target, const std::atomic<bool>* stop)
    : target_(std::move(target))
    , path_(target_)
{
    if (!followLinks())
        return;
    struct stat st { };
    if (::stat(path_.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            openDirect(S_ISFIFO(st.st_mode), stop);
            return;
        }
        if (S_ISSOCK(st.st_mode)) {
            refuse("it is a socket", ENXIO);
            return;
        }
        // Replacing a file the user may not write would do what writing it could not.
        if (S_ISREG(st.st_mode) && faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
            refuse(std::strerror(errno), errno);
            return;
        }
    }
    makeTemporary();
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::refuse(const std::string& why, int error)
{
    error_ = why;
    errorNumber_ = error;
    refused_ = true;
}

// Follows the links in the target as the kernel would, component by component, so that each
// link is judged in its own folder (the part resolved so far, which holds no link).
bool ReplacingFile::followLinks()
{
    struct Component {
        std::string name;
        bool fromLink; // taken from a link's text
    };
    std::deque<Component> rest;
    const auto push = [&rest](const std::string& text, bool fromLink) {
        std::deque<Component> parts;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t slash = std::min(text.find('/', at), text.size());
            if (slash > at && text.compare(at, slash - at, ".") != 0)
                parts.push_back({ text.substr(at, slash - at), fromLink });
            at = slash + 1;
        }
        rest.insert(rest.begin(), parts.begin(), parts.end());
    };
    push(target_, false);
    if (rest.empty())
        return true; // "/" or ".": the folder itself, which cannot be replaced
    // The resolved part: "" is the root, "." the working folder.
    std::string done = target_.front() == '/' ? "" : ".";
    const auto join = [](const std::string& folder, const std::string& name) {
        return folder == "." ? name : folder + "/" + name;
    };
    for (int links = 0; !rest.empty();) {
        const Component c = rest.front();
        rest.pop_front();
        if (c.name == "..") {
            // `done` holds no link, so its parent is found in its text.
            const auto slash = done.rfind('/');
            const std::string last = slash == std::string::npos ? done : done.substr(slash + 1);
            if (done == "." || last == "..")
                done = join(done, "..");
            else if (!done.empty())
                done = slash == std::string::npos ? "." : done.substr(0, slash);
            continue;
        }
        const std::string path = join(done, c.name);
        struct stat st { };
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENAMETOOLONG) {
                refuse(std::strerror(errno), errno); // known before a byte is written
                return false;
            }
            // The rest as resolved so far: never the target's own text, whose links would
            // be followed again, unchecked, by the rename.
            const int error = errno;
            std::string remaining = path;
            bool fromLink = c.fromLink;
            for (const auto& r : rest) {
                remaining += "/" + r.name;
                fromLink = fromLink || r.fromLink;
            }
            if (error == ENOENT && fromLink) {
                refuse(
                    "it is a link to " + shownPath(remaining) + ", which does not exist", ENOENT);
                return false;
            }
            // A new file, or a folder problem that making the temporary tells.
            path_ = remaining;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            done = path;
            continue;
        }
        if (++links > kMaxLinks) {
            refuse(std::strerror(ELOOP), ELOOP);
            return false;
        }
        const std::string folder = done.empty() ? "/" : done;
        struct stat dir { };
        if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0
            && (dir.st_mode & S_IWOTH) != 0 && st.st_uid != geteuid() && st.st_uid != dir.st_uid) {
            refuse("the link " + shownPath(path)
                    + " is in a folder anyone may write and belongs to user "
                    + std::to_string(st.st_uid)
                    + ", neither you nor the folder's owner; such a link is not followed",
                EACCES);
            return false;
        }
        // A link that ends at a pipe or a device is opened as it stands: the kernel's own
        // links (/dev/stdout, /proc/self/fd/1 to "pipe:[...]") lead where no path does.
        struct stat end { };
        if (rest.empty() && ::stat(path.c_str(), &end) == 0
            && (S_ISFIFO(end.st_mode) || S_ISCHR(end.st_mode) || S_ISBLK(end.st_mode))) {
            path_ = path;
            return true;
        }
        std::vector<char> text(
            static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) {
            const int error = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
            refuse("cannot read the link " + shownPath(path) + ": " + std::strerror(error), error);
            return false;
        }
        const std::string to(text.data(), static_cast<std::size_t>(n));
        if (to.front() == '/')
            done = "";
        push(to, true);
    }
    path_ = done.empty() ? "/" : done;
    return true;
}

void ReplacingFile::openDirect(bool fifo, const std::atomic<bool>* stop)
{
    direct_ = true;
    // Opened without blocking, so that a FIFO's wait for a reader can be ended by `stop`.
    for (;;) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == ENXIO && fifo) {
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
                refuse("interrupted", EINTR);
                return;
            }
            std::this_thread::sleep_for(kReaderPoll);
            continue;
        }
        refuse(std::strerror(errno), errno);
        return;
    }
    struct stat st { };
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0 || fstat(fd_, &st) != 0
        || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
        refuse("it changed while it was being opened", EAGAIN);
    }
}

void ReplacingFile::makeTemporary()
{
    struct stat existing { };
    const bool replacing = ::stat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const std::string folder = folderOf(path_);
    temporary_ = std::make_unique<TemporaryFile>(folder, temporaryName(baseOf(path_)));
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
        if (replacing && (errorNumber_ == EACCES || errorNumber_ == EPERM))
            refuse("its folder " + shownPath(folder)
                    + " may not be written, and the file is replaced by a "
                      "new one made there, so it cannot be replaced safely",
                errorNumber_);
        return;
    }
    if (!replacing) {
        // The temporary is made 0600; a new file gets what a new file would get.
        fchmod(fd_, 0666 & ~processUmask());
        return;
    }
    // A file that is replaced keeps its owner where the user may give it (root may, others
    // their own groups), then its permissions (a private file stays private); chown clears
    // set-id bits, so the mode comes second.
    if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
        if (fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
            fchown(fd_, static_cast<uid_t>(-1), existing.st_gid);
            if (existing.st_uid != geteuid())
                warnings_.push_back(target_ + " belonged to user " + std::to_string(existing.st_uid)
                    + "; the file that replaces it belongs to you");
        }
    }
    fchmod(fd_, existing.st_mode & 07777);
    if (existing.st_nlink > 1) {
        const auto others = existing.st_nlink - 1;
        warnings_.push_back(target_
            + (others == 1
                    ? " has another name (a hard link), which keeps"
                    : " has " + std::to_string(others) + " other names (hard links), which keep")
            + " the old content");
    }
}

bool ReplacingFile::commit()
{
    if (fd_ < 0)
        return false;
    if (direct_) {
        // A pipe or character device has nothing to flush to disk; a block device has.
        struct stat st { };
        const bool block = fstat(fd_, &st) == 0 && S_ISBLK(st.st_mode);
        const int synced = !block || fsync(fd_) == 0 ? 0 : errno;
        const int closed = ::close(fd_) == 0 ? 0 : errno;
        fd_ = -1;
        if (synced != 0 || closed != 0) {
            errorNumber_ = synced != 0 ? synced : closed;
            error_ = std::strerror(errorNumber_);
            return false;
        }
        return true;
    }
    if (fsync(fd_) != 0) {
        errorNumber_ = errno;
        error_ = std::strerror(errorNumber_);
        discard();
        return false;
    }
    if (!place())
        return false;
    syncFolder(folder());
    return true;
}

std::string ReplacingFile::folder() const { return folderOf(path_); }

bool ReplacingFile::place()
{
    if (fd_ < 0 || !temporary_)
        return false;
    fd_ = -1; // closed by the placing, whatever its outcome
    errorNumber_ = temporary_->placeAs(path_);
    temporary_.reset();
    if (errorNumber_ != 0) {
        error_ = std::strerror(errorNumber_);
        return false;
    }
    return true;
}

void ReplacingFile::discard()
{
    if (direct_ && fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    temporary_.reset(); // closes and removes it
}

} // namespace host
