#pragma once
/// The CALS Type I header's layout, for its writer and its reader alike: sixteen 128-byte records
/// of text, the first eleven each a keyword, its colon and a value, the other five spaces; and
/// how a CALS file is known among others, by its name or its first bytes. The standard library
/// only, so that the module's boundary stays as it is.

#include "AsciiCase.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace calsformat {

inline constexpr std::size_t kRecordSize = 128;
inline constexpr std::size_t kHeaderRecords = 16;
inline constexpr std::size_t kHeaderSize = kRecordSize * kHeaderRecords;

/// What the value of a keyword record holds.
enum class Value {
    Text, // free text; a writer with nothing to say puts kNone
    Type, // the raster type: kTypeOne
    Orientation, // one of kOrientations
    PelCount, // pels along a line, a comma, lines: kPelCountDigits digits each
    Density, // pels per inch, kDensityDigits digits
};

struct KeywordRecord {
    std::string_view keyword; // without its colon
    Value value;
};

/// The keyword records in file order; record i stands at offset i * kRecordSize.
inline constexpr std::array<KeywordRecord, 11> kKeywordRecords = { {
    { "srcdocid", Value::Text },
    { "dstdocid", Value::Text },
    { "txtfilid", Value::Text },
    { "figid", Value::Text },
    { "srcgph", Value::Text },
    { "doccls", Value::Text },
    { "rtype", Value::Type },
    { "rorient", Value::Orientation },
    { "rpelcnt", Value::PelCount },
    { "rdensty", Value::Density },
    { "notes", Value::Text },
} };

/// The densities, in pels per inch, that MIL-PRF-28002C counts standard for Type I files.
inline constexpr std::array<std::uint32_t, 6> kStandardDensities
    = { 200, 240, 300, 400, 600, 1200 };

/// What a writer puts between a keyword and its value: the colon, then one space.
inline constexpr std::string_view kSeparator = ": ";
/// The value of a text record that says nothing.
inline constexpr std::string_view kNone = "NONE";
inline constexpr std::string_view kTypeOne = "1";

/// rorient by orientation code 0 to 7: pel path, then line progression counter-clockwise from
/// it, in degrees.
inline constexpr std::array<std::string_view, 8> kOrientations = {
    "000,270",
    "180,090",
    "000,090",
    "180,270",
    "270,090",
    "090,270",
    "270,270",
    "090,090",
};
inline constexpr std::size_t kOrientationLength = 7;

/// TIFF Orientation (1 TopLeft, 2 TopRight, 3 BottomRight, 4 BottomLeft, 5 LeftTop, 6 RightTop,
/// 7 RightBottom, 8 LeftBottom) by orientation code: the geometry of each rorient text as TIFF's
/// corner of row 0 and column 0.
inline constexpr std::array<std::uint16_t, 8> kTiffOrientations = { 1, 2, 4, 3, 5, 8, 6, 7 };

/// TIFF's names of its Orientation values 1 to 8, by value - 1.
inline constexpr std::array<std::string_view, 8> kTiffOrientationNames = {
    "TopLeft",
    "TopRight",
    "BottomRight",
    "BottomLeft",
    "LeftTop",
    "RightTop",
    "RightBottom",
    "LeftBottom",
};

/// What the stored image is of the upright page, by orientation code.
inline constexpr std::array<std::string_view, 8> kStoredImageIs = {
    "the page as it is",
    "the page mirrored",
    "the page upside down, mirrored",
    "the page turned 180 degrees",
    "the page mirrored on its diagonal",
    "the page turned 90 degrees clockwise",
    "the page turned 90 degrees anticlockwise",
    "the page mirrored on its other diagonal",
};

/// The TIFF Orientation of orientation code `code`; TopLeft for a code past the table.
inline constexpr std::uint16_t tiffOrientation(unsigned code)
{
    return code < kTiffOrientations.size() ? kTiffOrientations[code] : 1;
}

/// The orientation code of TIFF Orientation `tiff`, or -1 when it is not 1 to 8.
inline constexpr int orientationOfTiff(std::uint16_t tiff)
{
    for (unsigned code = 0; code < kTiffOrientations.size(); ++code)
        if (kTiffOrientations[code] == tiff)
            return static_cast<int>(code);
    return -1;
}

/// A direction on the page as it is seen upright: x to the right, y downwards.
enum class PageDirection { Right, Left, Down, Up };

/// Where a stored row's pels run (the pel path) and where the next row lies (the line
/// progression), on the upright page.
struct OrientationAxes {
    PageDirection pels;
    PageDirection rows;
};

/// The axes of each rorient of kOrientations, by orientation code. Codes 4 to 7 store the page's
/// columns as rows, so the upright page is as wide as the stored image is high.
inline constexpr std::array<OrientationAxes, 8> kOrientationAxes = { {
    { PageDirection::Right, PageDirection::Down },
    { PageDirection::Left, PageDirection::Down },
    { PageDirection::Right, PageDirection::Up },
    { PageDirection::Left, PageDirection::Up },
    { PageDirection::Down, PageDirection::Right },
    { PageDirection::Up, PageDirection::Right },
    { PageDirection::Down, PageDirection::Left },
    { PageDirection::Up, PageDirection::Left },
} };

/// True for the codes whose stored rows are the page's columns.
inline constexpr bool rowsAreColumns(unsigned orientation) { return orientation >= 4; }

inline constexpr std::size_t kPelCountDigits = 6;
inline constexpr std::uint32_t kMaxPelCount = 999999;
inline constexpr std::size_t kDensityDigits = 4;
/// The densities a header holds and a reader accepts: four digits, not 0.
inline constexpr std::uint32_t kMinDensity = 1;
inline constexpr std::uint32_t kMaxDensity = 9999;
/// The density, in dots per inch, that a header states when nothing gives one: readers such as
/// ImageMagick reject a density of 0.
inline constexpr std::uint32_t kDefaultDensity = 200;
/// Centimetres in an inch: a resolution per centimetre times this is one per inch.
inline constexpr double kCentimetresPerInch = 2.54;

/// The extensions (lower case, without the dot; compare without case) that name a CALS file
/// whatever its bytes: a file of a folder walk named so is a CALS file, and a damaged one is
/// found damaged, never passed over.
inline constexpr std::array<std::string_view, 6> kExtensions
    = { "cal", "cals", "ct1", "cg4", "gp4", "mil" };
/// Extensions of CALS files that other formats use too (.rst is also reStructuredText): such a
/// file is a CALS file only when its first bytes begin like a header (startsLikeHeader).
inline constexpr std::array<std::string_view, 1> kSharedExtensions = { "rst" };

/// How many first bytes startsLikeHeader needs.
inline constexpr std::size_t kHeaderStartBytes = kKeywordRecords[0].keyword.size() + 1;

/// True when `start`, a file's first bytes, begin like a CALS header's first record: its
/// keyword and colon, in any case (other tools write "SRCDOCID:").
constexpr bool startsLikeHeader(std::string_view start)
{
    const std::string_view keyword = kKeywordRecords[0].keyword;
    return start.size() >= keyword.size() + 1 && start[keyword.size()] == ':'
        && equalsIgnoringCase(start.substr(0, keyword.size()), keyword);
}

/// The same for a file's first bytes as read.
inline bool startsLikeHeader(std::span<const std::uint8_t> start)
{
    return startsLikeHeader(
        std::string_view(reinterpret_cast<const char*>(start.data()), start.size()));
}

} // namespace calsformat
