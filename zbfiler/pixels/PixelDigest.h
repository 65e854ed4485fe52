#pragma once
/// The SHA-256 of an image's canonical form: the binary PBM (P4, header "P4\nW H\n") of the page
/// as it looks, 1 for black, the pad bits of each row 0. The same pixels give the same digest in
/// whatever file they were held, and `sha256sum` of such a PBM file gives it too.

#include <cstdint>
#include <memory>
#include <string>

namespace pixels {

class PixelDigest {
public:
    /// For an upright image of `width` x `height` pels. Throws host::FileError when libcrypto
    /// cannot start a digest.
    PixelDigest(std::uint32_t width, std::uint32_t height);
    PixelDigest(const PixelDigest&) = delete;
    PixelDigest& operator=(const PixelDigest&) = delete;
    ~PixelDigest();

    /// The next row (rowBytes(width) bytes, MSB first, 1 for black); the bits past the width are
    /// of no account.
    void addRow(const std::uint8_t* row);
    /// The digest in lower-case hexadecimal, after the last row.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::uint32_t width_;
    std::uint32_t rowsLeft_;
    std::unique_ptr<std::uint8_t[]> row_;
};

} // namespace pixels
