#pragma once
/// A bi-level page read from an image file, row by row or as one Group 4 stream, never whole.

#include "BilevelRule.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace host {

/// The most memory a reader holds for decoding that cannot go row by row (a band of TIFF
/// tiles, an interlaced PNG): a page that would take more is refused.
inline constexpr std::uint64_t kMaxHeldImageBytes = 64 << 20;

/// Pixels per unit as the file states them.
struct Resolution {
    float x = 0;
    float y = 0;
    bool perCentimetre = false;
};

/// What a writer needs to know about a page before its data.
struct PageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<Resolution> resolution;
    /// TIFF Orientation, 1 to 8, when the file states one.
    std::optional<std::uint16_t> tiffOrientation;
};

class ImageInput {
public:
    virtual ~ImageInput() = default;

    virtual const PageInfo& info() const = 0;

    /// Bytes of one row: (width + 7) / 8.
    std::size_t rowBytes() const { return (static_cast<std::size_t>(info().width) + 7) / 8; }

    /// The next `count` rows, top to bottom, into `rows` (count * rowBytes() bytes): the first
    /// pixel in the high bit, 1 for black. Bits past the width are of no account. Throws
    /// FileError when the file ends early or its data is broken.
    virtual void readRows(std::uint8_t* rows, std::uint32_t count) = 0;

    /// True when the page already is one Group 4 stream, MSB first, 0 for white, which can go
    /// to the writer as it stands through `readG4`, once it is seen to decode to the page.
    virtual bool hasG4Data() const { return false; }
    /// The next up to `length` bytes of that stream; 0 at its end. Throws FileError.
    virtual std::size_t readG4(std::uint8_t* /*data*/, std::size_t /*length*/) { return 0; }
};

/// The kinds of image file a reader here takes.
enum class ImageKind { unknown, netpbm, png, tiff };

/// The most leading bytes of a file that imageKindOf looks at.
inline constexpr std::size_t kImageKindBytes = 8;

/// The kind of image a file holds, told from its first bytes (up to kImageKindBytes; fewer when
/// the file is shorter): which reader openImage would give it to. Unknown when no reader takes
/// it. A file of a known kind may still be broken past its first bytes.
ImageKind imageKindOf(std::span<const std::uint8_t> head);

/// Opens page `page` (1 for the first) of the image file at `path`. A greyscale or colour
/// image is made bi-level by `threshold`; without one it is refused. Throws FileError.
std::unique_ptr<ImageInput> openImage(
    const std::string& path, std::uint32_t page, Threshold threshold = {});

} // namespace host
