#pragma once
/// The host's output stream on a POSIX file. The bytes go to a temporary file next to the
/// target (ReplacingFile); `commit` puts it in the target's place only if every step succeeded:
/// the open, every write and seek, the close, the flush to disk and the rename. Otherwise the
/// temporary is removed and a file already at the target stays as it was.

#include "ReplacingFile.h"
#include "hostapi/ZbStream.h"

#include <memory>
#include <string>

namespace host {

class FileStream final : public ZbStream {
public:
    /// Nothing is created before `open`.
    explicit FileStream(std::string target);
    ~FileStream() override;

    int isOpen() override;
    int canSeek() override { return 1; }
    /// The length, or -1 when not open or it does not fit an int.
    int length() override;
    /// Mode 1 (write) creates the temporary file; 0 for any other mode or on failure.
    int open(int mode) override;
    int write(const void* data, int length) override;
    /// Negative on failure, and when the new position does not fit an int.
    int seek(int offset, int origin) override;
    int tell() override;
    /// Marks the file complete; the bytes reach the target only through `commit`.
    void close() override;

    /// Puts the file in the target's place; false (with `error()`) unless it was opened, closed,
    /// never failed, and could be flushed, closed and renamed.
    bool commit();
    /// The first failure, in words, or "".
    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }
    const std::string& target() const { return target_; }

private:
    void fail(const std::string& what, int error);
    std::string folderProblem(const ReplacingFile& file) const;

    std::string target_;
    std::unique_ptr<ReplacingFile> file_;
    std::string error_;
    bool closed_ = false;
};

} // namespace host
