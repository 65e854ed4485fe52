// A PDF image's samples made bi-level.

#include "ImageSamples.h"

#include "StreamBytes.h"

#include <zbfiler/host/FileError.h>
#include <zbfiler/host/ImageInput.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace pdf {

namespace {

// A colour space named in the resources may name another; deeper than this is a loop.
constexpr int kMaxNamedSpaces = 8;
// A palette of 256 RGB entries, and a little over.
constexpr std::size_t kMaxLookupBytes = 4096;

// Never returns, which readColourSpace relies on: the code after a call can take it that the space
// was known.
[[noreturn]] void unreadSpace(const std::string& what)
{
    throw host::FileError("is a PDF image in the colour space " + what
        + ", which this host does not read; convert it to black and white, greyscale or RGB "
          "first");
}

std::string nameOf(QPDFObjectHandle object)
{
    return object.isName() ? object.getName() : std::string("(not a name)");
}

} // namespace

// The order matters: the mask flag decides whether depth and colour space are read at all, those
// settle the row size and the default /Decode range, and /Decode fixes the scale on which the rule
// judges.
ImageSamples::ImageSamples(QPDFObjectHandle dictionary, QPDFObjectHandle resources,
    std::uint32_t width, host::Threshold threshold)
    : width_(width)
{
    QPDFObjectHandle maskFlag = dictionary.getKey("/ImageMask");
    mask_ = maskFlag.isBool() && maskFlag.getBoolValue();
    QPDFObjectHandle bits = dictionary.getKey("/BitsPerComponent");
    // A mask keeps the defaults of one component and one bit, so a missing depth is accepted and
    // its colour space is not looked at.
    if (mask_) {
        if (bits.isInteger() && bits.getIntValue() != 1)
            throw host::FileError("is a PDF image mask of " + std::to_string(bits.getIntValue())
                + " bits a pel; a mask has 1");
    } else {
        if (!bits.isInteger())
            throw host::FileError("is a PDF image without /BitsPerComponent");
        // sampleAt and readDecode count on these depths: a sample below 8 bits lies within one
        // byte, and 1u << bits_ stays within 32 bits.
        const long long b = bits.getIntValue();
        if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16)
            throw host::FileError("is a PDF image of " + std::to_string(b)
                + " bits a component; PDF images have 1, 2, 4, 8 or 16");
        bits_ = static_cast<unsigned>(b);
        readColourSpace(dictionary.getKey("/ColorSpace"), resources, false);
        if (indexed_ && bits_ == 16)
            throw host::FileError("is a PDF palette image of 16 bits a pel; a palette has at "
                                  "most 8");
    }
    // Worked in 64 bits, as the product can pass 32, and checked before it is narrowed. Rounded up
    // to whole bytes, 10 pels of 1 bit take 2 bytes and 2550 pels of 8-bit RGB take 7650.
    const std::uint64_t rowBits = std::uint64_t { width } * components_ * bits_;
    if ((rowBits + 7) / 8 > host::kMaxHeldImageBytes)
        throw host::FileError("is a PDF image whose rows take " + std::to_string(rowBits / 8)
            + " bytes each, more than this host holds");
    rowBytes_ = static_cast<std::size_t>((rowBits + 7) / 8);
    readDecode(dictionary.getKey("/Decode"));

    const std::string depth = std::to_string(bits_) + "-bit ";
    const std::string article = bits_ == 8 ? "an " : "a ";
    // toBits packs a mask straight from its bits, so neither rule is made for it.
    if (mask_)
        return;
    if (indexed_) {
        std::vector<std::array<std::uint16_t, 4>> entries;
        for (std::uint32_t i = 0; i <= highIndex_; ++i) {
            std::array<std::uint16_t, 4> entry { 0, 0, 0, 255 };
            for (unsigned c = 0; c < 3; ++c) {
                // A grey base has one byte an entry, read for all three colours; an RGB base has
                // three. The green of entry 5 is byte 5 on grey and byte 5 * 3 + 1 = 16 on RGB.
                const std::size_t at = i * baseComponents_ + (baseComponents_ == 1 ? 0 : c);
                // Entries the table lacks are black, as readers take them.
                entry[c] = at < lookup_.size() ? static_cast<std::uint8_t>(lookup_[at]) : 0;
            }
            entries.push_back(entry);
        }
        palette_.emplace(entries, 255, threshold, article + depth + "palette PDF image");
        indices_.resize(width_);
        return;
    }
    // maxValue_ is final only after readDecode, which raises it to 65535 when it makes tables; the
    // rule must be given the scale that toBits writes into pixels_.
    host::SampleLayout layout { .colours = components_, .maxValue = maxValue_ };
    rule_.emplace(layout, threshold, article + depth + spaceName_ + " PDF image");
    pixels_.resize(std::size_t { width_ } * components_);
}

// `base` is true only in the call an /Indexed space makes for the space beneath it. That bars a
// second /Indexed and holds the recursion to one level.
void ImageSamples::readColourSpace(QPDFObjectHandle space, QPDFObjectHandle resources, bool base)
{
    // Device names are matched before the resources are searched, so an entry of the same name
    // cannot replace them. Eight lookups are allowed; a ninth name that is still not a known one
    // is refused.
    for (int named = 0; space.isName(); ++named) {
        const std::string name = space.getName();
        if (name == "/DeviceGray" || name == "/G" || name == "/CalGray") {
            components_ = 1;
            spaceName_ = "greyscale";
            return;
        }
        if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB") {
            components_ = 3;
            spaceName_ = "RGB";
            return;
        }
        if (name == "/DeviceCMYK" || name == "/CMYK")
            unreadSpace("CMYK (" + name + ")");
        QPDFObjectHandle spaces = resources.isDictionary() ? resources.getKey("/ColorSpace")
                                                           : QPDFObjectHandle::newNull();
        if (named == kMaxNamedSpaces || !spaces.isDictionary() || !spaces.hasKey(name))
            unreadSpace(name);
        space = spaces.getKey(name);
    }
    if (!space.isArray() || space.getArrayNItems() < 1) {
        if (space.isNull())
            throw host::FileError("is a PDF image without /ColorSpace");
        unreadSpace("given as " + space.unparse().substr(0, 40));
    }
    const std::string family = nameOf(space.getArrayItem(0));
    if (family == "/CalGray" || family == "/DeviceGray") {
        components_ = 1;
        spaceName_ = "greyscale";
    } else if (family == "/CalRGB" || family == "/DeviceRGB") {
        components_ = 3;
        spaceName_ = "RGB";
    } else if (family == "/ICCBased") {
        QPDFObjectHandle profile = space.getArrayItem(1);
        // /N alone decides, as the profile's own data is not read. A profile that is no stream, or
        // has no integer /N, counts as 0 components and is refused.
        QPDFObjectHandle n
            = profile.isStream() ? profile.getDict().getKey("/N") : QPDFObjectHandle::newNull();
        const long long count = n.isInteger() ? n.getIntValue() : 0;
        if (count == 1) {
            components_ = 1;
            spaceName_ = "greyscale";
        } else if (count == 3) {
            components_ = 3;
            spaceName_ = "RGB";
        } else {
            unreadSpace(
                std::string(count == 4 ? "CMYK" : "of " + std::to_string(count) + " components")
                + " (/ICCBased, /N " + std::to_string(count) + ")");
        }
    } else if ((family == "/Indexed" || family == "/I") && !base) {
        if (space.getArrayNItems() != 4 || !space.getArrayItem(2).isInteger())
            throw host::FileError("is a PDF image whose /Indexed colour space is broken");
        // The base writes its own count into components_, which is then moved aside because a pel
        // stores a single index. [/Indexed /DeviceRGB 3 ...] leaves baseComponents_ 3, components_
        // 1 and highIndex_ 3.
        readColourSpace(space.getArrayItem(1), resources, true);
        baseComponents_ = components_;
        components_ = 1;
        indexed_ = true;
        // Held to 0 to 255, so that a palette has at most 256 entries and an index fits the bytes
        // of indices_.
        highIndex_ = static_cast<std::uint32_t>(
            std::clamp<long long>(space.getArrayItem(2).getIntValue(), 0, 255));
        QPDFObjectHandle lookup = space.getArrayItem(3);
        if (lookup.isString())
            lookup_ = lookup.getStringValue();
        else if (lookup.isStream())
            lookup_ = streamBytes(lookup, kMaxLookupBytes, qpdf_dl_specialized).bytes;
        else
            throw host::FileError("is a PDF image whose /Indexed colour space has no table");
    } else {
        std::string what = family;
        if (family == "/Lab")
            what = "Lab (/Lab)";
        else if (family == "/Indexed" || family == "/I")
            what = "/Indexed on /Indexed";
        unreadSpace(what);
    }
}

// Ends in one of three ways: the values stand as they are, inverted_ is set, or decoded_ gets a
// table for each component. It needs bits_, components_ and indexed_ settled first.
void ImageSamples::readDecode(QPDFObjectHandle decode)
{
    const std::uint32_t stored = (1u << bits_) - 1;
    const double top = indexed_ ? stored : 1;
    maxValue_ = stored;
    std::vector<std::array<double, 2>> ranges;
    if (decode.isArray() && decode.getArrayNItems() == static_cast<int>(2 * components_)) {
        for (unsigned c = 0; c < components_; ++c) {
            QPDFObjectHandle low = decode.getArrayItem(2 * static_cast<int>(c));
            QPDFObjectHandle high = decode.getArrayItem(2 * static_cast<int>(c) + 1);
            if (!low.isNumber() || !high.isNumber())
                return; // a broken array is passed over, as viewers do
            ranges.push_back({ low.getNumericValue(), high.getNumericValue() });
        }
    }
    // An array of another length is passed over too.
    if (ranges.empty())
        return;
    const bool identity = std::all_of(
        ranges.begin(), ranges.end(), [&](const auto& r) { return r[0] == 0 && r[1] == top; });
    if (identity)
        return;
    // A palette is kept out because toBits does not look at inverted_ for indices; its reversed
    // range goes through a table instead.
    if (!indexed_ && std::all_of(ranges.begin(), ranges.end(), [&](const auto& r) {
            return r[0] == top && r[1] == 0;
        })) {
        inverted_ = true;
        return;
    }
    if (mask_) {
        // A mask paints where its sample maps to 0: any other array is one of these two.
        inverted_ = ranges[0][0] > ranges[0][1];
        return;
    }
    // Any other range: each stored value stands for a value of 16 bits (a palette index when
    // indexed), by a table of the 2^bits stored values.
    const double scale = indexed_ ? 1 : 65535;
    if (!indexed_)
        maxValue_ = 65535;
    for (const auto& r : ranges) {
        std::vector<std::uint16_t> table(std::size_t { stored } + 1);
        for (std::uint32_t v = 0; v <= stored; ++v) {
            // The clamp keeps a range beyond the default one within the table's 16 bits. With 8
            // bits and [0 0.5], 255 gives 0.5 and is stored as 32768; a 4-bit palette with [15 0]
            // turns index 3 into 12.
            const double value = r[0] + v * (r[1] - r[0]) / stored;
            table[v] = static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0, top) * scale));
        }
        decoded_.push_back(std::move(table));
    }
}

// `i` counts samples, not pels: component c of pel x is x * components_ + c.
std::uint32_t ImageSamples::sampleAt(const std::uint8_t* samples, std::size_t i) const
{
    if (bits_ == 16)
        return std::uint32_t { samples[2 * i] } << 8 | samples[2 * i + 1];
    if (bits_ == 8)
        return samples[i];
    // Samples are packed from the top bit down. For 2 bits and i = 5, bit is 10, so byte 1 is
    // shifted right by 8 - 2 - 2 = 4 and masked with 3.
    const std::size_t bit = i * bits_;
    return (samples[bit / 8] >> (8 - bits_ - bit % 8)) & ((1u << bits_) - 1);
}

// Needs rowBytes_ bytes in `samples` and room for (width_ + 7) / 8 in `row`. Calls share indices_
// and pixels_ as scratch space, so they must not overlap.
void ImageSamples::toBits(const std::uint8_t* samples, std::uint8_t* row)
{
    const std::size_t bytes = (std::size_t { width_ } + 7) / 8;
    // One bit a pel that stands as it is: 0 is black (a mask paints it) unless inverted.
    if (bits_ == 1 && components_ == 1 && !indexed_ && decoded_.empty()) {
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = inverted_ ? samples[i] : static_cast<std::uint8_t>(~samples[i]);
        return;
    }
    if (indexed_) {
        for (std::uint32_t x = 0; x < width_; ++x) {
            const std::uint32_t v = sampleAt(samples, x);
            const std::uint32_t index = decoded_.empty() ? v : decoded_[0][v];
            // The palette has highIndex_ + 1 entries, so a sample beyond them takes the last: with
            // highIndex_ 3, a sample of 9 becomes 3.
            indices_[x] = static_cast<std::uint8_t>(std::min(index, highIndex_));
        }
        palette_->pack(indices_.data(), width_, row);
        return;
    }
    const std::size_t count = pixels_.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Components are interleaved, so i % components_ finds the table: in RGB, i = 4 is the
        // green of the second pel. Without tables, an inverted 8-bit 200 becomes 55.
        const std::uint32_t v = sampleAt(samples, i);
        pixels_[i] = static_cast<std::uint16_t>(!decoded_.empty() ? decoded_[i % components_][v]
                : inverted_                                       ? maxValue_ - v
                                                                  : v);
    }
    rule_->pack(pixels_.data(), width_, row);
}

} // namespace pdf
