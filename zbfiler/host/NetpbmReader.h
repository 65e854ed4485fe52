#pragma once
/// Netpbm input: PBM (P1, P4) as it stands; PGM (P2, P5), PPM (P3, P6) and PAM (P7) through a
/// BilevelRule, which asks for a threshold unless the image is black and white already (PAM
/// BLACKANDWHITE, a maxval of 1). Comments are allowed wherever the header of P1 to P6 has white
/// space. Several images may follow one another in a file, white space between them; a page is
/// picked by its number, the rasters before it skipped a piece at a time, or the pages are read
/// one after the other (nextPage).

#include "BilevelRule.h"
#include "ImageInput.h"
#include "InputFile.h"

#include <optional>
#include <vector>

namespace host {

/// PBM, PGM, PPM and PAM: several images may follow one another in a file.
extern const InputFormat kNetpbmFormat;

class NetpbmReader final : public ImageInput {
public:
    /// Reads the header of image `page` (1 for the first; 0 before the first, for nextPage) of
    /// `file`. Throws FileError.
    NetpbmReader(std::unique_ptr<InputFile> file, std::uint32_t page, Threshold threshold = {});

    const PageInfo& info() const override { return info_; }
    void readRows(std::uint8_t* rows, std::uint32_t count) override;
    /// The images end with the file, at the first bytes that are none, at a header that is
    /// broken (which is a page that fails) or at a raster cut short.
    std::uint32_t pageNumber() const override { return page_; }

private:
    bool advance() override;
    void takePage() override;
    enum class Start { Image, End, Other };
    /// Reads the magic number and header of the image that starts here.
    Start readHeader();
    void readPamHeader();
    /// The layout and kind of a PGM, PPM or PAM image whose header was read.
    void chooseRule(const std::string& tupleType, std::uint32_t depth);
    std::uint32_t readNumber(const char* what);
    /// Takes the one white-space byte (or comment) that ends a P1 to P6 header.
    void endHeader(const char* after);
    /// Reads past the raster of the image whose header was read, holding no more than a piece.
    void skipRaster();
    void skipBytes(std::uint64_t bytes);
    /// Skips white space and comments; the next byte, not taken, or -1.
    int skipBlanks();
    /// The next pixel of a plain PBM raster, 0 or 1.
    int nextPlainPixel();
    /// The next sample of a plain PGM or PPM raster.
    std::uint32_t nextPlainSample();
    void readPlainRows(std::uint8_t* rows, std::uint32_t count);
    /// One row of samples into samples_.
    void readSamples();
    std::string formName() const;

    std::unique_ptr<InputFile> file_;
    Threshold threshold_;
    PageInfo info_;
    char kind_ = '4'; // the digit of the magic number
    bool plain_ = false;
    std::uint32_t maxValue_ = 1;
    SampleLayout layout_;
    std::string kindText_; // "a greyscale PGM image of maxval 255"
    std::optional<BilevelRule> rule_; // for every kind but PBM
    std::uint32_t rowsRead_ = 0;
    std::uint32_t page_ = 0; // the number of the image whose header was read
    bool ended_ = false; // no image follows the one read
    Start after_ = Start::End; // what ended the images
    std::string cut_; // why the raster of the image before the end could not be passed
    std::vector<std::uint8_t> raw_; // one raw row of samples, made at the first read
    std::vector<std::uint16_t> samples_;
};

} // namespace host
