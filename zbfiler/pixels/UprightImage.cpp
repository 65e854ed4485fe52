// A page made upright, read as an input.

#include "UprightImage.h"

#include "UprightRows.h"

#include <cstring>

namespace pixels {

// Presents a stored page as an upright one, with UprightRows doing the turning and its callback
// placing each finished row. If the image need not be held, readRows passes stored rows straight
// through to the caller's buffer; otherwise the first call reads the whole page into page_ and all
// calls copy from there.
UprightImage::UprightImage(host::ImageInput& stored, unsigned code, std::uint64_t maxHeldBytes)
    : stored_(stored)
    , info_(stored.info())
{
    upright_ = std::make_unique<UprightRows>(
        info_.width, info_.height, code, maxHeldBytes, [this](const std::uint8_t* row) {
            const std::size_t n = pixels::rowBytes(info_.width);
            if (out_ != nullptr) {
                std::memcpy(out_, row, n);
                out_ += n;
            } else {
                page_.insert(page_.end(), row, row + n);
            }
        });
    info_.width = upright_->width();
    info_.height = upright_->height();
    // 1 is TIFF's upright orientation, so a reader of this info does not turn the page again.
    info_.tiffOrientation = 1;
    // Rows that become columns take the other resolution.
    if (upright_->width() != stored.info().width && info_.resolution)
        std::swap(info_.resolution->x, info_.resolution->y);
    // Kept apart because upright_ is reset once a held page has been turned.
    held_ = upright_->holdsImage();
    storedRow_.resize(stored.rowBytes());
}

UprightImage::~UprightImage() = default;

void UprightImage::readRows(std::uint8_t* rows, std::uint32_t count)
{
    const std::size_t n = rowBytes();
    if (!held_) {
        for (std::uint32_t k = 0; k < count; ++k) {
            stored_.readRows(storedRow_.data(), 1);
            // Set before addRow, whose callback writes to it.
            out_ = rows + k * n;
            upright_->addRow(storedRow_.data());
        }
        out_ = nullptr;
        rowsGiven_ += count;
        return;
    }
    // Empty means that the stored rows have not been read yet.
    if (page_.empty()) {
        const std::uint32_t storedHeight = stored_.info().height;
        for (std::uint32_t y = 0; y < storedHeight; ++y) {
            stored_.readRows(storedRow_.data(), 1);
            upright_->addRow(storedRow_.data());
        }
        page_.reserve(n * info_.height);
        upright_->finish();
        upright_.reset(); // the stored image is held no longer
    }
    // Widened before multiplying, so the offset is not cut to 32 bits.
    std::memcpy(rows, page_.data() + std::size_t { rowsGiven_ } * n, n * count);
    rowsGiven_ += count;
}

} // namespace pixels
