/*
 * Turns a PNG image into rows of packed bits in which a set bit is black. The constructor reads
 * the header, and taking the page settles how pixels become bits: by inverting them, through a
 * palette rule or through a sample rule. After that readRows pulls each decoded row from nextRow
 * and hands it to toBits. Rows come strictly in order, and rowsRead_ is the one position that the
 * bounds check, the interlaced lookup and the error messages share. The table at the end lets the
 * host recognise and open such files.
 */
#include "PngReader.h"

#include "FileError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <png.h>

namespace host {

namespace {

std::string rowsMessage(std::uint32_t done, std::uint32_t height)
{
    return "the image data ends after " + std::to_string(done) + " of " + std::to_string(height)
        + " rows";
}

// Words for error messages, put together from the header: bit depth 8 with a palette that has a
// half-transparent entry gives "an 8-bit palette PNG image with alpha".
std::string kindOf(const png::Header& h)
{
    const std::string bits = std::to_string(h.bitDepth) + "-bit";
    std::string kind = (h.bitDepth == 8 ? "an " : "a ") + bits;
    switch (h.colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        kind += " greyscale";
        break;
    case PNG_COLOR_TYPE_PALETTE:
        kind += " palette";
        break;
    default:
        kind += " RGB";
        break;
    }
    kind += " PNG image";
    bool alpha = (h.colourType & PNG_COLOR_MASK_ALPHA) != 0 || h.hasTransparentColour;
    // The fourth byte of an entry is 255 unless a tRNS chunk changed it, so another value means
    // transparency.
    for (int i = 0; i < h.paletteSize; ++i)
        alpha = alpha || h.palette[i][3] != 255;
    if (alpha)
        kind += " with alpha";
    return kind;
}

} // namespace

// Called from inside libpng's C code, which an exception must not cross: it becomes a text and -1
// here, and the decoder's callback raises that as a libpng error.
long PngReader::readInput(void* context, std::uint8_t* data, std::size_t length, char* error,
    std::size_t errorSize) noexcept
{
    try {
        return static_cast<long>(static_cast<InputFile*>(context)->read(data, length));
    } catch (const std::exception& e) {
        std::snprintf(error, errorSize, "%s", e.what());
        return -1;
    }
}

// decoder_ keeps a bare pointer to the file, so file_ must stay declared before it: it is then set
// first and destroyed last.
PngReader::PngReader(std::unique_ptr<InputFile> file, std::uint32_t page, Threshold threshold)
    : file_(std::move(file))
    , threshold_(threshold)
    , decoder_(png::create(readInput, file_.get()))
{
    if (!decoder_)
        throw std::bad_alloc();
    // Read before the page number is checked, so a broken file is reported as unreadable whichever
    // page was asked for.
    if (!png::readHeader(decoder_.get(), &header_))
        throw FileError(std::string("is not a readable PNG file: ")
            + (png::endedEarly(decoder_.get()) ? "it ends early" : png::pngError(decoder_.get())));
    if (page > 1)
        throw FileError("has no page " + std::to_string(page) + ": a PNG file holds 1 image");
    info_.width = header_.width;
    info_.height = header_.height;
    // A zero on either axis leaves the resolution unset. Pixels per metre become pixels per
    // centimetre, 11811 giving 118.11; numbers without a unit are kept as they are.
    if (header_.hasPhys && header_.physX != 0 && header_.physY != 0) {
        const float scale = header_.physPerMetre ? 100 : 1;
        info_.resolution = Resolution { static_cast<float>(header_.physX) / scale,
            static_cast<float>(header_.physY) / scale, header_.physPerMetre,
            !header_.physPerMetre };
    }
    // Valid only after readHeader, which sets the unpacking: a 4-bit palette row of 10 pixels
    // counts 10 bytes here, not 5.
    decodedBytes_ = png::rowBytes(decoder_.get());
    if (page == 1)
        takePage();
}

// Succeeds once, from the state before the first page, as the file holds a single image.
bool PngReader::advance()
{
    if (page_ != 0)
        return false;
    page_ = 1;
    return true;
}

// The size limit and the choice of form wait until the page is taken, so opening with page 0 reads
// the header without failing on either.
void PngReader::takePage()
{
    page_ = 1;
    if (header_.interlaced) {
        // Multiplied in 64 bits, before nextRow allocates that much: 8-bit RGB of 20000 x 20000
        // takes 60000 * 20000 bytes, shown as 1144 MiB.
        const std::uint64_t bytes = std::uint64_t { decodedBytes_ } * header_.height;
        if (bytes > kMaxHeldImageBytes)
            throw FileError("is an interlaced PNG image of " + std::to_string(header_.width) + " x "
                + std::to_string(header_.height) + " pixels, which takes "
                + std::to_string(bytes >> 20) + " MiB to read, more than the "
                + std::to_string(kMaxHeldImageBytes >> 20)
                + " MiB this host takes; save it without interlacing first");
    }
    chooseForm(threshold_);
}

void PngReader::chooseForm(Threshold threshold)
{
    const std::string kind = kindOf(header_);
    // The largest sample value: 15 for 4 bits, 65535 for 16.
    const auto m = static_cast<std::uint32_t>((1u << header_.bitDepth) - 1);
    switch (header_.colourType) {
    case PNG_COLOR_TYPE_PALETTE: {
        form_ = Form::Palette;
        std::vector<std::array<std::uint16_t, 4>> entries(
            static_cast<std::size_t>(header_.paletteSize));
        for (std::size_t i = 0; i < entries.size(); ++i)
            for (int c = 0; c < 4; ++c)
                entries[i][c] = header_.palette[i][c];
        // The maximum is 255 and not m, because palette entries have 8-bit components whatever the
        // depth of the indices.
        palette_.emplace(entries, 255, threshold, kind);
        return;
    }
    case PNG_COLOR_TYPE_GRAY:
        if (header_.bitDepth == 1) {
            // In PNG 0 is black; a transparent black leaves only white.
            form_ = Form::Bits;
            allWhite_ = header_.hasTransparentColour && header_.transparent[0] == 0;
            return;
        }
        break;
    default:
        break;
    }
    // A transparent colour becomes an alpha sample: 0 on that colour, M elsewhere.
    const bool colour = (header_.colourType & PNG_COLOR_MASK_COLOR) != 0;
    const SampleLayout layout { .colours = colour ? 3u : 1u,
        .alpha = (header_.colourType & PNG_COLOR_MASK_ALPHA) != 0 || header_.hasTransparentColour,
        .maxValue = m };
    form_ = Form::Samples;
    rule_.emplace(layout, threshold, kind);
}

// The pointer leads into a buffer of this object; for an image that is not interlaced, the next
// call overwrites it.
const std::uint8_t* PngReader::nextRow()
{
    if (header_.interlaced) {
        // Interlacing spreads the rows over several passes, so the first call decodes the whole
        // image and later calls only index into it.
        if (image_.empty()) {
            image_.resize(decodedBytes_ * header_.height);
            std::vector<std::uint8_t*> rows(header_.height);
            for (std::uint32_t y = 0; y < header_.height; ++y)
                rows[y] = &image_[y * decodedBytes_];
            if (!png::readImage(decoder_.get(), rows.data()))
                throw FileError(png::endedEarly(decoder_.get())
                        ? "the image data ends before the last pass of its interlacing"
                        : "cannot decode the interlaced image: "
                            + std::string(png::pngError(decoder_.get())));
        }
        return &image_[rowsRead_ * decodedBytes_];
    }
    if (row_.empty())
        row_.resize(decodedBytes_);
    // The file's end, or the end of the compressed data before the last row.
    if (!png::readRow(decoder_.get(), row_.data()))
        throw FileError(png::endedEarly(decoder_.get())
                    || std::strcmp(png::pngError(decoder_.get()), "Not enough image data") == 0
                ? rowsMessage(rowsRead_, header_.height)
                : "cannot decode row " + std::to_string(rowsRead_ + 1) + " of "
                    + std::to_string(header_.height) + ": " + png::pngError(decoder_.get()));
    return row_.data();
}

void PngReader::toBits(const std::uint8_t* decoded, std::uint8_t* row)
{
    const std::uint32_t width = header_.width;
    switch (form_) {
    case Form::Bits:
        // The bits are inverted because PNG has 0 for black: 0xF0 becomes 0x0F.
        for (std::size_t i = 0, n = rowBytes(); i < n; ++i)
            row[i] = allWhite_ ? 0 : static_cast<std::uint8_t>(~decoded[i]);
        return;
    case Form::Palette:
        palette_->pack(decoded, width, row);
        return;
    case Form::Samples:
        break;
    }
    const SampleLayout& layout = rule_->layout();
    // Samples per pixel in the decoded row, without the alpha added below: RGB with a transparent
    // colour has 3 here and 4 in the layout.
    const unsigned stored = layout.samples() - (header_.hasTransparentColour ? 1 : 0);
    if (samples_.empty())
        samples_.resize(static_cast<std::size_t>(width) * layout.samples());
    const bool wide = header_.bitDepth == 16;
    const std::uint16_t m = static_cast<std::uint16_t>(layout.maxValue);
    std::uint16_t* out = samples_.data();
    for (std::uint32_t x = 0; x < width; ++x) {
        bool transparent = header_.hasTransparentColour;
        for (unsigned s = 0; s < stored; ++s, ++out) {
            // Index of the sample, not of the byte: 16-bit samples take two bytes, high byte
            // first, so 0x12 0x34 gives 0x1234.
            const std::size_t at = static_cast<std::size_t>(x) * stored + s;
            *out = wide ? static_cast<std::uint16_t>(decoded[2 * at] << 8 | decoded[2 * at + 1])
                        : decoded[at];
            // Stays true only while every sample matches: with 255, 0, 0 as the transparent
            // colour, a pixel of 255, 0, 1 remains opaque.
            transparent = transparent && *out == header_.transparent[s];
        }
        if (header_.hasTransparentColour)
            *out++ = transparent ? 0 : m;
    }
    rule_->pack(samples_.data(), width, row);
}

void PngReader::readRows(std::uint8_t* rows, std::uint32_t count)
{
    // rowsRead_ never passes the height, so the subtraction cannot wrap, as adding count to it
    // could. Nothing is decoded when the request is too large.
    if (count > info_.height - rowsRead_)
        throw FileError("asked for rows past the end of the image");
    const std::size_t bytes = rowBytes();
    for (std::uint32_t y = 0; y < count; ++y, ++rowsRead_)
        toBits(nextRow(), rows + y * bytes);
}

namespace {

constexpr std::uint8_t kPngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
constexpr std::string_view kPngExtensions[] = { "png" };

// A head shorter than the signature is no PNG, and the size test keeps memcmp within it.
bool isPng(std::span<const std::uint8_t> m)
{
    return m.size() >= sizeof kPngSignature
        && std::memcmp(m.data(), kPngSignature, sizeof kPngSignature) == 0;
}

std::unique_ptr<ImageInput> openPng(
    std::unique_ptr<InputFile> file, std::uint32_t page, const ReadOptions& options)
{
    return std::make_unique<PngReader>(std::move(file), page, options.threshold);
}

} // namespace

const InputFormat kPngFormat {
    .names = "PNG",
    .kinds = "PNG",
    .headBytes = sizeof kPngSignature,
    .recognises = isPng,
    .extensions = kPngExtensions,
    .onePage = false,
    .open = openPng,
    .notAnInput = nullptr,
};

} // namespace host
