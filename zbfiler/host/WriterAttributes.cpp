/*
 * Turns a page's facts and the command line's options into the ordered tag and word pairs for a
 * writer, and renders such pairs as text. The resolution is first chosen, then checked as a
 * rounded density, and replaced by the nearest limit when it falls outside. densityWritten and
 * writerAttributes both take this one path, so the density reported and the words handed over
 * agree. Nothing is kept between calls.
 */
#include "WriterAttributes.h"

#include <zbfiler/calsformat/CalsFormat.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>

namespace host {

namespace {

struct TagEntry {
    Tag tag;
    const char* name;
};

// Searched from the top by tagName; a tag missing here is still printed, by its number.
constexpr TagEntry kTagNames[] = {
    { tag::ImageWidth, "ImageWidth" },
    { tag::ImageLength, "ImageLength" },
    { tag::BitsPerSample, "BitsPerSample" },
    { tag::Compression, "Compression" },
    { tag::PhotometricInterpretation, "PhotometricInterpretation" },
    { tag::Orientation, "Orientation" },
    { tag::SamplesPerPixel, "SamplesPerPixel" },
    { tag::XResolution, "XResolution" },
    { tag::YResolution, "YResolution" },
    { tag::ResolutionUnit, "ResolutionUnit" },
    { tag::CompressionNameList, "CompressionNameList" },
};

constexpr float kCentimetresPerInch = static_cast<float>(calsformat::kCentimetresPerInch);

// Zero, negative, infinite and NaN values all fail, which sends resolutionOf to the default
// density.
bool usable(float resolution) { return std::isfinite(resolution) && resolution > 0; }

// std::to_chars without a precision gives the shortest text that reads back as the same float, so
// 78.74f prints as 78.74. It writes no terminating null, hence the string is built up to the
// returned end.
std::string numberText(float value)
{
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), value).ptr;
    return std::string(text, end);
}

} // namespace

// Both axes must pass: 300 x 300 does, 300 x 1 does not. The unit itself is not looked at here;
// resolutionOf asks only when there is none.
bool unitlessAsDpi(const Resolution& resolution)
{
    const auto dpiLike = [](float v) {
        return v >= static_cast<float>(kMinUnitlessDpi)
            && v <= static_cast<float>(calsformat::kMaxDensity);
    };
    return dpiLike(resolution.x) && dpiLike(resolution.y);
}

std::string resolutionText(const Resolution& resolution)
{
    return numberText(resolution.x) + " x " + numberText(resolution.y)
        + (resolution.unitless             ? " without a unit"
                : resolution.perCentimetre ? " pixels a centimetre"
                                           : " dpi");
}

std::uint32_t floatWord(float value) { return std::bit_cast<std::uint32_t>(value); }

float wordFloat(std::uint32_t word) { return std::bit_cast<float>(word); }

std::optional<std::uint32_t> orientationFromTiff(std::uint16_t tiffOrientation)
{
    const int code = calsformat::orientationOfTiff(tiffOrientation);
    if (code < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(code);
}

namespace {

// The resolution to record and its unit: --dpi, else the file's (when it makes sense, and
// without a unit only when it reads as dots per inch), else the default.
void resolutionOf(
    const PageInfo& page, const PageOptions& options, float& x, float& y, std::uint32_t& unit)
{
    // Set before the branches, because only a file resolution per centimetre changes it.
    unit = resolution_unit::Inch;
    if (options.dpi) {
        // The option wins over any resolution in the file. Its range is not checked here but in
        // writtenResolution.
        x = y = static_cast<float>(*options.dpi);
    } else if (page.resolution && usable(page.resolution->x) && usable(page.resolution->y)
        && (!page.resolution->unitless || unitlessAsDpi(*page.resolution))) {
        x = page.resolution->x;
        y = page.resolution->y;
        if (page.resolution->perCentimetre)
            unit = resolution_unit::Centimetre;
    } else {
        x = y = static_cast<float>(calsformat::kDefaultDensity);
    }
}

// The density in dots per inch that a writer makes of `x` per `unit`: rounded to the nearest
// whole number, as the module rounds it.
double roundedDensity(float x, std::uint32_t unit)
{
    // With 2.54 centimetres to the inch, 78.74 per centimetre gives 199.9996, and adding 0.5
    // before the floor makes that 200.
    const float factor = unit == resolution_unit::Centimetre ? kCentimetresPerInch : 1.0f;
    return std::floor(static_cast<double>(x) * static_cast<double>(factor) + 0.5);
}

// The resolution handed to the writer: as chosen, unless its density would fall outside what
// a header holds and a reader accepts; then the nearest density that fits, per inch.
void writtenResolution(const PageInfo& page, const PageOptions& options, float& x, float& y,
    std::uint32_t& unit, std::string* note)
{
    resolutionOf(page, options, x, y, unit);
    // The rounded density is compared, so a value 0.4 above the maximum still passes unchanged.
    // Only x is tested, as it is the resolution the writer keeps.
    const double density = roundedDensity(x, unit);
    if (density >= calsformat::kMinDensity && density <= calsformat::kMaxDensity)
        return;
    // The note speaks in dpi, so a value per centimetre is converted before it is printed.
    const float chosen = unit == resolution_unit::Centimetre ? x * kCentimetresPerInch : x;
    const std::uint32_t fit
        = density > calsformat::kMaxDensity ? calsformat::kMaxDensity : calsformat::kMinDensity;
    if (note != nullptr) {
        *note = "its resolution of " + numberText(chosen) + " dpi "
            + (fit == calsformat::kMaxDensity ? "is more than the "
                        + std::to_string(calsformat::kMaxDensity) + " dpi a header holds"
                                              : "rounds to 0 dpi, which readers refuse")
            + "; " + std::to_string(fit) + " dpi is written";
    }
    x = y = static_cast<float>(fit);
    // The limits are per inch; keeping a centimetre unit here would scale the replaced number a
    // second time.
    unit = resolution_unit::Inch;
}

} // namespace

std::uint32_t densityWritten(const PageInfo& page, const PageOptions& options, std::string* note)
{
    float x, y;
    std::uint32_t unit;
    writtenResolution(page, options, x, y, unit, note);
    // The value already lies within the density limits, so the conversion to an integer cannot
    // overflow.
    return static_cast<std::uint32_t>(roundedDensity(x, unit));
}

std::vector<Attribute> writerAttributes(const PageInfo& page, const PageOptions& options)
{
    float x, y;
    std::uint32_t unit;
    // No note is asked for here; a caller that wants the warning gets it from densityWritten.
    writtenResolution(page, options, x, y, unit, nullptr);
    // Zero stays when neither the options nor the file give an orientation, and also when the
    // file's value has no code.
    std::uint32_t orientation = 0;
    if (options.orientation)
        orientation = *options.orientation;
    else if (page.tiffOrientation)
        orientation = orientationFromTiff(*page.tiffOrientation).value_or(0);

    // The writer keeps one density, from whichever resolution comes last: the pel path's.
    return {
        { tag::ImageWidth, page.width },
        { tag::ImageLength, page.height },
        { tag::BitsPerSample, 1 },
        { tag::SamplesPerPixel, 1 },
        { tag::Compression, 0 }, // data that the host has coded in Group 4 already
        { tag::PhotometricInterpretation, 0 },
        { tag::YResolution, floatWord(y) },
        { tag::XResolution, floatWord(x) },
        { tag::ResolutionUnit, unit },
        { tag::Orientation, orientation },
    };
}

std::string tagName(Tag t)
{
    for (const auto& entry : kTagNames) {
        if (entry.tag == t)
            return entry.name;
    }
    return "tag " + std::to_string(t);
}

std::string describe(const Attribute& attribute)
{
    std::string value;
    // These two words hold a float's bits: 300 dpi is stored as 1133903872, so printing the
    // integer would mean nothing to a reader.
    if (attribute.tag == tag::XResolution || attribute.tag == tag::YResolution) {
        char text[32];
        const auto result
            = std::to_chars(std::begin(text), std::end(text), wordFloat(attribute.word));
        value.assign(text, result.ptr);
    } else {
        value = std::to_string(attribute.word);
    }
    return tagName(attribute.tag) + " " + value;
}

} // namespace host
