/*
 * Turns interleaved 16-bit samples into image files. Netpbm, PAM and PNG files are assembled as
 * byte strings; for PNG the samples are packed into scanlines, wrapped in a stored zlib stream and
 * framed as checksummed chunks. TIFF files go through libtiff, with strips and tiles both cut from
 * the same packed rows. The PNG and TIFF writers index the samples by width, height and channel,
 * so the vector must hold that many values, each within the bit depth.
 */
#include "GreyFixtures.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tiffio.h>

namespace fixtures {

namespace {

// Most significant byte first, as PNG and zlib store integers: 258 becomes 00 00 01 02.
std::string be32(std::uint32_t v)
{
    return { static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
        static_cast<char>(v) };
}

// The reflected CRC-32 that PNG uses, one bit at a time: the register starts as all ones and is
// inverted at the end. For "IEND" alone it gives 0xAE426082.
std::uint32_t crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char c : bytes) {
        crc ^= c;
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

int channelsOf(int colourType)
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    // Grey and palette images have one sample per pixel; for a palette it is the index.
    default:
        return 1;
    }
}

// The filtered (filter 0) rows of the pixels at columns x0, x0 + dx, ... of rows y0, y0 + dy, ...
std::string scanlines(std::uint32_t width, std::uint32_t height, const PngOptions& o,
    const Samples& samples, std::uint32_t x0, std::uint32_t dx, std::uint32_t y0, std::uint32_t dy)
{
    const int channels = channelsOf(o.colourType);
    std::string out;
    // A pass without pixels must add nothing, not even filter bytes. In an image 4 pixels wide,
    // the second Adam7 pass starts at column 4 and is empty, though the row loop would still run.
    if (x0 >= width || y0 >= height)
        return out;
    for (std::uint32_t y = y0; y < height; y += dy) {
        out += '\0';
        std::uint32_t bits = 0, filled = 0;
        for (std::uint32_t x = x0; x < width; x += dx) {
            for (int c = 0; c < channels; ++c) {
                // Widened to size_t before multiplying, so that large images do not wrap in 32
                // bits.
                const std::uint16_t v = samples[(std::size_t { y } * width + x) * channels + c];
                if (o.bitDepth == 16) {
                    out += static_cast<char>(v >> 8);
                    out += static_cast<char>(v);
                } else if (o.bitDepth == 8) {
                    out += static_cast<char>(v);
                } else {
                    // Packs the first sample into the highest bits: at depth 2, samples 1, 2, 3, 0
                    // give 01101100, or 0x6C. Depths 1, 2 and 4 divide 8, so filled reaches
                    // exactly 8. A sample too large for the depth would spill into its neighbours.
                    bits = bits << o.bitDepth | v;
                    filled += o.bitDepth;
                    if (filled == 8) {
                        out += static_cast<char>(bits);
                        bits = filled = 0;
                    }
                }
            }
        }
        // Each row ends on a byte boundary, with the leftover bits moved to the top: 1, 0, 1 at
        // depth 1 is 5 << 5, or 0xA0.
        if (filled != 0)
            out += static_cast<char>(bits << (8 - filled));
    }
    return out;
}

} // namespace

std::string netpbmFile(const std::string& magic, std::uint32_t width, std::uint32_t height,
    std::uint32_t maxval, const Samples& samples)
{
    std::string out = magic + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n"
        + std::to_string(maxval) + "\n";
    const bool plain = magic == "P2" || magic == "P3";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (plain) {
            // A separator follows each sample, the last one included; it is a line break after
            // samples 12, 24 and so on.
            out += std::to_string(samples[i]) + (i % 12 == 11 ? "\n" : " ");
        } else {
            // maxval, not the sample itself, decides the width: with a maxval of 1000, the sample
            // 5 is still written as 00 05.
            if (maxval > 255)
                out += static_cast<char>(samples[i] >> 8);
            out += static_cast<char>(samples[i]);
        }
    }
    return out;
}

std::string pamFile(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
    std::uint32_t maxval, const std::string& tupleType, const Samples& samples)
{
    std::string out = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height)
        + "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\n";
    if (!tupleType.empty())
        out += "TUPLTYPE " + tupleType + "\n";
    out += "ENDHDR\n";
    for (const std::uint16_t v : samples) {
        if (maxval > 255)
            out += static_cast<char>(v >> 8);
        out += static_cast<char>(v);
    }
    return out;
}

// The length counts the data alone, while the CRC covers type and data. The type must be four
// characters long, as readers expect the data right after them.
std::string pngChunk(const std::string& type, const std::string& data)
{
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

std::string pngHead(
    std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced)
{
    // IHDR is 13 bytes: two sizes of 4, depth, colour type, the compression and filter methods
    // (both 0), and the interlace flag.
    const std::string ihdr = be32(width) + be32(height) + static_cast<char>(bitDepth)
        + static_cast<char>(colourType) + std::string(2, '\0')
        + static_cast<char>(interlaced ? 1 : 0);
    return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr);
}

std::string zlibStored(const std::string& data)
{
    // Read as one big-endian number, the two header bytes must be a multiple of 31: 0x7801 is
    // 30721, or 31 × 991.
    std::string out = "\x78\x01";
    std::size_t at = 0;
    // The body runs at least once, because even empty data needs a final block. A stored block
    // holds at most 65535 bytes, so 70000 bytes become blocks of 65535 and 4465.
    do {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        const bool last = at + n == data.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        // The length is repeated with its bits inverted, as deflate requires: 5 is written as 05
        // 00 FA FF.
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    // Adler-32 of the uncompressed data. For the single byte 97 both sums become 98, giving
    // 0x00620062; for empty data the result is 1.
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return out + be32(b << 16 | a);
}

// Chunk order is part of the format: pHYs and PLTE must precede IDAT, and tRNS must come after
// PLTE.
std::string pngFile(
    std::uint32_t width, std::uint32_t height, const PngOptions& o, const Samples& samples)
{
    std::string file = pngHead(width, height, o.bitDepth, o.colourType, o.interlaced);
    if (o.pixelsPerMetre)
        file += pngChunk(
            "pHYs", be32((*o.pixelsPerMetre)[0]) + be32((*o.pixelsPerMetre)[1]) + o.physUnit);
    if (!o.palette.empty()) {
        std::string plte;
        for (const auto& e : o.palette)
            plte += std::string { static_cast<char>(e[0]), static_cast<char>(e[1]),
                static_cast<char>(e[2]) };
        file += pngChunk("PLTE", plte);
    }
    if (!o.trns.empty())
        file += pngChunk("tRNS", o.trns);
    std::string raw;
    if (!o.interlaced) {
        raw = scanlines(width, height, o, samples, 0, 1, 0, 1);
    } else {
        // Adam7: seven passes, each a reduced image of its own rows.
        constexpr std::uint32_t pass[7][4] = { { 0, 8, 0, 8 }, { 4, 8, 0, 8 }, { 0, 4, 4, 8 },
            { 2, 4, 0, 4 }, { 0, 2, 2, 4 }, { 1, 2, 0, 2 }, { 0, 1, 1, 2 } };
        // Each entry is first column, column step, first row, row step. On an 8 × 8 image the
        // passes hold 1, 1, 2, 4, 8, 16 and 32 pixels, 64 in all; they share one zlib stream.
        for (const auto& p : pass)
            raw += scanlines(width, height, o, samples, p[0], p[1], p[2], p[3]);
    }
    return file + pngChunk("IDAT", zlibStored(raw)) + pngChunk("IEND", "");
}

// Throws std::runtime_error when the file cannot be opened or a row or tile cannot be written. The
// tags are set before any samples, since libtiff needs them to lay out the data.
void writeSampleTiff(const std::string& path, std::uint32_t width, std::uint32_t height,
    const SampleTiffOptions& o, const Samples& samples)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        throw std::runtime_error("cannot write " + path);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, o.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, o.samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, o.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, o.compression);
    if (o.extraSample) {
        const std::uint16_t kinds[1] = { *o.extraSample };
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    std::vector<std::uint16_t> red, green, blue;
    if (!o.colourMap.empty()) {
        // TIFF wants 2^bits entries per colour, 16 at 4 bits: missing ones stay 0 and surplus ones
        // are dropped. libtiff takes the array length from BitsPerSample, which therefore has to
        // be set already.
        const std::size_t n = std::size_t { 1 } << o.bitsPerSample;
        red.resize(n), green.resize(n), blue.resize(n);
        for (std::size_t i = 0; i < o.colourMap.size() && i < n; ++i) {
            red[i] = o.colourMap[i][0];
            green[i] = o.colourMap[i][1];
            blue[i] = o.colourMap[i][2];
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // Rows packed as TIFF stores them: MSB first under 8 bits, this machine's order for 16.
    const std::size_t perRow = std::size_t { width } * o.samplesPerPixel;
    const auto packRow = [&](std::uint32_t y) {
        std::vector<std::uint8_t> row((perRow * o.bitsPerSample + 7) / 8);
        for (std::size_t i = 0; i < perRow; ++i) {
            const std::uint16_t v = samples[y * perRow + i];
            if (o.bitsPerSample == 16) {
                std::memcpy(&row[2 * i], &v, 2);
            } else if (o.bitsPerSample == 8) {
                row[i] = static_cast<std::uint8_t>(v);
            } else {
                const std::size_t bit = i * o.bitsPerSample;
                // At 4 bits, sample 0 is shifted by 4 and sample 1 by 0 within the same byte. The
                // row starts zeroed because samples are ORed in.
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - o.bitsPerSample - bit % 8));
            }
        }
        return row;
    };
    bool ok = true;
    if (o.tileSize == 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        for (std::uint32_t y = 0; y < height && ok; ++y) {
            auto row = packRow(y);
            ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, o.tileSize);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, o.tileSize);
        const std::size_t tileRow = static_cast<std::size_t>(TIFFTileRowSize(tiff));
        std::vector<std::uint8_t> tile(tileRow * o.tileSize);
        const std::size_t pixelBits = std::size_t { o.bitsPerSample } * o.samplesPerPixel;
        for (std::uint32_t ty = 0; ty < height && ok; ty += o.tileSize) {
            for (std::uint32_t tx = 0; tx < width && ok; tx += o.tileSize) {
                // Cleared for each tile, so that the parts beyond the right and bottom edges are
                // zero instead of the previous tile's pixels.
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t r = 0; r < o.tileSize && ty + r < height; ++r) {
                    const auto row = packRow(ty + r);
                    const std::size_t from = tx * pixelBits / 8;
                    // Cuts the copy at the image's edge: with 8-bit grey, width 20 and tiles of
                    // 16, the second tile takes min(16, 20 - 16) = 4 bytes per row.
                    const std::size_t n = std::min(tileRow, row.size() - from);
                    std::memcpy(&tile[r * tileRow], &row[from], n);
                }
                ok = TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) >= 0;
            }
        }
    }
    // Closed before the check, so the handle is released on failure too.
    TIFFClose(tiff);
    if (!ok)
        throw std::runtime_error("cannot write the samples of " + path);
}

} // namespace fixtures
