#pragma once
/// Bi-level TIFF input through libtiff: one page, decoded row by row (strips) or band by band
/// (tiles). A page that is one Group 4 strip with 0 for white is offered as it stands.

#include "ImageInput.h"
#include "InputFile.h"
#include "TiffMessages.h"

#include <vector>

namespace host {

class TiffReader final : public ImageInput {
public:
    /// The most a tiled page may take to read: a band of its rows and the part of a tile in it.
    static constexpr std::uint64_t kMaxBandBytes = 64 << 20;

    /// Opens page `page` (1 for the first) of the TIFF `file`. Throws FileError.
    TiffReader(std::unique_ptr<InputFile> file, std::uint32_t page);

    const PageInfo& info() const override { return info_; }
    void readRows(std::uint8_t* rows, std::uint32_t count) override;

    bool hasG4Data() const override { return g4Length_ != 0; }
    std::size_t readG4(std::uint8_t* data, std::size_t length) override;

    /// Where libtiff reads; public for the C procedures only.
    struct Source {
        const InputFile* file = nullptr;
        std::uint64_t position = 0;
    };

private:
    void checkBilevel();
    void readResolution();
    void findG4Strip();
    void loadBand();
    /// Why `what` ("row 3 of 10") of the image data could not be had.
    std::string dataFailure(const std::string& what) const;

    std::unique_ptr<InputFile> file_;
    Source source_;
    TiffMessages messages_;
    TiffHandle tiff_;
    PageInfo info_;
    bool minIsBlack_ = false;
    std::uint32_t rowsRead_ = 0;

    // The single Group 4 strip that can go through as it stands.
    std::uint64_t g4Offset_ = 0;
    std::uint64_t g4Length_ = 0;
    std::uint64_t g4Done_ = 0;
    bool g4LsbFirst_ = false;

    // Tiled pages: one band of tile rows at a time.
    bool tiled_ = false;
    std::uint32_t tileWidth_ = 0;
    std::uint32_t tileLength_ = 0;
    std::vector<std::uint8_t> band_;
    std::vector<std::uint8_t> tile_;
    std::uint32_t bandFirst_ = 0;
    std::uint32_t bandRows_ = 0;
};

} // namespace host
