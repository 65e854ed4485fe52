#pragma once
/// PBM input, plain (P1) and raw (P4), comments allowed wherever the header has white space.
/// Several images may follow one another in a file; a page is picked by its number.

#include "ImageInput.h"
#include "InputFile.h"

namespace host {

class PbmReader final : public ImageInput {
public:
    /// Reads the header of image `page` (1 for the first) of `file`. Throws FileError.
    PbmReader(std::unique_ptr<InputFile> file, std::uint32_t page);

    const PageInfo& info() const override { return info_; }
    void readRows(std::uint8_t* rows, std::uint32_t count) override;
    /// Counts the images from here to the end of the file, or to the first bytes that are none.
    std::uint32_t pageCount() override;

private:
    /// Reads the magic number and size of the image that starts here; false at the end of file.
    bool readHeader();
    std::uint32_t readNumber(const char* what);
    /// Reads past the rest of the raster of the image whose header was read, holding no more than
    /// a piece.
    void skipRaster();
    /// Skips white space and comments; the next byte, not taken, or -1.
    int skipBlanks();
    /// The next pixel of a plain raster, 0 or 1.
    int nextPlainPixel();
    void readPlainRows(std::uint8_t* rows, std::uint32_t count);

    std::unique_ptr<InputFile> file_;
    PageInfo info_;
    bool plain_ = false;
    std::uint32_t rowsRead_ = 0;
    std::uint32_t page_ = 1; // the number of the image whose header was read
};

} // namespace host
