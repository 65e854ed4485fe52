// Row-by-row G4 decoding through libtiff, over memory.

#include "LibtiffDecoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace g4libtiff {

namespace {

// TIFF field type codes: a SHORT takes two bytes and a LONG four. They decide how
// writeStripDirectory stores each value.
constexpr std::uint16_t kTiffShort = 3;
constexpr std::uint16_t kTiffLong = 4;
constexpr std::uint32_t kDirectoryOffset = 8;
constexpr std::size_t kHeaderSize = LibtiffDecoder::kHeaderSize;
// libtiff cuts a strip of over ten times its decoded size (plus 4096) down to that, with an error;
// no G4 coding comes near it, so anything beyond is not image data.
constexpr std::uint64_t kMaxCodedRatio = 10;
constexpr std::uint64_t kStripSlack = 4096;

// One tag before it is laid out as twelve bytes of the file. The value is held as 32 bits here
// even for a SHORT, and each entry carries a single value.
struct DirectoryEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t value;
};

// Stores the low byte first by shifting, so the result doesn't depend on the host's byte order:
// 0x0102 becomes 02 01.
void putShort(std::uint8_t* at, std::uint16_t v)
{
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void putLong(std::uint8_t* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A little-endian classic TIFF header and one directory describing a single G4 strip of
// `codedBytes` at kHeaderSize: what libtiff needs to decode it, and no more.
void writeStripDirectory(std::span<std::uint8_t, kHeaderSize> area, std::uint32_t width,
    std::uint32_t rows, std::uint32_t codedBytes)
{
    const DirectoryEntry entries[] = {
        // In ascending tag order, as TIFF requires.
        { TIFFTAG_IMAGEWIDTH, kTiffLong, width },
        { TIFFTAG_IMAGELENGTH, kTiffLong, rows },
        { TIFFTAG_BITSPERSAMPLE, kTiffShort, 1 },
        { TIFFTAG_COMPRESSION, kTiffShort, COMPRESSION_CCITTFAX4 },
        { TIFFTAG_PHOTOMETRIC, kTiffShort, PHOTOMETRIC_MINISWHITE },
        { TIFFTAG_FILLORDER, kTiffShort, FILLORDER_MSB2LSB },
        { TIFFTAG_STRIPOFFSETS, kTiffLong, static_cast<std::uint32_t>(kHeaderSize) },
        { TIFFTAG_SAMPLESPERPIXEL, kTiffShort, 1 },
        { TIFFTAG_ROWSPERSTRIP, kTiffLong, rows },
        { TIFFTAG_STRIPBYTECOUNTS, kTiffLong, codedBytes },
    };
    std::uint8_t* p = area.data();
    // Clears the whole area, so whatever the caller left there is gone and the two spare bytes
    // after each SHORT value read as 0.
    std::memset(p, 0, area.size());
    p[0] = 'I';
    p[1] = 'I';
    putShort(p + 2, 42);
    putLong(p + 4, kDirectoryOffset);
    p += kDirectoryOffset;
    // The directory is an entry count, ten entries of twelve bytes and a closing offset. From
    // offset 8 it ends at 8 + 2 + 120 + 4 = 134, well inside kHeaderSize, so it never reaches the
    // coded data.
    putShort(p, static_cast<std::uint16_t>(std::size(entries)));
    p += 2;
    for (const auto& e : entries) {
        putShort(p, e.tag);
        putShort(p + 2, e.type);
        // A count of one keeps every value inside the entry's own four-byte field, so no offset to
        // a value elsewhere is needed.
        putLong(p + 4, 1);
        // In a little-endian file a SHORT sits in the first two bytes of the value field.
        if (e.type == kTiffShort)
            putShort(p + 8, static_cast<std::uint16_t>(e.value));
        else
            putLong(p + 8, e.value);
        p += 12;
    }
    putLong(p, 0); // no next directory
}

using Source = LibtiffDecoder::Source;

tmsize_t readSource(thandle_t handle, void* buffer, tmsize_t size)
{
    auto& s = *static_cast<Source*>(handle);
    // seekSource sets no upper bound, so the position may lie past the end. Returning here keeps
    // the subtraction below from wrapping and reports end of file instead.
    if (size <= 0 || s.position >= s.bytes.size())
        return 0;
    const auto n
        = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s.bytes.size() - s.position);
    std::memcpy(buffer, s.bytes.data() + s.position, n);
    s.position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

// Moves only the read position and checks no range; readSource deals with a position past the end.
// An unknown `whence` leaves the position as it was and returns -1.
toff_t seekSource(thandle_t handle, toff_t offset, int whence)
{
    auto& s = *static_cast<Source*>(handle);
    switch (whence) {
    case SEEK_SET:
        s.position = offset;
        break;
    case SEEK_CUR:
        s.position += offset;
        break;
    case SEEK_END:
        s.position = s.bytes.size() + offset;
        break;
    default:
        return static_cast<toff_t>(-1);
    }
    return s.position;
}

int closeSource(thandle_t) { return 0; }

toff_t sourceSize(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size(); }

// The whole source is memory already: libtiff decodes from it without copying the strip.
int mapSource(thandle_t handle, void** base, toff_t* size)
{
    auto& s = *static_cast<Source*>(handle);
    *base = s.bytes.data();
    *size = s.bytes.size();
    // Nonzero tells libtiff that the mapping worked and that it may read through the pointer.
    return 1;
}

// Nothing to release: the memory belongs to whoever called open().
void unmapSource(thandle_t, void*, toff_t) { }

} // namespace

std::uint64_t LibtiffDecoder::maxCodedBytes(std::uint32_t width, std::uint32_t height)
{
    // Widened to 64 bits before the 7 is added, so a width near the 32-bit maximum can't wrap. For
    // 1728 x 1000 a row is 216 bytes and the limit 216 * 1000 * 10 + 4096 = 2164096.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) + 7) / 8;
    return rowBytes * height * kMaxCodedRatio + kStripSlack;
}

bool LibtiffDecoder::open(std::span<std::uint8_t> file, std::uint32_t width, std::uint32_t height,
    std::uint64_t codedBytes)
{
    // The size test comes first because the subtraction after it would wrap for a file shorter
    // than the header. The 32-bit limit comes from the strip byte count, which is stored as a
    // LONG.
    if (file.size() < kHeaderSize || codedBytes > file.size() - kHeaderSize
        || codedBytes > UINT32_MAX) {
        problem_ = "the G4 data does not fit a TIFF strip";
        return false;
    }
    if (!messages_.options()) {
        problem_ = "out of memory";
        return false;
    }
    // Must precede the opening call, which reads this directory at once.
    writeStripDirectory(
        file.first<kHeaderSize>(), width, height, static_cast<std::uint32_t>(codedBytes));
    // A member, not a local, because libtiff keeps its address as the client handle for as long as
    // tiff_ is open.
    source_ = Source { file, 0 };
    height_ = height;
    nextRow_ = 0;
    // "c": no strip chopping, one strip stays one strip; mapped, so the data is never copied.
    tiff_.reset(TIFFClientOpenExt("G4 data", "rc", &source_, readSource, refuseWrite, seekSource,
        closeSource, sourceSize, mapSource, unmapSource, messages_.options()));
    // A handle that came with any message is refused too, so a warning during opening counts as
    // failure.
    if (!tiff_ || messages_.any()) {
        problem_ = "libtiff cannot take the G4 data: "
            + (messages_.any() ? messages_.first() : std::string("TIFFClientOpenExt failed"));
        tiff_.reset();
        return false;
    }
    rowBytes_ = static_cast<std::size_t>(TIFFScanlineSize64(tiff_.get()));
    return true;
}

bool LibtiffDecoder::readRow(std::uint8_t* row)
{
    // Also reached after a fault, since that drops tiff_: once a row has failed, no later call
    // decodes anything.
    if (!tiff_ || nextRow_ >= height_) {
        problem_ = "no row left to decode";
        return false;
    }
    // Rows are taken strictly in order, as each G4 row is coded against the one above it.
    const std::uint32_t y = nextRow_++;
    if (TIFFReadScanline(tiff_.get(), row, y, 0) < 0 || messages_.any()) {
        problem_ = "G4 decoding fails at row " + std::to_string(y + 1) + " of "
            + std::to_string(height_) + " ("
            + (messages_.any() ? messages_.first() : std::string("TIFFReadScanline failed")) + ")";
        // The rows below would be decoded against a faulty one, so the handle is closed.
        tiff_.reset();
        return false;
    }
    return true;
}

LibtiffRows libtiffDecode(
    std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height)
{
    LibtiffRows result;
    // The decoder writes its directory into the memory it is given, so the const input is copied
    // behind kHeaderSize bytes of room.
    std::vector<std::uint8_t> file(kHeaderSize + data.size());
    std::copy(data.begin(), data.end(), file.begin() + kHeaderSize);
    LibtiffDecoder decoder;
    if (!decoder.open(file, width, height, data.size())) {
        result.problem = decoder.problem();
        return result;
    }
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    result.rows.resize(rowBytes * height);
    // goodRows is both loop counter and result: it grows only after a row has decoded, so on a
    // fault it is the index of the failed row.
    for (; result.goodRows < height; ++result.goodRows) {
        std::uint8_t* row = result.rows.data() + rowBytes * result.goodRows;
        if (!decoder.readRow(row)) {
            result.problem = decoder.problem();
            // Drops the failed row, which may be partly written, and the untouched ones after it.
            result.rows.resize(rowBytes * result.goodRows);
            return result;
        }
        // Clears the pad bits so that rows can be compared byte by byte. For width 10 the shift is
        // 6, and the mask 0xC0 keeps the two pixels in the last byte.
        if (width % 8 != 0)
            row[rowBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
    }
    result.ok = true;
    return result;
}

} // namespace g4libtiff
