#pragma once
/// Test fixtures for the host and zbhost tests: bi-level bitmaps, PBM and TIFF files made from
/// them, an independent Group 4 decoder (libtiff) and a reader of CALS files' parts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

/// Rows top to bottom, MSB first, 1 for black; the bits past the width are 0.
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
    bool pixel(std::uint32_t x, std::uint32_t y) const
    {
        return (bits[y * rowBytes() + x / 8] >> (7 - x % 8)) & 1;
    }
    void set(std::uint32_t x, std::uint32_t y, bool black);
    /// Clears the bits past the width, which decoders and readers are free to fill.
    void clearPadding();
    bool operator==(const Bitmap&) const = default;
};

/// A drawing with long runs, edges at every bit position, diagonals and a noisy patch, so that
/// every Group 4 coding mode occurs. The same `seed` gives the same drawing.
Bitmap drawing(std::uint32_t width, std::uint32_t height, unsigned seed = 1);

std::string pbmRaw(const Bitmap& bitmap, const std::string& headerComment = "");
std::string pbmPlain(const Bitmap& bitmap);

struct TiffOptions {
    std::uint16_t compression = 4; // COMPRESSION_CCITTFAX4
    std::uint16_t photometric = 0; // MinIsWhite
    std::uint16_t fillOrder = 1; // MSB first
    std::uint32_t rowsPerStrip = 0; // 0: one strip
    std::uint32_t tileSize = 0; // nonzero: square tiles of this size
    std::optional<std::uint16_t> orientation {};
    std::optional<float> xResolution {};
    std::optional<float> yResolution {};
    std::optional<std::uint16_t> resolutionUnit {};
    std::uint16_t bitsPerSample = 1; // 8: grey, each pixel 0 or 255
    std::uint16_t samplesPerPixel = 1;
};

/// A TIFF file holding `pages`.
std::string tiffFile(const std::vector<Bitmap>& pages, const TiffOptions& options = {});

/// The raw bytes of strip 0 of page 1 of a TIFF file.
std::string tiffStrip(const std::string& tiff);

/// Decodes Group 4 data (MSB first, 0 white) with libtiff; nothing when libtiff reports any
/// error or warning.
std::optional<Bitmap> decodeG4(const std::string& data, std::uint32_t width, std::uint32_t height);

/// A CALS Type I file split into its parts.
struct CalsParts {
    std::vector<std::string> records; // the sixteen header records
    std::string data; // what follows the header
    /// The value of keyword record `keyword` ("rpelcnt"), trailing spaces removed.
    std::string value(const std::string& keyword) const;
};
CalsParts splitCals(const std::string& file);

/// The image of a CALS file as this host writes it (data then fill spaces), decoded.
std::optional<Bitmap> decodeCals(const std::string& file);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

/// A fresh folder, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    /// Makes the folder `name` in it; its path.
    std::string folder(const std::string& name) const;
    /// The names in the folder, sorted.
    std::vector<std::string> names() const;

private:
    std::string path_;
};

} // namespace fixtures
