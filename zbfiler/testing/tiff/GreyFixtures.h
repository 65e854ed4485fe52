#pragma once
/// Test fixtures for greyscale, colour and palette inputs: Netpbm and PNG files written here
/// from samples, byte by byte (the PNG without libpng, which the reader uses), and TIFF files
/// of samples through libtiff.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

/// Interleaved samples, row after row, each 0 to the image's largest value.
using Samples = std::vector<std::uint16_t>;

/// "P2" / "P5" (grey) or "P3" / "P6" (RGB) with `maxval`: samples written in plain text or
/// raw (one byte each, two big-endian over 255).
std::string netpbmFile(const std::string& magic, std::uint32_t width, std::uint32_t height,
    std::uint32_t maxval, const Samples& samples);
/// A PAM (P7) file, without a TUPLTYPE line when `tupleType` is empty.
std::string pamFile(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
    std::uint32_t maxval, const std::string& tupleType, const Samples& samples);

struct PngOptions {
    int bitDepth = 8;
    int colourType = 0; // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGB and alpha
    bool interlaced = false; // Adam7
    std::vector<std::array<std::uint8_t, 3>> palette {};
    std::string trns {}; // the tRNS chunk's data, when not empty
    std::optional<std::array<std::uint32_t, 2>> pixelsPerMetre {}; // pHYs
    char physUnit = 1; // 1 metre, 0 none (an aspect ratio only)
};

/// A PNG file of `samples` (palette indices for colour type 3), its image data in stored
/// (uncompressed) deflate blocks.
std::string pngFile(
    std::uint32_t width, std::uint32_t height, const PngOptions& options, const Samples& samples);
/// One PNG chunk: length, type, data, CRC.
std::string pngChunk(const std::string& type, const std::string& data);
/// The PNG signature and an IHDR.
std::string pngHead(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
    bool interlaced = false);
/// `data` as a zlib stream of stored blocks.
std::string zlibStored(const std::string& data);

struct SampleTiffOptions {
    std::uint16_t bitsPerSample = 8;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t photometric = 1; // MinIsBlack
    std::optional<std::uint16_t> extraSample {}; // ExtraSamples of the last sample
    std::vector<std::array<std::uint16_t, 3>> colourMap {}; // for a palette
    std::uint32_t tileSize = 0; // nonzero: square tiles of this size
    std::uint16_t compression = 1; // COMPRESSION_NONE
};

/// Writes a TIFF of `samples` at `path`.
void writeSampleTiff(const std::string& path, std::uint32_t width, std::uint32_t height,
    const SampleTiffOptions& options, const Samples& samples);

} // namespace fixtures
