#include "ReplacingFile.h"
#include "FileError.h"
#include "ShownPath.h"

#include "TemporaryFile.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

// As the kernel follows links in a path: more than this many is a loop.
constexpr int kMaxLinks = 40;
// How often a folder that was made, or was found made, is looked for again before its absence
// is the answer: another process may remove it as fast as it is made.
constexpr int kMaxMakes = 40;
// How often a FIFO without a reader is tried again, and the stop flag looked at.
constexpr auto kReaderPoll = std::chrono::milliseconds(20);

constexpr std::string_view kTemporaryPrefix = ".zbhost-";
constexpr std::string_view kTemporarySuffix = "-XXXXXX";

constexpr unsigned long kProcFileSystem = 0x9FA0;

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

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isDirect(const struct stat& st)
{
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

// Opens again, with `flags`, the file that the O_PATH descriptor `at` holds (named `name` in
// the folder `folder`): through /proc, which opens that very file whatever its name leads to
// by now, else by its name, which must still be that file. -1 with errno on failure.
int reopen(int at, const struct stat& seen, int folder, const std::string& name, int flags)
{
    const std::string self = "/proc/self/fd/" + std::to_string(at);
    int fd = ::open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) // no /proc
        fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat opened { };
    if (fstat(fd, &opened) != 0 || !sameFile(opened, seen)) {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

// Where a target leads: the folder that holds its last name, and what stands there, each held
// open, so that nothing acts on a path whose links could lead elsewhere by the time it is used.
struct Resolution {
    Descriptor folder; // O_PATH
    std::string folderPath;
    std::string name; // in `folder`; "" when the target is a folder itself
    std::string path; // the folder's path and the name: the target with its links followed
    Descriptor end; // O_PATH, of what stands at `name` (never a link), unless nothing does
    struct stat st { }; // of `end`
    // Else why the target cannot be written: refused for what it is (a link not followed, a
    // loop, ...), or, not refused, a folder in the way that making a file there would tell.
    std::string error;
    int errorNumber = 0;
    bool refused = false;
    // Of a resolution that makes folders: the folder being made or looked at when it ended,
    // as given (its links not followed).
    std::string making;

    void refuse(const std::string& why, int number)
    {
        error = why;
        errorNumber = number;
        refused = true;
    }
};

// Follows the links in `target` as the kernel would, one component at a time, each opened
// within the folder before it without following a link (O_PATH | O_NOFOLLOW): a link is judged
// as it is met, in its own folder (held open), and its text read from the link itself.
// The components of `toMake`, a relative path, follow those of `target` and are folders made
// where they are missing (mkdirat in the folder before), then opened and judged like the rest.
Resolution resolve(const std::string& target, const std::string& toMake = {})
{
    Resolution r;
    struct Component {
        std::string name;
        bool fromLink; // taken from a link's text
        std::string made = {}; // of a folder of `toMake`: its path as given, else ""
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
    for (std::size_t at = 0; at <= toMake.size();) {
        const std::size_t slash = std::min(toMake.find('/', at), toMake.size());
        if (slash > at && toMake.compare(at, slash - at, ".") != 0)
            rest.push_back({ toMake.substr(at, slash - at), false,
                (target == "/" ? target : target + "/") + toMake.substr(0, slash) });
        at = slash + 1;
    }
    const auto openFolder = [](const char* path) {
        return Descriptor(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    };
    // The resolved part: "" is the root, "." the working folder.
    std::string done = !target.empty() && target.front() == '/' ? "" : ".";
    const auto join = [](const std::string& folder, const std::string& name) {
        return folder == "." ? name : folder + "/" + name;
    };
    const auto settle = [&](const std::string& name) {
        r.folderPath = done.empty() ? "/" : done;
        r.name = name;
        r.path = name.empty() ? r.folderPath : join(done, name);
    };
    push(target, false);
    r.folder = openFolder(done.empty() ? "/" : ".");
    if (!r.folder) {
        r.errorNumber = errno;
        r.error = std::strerror(errno);
        return r;
    }
    for (int links = 0, makes = 0; !rest.empty();) {
        const Component c = rest.front();
        rest.pop_front();
        if (!c.made.empty())
            r.making = c.made;
        if (c.name == "..") {
            Descriptor parent(::openat(r.folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!parent) {
                r.errorNumber = errno;
                r.error = std::strerror(errno);
                return r;
            }
            r.folder = std::move(parent);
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
        Descriptor at(::openat(r.folder.get(), c.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st { };
        if (!at || fstat(at.get(), &st) != 0) {
            const int error = errno;
            if (error == ENOENT && !c.made.empty() && ++makes <= kMaxMakes) {
                // Made here, or by another process meanwhile: what stands there now is opened
                // and judged as anything met on the way is.
                if (::mkdirat(r.folder.get(), c.name.c_str(), 0777) == 0 || errno == EEXIST) {
                    rest.push_front(c);
                    continue;
                }
                r.errorNumber = errno;
                r.error = std::strerror(errno);
                return r;
            }
            if (error == ENAMETOOLONG) {
                r.refuse(std::strerror(error), error); // known before a byte is written
                return r;
            }
            std::string remaining = path;
            bool fromLink = c.fromLink;
            for (const auto& other : rest) {
                remaining += "/" + other.name;
                fromLink = fromLink || other.fromLink;
            }
            if (error == ENOENT && fromLink) {
                r.refuse(
                    "it is a link to " + shownPath(remaining) + ", which does not exist", ENOENT);
                return r;
            }
            if (error == ENOENT && rest.empty()) {
                settle(c.name); // a new file
                return r;
            }
            // A folder missing or not to be searched, which making the temporary would tell.
            r.errorNumber = error;
            r.error = std::strerror(error);
            return r;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (rest.empty()) {
                settle(c.name);
                r.end = std::move(at);
                r.st = st;
                return r;
            }
            if (!S_ISDIR(st.st_mode)) {
                r.errorNumber = ENOTDIR;
                r.error
                    = c.made.empty() ? std::strerror(ENOTDIR) : "a file of that name is in the way";
                return r;
            }
            r.folder = std::move(at);
            done = path;
            continue;
        }
        if (++links > kMaxLinks) {
            r.refuse(std::strerror(ELOOP), ELOOP);
            return r;
        }
        // As the kernel's protected_symlinks rule has it: in a sticky folder anyone may write,
        // only a link of the user's or of the folder's owner is followed.
        struct stat dir { };
        if (fstat(r.folder.get(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0
            && (dir.st_mode & S_IWOTH) != 0 && st.st_uid != geteuid() && st.st_uid != dir.st_uid) {
            r.refuse("the link " + shownPath(path)
                    + " is in a folder anyone may write and belongs to user "
                    + std::to_string(st.st_uid)
                    + ", neither you nor the folder's owner; such a link is not followed",
                EACCES);
            return r;
        }
        // The kernel's own links (/dev/stdout leads to /proc/self/fd/1, and that to
        // "pipe:[...]") lead where no path does: one that ends at a pipe or a device is taken
        // as the kernel follows it.
        struct statfs fs { };
        if (rest.empty() && fstatfs(r.folder.get(), &fs) == 0
            && static_cast<unsigned long>(fs.f_type) == kProcFileSystem) {
            Descriptor end(::openat(r.folder.get(), c.name.c_str(), O_PATH | O_CLOEXEC));
            struct stat est { };
            if (end && fstat(end.get(), &est) == 0 && isDirect(est)) {
                settle(c.name);
                r.end = std::move(end);
                r.st = est;
                return r;
            }
        }
        std::vector<char> text(
            static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlinkat(at.get(), "", text.data(), text.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) {
            const int error = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
            r.refuse(
                "cannot read the link " + shownPath(path) + ": " + std::strerror(error), error);
            return r;
        }
        const std::string to(text.data(), static_cast<std::size_t>(n));
        if (to.front() == '/') {
            r.folder = openFolder("/");
            done = "";
            if (!r.folder) {
                r.errorNumber = errno;
                r.error = std::strerror(errno);
                return r;
            }
        }
        push(to, true);
    }
    settle(""); // the target is a folder
    r.end.reset(::openat(r.folder.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (r.end)
        fstat(r.end.get(), &r.st);
    return r;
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

ReplacingFile::ReplacingFile(
    std::string target, const std::atomic<bool>* stop, const ReplaceRules& rules)
    : target_(std::move(target))
    , path_(target_)
{
    Resolution r = resolve(target_);
    if (r.errorNumber != 0) {
        if (r.refused)
            throw Refused(r.error, r.errorNumber);
        throw FileError(r.error, r.errorNumber);
    }
    folder_ = std::move(r.folder);
    folderPath_ = r.folderPath;
    name_ = r.name;
    path_ = r.path;
    if (r.end) {
        const struct stat& st = r.st;
        if (S_ISDIR(st.st_mode) || name_.empty())
            throw Refused("it is a folder", EISDIR);
        if (isDirect(st)) {
            openDirect(r.end.get(), st, stop);
            return;
        }
        if (S_ISSOCK(st.st_mode))
            throw Refused("it is a socket", ENXIO);
        // Replacing a file the user may not write would do what writing it could not.
        if (S_ISREG(st.st_mode) && !writable(r.end.get()))
            throw Refused(systemMessage(errno), errno);
        if (S_ISREG(st.st_mode) && rules.refuseLinked && st.st_nlink > 1) {
            const auto others = st.st_nlink - 1;
            throw Refused(
                (others == 1 ? std::string("it has another name (a hard link)")
                             : "it has " + std::to_string(others) + " other names (hard links)")
                    + ", which a replacement would part from it; --break-links replaces it all "
                      "the same",
                EMLINK);
        }
    }
    makeTemporary(r.end ? &r.st : nullptr, r.end ? r.end.get() : -1, rules);
    if (r.end && S_ISREG(r.st.st_mode)) {
        replacedDevice_ = r.st.st_dev;
        replacedInode_ = r.st.st_ino;
    }
}

ReplacingFile::~ReplacingFile() { discard(); }

// Whether the user may write the file open as the O_PATH descriptor `at`, named `name_`.
bool ReplacingFile::writable(int at) const
{
    if (faccessat(at, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A kernel without faccessat2 asks by the name, which was that file a moment ago.
    return faccessat(folder_.get(), name_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

void ReplacingFile::makeFolders(const std::string& folder, const std::string& below)
{
    if (below.empty())
        return;
    const Resolution r = resolve(folder, below);
    std::string why = r.error;
    if (r.errorNumber == 0 && !(r.end && S_ISDIR(r.st.st_mode)))
        why = "a file of that name is in the way";
    if (why.empty())
        return;
    // Ended before the first folder to make: that folder is the one that could not be made.
    const std::string making = !r.making.empty()
        ? r.making
        : (folder == "/" ? folder : folder + "/") + below.substr(0, below.find('/'));
    throw FileError("cannot make the folder " + shownPath(making) + ": " + why);
}

Descriptor ReplacingFile::openExisting(const std::string& target)
{
    Resolution r = resolve(target);
    if (r.errorNumber != 0 || r.name.empty())
        return {};
    // A run that looks at an output may replace it: the folder is rid of dead runs' temporaries
    // as if one were made there.
    TemporaryFile::sweep(r.folder.get(), r.folderPath);
    if (!r.end || !S_ISREG(r.st.st_mode))
        return {};
    return Descriptor(reopen(r.end.get(), r.st, r.folder.get(), r.name, O_RDONLY));
}

void ReplacingFile::openDirect(int at, const struct stat& seen, const std::atomic<bool>* stop)
{
    direct_ = true;
    // Opened without blocking, so that a FIFO's wait for a reader can be ended by `stop`.
    for (;;) {
        fd_ = reopen(at, seen, folder_.get(), name_, O_WRONLY | O_NONBLOCK);
        if (fd_ >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            throw Refused("it changed while it was being opened", EAGAIN);
        if (errno == ENXIO && S_ISFIFO(seen.st_mode)) {
            if (stop != nullptr && stop->load(std::memory_order_relaxed))
                throw Refused("interrupted", EINTR);
            std::this_thread::sleep_for(kReaderPoll);
            continue;
        }
        throw Refused(systemMessage(errno), errno);
    }
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw Refused(systemMessage(error), error);
    }
}

void ReplacingFile::makeTemporary(
    const struct stat* found, int existingFd, const ReplaceRules& rules)
{
    const bool replacing = found != nullptr && S_ISREG(found->st_mode);
    struct stat existing { };
    if (replacing)
        existing = *found;
    try {
        temporary_
            = std::make_unique<TemporaryFile>(folder_.get(), folderPath_, temporaryName(name_));
    } catch (const FileError& e) {
        if (replacing && (e.errorNumber() == EACCES || e.errorNumber() == EPERM))
            throw Refused("its folder " + shownPath(folderPath_)
                    + " may not be written, and the file is replaced by a "
                      "new one made there, so it cannot be replaced safely",
                e.errorNumber());
        throw;
    }
    fd_ = temporary_->fd();
    // A killed run leaves named temporaries (and an unnamed one may have a name for a moment
    // when it replaces a file): the first output of a process in a folder removes those of
    // dead runs, whichever kind this one is.
    TemporaryFile::sweep(folder_.get(), folderPath_);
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
    // After the mode: an access ACL sets the group bits from its mask, which the old file's
    // mode already agrees with.
    if (rules.extendedAttributes)
        copyAttributes(existingFd);
    if (existing.st_nlink > 1) {
        const auto others = existing.st_nlink - 1;
        warnings_.push_back(target_
            + (others == 1
                    ? " has another name (a hard link), which keeps"
                    : " has " + std::to_string(others) + " other names (hard links), which keep")
            + " the old content");
    }
}

// Copies the extended attributes of the file open as the O_PATH descriptor `existing` (read
// through its /proc name, as an O_PATH descriptor takes no xattr calls) to the temporary.
void ReplacingFile::copyAttributes(int existing)
{
    const std::string from = "/proc/self/fd/" + std::to_string(existing);
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
        if (size <= 0) {
            if (size < 0 && errno != ENOTSUP)
                warnings_.push_back("the extended attributes of " + shownPath(target_)
                    + " could not be read, so are not copied: " + std::strerror(errno));
            return;
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) // grown since it was measured: measured again
            return;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        ssize_t size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            size = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
        }
        if (size < 0
            || ::fsetxattr(fd_, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0)
            warnings_.push_back("the extended attribute " + shownPath(name) + " of "
                + shownPath(target_) + " could not be copied: " + std::strerror(errno));
    }
}

bool ReplacingFile::sameAsReplaced() const
{
    if (replacedInode_ == 0 || fd_ < 0 || direct_)
        return false;
    // Opened by its name in the folder's descriptor, and taken only if it is still that file.
    const Descriptor old(::openat(
        folder_.get(), name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    struct stat a {
    }, b {};
    if (!old || fstat(old.get(), &a) != 0 || a.st_dev != replacedDevice_
        || a.st_ino != replacedInode_ || fstat(fd_, &b) != 0 || a.st_size != b.st_size)
        return false;
    constexpr std::size_t kPiece = 64 * 1024;
    std::vector<char> mine(kPiece), theirs(kPiece);
    for (off_t at = 0; at < a.st_size;) {
        const ssize_t n = ::pread(fd_, mine.data(), kPiece, at);
        if (n <= 0)
            return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t m = ::pread(
                old.get(), theirs.data() + done, static_cast<std::size_t>(n - done), at + done);
            if (m <= 0)
                return false;
            done += m;
        }
        if (std::memcmp(mine.data(), theirs.data(), static_cast<std::size_t>(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

void ReplacingFile::commit()
{
    if (fd_ < 0)
        throw std::logic_error("the file was committed or discarded already");
    if (direct_) {
        // A pipe or character device has nothing to flush to disk; a block device has.
        struct stat st { };
        const bool block = fstat(fd_, &st) == 0 && S_ISBLK(st.st_mode);
        const int synced = !block || fsync(fd_) == 0 ? 0 : errno;
        const int closed = ::close(fd_) == 0 ? 0 : errno;
        fd_ = -1;
        if (synced != 0 || closed != 0) {
            const int error = synced != 0 ? synced : closed;
            throw FileError(systemMessage(error), error);
        }
        return;
    }
    if (fsync(fd_) != 0) {
        const int error = errno;
        discard();
        throw FileError(systemMessage(error), error);
    }
    place();
    try {
        syncFolder();
    } catch (const FileError&) {
        // The named file stays in place: only the durability of its name is in doubt.
    }
}

void ReplacingFile::syncFolder() const
{
    // Opened from the folder's own descriptor: the folder the file was named in.
    const Descriptor folder(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || fsync(folder.get()) != 0)
        throw FileError(systemMessage(errno), errno);
}

void ReplacingFile::place()
{
    if (fd_ < 0 || !temporary_)
        throw std::logic_error(direct_ ? "a pipe or a device has no name to be given"
                                       : "the file was committed or discarded already");
    fd_ = -1; // closed by the placing, whatever its outcome
    const std::unique_ptr<TemporaryFile> temporary = std::move(temporary_);
    temporary->placeAs(name_);
}

void ReplacingFile::discard()
{
    if (direct_ && fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    temporary_.reset(); // closes and removes it
}

} // namespace host
