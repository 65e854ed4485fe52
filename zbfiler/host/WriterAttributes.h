#pragma once
/// The attributes the host sets on a writer for one page, and their names for messages.

#include "ImageInput.h"
#include <zbfiler/hostapi/ZbTags.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

/// What the command line says about a page; unset items come from the file or the defaults.
struct PageOptions {
    std::optional<std::uint32_t> dpi;
    std::optional<std::uint32_t> orientation; // the writer's code, 0 to 7
};

/// A resolution without a unit is taken as dots per inch when both its numbers lie within
/// kMinUnitlessDpi to calsformat::kMaxDensity: GraphicsMagick writes -density 300 without -units
/// so, and its users mean dots per inch. Smaller numbers are the pixels' aspect ratio (1:1, 3:3),
/// larger ones no density a header holds; both give --dpi or calsformat::kDefaultDensity.
inline constexpr std::uint32_t kMinUnitlessDpi = 50;

/// One setTag call: the tag and its 32-bit word (a float's bits for the resolutions).
struct Attribute {
    Tag tag;
    std::uint32_t word;
};

/// The writer's orientation code for TIFF Orientation 1 to 8, by the geometry of the rorient
/// texts (pel path, then line progression counter-clockwise from it); nothing for other values.
std::optional<std::uint32_t> orientationFromTiff(std::uint16_t tiffOrientation);

/// The setTag calls for `page` in the order they are made.
std::vector<Attribute> writerAttributes(const PageInfo& page, const PageOptions& options);

/// The density in whole dots per inch that the header of `page` under `options` holds: the
/// resolution rounded, and kept within calsformat::kMinDensity to kMaxDensity (the resolution
/// handed to the writer is then that density). When it had to be kept within them, `note` (if
/// given) is set to a warning that says what was written.
std::uint32_t densityWritten(
    const PageInfo& page, const PageOptions& options, std::string* note = nullptr);

/// Whether `resolution`, which has no unit, is taken as dots per inch (see kMinUnitlessDpi).
bool unitlessAsDpi(const Resolution& resolution);

/// The resolution as the file states it, for messages: "204 x 98 dpi", "80 x 38.5 pixels a
/// centimetre", "1 x 2 without a unit".
std::string resolutionText(const Resolution& resolution);

/// "ImageWidth 1200000", "XResolution 78.74", "Orientation 3".
std::string describe(const Attribute& attribute);
/// "ImageWidth" for 256, "tag 999" for a tag without a name here.
std::string tagName(Tag tag);

std::uint32_t floatWord(float value);
float wordFloat(std::uint32_t word);

} // namespace host
