/*
 * Writes and reads TIFF files entirely in memory, through callbacks that let libtiff treat a
 * string and a position as a file. Bitmaps become pages, one directory after another. In the other
 * direction, raw Group 4 data is wrapped in a single-strip TIFF so that libtiff can decode it, and
 * CALS files take the same route once their size has been read from the header. The callbacks for
 * errors and warnings set a per-thread flag, which decodeG4 clears before reading and checks
 * afterwards.
 */
#include "TiffFixtures.h"

#include <zbfiler/testing/CalsBuilder.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <tiffio.h>

namespace fixtures {

namespace {

// A TIFF "file" in a string, for libtiff's client procedures.
struct MemoryFile {
    std::string bytes;
    std::uint64_t position = 0;
};

MemoryFile& fileOf(thandle_t h) { return *static_cast<MemoryFile*>(h); }

// Returns fewer bytes than asked at the end of the string, which is how libtiff notices it. A
// position past the end counts as nothing available, as the unsigned subtraction would otherwise
// wrap.
tsize_t memRead(thandle_t h, tdata_t data, tsize_t n)
{
    auto& f = fileOf(h);
    const auto available = f.position < f.bytes.size() ? f.bytes.size() - f.position : 0;
    const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), available);
    std::memcpy(data, f.bytes.data() + f.position, count);
    f.position += count;
    return static_cast<tsize_t>(count);
}

// Overwrites in place and grows the string as needed. After a seek past the end the gap becomes
// zeros: with 8 bytes and position 10, writing 2 bytes gives a size of 12.
tsize_t memWrite(thandle_t h, tdata_t data, tsize_t n)
{
    auto& f = fileOf(h);
    if (f.bytes.size() < f.position + n)
        f.bytes.resize(f.position + n);
    std::memcpy(f.bytes.data() + f.position, data, static_cast<std::size_t>(n));
    f.position += n;
    return n;
}

toff_t memSeek(thandle_t h, toff_t offset, int whence)
{
    auto& f = fileOf(h);
    const std::uint64_t base = whence == SEEK_CUR ? f.position
        : whence == SEEK_END                      ? f.bytes.size()
                                                  : 0;
    // The offset is unsigned, so a step back arrives as a huge number and the sum wraps to the
    // right place: 10 plus -4 gives 6. Moving past the end does not grow the string; only a write
    // does.
    f.position = base + offset;
    return f.position;
}

// There is nothing to release: the string belongs to the caller, who reads it after TIFFClose.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return fileOf(h).bytes.size(); }
// Zero tells libtiff that the file cannot be mapped, so it reads through memRead.
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) { }

// Any libtiff error or warning in a fixture makes the decoding count as failed.
thread_local bool tiffComplained = false;
void complain(const char*, const char*, va_list) { tiffComplained = true; }

// The file must stay where it is until TIFFClose, because libtiff keeps its address and may still
// write on closing. The handlers apply to the whole process, while the flag they set belongs to
// the calling thread.
TIFF* openMemory(MemoryFile& file, const char* mode)
{
    TIFFSetErrorHandler(complain);
    TIFFSetWarningHandler(complain);
    return TIFFClientOpen(
        "memory", mode, &file, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
}

} // namespace

std::string tiffFile(const std::vector<Bitmap>& pages, const TiffOptions& options)
{
    std::vector<TiffPage> each;
    for (const auto& page : pages)
        each.push_back({ page, options });
    return tiffFileOfPages(each);
}

// Each page is a full cycle: tags, then samples, then TIFFWriteDirectory. The tags come first
// because libtiff sizes strips and tiles from them.
std::string tiffFileOfPages(const std::vector<TiffPage>& pages)
{
    MemoryFile file;
    TIFF* tif = openMemory(file, "w");
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Bitmap& page = pages[p].image;
        const TiffOptions& o = pages[p].options;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, o.bitsPerSample);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, o.samplesPerPixel);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (o.sampleFormat != SAMPLEFORMAT_UINT)
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, o.sampleFormat);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, o.compression);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, o.photometric);
        TIFFSetField(tif, TIFFTAG_FILLORDER, o.fillOrder);
        if (o.orientation)
            TIFFSetField(tif, TIFFTAG_ORIENTATION, *o.orientation);
        if (o.xResolution)
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, *o.xResolution);
        if (o.yResolution)
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, *o.yResolution);
        if (o.resolutionUnit)
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, *o.resolutionUnit);
        if (o.subfileType)
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, *o.subfileType);
        else if (pages.size() > 1)
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        if (pages.size() > 1) {
            // Page numbers count from 0 and come with the total: the second of three pages is (1,
            // 3).
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(p),
                static_cast<std::uint16_t>(pages.size()));
        }
        // One sample row as the file holds it: inverted for MinIsBlack, widened for grey.
        const auto sampleRow = [&](std::uint32_t y) {
            std::vector<std::uint8_t> row;
            const bool invert = o.photometric == PHOTOMETRIC_MINISBLACK;
            if (o.bitsPerSample == 1 && o.samplesPerPixel == 1) {
                // One-bit rows are copied as whole bytes, so inverting them also flips any padding
                // bits at the end of the row.
                row.assign(page.bits.begin() + y * page.rowBytes(),
                    page.bits.begin() + (y + 1) * page.rowBytes());
                if (invert)
                    for (auto& b : row)
                        b = static_cast<std::uint8_t>(~b);
            } else {
                // Each pixel becomes full bytes of 0xFF or 0x00, repeated over its samples: 16-bit
                // RGB gives six equal bytes. Under MinIsBlack a set pixel is 0x00, otherwise 0xFF.
                const std::size_t bytesPerSample = o.bitsPerSample / 8u;
                for (std::uint32_t x = 0; x < page.width; ++x)
                    for (std::size_t s = 0; s < o.samplesPerPixel * bytesPerSample; ++s)
                        row.push_back(page.pixel(x, y) != invert ? 0xFF : 0x00);
            }
            return row;
        };
        if (o.tileSize != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, o.tileSize);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, o.tileSize);
            // Tiles are laid out at one bit per pixel, so a tiled page must have single one-bit
            // samples. The tile size has to be a multiple of 8 for tx / 8 to fall on a whole byte;
            // TIFF itself asks for multiples of 16.
            const std::size_t tileRow = o.tileSize / 8;
            std::vector<std::uint8_t> tile(tileRow * o.tileSize);
            for (std::uint32_t ty = 0; ty < page.height; ty += o.tileSize)
                for (std::uint32_t tx = 0; tx < page.width; tx += o.tileSize) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t r = 0; r < o.tileSize && ty + r < page.height; ++r) {
                        const auto row = sampleRow(ty + r);
                        const std::size_t from = tx / 8;
                        // The last tile of a row takes only what is left: for a 5-byte row and
                        // tiles of 32 pixels, the second starts at byte 4 and copies min(4, 1) = 1
                        // byte. The rest stays zero from the fill above.
                        const std::size_t n = std::min(tileRow, row.size() - from);
                        std::memcpy(&tile[r * tileRow], &row[from], n);
                    }
                    TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
                }
        } else {
            // Zero rows per strip means one strip for the whole page.
            TIFFSetField(
                tif, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip != 0 ? o.rowsPerStrip : page.height);
            for (std::uint32_t y = 0; y < page.height; ++y) {
                auto row = sampleRow(y);
                TIFFWriteScanline(tif, row.data(), y, 0);
            }
        }
        // Ends the page and starts an empty directory, which is why the tags are set afresh for
        // each page.
        TIFFWriteDirectory(tif);
    }
    // The string is complete only after closing, which flushes what libtiff still holds.
    TIFFClose(tif);
    return file.bytes;
}

// Returns the first strip of the first page as stored, still compressed. Throws when libtiff
// cannot open the data.
std::string tiffStrip(const std::string& tiff)
{
    MemoryFile file { tiff };
    TIFF* tif = openMemory(file, "r");
    if (tif == nullptr)
        throw std::runtime_error("not a TIFF");
    const auto size = TIFFGetStrileByteCount(tif, 0);
    std::string strip(size, '\0');
    TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(size));
    TIFFClose(tif);
    return strip;
}

std::optional<Bitmap> decodeG4(const std::string& data, std::uint32_t width, std::uint32_t height)
{
    MemoryFile file;
    TIFF* out = openMemory(file, "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Under MinIsWhite a set bit is black, so decoded rows come out with black as 1.
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
    // Stores the bytes as they are, without encoding them. The cast is there because libtiff takes
    // a non-const pointer.
    TIFFWriteRawStrip(out, 0, const_cast<char*>(data.data()), static_cast<tmsize_t>(data.size()));
    TIFFClose(out);

    // Cleared after the wrapping, so that only complaints from opening and decoding count, and
    // none from an earlier call.
    tiffComplained = false;
    // The writer left the position wherever it last worked, while the header to be read is at byte
    // 0.
    file.position = 0;
    TIFF* in = openMemory(file, "r");
    Bitmap bitmap(width, height);
    for (std::uint32_t y = 0; y < height && in != nullptr; ++y) {
        // Rows are decoded straight into the bitmap. A failed row does not stop the loop, but it
        // makes the whole result nullopt.
        if (TIFFReadScanline(in, &bitmap.bits[y * bitmap.rowBytes()], y, 0) < 0)
            tiffComplained = true;
    }
    if (in != nullptr)
        TIFFClose(in);
    if (in == nullptr || tiffComplained)
        return std::nullopt;
    bitmap.clearPadding();
    return bitmap;
}

std::optional<Bitmap> decodeCals(const std::string& file)
{
    const auto parts = splitCals(file);
    const std::string size = parts.value("rpelcnt");
    // The size must be six characters, a comma and six more: "001728,002200" gives a width of 1728
    // and a height of 2200. Only length and comma are checked here; std::stoul throws when a part
    // does not begin with a number.
    if (size.size() != 13 || size[6] != ',')
        return std::nullopt;
    return decodeG4(parts.data, static_cast<std::uint32_t>(std::stoul(size.substr(0, 6))),
        static_cast<std::uint32_t>(std::stoul(size.substr(7))));
}

} // namespace fixtures
