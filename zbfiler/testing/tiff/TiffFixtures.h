#pragma once
/// Test fixtures that need libtiff, so only the host build has them: TIFF files made from
/// bitmaps, their raw strips, and Group 4 data decoded by libtiff.

#include <zbfiler/testing/Bitmap.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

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
    std::uint16_t sampleFormat = 1; // SAMPLEFORMAT_UINT; the samples' bytes are the same
    /// NewSubfileType; without it a file of several pages writes 2 (a page of many).
    std::optional<std::uint32_t> subfileType {};
};

/// A TIFF file holding `pages`.
std::string tiffFile(const std::vector<Bitmap>& pages, const TiffOptions& options = {});

struct TiffPage {
    Bitmap image;
    TiffOptions options;
};

/// A TIFF file of pages each written with options of its own.
std::string tiffFileOfPages(const std::vector<TiffPage>& pages);

/// The raw bytes of strip 0 of page 1 of a TIFF file.
std::string tiffStrip(const std::string& tiff);

/// `image` coded in Group 4 by libtiff: the one strip of its TIFF.
inline std::string encodeG4(const Bitmap& image) { return tiffStrip(tiffFile({ image })); }

/// Decodes Group 4 data (MSB first, 0 white) with libtiff; nothing when libtiff reports any
/// error or warning.
std::optional<Bitmap> decodeG4(const std::string& data, std::uint32_t width, std::uint32_t height);

/// The image of a CALS file as this host writes it (data then fill spaces), decoded.
std::optional<Bitmap> decodeCals(const std::string& file);

} // namespace fixtures
