#pragma once
/// A file being made in a folder that gets its name there only once it is complete, so that a
/// process killed at any moment (SIGKILL, a lost machine) leaves nothing half made under a name.
///
/// Where the file system allows it the file has no name at all while it is made (O_TMPFILE):
/// a crash leaves nothing to clean, and the kernel frees it. `placeAs` then links it in: under
/// the target's name when nothing is there, else under a temporary name that is renamed over
/// the target (a link cannot replace a file).
///
/// Elsewhere (no O_TMPFILE, or ZBHOST_NO_TMPFILE=1 in the environment, a hook for tests), the
/// file is made under a temporary name. Either way, a temporary holds an exclusive flock from
/// the moment it is made for as long as its maker lives, so that the name an unnamed file has
/// between its link and its rename is locked as a named temporary is. `sweep` removes the
/// temporaries a dead process of the same user left in a folder: those whose lock it can take
/// and which are still the file it locked, so that two runs writing into one folder never
/// remove each other's work, and another user's files are never touched. It removes nothing on
/// network file systems, where a lock may not reach another machine's process.
///
/// Every call acts within the folder's descriptor (openat, linkat, renameat, unlinkat), never
/// by a path that could lead elsewhere by the time it is used.
///
/// A call that fails throws FileError: the system's message (systemMessage) with its errno
/// value, which the caller words for what the file was for.

#include "Descriptor.h"

#include <string>
#include <sys/types.h>

namespace host {

class TemporaryFile {
public:
    /// Makes a temporary in `folder` (mode 0600), named, where a name is needed, by `pattern`:
    /// a file name ending in "XXXXXX". Throws FileError when none can be made.
    TemporaryFile(std::string folder, const std::string& pattern);
    /// The same in the folder open as `dir` (an O_PATH descriptor will do), borrowed: it must
    /// stay open while this lives. `folder` is its path, for `path()`.
    TemporaryFile(int dir, std::string folder, const std::string& pattern);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    /// Removes the temporary unless it was placed.
    ~TemporaryFile();

    /// -1 once placed, discarded or detached.
    int fd() const { return fd_; }
    const std::string& folder() const { return folder_; }
    /// The name the file has while it is made, or "" for an unnamed one.
    const std::string& path() const { return path_; }

    /// Gives the complete file the name `name` in its folder, replacing what is there (a link
    /// there is replaced, not followed), and closes it. Nothing is flushed to disk here. On failure
    /// the temporary is removed and FileError thrown.
    void placeAs(const std::string& name);
    /// Closes and removes the temporary.
    void discard();
    /// For a scratch file that is never to have a name: removes the name it has, if any, and
    /// hands over the descriptor, which the caller closes.
    int detach();

    /// Removes from `folder` the temporaries that dead processes of this user left, once a
    /// process for each folder; failures are ignored, as the leftovers do no harm beyond the
    /// space they take.
    static void sweep(const std::string& folder);
    /// The same in the folder open as `dir` (an O_PATH descriptor will do), whose path is
    /// `folder`.
    static void sweep(int dir, const std::string& folder);
    /// Whether `name` is one of the names the temporaries get.
    static bool isTemporaryName(const std::string& name);

private:
    void make(const std::string& pattern);
    void makeNamed(const std::string& pattern);
    int linkAs(const std::string& name);

    Descriptor ownDir_; // the folder, when this opened it
    int dir_ = -1;
    std::string folder_;
    std::string pattern_;
    std::string name_; // in the folder, while it has one
    std::string path_;
    int fd_ = -1;
};

} // namespace host
