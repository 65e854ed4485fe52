#pragma once
/// How the samples a PDF image's filters put out become bi-level rows: its colour space
/// (DeviceGray, CalGray, DeviceRGB, CalRGB, ICCBased of 1 or 3 components, Indexed on one of
/// those), its /Decode array, its /ImageMask flag and its bits a component (1 to 16), judged by
/// the rules of all inputs: an image of black and white as it stands, grey and colour only with
/// a threshold.

#include <zbfiler/host/BilevelRule.h>

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdf {

class ImageSamples {
public:
    /// The rule of the image `dictionary` (keys in full) of `width` pels. `resources` is where
    /// a colour space given by name is looked up (an inline image's). Throws host::FileError
    /// for a colour space or a depth this host does not read, naming it, and for an image that
    /// needs a threshold and has none.
    ImageSamples(QPDFObjectHandle dictionary, QPDFObjectHandle resources, std::uint32_t width,
        host::Threshold threshold);

    /// Bytes of one row of samples as the filters put it out, each row starting on a byte.
    std::size_t rowBytes() const { return rowBytes_; }
    std::uint32_t width() const { return width_; }
    unsigned bitsPerComponent() const { return bits_; }
    unsigned components() const { return components_; }

    /// One row of samples into one row of bits, MSB first, 1 for black; bits past the width are
    /// of no account.
    void toBits(const std::uint8_t* samples, std::uint8_t* row);

private:
    void readColourSpace(QPDFObjectHandle space, QPDFObjectHandle resources, bool indexedBase);
    void readDecode(QPDFObjectHandle decode);
    std::uint32_t sampleAt(const std::uint8_t* samples, std::size_t i) const;

    std::uint32_t width_;
    unsigned bits_ = 1;
    unsigned components_ = 1;
    std::size_t rowBytes_ = 0;
    bool mask_ = false;
    // Indexed: the lookup table's colours (grey or RGB, 8 bits each) and the highest index.
    bool indexed_ = false;
    unsigned baseComponents_ = 1;
    std::string lookup_;
    std::uint32_t highIndex_ = 0;
    std::string spaceName_; // for messages: "greyscale", "RGB"
    // Per component: the sample value each stored value stands for, 0 to maxValue_, from
    // /Decode; empty when the values stand as they are.
    std::vector<std::vector<std::uint16_t>> decoded_;
    bool inverted_ = false; // /Decode maps each component to 1 - v
    std::uint32_t maxValue_ = 1;
    std::optional<host::BilevelRule> rule_;
    std::optional<host::PaletteRule> palette_;
    std::vector<std::uint16_t> pixels_;
    std::vector<std::uint8_t> indices_;
};

} // namespace pdf
