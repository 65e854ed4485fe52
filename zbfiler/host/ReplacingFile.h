#pragma once
/// An output file that replaces its target only when complete. The bytes go to a temporary
/// file in the target's folder (TemporaryFile: unnamed where the file system allows it);
/// `commit` flushes it to disk and gives it the target's name. Without a commit the temporary
/// is removed and an existing target stays as it was. Where temporaries have names, the first
/// ReplacingFile of a process in a folder sweeps those that dead processes left there.

#include <memory>
#include <string>

namespace host {

class TemporaryFile;

class ReplacingFile {
public:
    /// Creates the temporary next to `target`. On failure `fd()` is -1 and `error()` says why.
    explicit ReplacingFile(std::string target);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    const std::string& error() const { return error_; }
    /// The errno value behind `error()`, or 0.
    int errorNumber() const { return errorNumber_; }

    /// The folder the file gets its name in, whose flush makes the naming durable.
    std::string folder() const;

    /// fsync, then `place`, then fsync the folder: the file is on disk before it has its name,
    /// and the name is on disk when this returns. False (with `error()`) on any failure, in
    /// which case the temporary is removed.
    bool commit();
    /// Gives the file the target's name and closes it, flushing nothing: for a caller that made
    /// the data durable before (fd()) and flushes the folder after (CommitGroup). False (with
    /// `error()`) on failure, in which case the temporary is removed.
    bool place();
    /// Closes and removes the temporary; the target is untouched.
    void discard();

private:
    std::string target_;
    std::unique_ptr<TemporaryFile> temporary_;
    std::string error_;
    int errorNumber_ = 0;
    int fd_ = -1;
};

} // namespace host
