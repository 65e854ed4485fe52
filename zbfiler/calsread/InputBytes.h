#pragma once
/// The whole content of an input file as writable memory that never reaches the file: a private
/// copy-on-write mapping of a regular file, or a heap copy of anything else (a pipe, a device).
/// The pages of a mapping are read in as they are used, so a large file is never held whole.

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

    /// Reads or maps `path`; on failure returns false and sets `problem`.
    bool open(const std::string& path, std::string& problem);

    /// The file's bytes. Changes stay in this process and are gone with the object.
    std::span<std::uint8_t> bytes() const { return { data_, size_ }; }

private:
    bool readAll(int fd, std::string& problem);

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false; // else data_ points into heap_
    std::unique_ptr<std::uint8_t[]> heap_;
};

} // namespace calsread
