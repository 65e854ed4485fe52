#pragma once
/// An input file read through a small buffer, for the parsers that take it byte by byte, with
/// large reads going straight to the caller's memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class InputFile {
public:
    /// Opens `path` for reading, "-" the standard input; throws FileError if it cannot be opened
    /// or is a folder.
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    /// The (device, inode) identity, to tell whether an output would replace this file.
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }

    /// The next byte without taking it, or -1 at the end of the file.
    int peek();
    /// Up to `length` (at most 64) next bytes into `data` without taking them; fewer only at
    /// the end of the file. Works on pipes too.
    std::size_t peek(void* data, std::size_t length);
    /// The next byte, or -1 at the end of the file.
    int get();
    /// Up to `length` bytes into `data`; fewer only at the end of the file.
    std::size_t read(void* data, std::size_t length);
    /// Up to `length` bytes from `offset`, apart from the buffered position; fewer only at the end.
    std::size_t readAt(std::uint64_t offset, void* data, std::size_t length) const;

    /// False for a pipe, a terminal or a socket: readAt does not work on it.
    bool seekable() const { return seekable_; }
    /// Copies the rest of a stream, from the next byte not yet taken, into a temporary file
    /// (".zbhost-stdin-XXXXXX" in $TMPDIR, else /tmp), which is read from then on: seekable, and
    /// its size known. The temporary's name is removed at once: nothing of it outlives the
    /// process, however that ends. Throws FileError.
    void spool();

private:
    bool fill();
    /// Moves the buffered bytes to the front and reads more after them; false at the end.
    bool fillMore();

    static constexpr std::size_t kBufferSize = 64 * 1024;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    bool seekable_ = true;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace host
