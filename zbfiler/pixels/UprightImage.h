#pragma once
/// A page made upright, as an input of its own: the rows of the page as it looks (UprightRows),
/// its orientation TopLeft, its size that of the page as it looks (width and height exchanged
/// for codes 4 to 7), and no Group 4 data to copy, so that a writer codes it anew.

#include <zbfiler/host/ImageInput.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace pixels {

class UprightRows;

class UprightImage final : public host::ImageInput {
public:
    /// Reads `stored` (which must outlive this), whose rows are in orientation `code`. Codes 0
    /// and 1 go row by row; the others hold the image whole at the first readRows, so this
    /// throws host::FileError when that takes more than
    /// `maxHeldBytes`.
    UprightImage(host::ImageInput& stored, unsigned code,
        std::uint64_t maxHeldBytes = host::kMaxHeldImageBytes);
    UprightImage(const UprightImage&) = delete;
    UprightImage& operator=(const UprightImage&) = delete;
    ~UprightImage() override;

    const host::PageInfo& info() const override { return info_; }
    void readRows(std::uint8_t* rows, std::uint32_t count) override;
    std::vector<std::string> warnings() const override { return stored_.warnings(); }
    std::uint32_t pageNumber() const override { return stored_.pageNumber(); }

private:
    host::ImageInput& stored_;
    host::PageInfo info_;
    std::unique_ptr<UprightRows> upright_;
    std::vector<std::uint8_t> page_; // the upright rows of a held image
    std::vector<std::uint8_t> storedRow_;
    bool held_ = false; // codes 2 to 7
    std::uint8_t* out_ = nullptr; // where the next upright row goes, for codes 0 and 1
    std::uint32_t rowsGiven_ = 0;
};

} // namespace pixels
