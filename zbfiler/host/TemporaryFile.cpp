#include "TemporaryFile.h"

#include "FileError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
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

// Removes `name` in the folder `dir` if it is a regular file of this user whose lock can be
// taken: its maker is gone. Another user's file is never opened, and a file is unlinked only
// while still the file locked, so a file that took the name since it was opened stays.
void removeIfAbandoned(int dir, const char* name)
{
    struct stat seen { };
    if (fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)
        || seen.st_uid != geteuid())
        return;
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat locked {
    }, named {};
    if (fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && locked.st_uid == geteuid()
        && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(locked, named))
        ::unlinkat(dir, name, 0);
    ::close(fd); // drops the lock
}

// Whether `folder` is swept for the first time in this process. By its path: a folder's inode
// number may be another's once it is removed.
bool firstSweep(const std::string& folder)
{
    static std::mutex mutex;
    static std::set<std::string> swept;
    std::lock_guard lock(mutex);
    return swept.insert(folder).second;
}

// Removes the temporaries dead processes left in the folder `dir`.
void removeAbandoned(int dir)
{
    // Read through a descriptor of its own, opened from `dir` itself.
    const int readable = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return;
    if (onNetworkFileSystem(readable)) {
        ::close(readable);
        return;
    }
    // The stream owns `readable` from here.
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(fdopendir(readable), closedir);
    if (!entries) {
        ::close(readable);
        return;
    }
    while (const dirent* entry = readdir(entries.get())) {
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)
            && TemporaryFile::isTemporaryName(entry->d_name))
            removeIfAbandoned(readable, entry->d_name);
    }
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
    ownDir_.reset(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!ownDir_)
        throw FileError(systemMessage(errno), errno);
    dir_ = ownDir_.get();
    make(pattern);
}

TemporaryFile::TemporaryFile(int dir, std::string folder, const std::string& pattern)
    : dir_(dir)
    , folder_(std::move(folder))
    , pattern_(pattern)
{
    make(pattern);
}

void TemporaryFile::make(const std::string& pattern)
{
    if (unnamedAllowed()) {
        fd_ = ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            // Locked now, for the moment it has a temporary name in `placeAs`: a sweep then
            // takes it for a live run's, as it takes a named temporary.
            flock(fd_, LOCK_EX);
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            // Any other failure (no such folder, no permission) would be the named
            // temporary's too.
            throw FileError(systemMessage(errno), errno);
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
        const std::string name = randomName(pattern);
        const int fd = ::openat(
            dir_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw FileError(systemMessage(errno), errno);
        }
        // Another run's sweep may take the new file before it is locked; it is then gone or
        // no longer this file, and another name is tried. Where the file system takes no
        // locks, no sweep can take one either, and the file is kept unlocked.
        struct stat made {
        }, named {};
        if (flock(fd, LOCK_EX) != 0
            || (fstat(fd, &made) == 0
                && fstatat(dir_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
                && sameFile(made, named))) {
            fd_ = fd;
            name_ = name;
            path_ = folder_ + "/" + name;
            return;
        }
        ::close(fd);
    }
    throw FileError(systemMessage(EEXIST), EEXIST);
}

// Links the unnamed file under `name` in the folder; the errno value, or 0.
int TemporaryFile::linkAs(const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

void TemporaryFile::placeAs(const std::string& target)
{
    if (fd_ < 0)
        throw std::logic_error("the temporary file was placed, discarded or detached already");
    int error = 0;
    if (name_.empty()) {
        // A new file takes its name at once; one that replaces another is linked under a
        // temporary name first (locked since the file was made), and renamed over it.
        error = linkAs(target);
        for (int tries = 0; error == EEXIST && tries < kNameTries; ++tries) {
            const std::string name = randomName(pattern_);
            error = linkAs(name);
            if (error == 0) {
                name_ = name;
                path_ = folder_ + "/" + name;
            }
        }
    }
    if (error == 0 && !name_.empty())
        error = ::renameat(dir_, name_.c_str(), dir_, target.c_str()) == 0 ? 0 : errno;
    if (error != 0) {
        discard();
        throw FileError(systemMessage(error), error);
    }
    name_.clear();
    path_.clear();
    // The file has its name: a close that fails now changes nothing of what is on disk, which
    // the caller flushed before.
    ::close(fd_);
    fd_ = -1;
}

void TemporaryFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!name_.empty()) {
        ::unlinkat(dir_, name_.c_str(), 0);
        name_.clear();
        path_.clear();
    }
}

int TemporaryFile::detach()
{
    if (!name_.empty()) {
        ::unlinkat(dir_, name_.c_str(), 0);
        name_.clear();
        path_.clear();
    }
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void TemporaryFile::sweep(const std::string& folder)
{
    if (!firstSweep(folder))
        return;
    const Descriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        removeAbandoned(dir.get());
}

void TemporaryFile::sweep(int dir, const std::string& folder)
{
    if (firstSweep(folder))
        removeAbandoned(dir);
}

} // namespace host
