#pragma once
/// What the CALS reading tests build their files from: small bitmaps, their G4 coding made by
/// libtiff, CALS headers put together record by record, and a scratch folder.

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

/// A bi-level image: rows of (width + 7) / 8 bytes, MSB first, 1 for black, pad bits 0.
struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes bits;

    Bitmap(std::uint32_t w, std::uint32_t h)
        : width(w)
        , height(h)
        , bits(rowBytes() * h, 0)
    {
    }

    std::size_t rowBytes() const { return (width + 7) / 8; }
    void set(std::uint32_t x, std::uint32_t y)
    {
        bits[y * rowBytes() + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    const std::uint8_t* row(std::uint32_t y) const { return bits.data() + y * rowBytes(); }

    /// A frame, both diagonals and a few bars: runs of many lengths, no symmetry that hides a
    /// swapped row or column.
    static Bitmap drawing(std::uint32_t w, std::uint32_t h)
    {
        Bitmap b(w, h);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool frame = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
                const bool diagonal = x == y * w / h || x == (h - 1 - y) * w / h;
                const bool bar = y % 7 == 3 && x > w / 3 && x < w / 3 + 1 + y % 11;
                const bool corner = x < w / 4 && y < h / 5; // marks the top left
                if (frame || diagonal || bar || corner)
                    b.set(x, y);
            }
        }
        return b;
    }
};

/// A folder of its own for one test, removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/calsread-XXXXXX";
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }

    std::string file(const std::string& name) const { return path_ + "/" + name; }

    std::string write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(file(name), std::ios::binary) << bytes;
        return file(name);
    }

    /// The names in the folder, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

/// Writes `image` as a one-strip G4 TIFF with libtiff and returns that strip: what a host puts
/// into a CALS file.
inline Bytes encodeG4(const Bitmap& image, const std::string& scratchTiff)
{
    TIFF* out = TIFFOpen(scratchTiff.c_str(), "w");
    if (!out)
        return {};
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, image.height);
    Bytes row(image.rowBytes());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::copy(image.row(y), image.row(y) + image.rowBytes(), row.begin());
        TIFFWriteScanline(out, row.data(), y, 0);
    }
    TIFFClose(out);

    TIFF* in = TIFFOpen(scratchTiff.c_str(), "r");
    if (!in)
        return {};
    const auto size = TIFFRawStripSize64(in, 0);
    Bytes strip(static_cast<std::size_t>(size));
    TIFFReadRawStrip(in, 0, strip.data(), size);
    TIFFClose(in);
    return strip;
}

/// The records of a CALS header, as text without their fill; render() pads each to 128 bytes.
struct CalsRecords {
    std::array<std::string, 16> records;

    CalsRecords(std::uint32_t width, std::uint32_t height, const std::string& density = "0200",
        const std::string& rorient = "000,270")
    {
        records = { "srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
            "srcgph: NONE", "doccls: NONE", "rtype: 1", "rorient: " + rorient,
            "rpelcnt: " + sixDigits(width) + "," + sixDigits(height), "rdensty: " + density,
            "notes: NONE", "", "", "", "", "" };
    }

    static std::string sixDigits(std::uint32_t v)
    {
        std::string text = std::to_string(v);
        return std::string(text.size() < 6 ? 6 - text.size() : 0, '0') + text;
    }

    std::string render() const
    {
        std::string header;
        for (const auto& r : records)
            header += r + std::string(r.size() < 128 ? 128 - r.size() : 0, ' ');
        return header;
    }
};

/// A CALS file: the header, the data and, if `pad`, spaces up to a whole number of records.
inline std::string calsFile(const CalsRecords& header, const Bytes& data, bool pad = true)
{
    std::string file = header.render() + asString(data);
    if (pad && file.size() % 128 != 0)
        file.append(128 - file.size() % 128, ' ');
    return file;
}

/// A binary PBM as a bitmap (pad bits cleared), or nothing if the file is not one.
inline std::optional<Bitmap> readPbm(const std::string& path)
{
    const std::string text = readFile(path);
    std::size_t at = 0;
    auto token = [&]() -> std::string {
        for (;;) {
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
                ++at;
            if (at < text.size() && text[at] == '#') {
                at = text.find('\n', at);
                if (at == std::string::npos)
                    at = text.size();
                continue;
            }
            break;
        }
        const std::size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        return text.substr(start, at - start);
    };
    if (token() != "P4")
        return std::nullopt;
    const unsigned long w = std::stoul(token());
    const unsigned long h = std::stoul(token());
    ++at; // the one whitespace byte before the raster
    Bitmap b(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (text.size() - std::min(at, text.size()) < b.bits.size())
        return std::nullopt;
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), b.bits.size(), b.bits.begin());
    if (const unsigned tail = b.width % 8; tail != 0) {
        for (std::uint32_t y = 0; y < b.height; ++y)
            b.bits[y * b.rowBytes() + b.rowBytes() - 1]
                &= static_cast<std::uint8_t>(0xFF << (8 - tail));
    }
    return b;
}

/// A binary PBM file of `image`.
inline std::string pbmFile(const Bitmap& image)
{
    return "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n"
        + asString(image.bits);
}

} // namespace fixtures
