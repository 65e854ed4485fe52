#pragma once
/// TIFF input through libtiff: one page, decoded row by row (strips) or band by band (tiles).
/// The pages are the directories (IFDs) one after the other, read in turn, less those of
/// reduced-resolution images (thumbnails) and transparency masks (NewSubfileType bit 0 or 2),
/// which are passed over. A page that is one Group 4 strip with 0 for white is offered as it
/// stands. Greyscale, RGB and palette pages, with or without alpha, go through a BilevelRule (a
/// 1-bit one, and a palette of only black and white, need no threshold).

#include "BilevelRule.h"
#include "ImageInput.h"
#include "InputFile.h"
#include "TiffMessages.h"

#include <optional>
#include <vector>

namespace host {

/// TIFF and BigTIFF: a page a directory.
extern const InputFormat kTiffFormat;

class TiffReader final : public ImageInput {
public:
    /// Opens page `page` (1 for the first; 0 before the first, for nextPage) of the TIFF
    /// `file`, reading the directories up to it only. Throws FileError.
    TiffReader(std::unique_ptr<InputFile> file, std::uint32_t page, Threshold threshold = {});

    const PageInfo& info() const override { return info_; }
    void readRows(std::uint8_t* rows, std::uint32_t count) override;

    bool hasG4Data() const override { return g4Length_ != 0; }
    std::size_t readG4(std::uint8_t* data, std::size_t length) override;
    std::uint32_t pageNumber() const override { return page_; }

    /// Where libtiff reads; public for the C procedures only.
    struct Source {
        const InputFile* file = nullptr;
        std::uint64_t position = 0;
    };

private:
    bool advance() override;
    void takePage() override;
    /// Takes the page as bits, samples or palette indices; refuses what cannot be made bi-level.
    void chooseForm(Threshold threshold);
    /// One decoded row of the page into `row`, as libtiff gives it (rawRowBytes_).
    void readRawRow(std::uint8_t* row);
    void toBits(const std::uint8_t* raw, std::uint8_t* row);
    void readResolution();
    void findG4Strip();
    void loadBand();
    /// Why `what` ("row 3 of 10") of the image data could not be had.
    std::string dataFailure(const std::string& what) const;

    std::unique_ptr<InputFile> file_;
    Source source_;
    TiffMessages messages_;
    TiffHandle tiff_;
    Threshold threshold_;
    std::uint32_t page_ = 0; // the directories that are pages, up to the one read
    std::uint32_t passedOver_ = 0; // directories that are no pages
    bool waiting_ = true; // the directory read has not been moved to yet
    bool ended_ = false; // the chain of directories goes no further
    PageInfo info_;
    bool minIsBlack_ = false;
    enum class Form { Bits, Samples, Palette };
    Form form_ = Form::Bits;
    std::uint16_t bitsPerSample_ = 1;
    std::uint32_t pixelBits_ = 1;
    std::optional<BilevelRule> rule_;
    std::optional<PaletteRule> palette_;
    std::size_t rawRowBytes_ = 0; // a decoded row: rowBytes() for bits
    std::vector<std::uint8_t> raw_; // one decoded row, made at the first read
    std::vector<std::uint16_t> samples_;
    std::vector<std::uint8_t> indices_;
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
