#include "ImageInput.h"

#include "FileError.h"
#include "PbmReader.h"
#include "TiffReader.h"

#include <cstring>

namespace host {

namespace {

bool isTiff(const std::uint8_t* magic)
{
    // Classic TIFF (42) and BigTIFF (43), either byte order.
    return (magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43)
               && magic[3] == 0)
        || (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0
            && (magic[3] == 42 || magic[3] == 43));
}

} // namespace

std::unique_ptr<ImageInput> openImage(
    const std::string& path, std::uint32_t page, const ImageOpener& otherFormats)
{
    if (page == 0)
        throw FileError("has no page 0; pages count from 1");
    auto file = std::make_unique<InputFile>(path);
    std::uint8_t magic[4] = {};
    const std::size_t got = file->peek(magic, sizeof magic);
    if (got == 0)
        throw FileError("is empty");
    if (otherFormats) {
        if (auto image = otherFormats(file, page))
            return image;
    }
    if (got == sizeof magic && isTiff(magic)) {
        if (!file->seekable())
            file->spool(); // TIFF is read at offsets all over the file
        return std::make_unique<TiffReader>(std::move(file), page);
    }
    if (magic[0] == 'P')
        return std::make_unique<PbmReader>(std::move(file), page);
    throw FileError("is neither a PBM nor a TIFF file");
}

} // namespace host
