#include "ImageInput.h"

#include "FileError.h"
#include "PbmReader.h"
#include "PngReader.h"
#include "TiffReader.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

constexpr std::uint8_t kPngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

bool isTiff(std::span<const std::uint8_t> m)
{
    // Classic TIFF (42) and BigTIFF (43), either byte order.
    return m.size() >= 4
        && ((m[0] == 'I' && m[1] == 'I' && (m[2] == 42 || m[2] == 43) && m[3] == 0)
            || (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && (m[3] == 42 || m[3] == 43)));
}

// P1 to P7, then white space, a comment or the end of what was looked at.
bool isNetpbm(std::span<const std::uint8_t> m)
{
    if (m.size() < 2 || m[0] != 'P' || m[1] < '1' || m[1] > '7')
        return false;
    if (m.size() == 2)
        return true;
    const std::uint8_t c = m[2];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '#';
}

} // namespace

ImageKind imageKindOf(std::span<const std::uint8_t> head)
{
    if (isTiff(head))
        return ImageKind::tiff;
    if (head.size() >= sizeof kPngSignature
        && std::memcmp(head.data(), kPngSignature, sizeof kPngSignature) == 0)
        return ImageKind::png;
    if (isNetpbm(head))
        return ImageKind::netpbm;
    return ImageKind::unknown;
}

bool ImageInput::nextPage()
{
    if (!advance())
        return false;
    takePage();
    return true;
}

std::uint32_t ImageInput::pageCount()
{
    std::uint32_t pages = pageNumber();
    for (;;) {
        const std::uint32_t before = pageNumber();
        try {
            if (!advance())
                return pages;
        } catch (const FileError&) {
            // A page that cannot be read is a page: saving it says why it fails. A failure
            // that moved to no page is of the file as a whole.
            if (pageNumber() == before)
                throw;
        }
        ++pages;
    }
}

namespace {

// The reader of `path` at page `page`, or before its first page for 0. `walks` tells whether
// the reader moves from page to page itself; a reader of another format is opened at page 1.
std::unique_ptr<ImageInput> openReader(const std::string& path, std::uint32_t page,
    Threshold threshold, const ImageOpener& otherFormats, bool& walks)
{
    auto file = std::make_unique<InputFile>(path);
    std::uint8_t head[kImageKindBytes] = {};
    const std::size_t got = file->peek(head, sizeof head);
    if (got == 0)
        throw FileError("is empty");
    walks = false;
    if (otherFormats) {
        if (auto image = otherFormats(file, std::max<std::uint32_t>(page, 1)))
            return image;
    }
    walks = true;
    switch (imageKindOf(std::span(head, got))) {
    case ImageKind::tiff:
        if (!file->seekable())
            file->spool(); // TIFF is read at offsets all over the file
        return std::make_unique<TiffReader>(std::move(file), page, threshold);
    case ImageKind::netpbm:
        return std::make_unique<PbmReader>(std::move(file), page, threshold);
    case ImageKind::png:
        return std::make_unique<PngReader>(std::move(file), page, threshold);
    case ImageKind::unknown:
        break;
    }
    throw FileError("is not an image file this host reads (PBM, PGM, PPM, PAM, PNG or TIFF)");
}

} // namespace

std::unique_ptr<ImageInput> openImage(const std::string& path, std::uint32_t page,
    Threshold threshold, const ImageOpener& otherFormats)
{
    if (page == 0)
        throw FileError("has no page 0; pages count from 1");
    bool walks = false;
    return openReader(path, page, threshold, otherFormats, walks);
}

ImagePages::ImagePages(
    const std::string& path, Threshold threshold, const ImageOpener& otherFormats)
{
    bool walks = false;
    image_ = openReader(path, 0, threshold, otherFormats, walks);
    firstWaits_ = !walks;
}

bool ImagePages::next()
{
    if (firstWaits_) {
        firstWaits_ = false;
        return true;
    }
    return image_->nextPage();
}

std::uint32_t ImagePages::number() const { return image_->pageNumber(); }

std::uint32_t ImagePages::count() { return image_->pageCount(); }

} // namespace host
