#include "TemporaryFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdio.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

constexpr std::string_view kPrefix = ".zbhost-";
constexpr std::string_view kRandom = "XXXXXX";
constexpr std::string_view kLetters
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Tries at a fresh name, should each one be taken or swept away at once.
constexpr int kNameTries = 100;

// File systems whose locks may not reach the processes of another machine that writes into
// the same folder: a lock taken here proves nothing there, so nothing is swept.
constexpr unsigned long kNetworkFileSystems[] = {
    0x6969, // NFS
    0x517B, // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x65735546, // FUSE (sshfs, and many a cluster's client)
    0x00C36400, // Ceph
    0x5346414F, // AFS
    0x6B414653, // kAFS
    0x01021997, // 9P
    0x01161970, // GFS2
    0x7461636F, // OCFS2
    0x0BD00BD0, // Lustre
    0x47504653, // GPFS
    0x013111A8, // IBRIX
    0x19830326, // BeeGFS
};

bool onNetworkFileSystem(int fd)
{
    struct statfs fs { };
    if (fstatfs(fd, &fs) != 0)
        return true; // unknown: the safe side
    for (const unsigned long type : kNetworkFileSystems) {
        if (static_cast<unsigned long>(fs.f_type) == type)
            return true;
    }
    return false;
}

// Whether outputs may be unnamed while they are made: the test hook, and /proc, through which
// an unnamed file is linked (linkat with AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH).
bool unnamedAllowed()
{
    static const bool allowed = [] {
        const char* hook = std::getenv("ZBHOST_NO_TMPFILE");
        if (hook != nullptr && std::string_view(hook) == "1")
            return false;
        return ::access("/proc/self/fd", X_OK) == 0;
    }();
    return allowed;
}

// `pattern` with its "XXXXXX" replaced by random letters.
std::string randomName(const std::string& pattern)
{
    thread_local std::mt19937 random { std::random_device {}() };
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string name = pattern;
    for (std::size_t i = name.size() - kRandom.size(); i < name.size(); ++i)
        name[i] = kLetters[pick(random)];
    return name;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `name` in the folder `dir` if it is a regular file whose lock can be taken: its maker
// is gone. It is unlinked only while still the file locked, so a file that took the name since
// it was opened stays.
void removeIfAbandoned(int dir, const char* name)
{
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat locked {
    }, named {};
    if (fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0
        && fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(locked, named))
        ::unlinkat(dir, name, 0);
    ::close(fd); // drops the lock
}

} // namespace

bool TemporaryFile::isTemporaryName(const std::string& name)
{
    // ".zbhost-", at least one byte of the target's name, "-" and six letters.
    if (name.size() < kPrefix.size() + 1 + 1 + kRandom.size()
        || name.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    const std::size_t random = name.size() - kRandom.size();
    if (name[random - 1] != '-')
        return false;
    return name.find_first_not_of(kLetters, random) == std::string::npos;
}

TemporaryFile::TemporaryFile(std::string folder, const std::string& pattern)
    : folder_(std::move(folder))
    , pattern_(pattern)
{
    if (unnamedAllowed()) {
        fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            // Locked now, for the moment it has a temporary name in `placeAs`.
            flock(fd_, LOCK_EX);
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            // Any other failure (no such folder, no permission) would be the named
            // temporary's too.
            errorNumber_ = errno;
            return;
        }
    }
    if (fd_ < 0) {
        // Not supported by this file system (or kernel): a named temporary instead.
        makeNamed(pattern);
    }
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::makeNamed(const std::string& pattern)
{
    for (int tries = 0; tries < kNameTries; ++tries) {
        std::string path = folder_ + "/" + pattern;
        std::vector<char> name(path.begin(), path.end());
        name.push_back('\0');
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            errorNumber_ = errno;
            return;
        }
        // Another run's sweep may take the new file before it is locked; it is then gone or
        // no longer this file, and another name is tried. Where the file system takes no
        // locks, no sweep can take one either, and the file is kept unlocked.
        struct stat made {
        }, named {};
        if (flock(fd, LOCK_EX) != 0
            || (fstat(fd, &made) == 0 && ::lstat(name.data(), &named) == 0
                && sameFile(made, named))) {
            fd_ = fd;
            path_ = name.data();
            return;
        }
        ::close(fd);
    }
    errorNumber_ = EEXIST;
}

// Links the unnamed file under `name` in the folder; the errno value, or 0.
int TemporaryFile::linkAs(const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                            : errno;
}

int TemporaryFile::placeAs(const std::string& target)
{
    if (fd_ < 0)
        return errorNumber_ != 0 ? errorNumber_ : EBADF;
    int error = 0;
    if (path_.empty()) {
        // A new file takes its name at once; one that replaces another is linked under a
        // temporary name first, and renamed over it.
        error = linkAs(target);
        for (int tries = 0; error == EEXIST && tries < kNameTries; ++tries) {
            const std::string name = folder_ + "/" + randomName(pattern_);
            error = linkAs(name);
            if (error == 0)
                path_ = name;
        }
    }
    if (error == 0 && !path_.empty())
        error = ::rename(path_.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (error != 0) {
        discard();
        return error;
    }
    path_.clear();
    // The file has its name: a close that fails now changes nothing of what is on disk, which
    // the caller flushed before.
    ::close(fd_);
    fd_ = -1;
    return 0;
}

void TemporaryFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

int TemporaryFile::detach()
{
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void TemporaryFile::sweep(const std::string& folder)
{
    {
        // By its path: a folder's inode number may be another's once it is removed.
        static std::mutex mutex;
        static std::set<std::string> swept;
        std::lock_guard lock(mutex);
        if (!swept.insert(folder).second)
            return;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    if (onNetworkFileSystem(dir)) {
        ::close(dir);
        return;
    }
    // The stream owns `dir` from here.
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(fdopendir(dir), closedir);
    if (!entries) {
        ::close(dir);
        return;
    }
    while (const dirent* entry = readdir(entries.get())) {
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)
            && isTemporaryName(entry->d_name))
            removeIfAbandoned(dir, entry->d_name);
    }
}

} // namespace host
