/*
 * Builds CALS files as plain strings and takes them apart again. A CalsRecords holds unpadded
 * record texts, which a test may alter before render() fills them to fixed-size records and
 * calsFile() appends the data. withRecord() and withByte() alter a finished file by position, and
 * splitCals() cuts one back into records and data.
 */
#include "CalsBuilder.h"

namespace fixtures {

namespace {

std::string digits(std::uint32_t value, std::size_t count)
{
    const std::string text = std::to_string(value);
    // Zeros go in front and nothing is cut off: 1728 in 6 places gives 001728, while a number
    // already longer than `count` keeps all its digits.
    return std::string(text.size() < count ? count - text.size() : 0, '0') + text;
}

std::string filled(std::string_view text)
{
    std::string record(text);
    // resize() also cuts, so text longer than a record loses its end and the records after it keep
    // their offsets.
    record.resize(kCalsRecordSize, ' ');
    return record;
}

} // namespace

std::string pelCount(std::uint32_t width, std::uint32_t height)
{
    return digits(width, 6) + "," + digits(height, 6);
}

CalsRecords::CalsRecords(const CalsValues& values)
{
    // In the order of kCalsKeywords, as the loop pairs the two by index; the 1 belongs to rtype.
    const std::string texts[] = { "NONE", "NONE", "NONE", "NONE", "NONE", "NONE", "1",
        values.rorient, values.rpelcnt, values.rdensty, "NONE" };
    for (std::size_t i = 0; i < kCalsKeywords.size(); ++i)
        records[i] = std::string(kCalsKeywords[i]) + texts[i];
}

CalsRecords::CalsRecords(std::uint32_t width, std::uint32_t height, const std::string& rdensty,
    const std::string& rorient)
    : CalsRecords(CalsValues { rorient, pelCount(width, height), rdensty })
{
}

std::string CalsRecords::render() const
{
    std::string header;
    for (const auto& record : records)
        header += filled(record);
    return header;
}

std::string calsFile(const CalsRecords& header, std::string_view data, bool pad)
{
    std::string file = header.render();
    file += data;
    // With 100 bytes of data the file is 2148 bytes, 100 past a whole record, so 28 spaces follow;
    // a file already at a record's end gets none.
    if (pad && file.size() % kCalsRecordSize != 0)
        file.append(kCalsRecordSize - file.size() % kCalsRecordSize, ' ');
    return file;
}

std::string withRecord(std::string file, std::size_t index, std::string_view text)
{
    file.replace(index * kCalsRecordSize, kCalsRecordSize, filled(text));
    return file;
}

std::string withByte(std::string file, std::size_t offset, char byte)
{
    file[offset] = byte;
    return file;
}

std::string CalsParts::value(const std::string& keyword) const
{
    for (const auto& record : records) {
        if (record.compare(0, keyword.size() + 2, keyword + ": ") == 0) {
            std::string v = record.substr(keyword.size() + 2);
            // For a value of spaces alone find_last_not_of gives npos, and npos + 1 wraps to 0, so
            // the whole text is erased.
            v.erase(v.find_last_not_of(' ') + 1);
            return v;
        }
    }
    return {};
}

CalsParts splitCals(const std::string& file)
{
    CalsParts parts;
    // Whole records only: a header cut short inside a record leaves that last piece out.
    for (std::size_t r = 0; r < 16 && (r + 1) * kCalsRecordSize <= file.size(); ++r)
        parts.records.push_back(file.substr(r * kCalsRecordSize, kCalsRecordSize));
    if (file.size() > kCalsHeaderSize)
        parts.data = file.substr(kCalsHeaderSize);
    return parts;
}

} // namespace fixtures
