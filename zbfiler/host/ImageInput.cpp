/*
 * Chooses a reader for an image file by its first bytes and steps through the file's pages.
 * openReader peeks at the head, matches it against the given formats in order and hands the open
 * file to the one that fits. Page 0 there means a reader standing before its first page, which
 * ImagePages uses to walk a file; openImage refuses it from callers. Moving is split in two:
 * advance() goes to a page and takePage() makes it readable, so that counting can do the first
 * alone.
 */
#include "ImageInput.h"

#include "FileError.h"
#include "InputFile.h"
#include "NetpbmReader.h"
#include "PngReader.h"
#include "TiffReader.h"

#include <algorithm>
#include <cstring>

namespace host {

bool ImageInput::nextPage()
{
    if (!advance())
        return false;
    takePage();
    return true;
}

std::uint32_t ImageInput::pageCount()
{
    // Starts from the page the reader is at. Opened before a file of three pages whose second is
    // broken, it counts 1, then 2 although advance() throws, then 3, and returns 3 at the false.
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

ReadOptions thresholdOnly(Threshold threshold)
{
    ReadOptions options;
    options.threshold = threshold;
    return options;
}

// The reader of `path` at page `page`, or before its first page for 0. `walks` tells whether
// the reader moves from page to page itself; a reader of a file of one page is opened at page 1.
std::unique_ptr<ImageInput> openReader(const std::string& path, std::uint32_t page,
    const ReadOptions& options, InputFormats formats, bool& walks)
{
    auto file = std::make_unique<InputFile>(path);
    std::uint8_t head[kMaxHeadBytes] = {};
    const std::size_t got = file->peek(head, std::min(sizeof head, headBytesOf(formats)));
    if (got == 0)
        throw FileError("is empty");
    const InputFormat* format = formatOf(std::span(head, got), formats);
    if (format == nullptr)
        throw FileError("is not an image file this host reads (" + formatNames(formats) + ")");
    walks = !format->onePage;
    // A reader of one page has no state before it, so 0 becomes 1; a higher number is passed on as
    // asked.
    return format->open(
        std::move(file), format->onePage ? std::max<std::uint32_t>(page, 1) : page, options);
}

} // namespace

std::unique_ptr<ImageInput> openImage(
    const std::string& path, std::uint32_t page, const ReadOptions& options, InputFormats formats)
{
    if (page == 0)
        throw FileError("has no page 0; pages count from 1");
    bool walks = false;
    return openReader(path, page, options, formats, walks);
}

std::unique_ptr<ImageInput> openImage(
    const std::string& path, std::uint32_t page, Threshold threshold)
{
    return openImage(path, page, thresholdOnly(threshold), hostFormats());
}

ImagePages::ImagePages(const std::string& path, const ReadOptions& options, InputFormats formats)
{
    bool walks = false;
    image_ = openReader(path, 0, options, formats, walks);
    // Such a reader already stands at its page, and nextPage() would step past it. The first
    // next() therefore only clears the flag and reports that page.
    firstWaits_ = !walks;
}

ImagePages::ImagePages(const std::string& path, Threshold threshold)
    : ImagePages(path, thresholdOnly(threshold), hostFormats())
{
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

InputFormats hostFormats()
{
    static constexpr const InputFormat* kFormats[] = { &kNetpbmFormat, &kPngFormat, &kTiffFormat };
    return kFormats;
}

const InputFormat* formatOf(std::span<const std::uint8_t> head, InputFormats formats)
{
    // The first match wins, so the list's order decides between formats that both accept a head. A
    // short file gives a format fewer bytes than its headBytes.
    for (const InputFormat* format : formats) {
        if (format->recognises(head.first(std::min(head.size(), format->headBytes))))
            return format;
    }
    return nullptr;
}

std::size_t headBytesOf(InputFormats formats)
{
    std::size_t most = 0;
    for (const InputFormat* format : formats)
        most = std::max(most, format->headBytes);
    return most;
}

std::string formatNames(InputFormats formats, bool kinds)
{
    std::string text;
    // Three names come out as "A, B or C", two as "A or B", one alone.
    for (std::size_t i = 0; i < formats.size(); ++i)
        text.append(i == 0                    ? ""
                    : i + 1 == formats.size() ? " or "
                                              : ", ")
            .append(kinds ? formats[i]->kinds : formats[i]->names);
    return text;
}

std::vector<std::string_view> extensionsOf(InputFormats formats)
{
    std::vector<std::string_view> all;
    for (const InputFormat* format : formats)
        all.insert(all.end(), format->extensions.begin(), format->extensions.end());
    return all;
}

} // namespace host
