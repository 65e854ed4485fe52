// The CALS Type I header: sixteen 128-byte text records in front of the image data.

#include "CalsFileWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

namespace {

constexpr std::string_view kKeywords[] = {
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
constexpr std::size_t kKeywordRecords = std::size(kKeywords);

constexpr char kNone[] = "NONE";
constexpr char kTypeOne[] = "1";

// rorient by orientation code: pel path, then line progression, in degrees.
constexpr const char* kOrientations[8] = {
    "000,270",
    "180,090",
    "000,090",
    "180,270",
    "270,090",
    "090,270",
    "270,270",
    "090,090",
};
constexpr std::size_t kOrientationLength = 7;

constexpr int kMaxDensity = 9999;

} // namespace

int CalsFileWriter::density() const
{
    const double dots = static_cast<double>(resolution) * static_cast<double>(unitFactor) + 0.5;
    if (std::isnan(dots))
        return 0;
    // Truncation toward zero: anything at or below -1 is negative, anything from 10000 is too big.
    if (dots <= -1.0 || dots >= kMaxDensity + 1.0)
        return kMaxDensity;
    return static_cast<int>(dots);
}

void CalsFileWriter::putNumber(std::int32_t value, std::size_t position, std::size_t digits)
{
    char text[12];
    const auto [end, ec] = std::to_chars(std::begin(text), std::end(text), value);
    const auto n = static_cast<std::size_t>(end - text);
    char* field = recordBuffer.get() + position;
    std::memset(field, '0', digits - n);
    std::memcpy(field + digits - n, text, n);
    field[digits] = '\0';
}

int CalsFileWriter::writeRecord(std::size_t index, std::size_t valueLength, bool clearAfter)
{
    const std::string_view keyword = kKeywords[index];
    const auto k = static_cast<int>(keyword.size());
    stream->seek(static_cast<int>(index * kRecordSize), 0);
    if (stream->write(keyword.data(), k) != k)
        return 0;
    recordBuffer[valueLength] = ' ';
    const int rest = static_cast<int>(kRecordSize) - k;
    if (stream->write(recordBuffer.get(), rest) != rest)
        return 0;
    if (clearAfter)
        std::memset(recordBuffer.get(), ' ', valueLength);
    return 1;
}

int CalsFileWriter::writeHeader()
{
    if (headerWritten == 1)
        return 1;
    // The record fields hold six digits; a header that cannot describe the image is not written.
    const auto fits = [](const std::optional<std::uint32_t>& v) {
        return v && static_cast<std::int32_t>(*v) >= 0 && *v <= kMaxDimension;
    };
    if (!fits(width) || !fits(height))
        return 0;

    recordBuffer.reset(new (std::nothrow) char[kRecordSize]);
    if (!recordBuffer)
        return 0;
    char* buffer = recordBuffer.get();
    std::memset(buffer, ' ', kRecordSize);

    std::memcpy(buffer, kNone, sizeof kNone);
    for (std::size_t record = 0; record < 6; ++record) {
        if (writeRecord(record, 4, record == 5) == 0)
            return 0;
    }

    std::memcpy(buffer, kTypeOne, sizeof kTypeOne);
    if (writeRecord(6, 1, true) == 0)
        return 0;

    std::memcpy(buffer, kOrientations[orientation], kOrientationLength + 1);
    if (writeRecord(7, kOrientationLength, true) == 0)
        return 0;

    putNumber(static_cast<std::int32_t>(*width), 0, 6);
    buffer[6] = ',';
    putNumber(static_cast<std::int32_t>(*height), 7, 6);
    if (writeRecord(8, 13, true) == 0)
        return 0;

    putNumber(density(), 0, 4);
    if (writeRecord(9, 4, true) == 0)
        return 0;

    std::memcpy(buffer, kNone, sizeof kNone);
    if (writeRecord(10, 4, true) == 0)
        return 0;

    for (std::size_t record = kKeywordRecords; record < kHeaderRecords; ++record) {
        if (stream->write(buffer, static_cast<int>(kRecordSize)) != static_cast<int>(kRecordSize))
            return 0;
    }
    headerWritten = 1;
    return 1;
}
