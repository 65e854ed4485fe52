#pragma once
/// The JSON Lines report of a batch (save --report): one line a file, each written through to
/// the file as that file ends, so that a batch killed at any moment leaves a report valid up to
/// its last line.
///
/// The report is an output like every other (host::ReplacingFile): each run replaces it, a new,
/// empty report made beside the old one and put in its place before the first file, so that a
/// reader sees either the old report whole or the new one growing, and never a report half old;
/// the same rules hold for links, sticky folders, permissions and what is replaced. A report
/// that is a pipe or a device is written as it stands. "-" is the standard output, and so is
/// any name of the file the standard output is (/dev/stdout): it is written, never replaced.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace zbhost {

class ReportFile {
public:
    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile();

    /// Puts a new, empty report at `path`. Throws host::FileError when it cannot be made. `stop`,
    /// when given, ends the wait for the reader of a FIFO there once it is true.
    void open(const std::string& path, const std::atomic<bool>* stop = nullptr);
    bool isOpen() const { return fd_ >= 0; }
    /// True when the report goes to the standard output, which then takes nothing else.
    bool toStandardOutput() const { return toStdout_; }
    /// What the user should know of the replacement, e.g. other hard links keeping the old one.
    const std::vector<std::string>& warnings() const { return warnings_; }

    /// Writes `line` and a line end in one write; from any thread. The first failure is kept, for
    /// `finish` to throw, and the report takes no more lines.
    void write(const std::string& line);
    /// Ends the report, once the last line is written: closes it, and throws host::FileError
    /// with the first write that failed, if one did (the report holds the lines before it).
    void finish();

private:
    std::mutex mutex_;
    std::string path_;
    std::string error_;
    std::vector<std::string> warnings_;
    int fd_ = -1;
    bool toStdout_ = false;
};

} // namespace zbhost
