// The digest of a page as it looks, read from any input.

#include "PageDigest.h"

#include "PixelDigest.h"
#include "UprightRows.h"
#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/host/FileError.h>

#include <algorithm>
#include <memory>

namespace pixels {

namespace {

// Stored rows are read in blocks and pushed one by one through UprightRows, whose callback passes
// each upright row on to PixelDigest. The size and digest returned are those of the upright page,
// not of the stored one.
constexpr std::size_t kReadBlock = 256 * 1024; // bytes of stored rows read at a time

} // namespace

unsigned orientationCode(const host::PageInfo& page)
{
    if (!page.tiffOrientation)
        return 0;
    const int code = calsformat::orientationOfTiff(*page.tiffOrientation);
    return code < 0 ? 0 : static_cast<unsigned>(code);
}

PageDigestResult digestPage(host::ImageInput& page, unsigned code, std::uint64_t maxHeldBytes)
{
    const host::PageInfo& info = page.info();
    // Has to come before the block size is worked out, where std::clamp needs an upper bound of at
    // least 1.
    if (info.width == 0 || info.height == 0)
        throw host::FileError("has no pixels (" + std::to_string(info.width) + " x "
            + std::to_string(info.height) + ")");
    std::unique_ptr<PixelDigest> digest;
    UprightRows upright(info.width, info.height, code, maxHeldBytes,
        [&digest](const std::uint8_t* row) { digest->addRow(row); });
    // Made only now because its size comes from `upright`; the callback uses it, so no row may be
    // added earlier.
    digest = std::make_unique<PixelDigest>(upright.width(), upright.height());

    const std::size_t stride = page.rowBytes();
    // A stride of 216 bytes gives 1213 rows a block; one above 262144 gives 0, which is raised to
    // 1.
    const auto blockRows
        = static_cast<std::uint32_t>(std::clamp<std::size_t>(kReadBlock / stride, 1, info.height));
    const auto rows = std::make_unique_for_overwrite<std::uint8_t[]>(stride * blockRows);
    for (std::uint32_t y = 0; y < info.height; y += blockRows) {
        const std::uint32_t count = std::min(blockRows, info.height - y);
        page.readRows(rows.get(), count);
        for (std::uint32_t k = 0; k < count; ++k)
            upright.addRow(rows.get() + k * stride);
    }
    // Must precede hex(), which throws while rows are outstanding.
    upright.finish();
    return { upright.width(), upright.height(), digest->hex() };
}

} // namespace pixels
