#pragma once
/// The bytes of an input file, read into memory from its start as far as the caller needs them.
/// Read, never mapped: a file that is cut short while it is read gives fewer bytes, not a fault
/// at a later access. The memory is the reader's own: it may overwrite it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace calsread {

class InputBytes {
public:
    InputBytes() = default;
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;
    ~InputBytes();

    /// Opens `path` (a file, or a pipe or device, read as a stream); on failure returns false
    /// and sets `error`.
    bool open(const std::string& path, std::string& error);

    /// Reads on until bytes() holds the first `wanted` bytes or the input ends. False with
    /// `error` on a read error or when the memory cannot be had.
    bool readUpTo(std::uint64_t wanted, std::string& error);

    /// What has been read so far.
    std::span<std::uint8_t> bytes() const { return { data_.get(), size_ }; }

    /// The input's length in bytes: bytes().size() when the input ended there; else a regular
    /// file's present size, or the length of the rest of a stream, counted by reading it.
    /// False with `error` on a read error.
    bool length(std::uint64_t& result, std::string& error);

private:
    bool grow(std::uint64_t wanted, std::string& error);

    int fd_ = -1;
    bool regular_ = false;
    std::uint64_t sizeAtOpen_ = 0; // a regular file's, to size the memory at once
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool ended_ = false; // the input ended at size_
};

} // namespace calsread
