#include "TiffReader.h"

#include "FileError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/types.h>
#include <unistd.h>

namespace host {

namespace {

// libtiff reads through these at its own position in the input (the InputFile's buffered
// reading is not involved); the InputFile owns the descriptor, so close does nothing. Without
// a map procedure libtiff reads into its own buffers.
TiffReader::Source& sourceOf(thandle_t handle) { return *static_cast<TiffReader::Source*>(handle); }

tsize_t readProc(thandle_t handle, tdata_t data, tsize_t length)
{
    auto& source = sourceOf(handle);
    try {
        const std::size_t n
            = source.file->readAt(source.position, data, static_cast<std::size_t>(length));
        source.position += n;
        return static_cast<tsize_t>(n);
    } catch (const FileError&) {
        return -1;
    }
}

tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return -1; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto& source = sourceOf(handle);
    const std::uint64_t base = whence == SEEK_CUR ? source.position
        : whence == SEEK_END                      ? source.file->size()
                                                  : 0;
    source.position = base + offset;
    return source.position;
}

int closeProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t handle) { return sourceOf(handle).file->size(); }

int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }

void unmapProc(thandle_t, tdata_t, toff_t) { }

void invert(std::uint8_t* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
}

} // namespace

TiffReader::TiffReader(std::unique_ptr<InputFile> file, std::uint32_t page)
    : file_(std::move(file))
{
    source_.file = file_.get();
    if (messages_.options() == nullptr)
        throw std::bad_alloc();
    tiff_.reset(TIFFClientOpenExt("input", "r", &source_, readProc, writeProc, seekProc, closeProc,
        sizeProc, mapProc, unmapProc, messages_.options()));
    if (tiff_ == nullptr)
        throw FileError(messages_.explain("is not a readable TIFF file"));
    if (page > 1) {
        const tdir_t pages = TIFFNumberOfDirectories(tiff_.get());
        if (page > pages)
            throw FileError("has " + std::to_string(pages) + (pages == 1 ? " page" : " pages")
                + ", not a page " + std::to_string(page));
        if (TIFFSetDirectory(tiff_.get(), static_cast<tdir_t>(page - 1)) == 0)
            throw FileError(messages_.explain("cannot read page " + std::to_string(page)));
    }
    TIFFGetField(tiff_.get(), TIFFTAG_IMAGEWIDTH, &info_.width);
    TIFFGetField(tiff_.get(), TIFFTAG_IMAGELENGTH, &info_.height);
    std::uint16_t orientation = 0;
    if (TIFFGetField(tiff_.get(), TIFFTAG_ORIENTATION, &orientation) == 1)
        info_.tiffOrientation = orientation;
    checkBilevel();
    readResolution();
    findG4Strip();

    tiled_ = TIFFIsTiled(tiff_.get()) != 0;
    if (tiled_) {
        TIFFGetField(tiff_.get(), TIFFTAG_TILEWIDTH, &tileWidth_);
        TIFFGetField(tiff_.get(), TIFFTAG_TILELENGTH, &tileLength_);
        const tmsize_t tileSize = TIFFTileSize(tiff_.get());
        if (tileWidth_ == 0 || tileWidth_ % 8 != 0 || tileLength_ == 0 || tileSize <= 0)
            throw FileError("has a tile size that cannot be read");
        // A band of tiles across the page is held, of the page's rows, not the tiles' own.
        const std::uint64_t bandBytes
            = (rowBytes() + tileWidth_ / 8) * std::uint64_t { std::min(tileLength_, info_.height) };
        if (bandBytes > kMaxBandBytes)
            throw FileError("has tiles of " + std::to_string(tileWidth_) + " x "
                + std::to_string(tileLength_) + " pixels, which take "
                + std::to_string(bandBytes >> 20) + " MiB a band to read, more than the "
                + std::to_string(kMaxBandBytes >> 20)
                + " MiB this host takes; convert it to strips first");
    }
    messages_.clear();
}

void TiffReader::checkBilevel()
{
    std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff_.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    const bool blackAndWhite
        = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    if (bits != 1 || samples != 1 || !blackAndWhite) {
        std::string what = photometric == PHOTOMETRIC_PALETTE ? "a palette"
            : photometric == PHOTOMETRIC_SEPARATED            ? "a CMYK"
            : samples >= 3 || photometric == PHOTOMETRIC_RGB  ? "a colour"
            : blackAndWhite                                   ? "a greyscale"
                                                              : "an unusual";
        what += " TIFF (" + std::to_string(samples) + (samples == 1 ? " sample" : " samples")
            + " of " + std::to_string(bits) + (bits == 1 ? " bit" : " bits")
            + " per pixel, PhotometricInterpretation " + std::to_string(photometric) + ")";
        throw FileError("is " + what + ", not bi-level; convert it to 1 bit black and white first");
    }
    minIsBlack_ = photometric == PHOTOMETRIC_MINISBLACK;
}

void TiffReader::readResolution()
{
    // libtiff sets both resolutions as one field: the one not given reads as 0.
    float x = 0, y = 0;
    TIFFGetField(tiff_.get(), TIFFTAG_XRESOLUTION, &x);
    TIFFGetField(tiff_.get(), TIFFTAG_YRESOLUTION, &y);
    const bool hasX = x != 0, hasY = y != 0;
    if (!hasX && !hasY)
        return;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    // A resolution without a unit counts as per inch, as most readers take it.
    info_.resolution = Resolution { hasX ? x : y, hasY ? y : x, unit == RESUNIT_CENTIMETER };
}

void TiffReader::findG4Strip()
{
    std::uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
    std::uint32_t options = 0;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetField(tiff_.get(), TIFFTAG_GROUP4OPTIONS, &options);
    if (compression != COMPRESSION_CCITTFAX4 || minIsBlack_ || TIFFIsTiled(tiff_.get())
        || TIFFNumberOfStrips(tiff_.get()) != 1 || (options & GROUP4OPT_UNCOMPRESSED) != 0)
        return;
    const std::uint64_t offset = TIFFGetStrileOffset(tiff_.get(), 0);
    const std::uint64_t length = TIFFGetStrileByteCount(tiff_.get(), 0);
    if (length == 0 || offset > file_->size() || length > file_->size() - offset)
        return; // not a strip to copy blindly; decoding will say what is wrong
    g4Offset_ = offset;
    g4Length_ = length;
    g4LsbFirst_ = fillOrder == FILLORDER_LSB2MSB;
}

std::size_t TiffReader::readG4(std::uint8_t* data, std::size_t length)
{
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, g4Length_ - g4Done_));
    if (n == 0)
        return 0;
    if (file_->readAt(g4Offset_ + g4Done_, data, n) != n)
        throw FileError("the image data ends early");
    if (g4LsbFirst_)
        TIFFReverseBits(data, static_cast<tmsize_t>(n));
    g4Done_ += n;
    return n;
}

void TiffReader::loadBand()
{
    // Made at the first band, not before the page's size has been accepted. A tile is decoded
    // only as far as the page's rows go: a tile may be far larger than the page.
    const std::size_t tileRowBytes = tileWidth_ / 8;
    if (band_.empty()) {
        tile_.resize(tileRowBytes * std::min(tileLength_, info_.height));
        band_.resize(rowBytes() * std::min(tileLength_, info_.height));
    }
    bandFirst_ = rowsRead_;
    bandRows_ = std::min(tileLength_, info_.height - bandFirst_);
    const std::size_t bytes = rowBytes();
    const auto decoded = static_cast<tmsize_t>(tileRowBytes * bandRows_);
    for (std::uint32_t x = 0; x < info_.width; x += tileWidth_) {
        // A decoder warning (premature end, a line of the wrong length) means broken data.
        const std::uint32_t tile = TIFFComputeTile(tiff_.get(), x, bandFirst_, 0, 0);
        if (TIFFReadEncodedTile(tiff_.get(), tile, tile_.data(), decoded) < 0 || messages_.any())
            throw FileError(dataFailure("the tile at row " + std::to_string(bandFirst_ + 1) + " of "
                + std::to_string(info_.height) + ", column " + std::to_string(x + 1)));
        const std::size_t column = x / 8;
        const std::size_t take = std::min(tileRowBytes, bytes - column);
        for (std::uint32_t r = 0; r < bandRows_; ++r)
            std::memcpy(&band_[r * bytes + column], &tile_[r * tileRowBytes], take);
    }
}

std::string TiffReader::dataFailure(const std::string& what) const
{
    // libtiff says "Read error at scanline 4294967295; got 10 bytes, expected 500" of a strip
    // (or a tile) that the file cuts short, counting rows from before the first.
    const std::string& reason = messages_.first();
    if (reason.starts_with("Read error")) {
        const auto got = reason.find("got ");
        return "cannot read " + what + ": the file ends inside its image data"
            + (got == std::string::npos ? "" : " (" + reason.substr(got) + ")");
    }
    return messages_.explain("cannot decode " + what);
}

void TiffReader::readRows(std::uint8_t* rows, std::uint32_t count)
{
    if (count > info_.height - rowsRead_)
        throw FileError("asked for rows past the end of the image");
    const std::size_t bytes = rowBytes();
    for (std::uint32_t i = 0; i < count; ++i, ++rowsRead_) {
        std::uint8_t* row = rows + i * bytes;
        if (tiled_) {
            if (rowsRead_ >= bandFirst_ + bandRows_)
                loadBand();
            std::memcpy(row, &band_[(rowsRead_ - bandFirst_) * bytes], bytes);
        } else if (TIFFReadScanline(tiff_.get(), row, rowsRead_, 0) < 0 || messages_.any()) {
            throw FileError(dataFailure(
                "row " + std::to_string(rowsRead_ + 1) + " of " + std::to_string(info_.height)));
        }
    }
    if (minIsBlack_)
        invert(rows, bytes * count);
}

} // namespace host
