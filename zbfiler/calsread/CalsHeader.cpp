// Reading the CALS Type I header records.

#include "CalsHeader.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace calsread {

namespace {

using calsformat::KeywordRecord;
using calsformat::kKeywordRecords;
using calsformat::Value;

// Other writers' spellings of a keyword, taken with a warning.
struct KeywordVariant {
    std::size_t record;
    std::string_view keyword;
    std::string_view writer;
};
constexpr KeywordVariant kKeywordVariants[] = {
    { 5, "docls", "GraphicsMagick" },
};

constexpr std::size_t kQuotedLength = 24; // how much of a faulty record a message quotes

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string recordName(std::size_t record)
{
    return "record " + std::to_string(record + 1) + " of " + std::to_string(kHeaderRecords)
        + " (offset " + std::to_string(record * kRecordSize) + ")";
}

std::string quoted(std::string_view text)
{
    // Appended piece by piece: GCC 12 at -O3 misreads the temporaries of `"\"" + s + ...` as
    // overlapping copies (-Wrestrict).
    std::string out;
    out.reserve(kQuotedLength + 5);
    out += '"';
    out.append(text.substr(0, kQuotedLength));
    if (text.size() > kQuotedLength)
        out += "...";
    out += '"';
    return out;
}

std::string hexByte(unsigned char c)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[c >> 4] + kDigits[c & 15];
}

// A record is printable ASCII; a NUL or any other byte is the first thing a reader trips on.
std::string checkBytes(std::string_view record, std::size_t index)
{
    for (std::size_t i = 0; i < record.size(); ++i) {
        const auto c = static_cast<unsigned char>(record[i]);
        if (c >= 0x20 && c <= 0x7e)
            continue;
        const std::string where
            = " at offset " + std::to_string(index * kRecordSize + i) + ", in " + recordName(index);
        if (c == 0)
            return "NUL byte" + where;
        return "byte " + hexByte(c) + where + ": header records are printable ASCII";
    }
    return {};
}

// Digits only, 1 to maxDigits of them.
bool parseNumber(std::string_view text, std::size_t maxDigits, std::uint32_t& value)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    for (const char c : text) {
        if (!isDigit(c))
            return false;
    }
    return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc {};
}

class HeaderReader {
public:
    explicit HeaderReader(std::span<const std::uint8_t, kHeaderSize> bytes)
        : header_(reinterpret_cast<const char*>(bytes.data()), bytes.size())
    {
    }

    HeaderReading read()
    {
        for (std::size_t r = 0; r < std::size(kKeywordRecords) && reading_.error.empty(); ++r)
            readKeywordRecord(r);
        for (std::size_t r = std::size(kKeywordRecords);
             r < kHeaderRecords && reading_.error.empty(); ++r)
            reading_.error = checkBytes(record(r), r);
        return std::move(reading_);
    }

private:
    std::string_view record(std::size_t index) const
    {
        return header_.substr(index * kRecordSize, kRecordSize);
    }

    void readKeywordRecord(std::size_t index)
    {
        const std::string_view text = record(index);
        if (auto error = checkBytes(text, index); !error.empty()) {
            reading_.error = std::move(error);
            return;
        }
        const KeywordRecord& expected = kKeywordRecords[index];
        std::size_t keywordLength = keywordAtStart(text, expected.keyword);
        for (const auto& variant : kKeywordVariants) {
            if (keywordLength == 0 && variant.record == index) {
                keywordLength = keywordAtStart(text, variant.keyword);
                if (keywordLength != 0)
                    reading_.warnings.push_back(recordName(index) + " has the keyword \""
                        + std::string(variant.keyword) + ":\" (" + std::string(variant.writer)
                        + "'s spelling), taken for \"" + std::string(expected.keyword) + ":\"");
            }
        }
        if (keywordLength == 0) {
            reading_.error = missingKeyword(index);
            return;
        }
        // Writers differ in the spaces between the colon and the value; the value ends where the
        // space fill of the record begins.
        std::string_view value = text.substr(keywordLength);
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        value = value.substr(0, value.find_last_not_of(' ') + 1);
        readValue(expected, value);
    }

    // The length of "keyword:" when the record starts with it, else 0.
    static std::size_t keywordAtStart(std::string_view record, std::string_view keyword)
    {
        if (record.starts_with(keyword) && record.size() > keyword.size()
            && record[keyword.size()] == ':')
            return keyword.size() + 1;
        return 0;
    }

    std::string missingKeyword(std::size_t index) const
    {
        const std::string keyword = std::string(kKeywordRecords[index].keyword) + ":";
        const auto at = header_.find(keyword);
        if (at != std::string_view::npos && at % kRecordSize == 0)
            return "keyword \"" + keyword + "\" stands in " + recordName(at / kRecordSize)
                + ", not in " + recordName(index) + ": the keyword records are out of order";
        // This keyword, or failing that a later one, standing off its record start means the
        // records are shifted.
        for (std::size_t r = index; r < std::size(kKeywordRecords); ++r) {
            const std::string later = std::string(kKeywordRecords[r].keyword) + ":";
            const auto found = header_.find(later);
            if (found == std::string_view::npos || found % kRecordSize == 0)
                continue;
            const auto start = r * kRecordSize;
            const auto shift = static_cast<long long>(found) - static_cast<long long>(start);
            return "header shifted by " + std::to_string(shift) + " bytes: \"" + later
                + "\" stands at offset " + std::to_string(found) + ", not at the start of "
                + recordName(r);
        }
        return recordName(index) + " does not start with the keyword \"" + keyword + "\" but with "
            + quoted(record(index));
    }

    void readValue(const KeywordRecord& record, std::string_view value)
    {
        switch (record.value) {
        case Value::Text:
            return;
        case Value::Type:
            if (value != calsformat::kTypeOne)
                reading_.error = "rtype is " + quoted(value) + ": only Type I (rtype 1) is read";
            return;
        case Value::Orientation:
            for (unsigned code = 0; code < kOrientationCount; ++code) {
                if (value == calsformat::kOrientations[code]) {
                    reading_.header.orientation = code;
                    return;
                }
            }
            reading_.error = "rorient " + quoted(value)
                + " is none of the eight orientations (pel path 000, 090, 180 or 270, then line "
                  "progression 090 or 270 from it)";
            return;
        case Value::PelCount:
            return readPelCount(value);
        case Value::Density:
            if (!parseNumber(value, calsformat::kDensityDigits, reading_.header.density))
                reading_.error = "rdensty " + quoted(value) + " is not a number of 1 to 4 digits";
            else if (reading_.header.density == 0)
                reading_.error = "rdensty is 0: the image has no size";
            return;
        }
    }

    void readPelCount(std::string_view value)
    {
        const auto comma = value.find(',');
        CalsHeader& h = reading_.header;
        if (comma == std::string_view::npos
            || !parseNumber(value.substr(0, comma), calsformat::kPelCountDigits, h.width)
            || !parseNumber(value.substr(comma + 1), calsformat::kPelCountDigits, h.height)) {
            reading_.error = "rpelcnt " + quoted(value)
                + " is not two numbers of 1 to 6 digits, pels then lines, like 001728,002200";
            return;
        }
        if (h.width == 0 || h.height == 0)
            reading_.error = "rpelcnt " + quoted(value) + " describes an empty image";
    }

    std::string_view header_;
    HeaderReading reading_;
};

} // namespace

std::string_view orientationText(unsigned code)
{
    return code < kOrientationCount ? calsformat::kOrientations[code] : std::string_view {};
}

HeaderReading readHeader(std::span<const std::uint8_t, kHeaderSize> bytes)
{
    return HeaderReader(bytes).read();
}

} // namespace calsread
