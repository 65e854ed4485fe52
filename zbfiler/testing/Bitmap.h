#pragma once
/// Bi-level bitmaps for tests, the drawings they hold, and PBM files made from them and read
/// back into them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

/// Rows top to bottom of (width + 7) / 8 bytes, MSB first, 1 for black; the bits past the width
/// are 0.
struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bits;

    Bitmap() = default;
    Bitmap(std::uint32_t w, std::uint32_t h)
        : width(w)
        , height(h)
        , bits(rowBytes() * h)
    {
    }

    std::size_t rowBytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    const std::uint8_t* row(std::uint32_t y) const { return bits.data() + y * rowBytes(); }
    bool pixel(std::uint32_t x, std::uint32_t y) const
    {
        return (bits[y * rowBytes() + x / 8] >> (7 - x % 8)) & 1;
    }
    void set(std::uint32_t x, std::uint32_t y, bool black = true);
    /// Clears the bits past the width, which decoders and readers are free to fill.
    void clearPadding();
    bool operator==(const Bitmap&) const = default;
};

/// A drawing with long runs, edges at every bit position, diagonals and a noisy patch, so that
/// every Group 4 coding mode occurs. The same `seed` gives the same drawing.
Bitmap drawing(std::uint32_t width, std::uint32_t height, unsigned seed = 1);

/// A frame, both diagonals, a few bars and a block in the top left corner: runs of many lengths,
/// and no symmetry that hides a swapped row or column.
Bitmap framedDrawing(std::uint32_t width, std::uint32_t height);

/// The page as it looks of `stored`, whose rows lie as CALS orientation `code` (0 to 7) says: the
/// stored rows left to right or right to left, from the top or the bottom, or as the page's
/// columns (codes 4 to 7).
Bitmap upright(const Bitmap& stored, unsigned code);

/// A binary PBM (P4) of `bitmap`, with a comment line in its header if one is given.
std::string pbmRaw(const Bitmap& bitmap, const std::string& headerComment = "");
/// A plain PBM (P1) of `bitmap`.
std::string pbmPlain(const Bitmap& bitmap);

/// The binary PBM file at `path` as a bitmap (pad bits cleared), or nothing if it is not one.
std::optional<Bitmap> readPbm(const std::string& path);

} // namespace fixtures
