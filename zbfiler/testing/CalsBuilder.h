#pragma once
/// CALS Type I files put together record by record, from the format's rules written out here
/// apart from calsformat's (test support builds on hostapi alone), so that a fault in the tree's
/// own tables is not copied into what tests expect; for tests to hand to readers and to hold
/// writers' output against; and such a file taken apart again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

inline constexpr std::size_t kCalsRecordSize = 128;
inline constexpr std::size_t kCalsHeaderSize = 16 * kCalsRecordSize;

/// The keywords of records 0 to 10 as a writer puts them: each with its colon and one space.
inline constexpr std::array<std::string_view, 11> kCalsKeywords = {
    "srcdocid: ",
    "dstdocid: ",
    "txtfilid: ",
    "figid: ",
    "srcgph: ",
    "doccls: ",
    "rtype: ",
    "rorient: ",
    "rpelcnt: ",
    "rdensty: ",
    "notes: ",
};

/// The values of the keyword records that depend on the image, as text.
struct CalsValues {
    std::string rorient = "000,270";
    std::string rpelcnt = "001728,002200";
    std::string rdensty = "0200";
};

/// `width` and `height` as rpelcnt writes them: "001728,002200".
std::string pelCount(std::uint32_t width, std::uint32_t height);

/// The records of a CALS header as text without their space fill: NONE in the text records,
/// rtype 1, then `values`; records 11 to 15 empty. Change any record before render().
struct CalsRecords {
    std::array<std::string, 16> records;

    explicit CalsRecords(const CalsValues& values = {});
    CalsRecords(std::uint32_t width, std::uint32_t height, const std::string& rdensty = "0200",
        const std::string& rorient = "000,270");

    /// The 2048-byte header: each record filled with spaces to 128 bytes.
    std::string render() const;
};

/// A CALS file: the header, the data and, if `pad`, spaces up to a whole number of records.
std::string calsFile(const CalsRecords& header, std::string_view data, bool pad = true);

/// `file` with header record `index` (0 to 15) replaced by `text`, filled with spaces.
std::string withRecord(std::string file, std::size_t index, std::string_view text);
/// `file` with the byte at `offset` replaced.
std::string withByte(std::string file, std::size_t offset, char byte);

/// A CALS Type I file split into its parts.
struct CalsParts {
    std::vector<std::string> records; // the sixteen header records, or as many as the file has
    std::string data; // what follows the header
    /// The value of keyword record `keyword` ("rpelcnt"), trailing spaces removed.
    std::string value(const std::string& keyword) const;
};
CalsParts splitCals(const std::string& file);

} // namespace fixtures
