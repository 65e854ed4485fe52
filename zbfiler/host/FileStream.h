#pragma once
/// The host's output stream on a POSIX file. The bytes go to a temporary file next to the
/// target (ReplacingFile); `commit` puts it in the target's place only if every step succeeded:
/// the open, every write and seek, the close, the flush to disk and the rename. Otherwise the
/// temporary is removed and a file already at the target stays as it was. A FIFO or a device at
/// the target is written directly instead, in order (see ReplacingFile): the buffer gathers the
/// header's writes and seeks, so a CALS file still goes out front to back, and a seek back past
/// what has gone out is an error that names the file, never a wrong file. A failure there
/// leaves the reader with what it got. The target "-" is the standard output, written so too.
///
/// Writes are gathered in a buffer and reach the file in blocks that end on multiples of its
/// size, and whole pages at a page boundary go to the file unbuffered: the header's many small
/// writes and seeks cost no system call each, and the data behind the header reaches the kernel
/// at page-aligned offsets. A failed block write makes the write
/// that needed the room fall short, or, for the last block, the close; either way `commit`
/// refuses. After a failure the stream takes nothing more.
///
/// The module's calls (ZbStream) answer 1 or 0, as the interface has them, and keep the first
/// failure in words; the host's calls that follow (`commit`, `release`, `throwIfFailed`) throw
/// it as FileError.

#include "ReplacingFile.h"
#include "StandardStream.h"
#include <zbfiler/hostapi/ZbStream.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class FileStream final : public ZbStream {
public:
    static constexpr std::size_t kBufferSize = 128 * 1024;

    /// Nothing is created before `open`. `stop`, when given, ends the wait for the reader of a
    /// FIFO at the target once it is true; `rules` say how a regular file there is replaced.
    explicit FileStream(std::string target, const std::atomic<bool>* stop = nullptr,
        const ReplaceRules& rules = {});
    ~FileStream() override;

    int isOpen() override;
    /// 0 once open on a FIFO or a device, which takes its bytes in order.
    int canSeek() override;
    /// The length, or -1 when not open or it does not fit an int.
    int length() override;
    /// Mode 1 (write) creates the temporary file; 0 for any other mode or on failure.
    int open(int mode) override;
    /// Writes the buffered bytes to the file; 1 on success.
    int flush() override;
    int write(const void* data, int length) override;
    /// Negative on failure, and when the new position does not fit an int.
    int seek(int offset, int origin) override;
    int tell() override;
    /// Writes what is buffered and marks the file complete; the bytes reach the target only
    /// through `commit`.
    void close() override;

    /// Puts the file in the target's place. Throws FileError with the first failure, unless it
    /// was opened, closed, never failed, and could be flushed, closed and renamed.
    void commit();
    /// Hands over the complete file, its bytes all written, for a caller that puts it in place
    /// itself (CommitGroup); null for standard output, which has no place to be put in. Throws
    /// FileError on the same terms on which `commit` does, the temporary removed.
    std::unique_ptr<ReplacingFile> release();
    /// Throws FileError with the first failure, if there was one: for a caller that got a 0 from
    /// the module and needs to know whether the stream was behind it.
    void throwIfFailed() const;
    const std::string& target() const { return target_; }
    /// The length of the file written, the bytes buffered included.
    std::int64_t size() const { return size_; }
    /// What the user should know of the replacement, e.g. other hard links keeping the old file.
    std::vector<std::string> warnings() const;

private:
    bool failed() const { return !error_.empty(); }
    void fail(const std::string& what, int error);
    std::string folderError(const FileError& error) const;
    /// Writes `length` bytes at `offset` of the file; false (the failure kept) on failure.
    bool writeAt(const std::uint8_t* data, std::size_t length, std::int64_t offset);
    bool writeBuffer();

    std::string target_;
    const std::atomic<bool>* stop_;
    ReplaceRules rules_;
    /// Written in order, as a FIFO is: the standard output, or a FIFO or device at the target.
    bool direct() const;
    int fd() const;

    std::unique_ptr<ReplacingFile> file_;
    bool toStdout_ = false;
    bool opened_ = false;
    std::string error_;
    bool closed_ = false;

    // The buffer holds the file's bytes from `base_` to `base_ + used_`, which are newer than
    // what the file has there; it never reaches past the next multiple of kBufferSize.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::int64_t base_ = 0;
    std::size_t used_ = 0;
    std::int64_t position_ = 0;
    std::int64_t size_ = 0; // of the file with the buffered bytes in place
    std::int64_t sent_ = 0; // bytes gone out to a FIFO or a device, which cannot go back
};

} // namespace host
