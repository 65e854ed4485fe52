#pragma once
/// The CALS Type I header as a strict reader takes it: sixteen 128-byte records of printable
/// ASCII, the first eleven holding the keywords in their fixed order, each keyword at the start
/// of its record and followed by its colon.

#include <zbfiler/calsformat/CalsFormat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace calsread {

using calsformat::kHeaderRecords;
using calsformat::kHeaderSize;
using calsformat::kRecordSize;
inline constexpr unsigned kOrientationCount = calsformat::kOrientations.size();

/// How far a reader goes to read other writers' files.
enum class Reading {
    /// As a strict reader of the format would read it (zbhost check).
    Strict,
    /// Also, with a warning each: keywords in any case, a missing rdensty, and a rorient whose
    /// second angle is 000 or 180 (ImageMagick's and GraphicsMagick's rotated forms), read as two
    /// absolute angles (save and extract of CALS files from other tools). A free-text value is
    /// taken with whatever bytes it holds: what reads it judges it (save names the field).
    Lenient,
};

/// The value of one of the free-text records (srcdocid, ..., doccls, notes).
struct TextField {
    std::string_view keyword; // as the format spells it
    std::string value;
};

/// What a valid header says about the image.
struct CalsHeader {
    std::uint32_t width = 0; // rpelcnt, pels along a line
    std::uint32_t height = 0; // rpelcnt, lines
    std::uint32_t density = 0; // rdensty, pels per inch; 0 when a lenient reading found none
    unsigned orientation = 0; // index of the rorient text, 0 to 7
    std::vector<TextField> textFields; // in file order
};

/// The rorient text of orientation code 0 to 7 (pel path, then line progression from it).
std::string_view orientationText(unsigned code);

/// The outcome of reading a header: `error` is empty when the header is valid.
struct HeaderReading {
    CalsHeader header;
    std::string error;
    std::vector<std::string> warnings;
};

/// Reads and checks the header at the start of a CALS file; stops at the first error.
HeaderReading readHeader(
    std::span<const std::uint8_t, kHeaderSize> bytes, Reading reading = Reading::Strict);

/// True for a free-text value that carries nothing: empty or NONE (in any case).
bool isNone(std::string_view value);

} // namespace calsread
