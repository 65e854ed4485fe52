#pragma once
/// An output file that replaces its target only when complete. The bytes go to a temporary
/// file in the target's folder (TemporaryFile: unnamed where the file system allows it);
/// `commit` flushes it to disk and gives it the target's name. Without a commit the temporary
/// is removed and an existing target stays as it was. Where temporaries have names, the first
/// ReplacingFile of a process in a folder sweeps those that dead processes left there.
///
/// The target is found one component at a time, each opened within the folder before it and
/// never through a link (O_PATH | O_NOFOLLOW); a link met on the way is judged there and then,
/// and its text read from the link itself. From then on only the descriptors opened are used:
/// what stands at the target is judged by fstat of what was found, the temporary is made in
/// the folder's descriptor and renamed within it. So no link put in place after a check, by
/// another user of a folder both may write, turns the output elsewhere.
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
/// With ReplaceRules, a replacement may also copy the file's extended attributes (its ACLs
/// among them), and refuse a file with other hard links instead of parting it from them.
///
/// A named temporary is ".zbhost-<the target's name>-XXXXXX", the name cut short when needed so
/// that it fits NAME_MAX, recognisable to a person and to the sweep.

#include "Descriptor.h"
#include "FileError.h"

#include <atomic>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace host {

class TemporaryFile;

/// How a regular file that stands at the target is replaced, beyond keeping its permissions and
/// its owner, which every replacement does.
struct ReplaceRules {
    /// Its extended attributes (system.posix_acl_access among them) are copied to the new file;
    /// one that cannot be copied is a warning.
    bool extendedAttributes = false;
    /// A file with other hard links is refused, as replacing it would part it from them; else
    /// it is replaced with a warning.
    bool refuseLinked = false;
};

class ReplacingFile {
public:
    /// What is wrong with the target itself (a dangling link, a folder, a file that may not be
    /// written, ...), rather than why no file could be made in its folder: the reason, which
    /// completes a sentence that begins with the target's name.
    class Refused : public FileError {
    public:
        using FileError::FileError;
    };

    /// Makes the temporary next to the file `target` names, or opens `target` when it is a
    /// FIFO or a device. Throws Refused for what is wrong with the target, else FileError (the
    /// system's message, with its errno value) when no file can be made in its folder. `stop`,
    /// when given, ends the wait for a FIFO's reader once it is true (Refused "interrupted").
    explicit ReplacingFile(std::string target, const std::atomic<bool>* stop = nullptr,
        const ReplaceRules& rules = {});
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    int fd() const { return fd_; }
    /// True when the bytes go straight into the target, a FIFO or a device, in order.
    bool direct() const { return direct_; }
    const std::string& target() const { return target_; }
    /// The file the bytes are for: the target with its symbolic links followed.
    const std::string& path() const { return path_; }
    /// Findings that do not stop the replacement, e.g. other hard links keeping the old content.
    const std::vector<std::string>& warnings() const { return warnings_; }

    /// The folder the file gets its name in, as a path: for messages and to tell folders apart.
    const std::string& folder() const { return folderPath_; }
    /// Flushes to disk the folder the file gets its name in, through its descriptor, which
    /// makes the naming durable. Throws FileError (the system's message) when it cannot.
    void syncFolder() const;

    /// fsync, then `place`, then fsync the folder: the file is on disk before it has its name,
    /// and the name is on disk when this returns (direct: close, and fsync a block device).
    /// Throws FileError (the system's message) on a failure before the file has its name, in
    /// which case the temporary is removed; a failed flush of the folder after that is let
    /// pass, the file keeping its name.
    void commit();
    /// Gives the file the target's name and closes it, flushing nothing: for a caller that made
    /// the data durable before (fd()) and flushes the folder after (CommitGroup). Not for a
    /// direct file. Throws FileError (the system's message) on failure, in which case the
    /// temporary is removed.
    void place();
    /// Closes and removes the temporary; the target is untouched.
    void discard();
    /// True when the temporary's bytes, all written, are those of the regular file it would
    /// replace, byte for byte: a caller may then discard it and leave that file as it is, its
    /// time stamps too. False when nothing regular stands at the target, or it cannot be read.
    bool sameAsReplaced() const;

    /// The temporary's name pattern (ending in "XXXXXX") for a target named `name`, at most
    /// NAME_MAX bytes whatever the length of `name`.
    static std::string temporaryName(const std::string& name);

    /// The regular file at `target`, found as an output is (its links judged by the same
    /// rule), opened for reading; none when nothing, or nothing regular, is there. For a run
    /// that looks at an output it may replace: that folder is swept of dead runs' temporaries
    /// as though a temporary were made there.
    static Descriptor openExisting(const std::string& target);

    /// Makes the folders of `below`, a relative path, within the folder `folder`, those that
    /// are not there yet (0777 less the umask), as `mkdir -p` does but found as an output is:
    /// each made within the descriptor of the one before and opened without following a link,
    /// and a link met there followed only by the rule above, so that a link another user
    /// plants in a sticky folder cannot have a folder made elsewhere. Throws FileError
    /// ("cannot make the folder F: why") when one cannot be made or something else is there.
    static void makeFolders(const std::string& folder, const std::string& below);

private:
    bool writable(int at) const;
    void openDirect(int at, const struct stat& seen, const std::atomic<bool>* stop);
    void makeTemporary(const struct stat* found, int existing, const ReplaceRules& rules);
    void copyAttributes(int existing);

    std::string target_;
    std::string path_;
    Descriptor folder_; // O_PATH, of the folder that holds `name_`
    dev_t replacedDevice_ = 0; // of the regular file a commit replaces, if any
    ino_t replacedInode_ = 0; // 0 when there is none
    std::string folderPath_;
    std::string name_;
    std::unique_ptr<TemporaryFile> temporary_;
    std::vector<std::string> warnings_;
    int fd_ = -1;
    bool direct_ = false;
};

} // namespace host
