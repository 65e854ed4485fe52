/*
 * Draws test bitmaps, encodes them as PBM or TIFF, and decodes Group 4 data back into bitmaps so
 * that results can be compared. TIFF work happens in memory: openMemory gives libtiff a MemoryFile
 * and the callbacks that read, write and seek in its string. CALS files are cut into header
 * records and data by splitCals, and decodeCals passes that data to decodeG4 with the size from
 * the header. Errors and warnings from libtiff reach decodeG4 through a thread-local flag, which
 * it clears before reading. The remaining helpers handle files on disk and a temporary folder that
 * lives as long as its object.
 */
#include "BilevelFixtures.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tiffio.h>

namespace fixtures {

namespace {

// A TIFF "file" in a string, for libtiff's client procedures.
struct MemoryFile {
    std::string bytes;
    // May lie beyond the end of the bytes after a seek: a read there yields nothing, a write fills
    // the gap.
    std::uint64_t position = 0;
};

MemoryFile& fileOf(thandle_t h) { return *static_cast<MemoryFile*>(h); }

tsize_t memRead(thandle_t h, tdata_t data, tsize_t n)
{
    auto& f = fileOf(h);
    // Tested before subtracting, since the unsigned difference would wrap for a position past the
    // end. With 100 bytes and position 90, a request for 20 returns 10.
    const auto available = f.position < f.bytes.size() ? f.bytes.size() - f.position : 0;
    const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), available);
    std::memcpy(data, f.bytes.data() + f.position, count);
    f.position += count;
    return static_cast<tsize_t>(count);
}

tsize_t memWrite(thandle_t h, tdata_t data, tsize_t n)
{
    auto& f = fileOf(h);
    // Growing the string fills any gap with zeros: 4 bytes written at position 12 of an 8-byte
    // file leave bytes 8 to 11 zero and the size 16.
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
    // Offsets are unsigned, so a negative one arrives wrapped and the addition wraps it back to
    // the intended position.
    f.position = base + offset;
    return f.position;
}

// The string belongs to the caller and outlives the TIFF handle, which is how tiffFile and
// decodeG4 can use the bytes after TIFFClose.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return fileOf(h).bytes.size(); }
// Zero tells libtiff that the file cannot be mapped, so it reads through memRead and memSeek
// instead.
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) { }

// Any libtiff error or warning in a fixture makes the decoding count as failed.
thread_local bool tiffComplained = false;
void complain(const char*, const char*, va_list) { tiffComplained = true; }

TIFF* openMemory(MemoryFile& file, const char* mode)
{
    // libtiff keeps these handlers for the whole process, so they stay installed after this handle
    // is closed and replace its own messages.
    TIFFSetErrorHandler(complain);
    TIFFSetWarningHandler(complain);
    return TIFFClientOpen(
        "memory", mode, &file, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
}

// The sequence depends on the seed alone, so drawings are repeatable. The low 8 bits are dropped
// because they repeat with short periods in a generator modulo a power of two, and drawing uses
// the two lowest bits of the result.
std::uint32_t nextRandom(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

} // namespace

// Pixels are packed with the leftmost in the highest bit and 1 for black: x = 10 is mask 0x20 in
// the second byte of its row. The coordinates must lie inside the bitmap.
void Bitmap::set(std::uint32_t x, std::uint32_t y, bool black)
{
    auto& byte = bits[y * rowBytes() + x / 8];
    const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
    byte = black ? byte | mask : byte & ~mask;
}

// Zeroes the unused bits at the end of each row, so that bitmaps with equal pixels also have equal
// bytes.
void Bitmap::clearPadding()
{
    if (width % 8 == 0)
        return;
    // For a width of 10 the last byte holds 2 pixels, and 0xFF shifted by 6 and cut to a byte is
    // 0xC0.
    const auto keep = static_cast<std::uint8_t>(0xFFu << (8 - width % 8));
    for (std::uint32_t y = 0; y < height; ++y)
        bits[y * rowBytes() + rowBytes() - 1] &= keep;
}

// Mixes shapes that give a coder varied work: curves, vertical edges, slanted lines, alternating
// pixels, long runs and noise. The seed affects only the noise.
Bitmap drawing(std::uint32_t width, std::uint32_t height, unsigned seed)
{
    Bitmap b(width, height);
    std::uint32_t state = seed;
    // Signed, so that the distances left of and above the centre come out negative instead of
    // wrapping.
    const auto cx = static_cast<std::int64_t>(width / 2),
               cy = static_cast<std::int64_t>(height / 2);
    const std::int64_t r = std::min(width, height) / 3;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::int64_t dx = x - cx, dy = y - cy;
            const std::int64_t d = dx * dx + dy * dy;
            // Squared distances avoid a root. For 90 x 90 pixels r is 30, and the ring covers
            // squared distances from 729 to 900.
            bool black = d <= r * r && d >= (r - 3) * (r - 3); // a ring
            black = black || (x >= width / 8 && x < width / 8 + 5); // a bar
            black = black || (x + y) % 37 == 0; // diagonals
            black = black || (y == height / 4 && x % 2 == 0); // dashes
            // Every 11th row from row 3 starts with a black run. At a width of 100, row 3 has 21
            // pixels and row 14 has 98; the modulus width + 1 lets a run fill the whole row.
            black = black || (x < (y * 7) % (width + 1) && y % 11 == 3); // runs of every length
            // Replaces the shapes in the lower right corner instead of adding to them; about a
            // quarter of the pixels come out black.
            if (x > width * 2 / 3 && y > height * 2 / 3)
                black = (nextRandom(state) & 3) == 0; // noise
            b.set(x, y, black);
        }
    }
    return b;
}

std::string pbmRaw(const Bitmap& bitmap, const std::string& headerComment)
{
    std::string out = "P4\n";
    if (!headerComment.empty())
        out += "# " + headerComment + "\n";
    out += std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
    // Raw PBM packs its rows just as Bitmap does, so the bytes go out unchanged after the single
    // newline that ends the header.
    out.append(bitmap.bits.begin(), bitmap.bits.end());
    return out;
}

std::string pbmPlain(const Bitmap& bitmap)
{
    std::string out = "P1\n# plain\n" + std::to_string(bitmap.width) + " "
        + std::to_string(bitmap.height) + "\n";
    for (std::uint32_t y = 0; y < bitmap.height; ++y) {
        for (std::uint32_t x = 0; x < bitmap.width; ++x) {
            out += bitmap.pixel(x, y) ? '1' : '0';
            // A break after 35 pixels keeps lines within the 70 characters that plain PBM allows.
            // Extra line breaks are harmless, as whitespace only separates the pixels.
            out += (x % 35 == 34) ? '\n' : ' ';
        }
        out += '\n';
    }
    return out;
}

// Writes one directory a page. The tags that shape the data are set before the first row or tile,
// because libtiff lays out its buffers from them.
std::string tiffFile(const std::vector<Bitmap>& pages, const TiffOptions& o)
{
    MemoryFile file;
    TIFF* tif = openMemory(file, "w");
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Bitmap& page = pages[p];
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, o.bitsPerSample);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, o.samplesPerPixel);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, o.compression);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, o.photometric);
        TIFFSetField(tif, TIFFTAG_FILLORDER, o.fillOrder);
        // Optional tags are written only when given, so a test can also produce a file that lacks
        // them.
        if (o.orientation)
            TIFFSetField(tif, TIFFTAG_ORIENTATION, *o.orientation);
        if (o.xResolution)
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, *o.xResolution);
        if (o.yResolution)
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, *o.yResolution);
        if (o.resolutionUnit)
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, *o.resolutionUnit);
        if (pages.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(p),
                static_cast<std::uint16_t>(pages.size()));
        }
        // One sample row as the file holds it: inverted for MinIsBlack, widened for grey.
        const auto sampleRow = [&](std::uint32_t y) {
            std::vector<std::uint8_t> row;
            // Bitmap has 1 for black, which is already the MinIsWhite sense; MinIsBlack needs
            // every bit flipped, padding included.
            const bool invert = o.photometric == PHOTOMETRIC_MINISBLACK;
            if (o.bitsPerSample == 1 && o.samplesPerPixel == 1) {
                row.assign(page.bits.begin() + y * page.rowBytes(),
                    page.bits.begin() + (y + 1) * page.rowBytes());
                if (invert)
                    for (auto& b : row)
                        b = static_cast<std::uint8_t>(~b);
            } else {
                // Needs samples of whole bytes. An 8-bit page with 3 samples gets 3 equal bytes a
                // pixel; as all bytes are 0xFF or 0x00, 16-bit samples read the same in either
                // byte order.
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
            // Tiles are laid out at one bit a pixel, so a tile of 32 pixels has rows of 4 bytes.
            const std::size_t tileRow = o.tileSize / 8;
            std::vector<std::uint8_t> tile(tileRow * o.tileSize);
            for (std::uint32_t ty = 0; ty < page.height; ty += o.tileSize)
                for (std::uint32_t tx = 0; tx < page.width; tx += o.tileSize) {
                    // Tiles at the right and bottom edges are only partly covered by the page;
                    // clearing keeps the previous tile's pixels out of the rest.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t r = 0; r < o.tileSize && ty + r < page.height; ++r) {
                        const auto row = sampleRow(ty + r);
                        const std::size_t from = tx / 8;
                        // At a width of 100 a row has 13 bytes. The 32-pixel tile at tx = 96
                        // starts at byte 12, so only 1 byte is copied instead of 4.
                        const std::size_t n = std::min(tileRow, row.size() - from);
                        std::memcpy(&tile[r * tileRow], &row[from], n);
                    }
                    TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
                }
        } else {
            // Zero rows per strip means the whole page in a single strip.
            TIFFSetField(
                tif, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip != 0 ? o.rowsPerStrip : page.height);
            for (std::uint32_t y = 0; y < page.height; ++y) {
                // A fresh buffer for each row, since libtiff may alter the one it is given while
                // encoding.
                auto row = sampleRow(y);
                TIFFWriteScanline(tif, row.data(), y, 0);
            }
        }
        // Finishes this page's directory and starts an empty one, which is why the loop sets every
        // tag again.
        TIFFWriteDirectory(tif);
    }
    // Closing flushes what libtiff still holds, so the bytes are taken only afterwards.
    TIFFClose(tif);
    return file.bytes;
}

// Returns the first strip of the first page still compressed, as the file stores it. Throws when
// libtiff cannot open the bytes.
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

// Wraps the bare Group 4 data in a one-strip TIFF and lets libtiff decode that. A warning is
// enough to give nothing, so data that is merely tolerated does not count as decoded.
std::optional<Bitmap> decodeG4(const std::string& data, std::uint32_t width, std::uint32_t height)
{
    MemoryFile file;
    TIFF* out = openMemory(file, "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // All rows belong to strip 0, the only one written.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
    TIFFWriteRawStrip(out, 0, const_cast<char*>(data.data()), static_cast<tmsize_t>(data.size()));
    TIFFClose(out);

    // Cleared after the writing and before the open, so that complaints about the header count but
    // earlier ones do not.
    tiffComplained = false;
    // Writing left the position elsewhere, while reading has to begin with the header at byte 0.
    file.position = 0;
    TIFF* in = openMemory(file, "r");
    Bitmap bitmap(width, height);
    for (std::uint32_t y = 0; y < height && in != nullptr; ++y) {
        if (TIFFReadScanline(in, &bitmap.bits[y * bitmap.rowBytes()], y, 0) < 0)
            tiffComplained = true;
    }
    if (in != nullptr)
        TIFFClose(in);
    if (in == nullptr || tiffComplained)
        return std::nullopt;
    // The decoder may leave anything in the padding bits; they must not decide a comparison.
    bitmap.clearPadding();
    return bitmap;
}

// Finds the first record that starts with the keyword, a colon and a space, and strips the blanks
// that pad it. A missing keyword and a blank value both give an empty string.
std::string CalsParts::value(const std::string& keyword) const
{
    for (const auto& record : records) {
        if (record.compare(0, keyword.size() + 2, keyword + ": ") == 0) {
            std::string v = record.substr(keyword.size() + 2);
            v.erase(v.find_last_not_of(' ') + 1);
            return v;
        }
    }
    return {};
}

// The header is 16 records of 128 bytes, 2048 in all, and the image data follows. A shorter file
// gives only its complete records and no data.
CalsParts splitCals(const std::string& file)
{
    CalsParts parts;
    for (std::size_t r = 0; r < 16 && (r + 1) * 128 <= file.size(); ++r)
        parts.records.push_back(file.substr(r * 128, 128));
    if (file.size() > 2048)
        parts.data = file.substr(2048);
    return parts;
}

std::optional<Bitmap> decodeCals(const std::string& file)
{
    const auto parts = splitCals(file);
    const std::string size = parts.value("rpelcnt");
    // The value must be two six-digit numbers around a comma: "001728,002200" is 13 characters
    // long and gives 1728 by 2200 pixels.
    if (size.size() != 13 || size[6] != ',')
        return std::nullopt;
    return decodeG4(parts.data, static_cast<std::uint32_t>(std::stoul(size.substr(0, 6))),
        static_cast<std::uint32_t>(std::stoul(size.substr(7))));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // An empty file gives an empty string, not an error.
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zbfiler-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the folder's real name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure instead of throwing, and an exception leaving
    // a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::folder(const std::string& name) const
{
    const std::string path = path_ + "/" + name;
    // Makes missing parents too and accepts a folder that already exists.
    std::filesystem::create_directories(path);
    return path;
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        out.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace fixtures
