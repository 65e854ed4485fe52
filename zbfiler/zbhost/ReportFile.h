#pragma once
/// The JSON Lines report of a batch (save --report): one line a file, each written through to
/// the file as that file ends, so that a batch killed at any moment leaves a report valid up to
/// its last line.
///
/// Each run replaces the report, as it replaces outputs: a new, empty report is made beside the
/// old one and renamed over it before the first file, so that a reader sees either the old
/// report whole or the new one growing, and never a report half old. A replaced report keeps its
/// permissions; one reached by a symbolic link is replaced where the link points. A report that
/// is not a regular file (a pipe, /dev/stdout) is written as it stands.

#include <mutex>
#include <string>

namespace zbhost {

class ReportFile {
public:
    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile();

    /// Puts a new, empty report at `path`; false with `error` when it cannot be made.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return fd_ >= 0; }

    /// Writes `line` and a line end in one write; from any thread. The first failure is kept in
    /// `error()` and the report takes no more lines.
    void write(const std::string& line);
    /// The first write that failed, or empty.
    std::string error() const;

private:
    mutable std::mutex mutex_;
    std::string path_;
    std::string error_;
    int fd_ = -1;
};

} // namespace zbhost
