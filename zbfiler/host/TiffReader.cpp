#include "TiffReader.h"

#include "FileError.h"

#include <algorithm>
#include <array>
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

// NewSubfileType bits of a directory that is no page: a reduced-resolution image (a thumbnail)
// and a transparency mask.
constexpr std::uint32_t kNotAPage = FILETYPE_REDUCEDIMAGE | FILETYPE_MASK;

constexpr std::uint16_t kMaxSamples = 8; // colours, alpha and a few others

void invert(std::uint8_t* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
}

// A ColorMap's entries as a PaletteRule takes them, and their largest value in `maxValue`.
// Some writers put 8-bit values in the 16-bit ColorMap: when every value is below 256 the map
// is taken as 8-bit (255 white), as libtiff's RGBA reader does. Others scale 8 bits by 256, so
// that white is 65280 (Pillow): an entry whose components' high bytes are all 255 is white,
// all 0 black. Any other map goes by its 16-bit values.
std::vector<std::array<std::uint16_t, 4>> colourMapEntries(const std::uint16_t* red,
    const std::uint16_t* green, const std::uint16_t* blue, std::size_t count,
    std::uint32_t& maxValue)
{
    std::vector<std::array<std::uint16_t, 4>> entries(count);
    bool eightBit = true, highBytesPure = true;
    for (std::size_t i = 0; i < count; ++i) {
        entries[i] = { red[i], green[i], blue[i], 65535 };
        const int high = red[i] >> 8;
        eightBit = eightBit && std::max({ red[i], green[i], blue[i] }) < 256;
        highBytesPure = highBytesPure && (high == 0 || high == 255) && green[i] >> 8 == high
            && blue[i] >> 8 == high;
    }
    maxValue = eightBit ? 255 : 65535;
    for (auto& entry : entries) {
        if (eightBit)
            entry[3] = 255;
        else if (highBytesPure)
            entry = entry[0] >> 8 == 0
                ? std::array<std::uint16_t, 4> { 0, 0, 0, 65535 }
                : std::array<std::uint16_t, 4> { 65535, 65535, 65535, 65535 };
    }
    return entries;
}

} // namespace

TiffReader::TiffReader(std::unique_ptr<InputFile> file, std::uint32_t page, Threshold threshold)
    : file_(std::move(file))
    , threshold_(threshold)
{
    source_.file = file_.get();
    if (messages_.options() == nullptr)
        throw std::bad_alloc();
    tiff_.reset(TIFFClientOpenExt("input", "r", &source_, readProc, writeProc, seekProc, closeProc,
        sizeProc, mapProc, unmapProc, messages_.options()));
    if (tiff_ == nullptr)
        throw FileError(messages_.explain("is not a readable TIFF file"));
    if (page == 0) {
        messages_.clear();
        return;
    }
    // The directories before the page are only passed: one that cannot be read is no matter.
    while (page_ < page) {
        const std::uint32_t before = page_;
        try {
            if (!advance())
                throw FileError("has " + std::to_string(page_) + (page_ == 1 ? " page" : " pages")
                    + ", not a page " + std::to_string(page));
        } catch (const FileError&) {
            if (page_ == page || page_ == before)
                throw;
        }
    }
    takePage();
}

bool TiffReader::advance()
{
    while (!ended_) {
        if (!waiting_) {
            if (TIFFLastDirectory(tiff_.get()) != 0) {
                ended_ = true;
                break;
            }
            const toff_t before = TIFFCurrentDirOffset(tiff_.get());
            messages_.clear();
            if (TIFFReadDirectory(tiff_.get()) == 0) {
                // At a loop in the chain libtiff stays where it was; at an offset that holds no
                // directory the chain ends. Else the directory is there, broken: a page that
                // fails, and the chain goes on past it.
                const toff_t at = TIFFCurrentDirOffset(tiff_.get());
                const std::uint64_t countBytes = TIFFIsBigTIFF(tiff_.get()) != 0 ? 8 : 2;
                if (at == before || at > file_->size() || file_->size() - at < countBytes) {
                    ended_ = true;
                    break;
                }
                ++page_;
                throw FileError(messages_.explain("cannot read page " + std::to_string(page_)));
            }
        }
        waiting_ = false;
        std::uint32_t subfileType = 0;
        TIFFGetField(tiff_.get(), TIFFTAG_SUBFILETYPE, &subfileType);
        if ((subfileType & kNotAPage) != 0) {
            ++passedOver_;
            continue;
        }
        ++page_;
        return true;
    }
    if (page_ == 0)
        throw FileError("has no page: "
            + (passedOver_ == 1 ? std::string("its only image is a reduced-resolution image or a "
                                              "transparency mask")
                                : "its " + std::to_string(passedOver_)
                        + " images are all reduced-resolution images or transparency masks")
            + " (NewSubfileType)");
    return false;
}

void TiffReader::takePage()
{
    // What the page before left, if any.
    info_ = PageInfo {};
    minIsBlack_ = false;
    form_ = Form::Bits;
    bitsPerSample_ = 1;
    pixelBits_ = 1;
    rule_.reset();
    palette_.reset();
    rawRowBytes_ = 0;
    raw_.clear();
    samples_.clear();
    indices_.clear();
    rowsRead_ = 0;
    g4Offset_ = g4Length_ = g4Done_ = 0;
    g4LsbFirst_ = false;
    tileWidth_ = tileLength_ = 0;
    band_.clear();
    tile_.clear();
    bandFirst_ = bandRows_ = 0;

    TIFFGetField(tiff_.get(), TIFFTAG_IMAGEWIDTH, &info_.width);
    TIFFGetField(tiff_.get(), TIFFTAG_IMAGELENGTH, &info_.height);
    std::uint16_t orientation = 0;
    if (TIFFGetField(tiff_.get(), TIFFTAG_ORIENTATION, &orientation) == 1)
        info_.tiffOrientation = orientation;
    chooseForm(threshold_);
    readResolution();
    findG4Strip();

    tiled_ = TIFFIsTiled(tiff_.get()) != 0;
    if (tiled_) {
        TIFFGetField(tiff_.get(), TIFFTAG_TILEWIDTH, &tileWidth_);
        TIFFGetField(tiff_.get(), TIFFTAG_TILELENGTH, &tileLength_);
        const tmsize_t tileSize = TIFFTileSize(tiff_.get());
        if (tileWidth_ == 0 || tileWidth_ % 8 != 0 || tileLength_ == 0 || tileSize <= 0
            || TIFFTileRowSize64(tiff_.get()) == 0)
            throw FileError("has a tile size that cannot be read");
        // A band of tiles across the page is held, of the page's rows, not the tiles' own.
        const std::uint64_t bandBytes = (rawRowBytes_ + TIFFTileRowSize64(tiff_.get()))
            * std::uint64_t { std::min(tileLength_, info_.height) };
        if (bandBytes > kMaxHeldImageBytes)
            throw FileError("has tiles of " + std::to_string(tileWidth_) + " x "
                + std::to_string(tileLength_) + " pixels, which take "
                + std::to_string(bandBytes >> 20) + " MiB a band to read, more than the "
                + std::to_string(kMaxHeldImageBytes >> 20)
                + " MiB this host takes; convert it to strips first");
    }
    messages_.clear();
}

void TiffReader::chooseForm(Threshold threshold)
{
    std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
    std::uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff_.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_SAMPLEFORMAT, &format);
    bitsPerSample_ = bits;
    pixelBits_ = std::uint32_t { bits } * samples;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_COMPRESSION, &compression);
    // JPEG's YCbCr (as colour scanners and GraphicsMagick write it) is had from libtiff as RGB.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && samples == 3
        && bits == 8 && TIFFSetField(tiff_.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1)
        photometric = PHOTOMETRIC_RGB;
    const bool grey
        = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    minIsBlack_ = photometric == PHOTOMETRIC_MINISBLACK;
    if (bits == 1 && samples == 1 && grey) {
        form_ = Form::Bits;
        rawRowBytes_ = rowBytes();
        return;
    }

    const unsigned colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    const std::string layoutText = std::to_string(samples) + (samples == 1 ? " sample" : " samples")
        + " of " + std::to_string(bits) + (bits == 1 ? " bit" : " bits")
        + " per pixel, PhotometricInterpretation " + std::to_string(photometric);
    const bool known = grey || photometric == PHOTOMETRIC_RGB
        || (photometric == PHOTOMETRIC_PALETTE && samples == 1 && bits <= 8);
    const bool usableBits = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
    if (!known || !usableBits || samples < colours || format != SAMPLEFORMAT_UINT) {
        const std::string what = photometric == PHOTOMETRIC_PALETTE ? "a palette"
            : photometric == PHOTOMETRIC_SEPARATED                  ? "a CMYK"
            : samples >= 3 || photometric == PHOTOMETRIC_RGB        ? "a colour"
            : grey                                                  ? "a greyscale"
                                                                    : "an unusual";
        // What to convert to: the same kind of image in samples this host reads, where the kind
        // is one it knows; else one of the kinds it knows.
        const std::string target = !known || samples < colours ? "black and white, greyscale or RGB"
            : photometric == PHOTOMETRIC_PALETTE
            ? "an 8-bit palette, greyscale or RGB"
            : std::string("8- or 16-bit ") + (grey ? "greyscale" : "RGB")
                + (format != SAMPLEFORMAT_UINT ? " of unsigned integer samples" : "");
        throw FileError("is " + what + " TIFF (" + layoutText
            + (format != SAMPLEFORMAT_UINT ? ", SampleFormat " + std::to_string(format) : "")
            + "), which this host does not read; convert it to " + target + " first");
    }
    // Each row of samples is held: as many as a pixel can use, not as many as a file claims.
    if (samples > kMaxSamples)
        throw FileError("is a TIFF of " + std::to_string(samples)
            + " samples a pixel; this host reads up to " + std::to_string(kMaxSamples));
    if (samples > 1 && planar != PLANARCONFIG_CONTIG)
        throw FileError("is a TIFF whose samples lie in separate planes (" + layoutText
            + "); convert it to interleaved samples (PlanarConfiguration 1) first");

    // The first extra sample is alpha when ExtraSamples says so; others are of no account.
    SampleLayout layout { .colours = colours,
        .minIsWhite = photometric == PHOTOMETRIC_MINISWHITE,
        .maxValue = (1u << bits) - 1 };
    const unsigned extra = samples - colours;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    if (extra > 0 && TIFFGetField(tiff_.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) == 1
        && extraCount > 0
        && (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.alpha = true;
        layout.premultiplied = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    layout.extra = extra - (layout.alpha ? 1 : 0);
    const std::string kind = std::string(bits == 8 ? "an " : "a ") + std::to_string(bits) + "-bit "
        + (photometric == PHOTOMETRIC_PALETTE ? "palette"
                : colours == 3                ? "RGB"
                                              : "greyscale")
        + " TIFF image" + (layout.alpha ? " with alpha" : "");
    rawRowBytes_ = static_cast<std::size_t>(TIFFScanlineSize64(tiff_.get()));
    if (rawRowBytes_ == 0)
        throw FileError("has rows whose size cannot be read (" + layoutText + ")");

    if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(tiff_.get(), TIFFTAG_COLORMAP, &red, &green, &blue) != 1)
            throw FileError("is a palette TIFF without a ColorMap");
        std::uint32_t maxValue = 0;
        const auto entries
            = colourMapEntries(red, green, blue, std::size_t { 1 } << bits, maxValue);
        form_ = Form::Palette;
        palette_.emplace(entries, maxValue, threshold, kind);
        return;
    }
    form_ = Form::Samples;
    rule_.emplace(layout, threshold, kind);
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
    // No ResolutionUnit is per inch; ResolutionUnit 1 states no unit.
    info_.resolution = Resolution { hasX ? x : y, hasY ? y : x, unit == RESUNIT_CENTIMETER,
        unit == RESUNIT_NONE };
}

void TiffReader::findG4Strip()
{
    std::uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
    std::uint32_t options = 0;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetField(tiff_.get(), TIFFTAG_GROUP4OPTIONS, &options);
    // Only a page of bits with 0 for white is what the writer takes; a palette's bits are not.
    if (form_ != Form::Bits || compression != COMPRESSION_CCITTFAX4 || minIsBlack_
        || TIFFIsTiled(tiff_.get()) || TIFFNumberOfStrips(tiff_.get()) != 1
        || (options & GROUP4OPT_UNCOMPRESSED) != 0)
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
    const auto tileRowBytes = static_cast<std::size_t>(TIFFTileRowSize64(tiff_.get()));
    const std::size_t bytes = rawRowBytes_;
    if (band_.empty()) {
        tile_.resize(tileRowBytes * std::min(tileLength_, info_.height));
        band_.resize(bytes * std::min(tileLength_, info_.height));
    }
    bandFirst_ = rowsRead_;
    bandRows_ = std::min(tileLength_, info_.height - bandFirst_);
    const auto decoded = static_cast<tmsize_t>(tileRowBytes * bandRows_);
    for (std::uint32_t x = 0; x < info_.width; x += tileWidth_) {
        // A decoder warning (premature end, a line of the wrong length) means broken data.
        const std::uint32_t tile = TIFFComputeTile(tiff_.get(), x, bandFirst_, 0, 0);
        if (TIFFReadEncodedTile(tiff_.get(), tile, tile_.data(), decoded) < 0 || messages_.any())
            throw FileError(dataFailure("the tile at row " + std::to_string(bandFirst_ + 1) + " of "
                + std::to_string(info_.height) + ", column " + std::to_string(x + 1)));
        const auto column = static_cast<std::size_t>(std::uint64_t { x } * pixelBits_ / 8);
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

void TiffReader::readRawRow(std::uint8_t* row)
{
    if (tiled_) {
        if (rowsRead_ >= bandFirst_ + bandRows_)
            loadBand();
        std::memcpy(row, &band_[(rowsRead_ - bandFirst_) * rawRowBytes_], rawRowBytes_);
    } else if (TIFFReadScanline(tiff_.get(), row, rowsRead_, 0) < 0 || messages_.any()) {
        throw FileError(dataFailure(
            "row " + std::to_string(rowsRead_ + 1) + " of " + std::to_string(info_.height)));
    }
}

void TiffReader::toBits(const std::uint8_t* raw, std::uint8_t* row)
{
    const std::uint32_t width = info_.width;
    const unsigned bits = bitsPerSample_;
    // Samples of under 8 bits are packed MSB first; 16-bit ones come in this machine's order.
    const auto sampleAt = [&](std::size_t i) -> std::uint16_t {
        if (bits == 16) {
            std::uint16_t v;
            std::memcpy(&v, raw + 2 * i, 2);
            return v;
        }
        if (bits == 8)
            return raw[i];
        const std::size_t bit = i * bits;
        return static_cast<std::uint16_t>(
            (raw[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
    };
    if (form_ == Form::Palette) {
        if (indices_.empty())
            indices_.resize(width);
        for (std::uint32_t x = 0; x < width; ++x)
            indices_[x] = static_cast<std::uint8_t>(sampleAt(x));
        palette_->pack(indices_.data(), width, row);
        return;
    }
    const std::size_t count = std::size_t { width } * rule_->layout().samples();
    if (samples_.empty())
        samples_.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        samples_[i] = sampleAt(i);
    rule_->pack(samples_.data(), width, row);
}

void TiffReader::readRows(std::uint8_t* rows, std::uint32_t count)
{
    if (count > info_.height - rowsRead_)
        throw FileError("asked for rows past the end of the image");
    const std::size_t bytes = rowBytes();
    if (form_ != Form::Bits && raw_.empty())
        raw_.resize(rawRowBytes_);
    for (std::uint32_t i = 0; i < count; ++i, ++rowsRead_) {
        std::uint8_t* row = rows + i * bytes;
        if (form_ == Form::Bits) {
            readRawRow(row);
            if (minIsBlack_)
                invert(row, bytes);
        } else {
            readRawRow(raw_.data());
            toBits(raw_.data(), row);
        }
    }
}

namespace {

constexpr std::string_view kTiffExtensions[] = { "tif", "tiff" };

// Classic TIFF (42) and BigTIFF (43), either byte order.
bool isTiff(std::span<const std::uint8_t> m)
{
    return m.size() >= 4
        && ((m[0] == 'I' && m[1] == 'I' && (m[2] == 42 || m[2] == 43) && m[3] == 0)
            || (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && (m[3] == 42 || m[3] == 43)));
}

std::unique_ptr<ImageInput> openTiff(
    std::unique_ptr<InputFile> file, std::uint32_t page, const ReadOptions& options)
{
    if (!file->seekable())
        file->spool(); // TIFF is read at offsets all over the file
    return std::make_unique<TiffReader>(std::move(file), page, options.threshold);
}

} // namespace

const InputFormat kTiffFormat {
    .names = "TIFF",
    .kinds = "TIFF",
    .headBytes = 4,
    .recognises = isTiff,
    .extensions = kTiffExtensions,
    .onePage = false,
    .open = openTiff,
    .notAnInput = nullptr,
};

} // namespace host
