#pragma once
/// An output file that replaces its target only when complete. The bytes go to a temporary
/// file in the target's folder; `commit` flushes it to disk and renames it over the target.
/// Without a commit the temporary is removed and an existing target stays as it was.
///
/// What stands at the target decides the road:
/// - a symbolic link is followed, and the file it leads to is replaced (its temporary in that
///   file's folder); the link stays. A dangling link is refused, and so is a link in a sticky
///   folder that anyone may write (/tmp) unless it belongs to the user or to the folder's
///   owner, as the kernel's protected_symlinks rule has it: a link planted there by another
///   user must not aim the replacement at someone else's file.
/// - a FIFO or a character or block device is written directly: no temporary, no rename, and
///   it stays what it is. The descriptor then cannot go back (`direct()`); a FIFO without a
///   reader is waited for, until `stop` turns true. What a reader got before a failure is
///   all it gets: nothing can be taken back from a pipe or a device.
/// - a regular file the user may not write is refused ("Permission denied"), as writing it in
///   place would be, and one in a folder the user may not write cannot be replaced; one with
///   other hard links is replaced with a warning, as those names keep the old content. The
///   replacement keeps the file's permissions and, where the user may give it, its owner.
///
/// The temporary is named ".zbhost-<the target's name>-XXXXXX", the name cut short when
/// needed so that it fits NAME_MAX: a process killed outright leaves it, recognisable.

#include <atomic>
#include <string>
#include <vector>

namespace host {

class ReplacingFile {
public:
    /// Makes the temporary next to the file `target` names, or opens `target` when it is a
    /// FIFO or a device. On failure `fd()` is -1 and `error()` says why. `stop`, when given,
    /// ends the wait for a FIFO's reader once it is true (error "interrupted").
    explicit ReplacingFile(std::string target, const std::atomic<bool>* stop = nullptr);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    int fd() const { return fd_; }
    /// True when the bytes go straight into the target, a FIFO or a device, in order.
    bool direct() const { return direct_; }
    const std::string& tempPath() const { return tempPath_; }
    const std::string& target() const { return target_; }
    /// The file the bytes are for: the target with its symbolic links followed.
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    /// The errno value behind `error()`, or 0.
    int errorNumber() const { return errorNumber_; }
    /// True when `error()` says what is wrong with the target itself (a dangling link, a file
    /// that may not be written, ...), rather than why no file could be made in its folder.
    bool refused() const { return refused_; }
    /// Findings that do not stop the replacement, e.g. other hard links keeping the old content.
    const std::vector<std::string>& warnings() const { return warnings_; }

    /// fsync, close and rename over the target (direct: close, and fsync a block device);
    /// false (with `error()`) on any failure, in which case the temporary is removed.
    bool commit();
    /// Closes and removes the temporary; the target is untouched.
    void discard();

    /// The temporary's name pattern (ending in "XXXXXX") for a target named `name`, at most
    /// NAME_MAX bytes whatever the length of `name`.
    static std::string temporaryName(const std::string& name);

private:
    bool followLinks();
    void refuse(const std::string& why, int error);
    void openDirect(bool fifo, const std::atomic<bool>* stop);
    void makeTemporary();

    std::string target_;
    std::string path_;
    std::string tempPath_;
    std::string error_;
    std::vector<std::string> warnings_;
    int errorNumber_ = 0;
    int fd_ = -1;
    bool direct_ = false;
    bool refused_ = false;
};

} // namespace host
