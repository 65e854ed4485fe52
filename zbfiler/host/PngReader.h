#pragma once
/// PNG input through libpng (by way of the C-style layer in PngDecoder.h), row by row. 1-bit
/// greyscale and a palette of only black and white are taken as they stand; other greyscale,
/// colour and palette images through a BilevelRule, with a threshold. An interlaced image is
/// decoded whole, if it fits in kMaxHeldImageBytes.

#include "BilevelRule.h"
#include "ImageInput.h"
#include "InputFile.h"
#include "PngDecoder.h"

#include <optional>
#include <vector>

namespace host {

/// PNG: one image a file.
extern const InputFormat kPngFormat;

class PngReader final : public ImageInput {
public:
    /// Reads the header of `file`, which holds one page (0: before it, for nextPage); asking for
    /// a later one throws FileError, as does a header that cannot be read or an image that
    /// needs a threshold.
    PngReader(std::unique_ptr<InputFile> file, std::uint32_t page, Threshold threshold = {});

    const PageInfo& info() const override { return info_; }
    void readRows(std::uint8_t* rows, std::uint32_t count) override;
    std::uint32_t pageNumber() const override { return page_; }

private:
    bool advance() override;
    void takePage() override;
    struct DecoderDeleter {
        void operator()(png::Decoder* decoder) const { png::destroy(decoder); }
    };
    enum class Form { Bits, Samples, Palette };

    static long readInput(void* context, std::uint8_t* data, std::size_t length, char* error,
        std::size_t errorSize) noexcept;
    void chooseForm(Threshold threshold);
    /// The next decoded row, as libpng gives it.
    const std::uint8_t* nextRow();
    void toBits(const std::uint8_t* decoded, std::uint8_t* row);

    std::unique_ptr<InputFile> file_;
    Threshold threshold_;
    std::uint32_t page_ = 0;
    std::unique_ptr<png::Decoder, DecoderDeleter> decoder_;
    png::Header header_;
    PageInfo info_;
    Form form_ = Form::Bits;
    bool allWhite_ = false; // 1-bit grey whose black is the transparent colour
    std::optional<BilevelRule> rule_;
    std::optional<PaletteRule> palette_;
    std::size_t decodedBytes_ = 0;
    std::uint32_t rowsRead_ = 0;
    std::vector<std::uint8_t> row_; // made at the first read, as the image below
    std::vector<std::uint16_t> samples_;
    std::vector<std::uint8_t> image_; // an interlaced image, whole
};

} // namespace host
