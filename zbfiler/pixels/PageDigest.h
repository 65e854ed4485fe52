#pragma once
/// The digest of a page read from any input: its rows read as stored, made upright by the
/// page's orientation, and hashed in their canonical form (PixelDigest) as they come.

#include <zbfiler/host/ImageInput.h>

#include <cstdint>
#include <string>

namespace pixels {

/// The orientation code (0 to 7) of a page as its file states it (TIFF Orientation, a CALS
/// file's rorient, a PDF image's placement); 0 when it states none or one past the eight.
unsigned orientationCode(const host::PageInfo& page);

struct PageDigestResult {
    std::uint32_t width = 0; // of the page as it looks
    std::uint32_t height = 0;
    std::string sha256; // lower-case hexadecimal
};

/// Reads every row of `page` (none read yet), turns them upright by orientation `code`, and
/// gives the digest of the page as it looks. Throws host::FileError when a row cannot be read,
/// and when the code needs the image held
/// whole and that would take more than `maxHeldBytes`.
PageDigestResult digestPage(
    host::ImageInput& page, unsigned code, std::uint64_t maxHeldBytes = host::kMaxHeldImageBytes);

} // namespace pixels
