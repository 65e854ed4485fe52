#pragma once
/// An output file that replaces its target only when complete. The bytes go to a temporary
/// file in the target's folder; `commit` flushes it to disk and renames it over the target.
/// Without a commit the temporary is removed and an existing target stays as it was.

#include <string>

namespace host {

class ReplacingFile {
public:
    /// Creates the temporary next to `target`. On failure `fd()` is -1 and `error()` says why.
    explicit ReplacingFile(std::string target);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    int fd() const { return fd_; }
    const std::string& tempPath() const { return tempPath_; }
    const std::string& target() const { return target_; }
    const std::string& error() const { return error_; }
    /// The errno value behind `error()`, or 0.
    int errorNumber() const { return errorNumber_; }

    /// fsync, close and rename over the target; false (with `error()`) on any failure,
    /// in which case the temporary is removed.
    bool commit();
    /// Closes and removes the temporary; the target is untouched.
    void discard();

private:
    std::string target_;
    std::string tempPath_;
    std::string error_;
    int errorNumber_ = 0;
    int fd_ = -1;
};

} // namespace host
