// Reading the CALS Type I header records.

#include "CalsHeader.h"
#include <zbfiler/calsformat/AsciiCase.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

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

// The pel paths, and the second angles of rorient that other writers give as an absolute angle
// instead of one measured from the pel path.
constexpr std::string_view kPelPaths[] = { "000", "090", "180", "270" };
constexpr std::string_view kAbsoluteSecondAngles[] = { "000", "180" };

constexpr std::size_t kQuotedLength = 24; // how much of a faulty record a message quotes

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::span<const std::string_view> texts, std::string_view text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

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
    HeaderReader(std::span<const std::uint8_t, kHeaderSize> bytes, Reading reading)
        : header_(reinterpret_cast<const char*>(bytes.data()), bytes.size())
        , lenient_(reading == Reading::Lenient)
    {
    }

    HeaderReading read()
    {
        for (std::size_t r = 0; r < std::size(kKeywordRecords) && reading_.error.empty(); ++r)
            readKeywordRecord(r);
        for (std::size_t r = std::size(kKeywordRecords);
             r < kHeaderRecords && reading_.error.empty(); ++r)
            reading_.error = checkBytes(record(r), r);
        if (!otherCase_.empty())
            reading_.warnings.push_back("keywords not in lower case: " + otherCase_);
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
        const KeywordRecord& expected = kKeywordRecords[index];
        // A text value taken as it stands is judged by its reader: only the keyword is checked.
        const std::size_t checked = lenient_ && expected.value == Value::Text
            ? std::min(text.size(), expected.keyword.size())
            : text.size();
        if (auto error = checkBytes(text.substr(0, checked), index); !error.empty()) {
            reading_.error = std::move(error);
            return;
        }
        if (lenient_ && expected.value == Value::Density
            && text.find_first_not_of(' ') == std::string_view::npos) {
            missingDensity(index);
            return;
        }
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
        if (lenient_ && expected.value == Value::Density && value.empty()) {
            missingDensity(index);
            return;
        }
        readValue(expected, value);
    }

    // The length of "keyword:" when the record starts with it, else 0. A lenient reading takes
    // the keyword in any case and notes those that are not in lower case.
    std::size_t keywordAtStart(std::string_view record, std::string_view keyword)
    {
        if (record.size() <= keyword.size() || record[keyword.size()] != ':')
            return 0;
        const std::string_view found = record.substr(0, keyword.size());
        if (found == keyword)
            return keyword.size() + 1;
        if (!lenient_ || !calsformat::equalsIgnoringCase(found, keyword))
            return 0;
        otherCase_ += (otherCase_.empty() ? "\"" : ", \"") + std::string(found) + ":\"";
        return keyword.size() + 1;
    }

    void missingDensity(std::size_t index)
    {
        reading_.header.density = 0;
        reading_.warnings.push_back(recordName(index) + " holds no rdensty");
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
            reading_.header.textFields.push_back({ record.keyword, std::string(value) });
            return;
        case Value::Type:
            if (value != calsformat::kTypeOne)
                reading_.error = "rtype is " + quoted(value) + ": only Type I (rtype 1) is read";
            return;
        case Value::Orientation:
            if (const auto code = orientationCode(value)) {
                reading_.header.orientation = *code;
                return;
            }
            if (lenient_ && readAbsoluteOrientation(value))
                return;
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

    static std::optional<unsigned> orientationCode(std::string_view text)
    {
        for (unsigned code = 0; code < kOrientationCount; ++code) {
            if (text == calsformat::kOrientations[code])
                return code;
        }
        return std::nullopt;
    }

    // ImageMagick and GraphicsMagick write their rotated orientations as two absolute angles
    // (270,000 for a page whose lines run down from the top right...): the line progression
    // measured from the pel path is then (second - first) mod 360.
    bool readAbsoluteOrientation(std::string_view value)
    {
        constexpr std::size_t kAngle = 3;
        if (value.size() != 2 * kAngle + 1 || value[kAngle] != ',')
            return false;
        const std::string_view first = value.substr(0, kAngle), second = value.substr(kAngle + 1);
        if (!contains(kPelPaths, first) || !contains(kAbsoluteSecondAngles, second))
            return false;
        std::uint32_t from = 0, to = 0;
        parseNumber(first, kAngle, from);
        parseNumber(second, kAngle, to);
        const std::uint32_t progression = (to + 360 - from) % 360;
        std::string relative(first);
        relative += progression == 90 ? ",090" : ",270";
        const auto code = orientationCode(relative);
        if ((progression != 90 && progression != 270) || !code)
            return false;
        reading_.header.orientation = *code;
        reading_.warnings.push_back("rorient " + quoted(value) + " has a line progression of "
            + std::string(second)
            + ", which no standard file has; read as two absolute angles, as ImageMagick and "
              "GraphicsMagick write them, it is rorient "
            + relative);
        return true;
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
    bool lenient_;
    HeaderReading reading_;
    std::string otherCase_; // the keywords a lenient reading took in another case
};

} // namespace

std::string_view orientationText(unsigned code)
{
    return code < kOrientationCount ? calsformat::kOrientations[code] : std::string_view {};
}

HeaderReading readHeader(std::span<const std::uint8_t, kHeaderSize> bytes, Reading reading)
{
    return HeaderReader(bytes, reading).read();
}

bool isNone(std::string_view value)
{
    return value.empty() || calsformat::equalsIgnoringCase(value, calsformat::kNone);
}

} // namespace calsread
