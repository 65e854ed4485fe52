// The rules of receivers, judged on what check found.

#include "CheckRules.h"

#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/host/G4StreamDecoder.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace calsread {

namespace {

// Takes a container of any element type std::to_string accepts, so densities and orientation codes
// share it: 200 and 300 become "200, 300", an empty container an empty text.
std::string listText(const auto& values)
{
    std::string text;
    for (const auto& v : values)
        text += (text.empty() ? "" : ", ") + std::to_string(v);
    return text;
}

// True when each keyword record begins with its keyword as the standard spells it.
bool keywordsAsStandard(const std::vector<std::uint8_t>& header)
{
    // Record i starts at i * kRecordSize, so the second keyword is looked for at byte 128. The
    // comparison is exact in case and position, which makes this stricter than check, where
    // GraphicsMagick's "docls:" earns only a warning.
    for (std::size_t i = 0; i < calsformat::kKeywordRecords.size(); ++i) {
        const std::string_view keyword = calsformat::kKeywordRecords[i].keyword;
        const std::size_t at = i * calsformat::kRecordSize;
        // The header may have been cut short; the extra byte is for the colon, so the view below
        // never reaches past the end.
        if (header.size() < at + keyword.size() + 1)
            return false;
        const std::string_view record(
            reinterpret_cast<const char*>(header.data()) + at, keyword.size() + 1);
        if (record.substr(0, keyword.size()) != keyword || record.back() != ':')
            return false;
    }
    return true;
}

// Splits at each comma and keeps empty items: "200,,300" gives three, and an empty list gives one
// empty item, which the parsers then refuse. The views point into the caller's text and must not
// outlive it.
std::vector<std::string_view> items(std::string_view list)
{
    std::vector<std::string_view> out;
    while (true) {
        const std::size_t comma = list.find(',');
        out.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos)
            return out;
        list.remove_prefix(comma + 1);
    }
}

// True only when the digits fill the whole text and fit 32 bits; signs and spaces fail, leading
// zeros pass. For "200x" the value is already set to 200 when false is returned, so test the
// result before using it.
bool wholeNumber(std::string_view text, std::uint32_t& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

} // namespace

// Collects every broken rule instead of stopping at the first. Rule names are taken from kRules by
// position, so its order must stay in step with the indexes used here.
std::vector<BrokenRule> brokenRules(const CheckResult& result, const Requirements& requirements)
{
    std::vector<BrokenRule> broken;
    const CalsHeader& h = result.header;
    // A width of 0 means no usable image size was read, so there is nothing to judge. The empty
    // result then does not mean that the rules are met.
    if (h.width == 0)
        return broken;
    const std::string profile = " (" + std::string(kMilPrf28002) + ")";
    if (requirements.milPrf28002) {
        const auto& standard = calsformat::kStandardDensities;
        if (std::find(standard.begin(), standard.end(), h.density) == standard.end())
            broken.push_back({ kRules[0].name,
                "rdensty " + std::to_string(h.density) + " is not a standard density ("
                    + listText(standard) + " pels per inch)" + profile });
        // For example, 1000 data bytes make 3048 in all, which leaves 104 over after 23 records,
        // so the rule is broken; 1024 data bytes make exactly 24 records.
        const std::uint64_t length = calsformat::kHeaderSize + result.dataBytes;
        if (length % calsformat::kRecordSize != 0)
            broken.push_back({ kRules[1].name,
                std::to_string(length) + " bytes is no whole number of 128-byte records"
                    + profile });
        if (!keywordsAsStandard(result.headerBytes))
            broken.push_back(
                { kRules[2].name, "a keyword is not spelled as the standard has it" + profile });
        // An upper bound worked out from the image size alone; data of exactly that length still
        // passes.
        const std::uint64_t usable = host::G4StreamDecoder::maxCodedBytes(h.width, h.height);
        if (result.dataBytes > usable)
            broken.push_back({ kRules[3].name,
                std::to_string(result.dataBytes) + " data bytes is more than the "
                    + std::to_string(usable) + " the Group 4 data of the image can take"
                    + profile });
    }
    // An empty list requires nothing. This test is independent of the profile's, so one density
    // can break both rules and be reported twice.
    const auto& densities = requirements.densities;
    if (!densities.empty()
        && std::find(densities.begin(), densities.end(), h.density) == densities.end())
        broken.push_back({ kRules[4].name,
            "rdensty " + std::to_string(h.density) + " is not one of the densities required ("
                + listText(densities) + ")" });
    const auto& orientations = requirements.orientations;
    if (!orientations.empty()
        && std::find(orientations.begin(), orientations.end(), h.orientation) == orientations.end())
        broken.push_back({ kRules[5].name,
            "orientation " + std::to_string(h.orientation) + " (rorient "
                + std::string(orientationText(h.orientation))
                + ") is not one of the orientations required (" + listText(orientations) + ")" });
    return broken;
}

// One bad item refuses the whole list by throwing. Order and duplicates are kept.
std::vector<std::uint32_t> parseDensities(std::string_view list)
{
    std::vector<std::uint32_t> densities;
    for (const auto item : items(list)) {
        std::uint32_t value = 0;
        if (!wholeNumber(item, value) || value < 1 || value > 9999)
            throw std::invalid_argument("--require-density takes densities of 1 to 9999 pels per "
                                        "inch, separated by commas: \""
                + std::string(list) + "\" is not such a list");
        densities.push_back(value);
    }
    return densities;
}

std::vector<unsigned> parseOrientations(std::string_view list)
{
    std::vector<unsigned> codes;
    const auto all = items(list);
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::uint32_t value = 0;
        // The length test keeps "000" from being read as code 0, which would leave the "270" of
        // "000,270" without its partner.
        if (all[i].size() == 1 && wholeNumber(all[i], value) && value < 8) {
            codes.push_back(value);
            continue;
        }
        // A rorient text takes two items: its pel path and its line progression.
        bool found = false;
        if (i + 1 < all.size()) {
            const std::string text = std::string(all[i]) + "," + std::string(all[i + 1]);
            for (unsigned code = 0; code < calsformat::kOrientations.size(); ++code) {
                if (calsformat::kOrientations[code] == text) {
                    codes.push_back(code);
                    found = true;
                    // Steps over the second half of the pair: in "4,000,270" the code 4 is taken
                    // first, then items 1 and 2 together, and the loop ends.
                    ++i;
                    break;
                }
            }
        }
        if (!found)
            throw std::invalid_argument("--require-orientation takes orientation codes 0 to 7 and "
                                        "rorient texts (000,270), separated by commas: \""
                + std::string(list) + "\" is not such a list");
    }
    return codes;
}

} // namespace calsread
