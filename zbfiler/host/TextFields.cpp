// The header's free-text records.

#include "TextFields.h"

#include <zbfiler/calsformat/CalsFormat.h>

#include <cctype>

namespace host {

std::optional<std::string> textFieldKeyword(std::string_view name)
{
    for (const calsformat::KeywordRecord& record : calsformat::kKeywordRecords) {
        // A keyword of a record that is not free text gives nothing; a match returns the table's
        // spelling, not the caller's.
        if (record.value == calsformat::Value::Text
            && calsformat::equalsIgnoringCase(name, record.keyword))
            return std::string(record.keyword);
    }
    return std::nullopt;
}

std::size_t maxTextFieldLength(std::string_view keyword)
{
    // For srcdocid this is 128 - 8 - 2 - 1 = 117. The subtraction is unsigned: a keyword too long
    // for the record would wrap to a huge limit.
    return calsformat::kRecordSize - keyword.size() - calsformat::kSeparator.size() - 1;
}

std::optional<std::string> textFieldProblem(std::string_view keyword, std::string_view value)
{
    const std::size_t most = maxTextFieldLength(keyword);
    if (value.empty())
        return "is empty (NONE says there is nothing)";
    if (value.size() > most)
        return "has " + std::to_string(value.size()) + " bytes, over the " + std::to_string(most)
            + " its record holds";
    for (const char c : value) {
        // Where char is signed, a byte over 0x7F would be negative and index outside kHex; as
        // unsigned, 0xE9 gives the digits 14 and 9, "E9".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            return std::string("holds the byte 0x") + kHex[byte >> 4] + kHex[byte & 15]
                + ", which is not printable ASCII";
        }
    }
    // An empty value has returned above, so front and back exist.
    if (value.front() == ' ' || value.back() == ' ')
        return "begins or ends with a space, which the record's padding would take";
    return std::nullopt;
}

std::string textFieldRecord(std::string_view keyword, std::string_view value)
{
    std::string record(keyword);
    record += calsformat::kSeparator;
    record += value;
    // This pads a short record but also cuts a long one silently, so the value must have passed
    // textFieldProblem.
    record.resize(calsformat::kRecordSize, ' ');
    return record;
}

} // namespace host
