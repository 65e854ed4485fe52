/*
 * Cuts the header into fixed-size records and splits each one at its first colon into a trimmed
 * keyword and value, kept in file order.
 */
#include "HeaderFields.h"

#include <algorithm>
#include <string_view>

namespace zbhost {

namespace {

constexpr std::size_t kRecordSize = 128;
constexpr std::size_t kKeywordRecords = 11;

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

} // namespace

std::vector<std::pair<std::string, std::string>> headerFields(std::span<const std::uint8_t> header)
{
    std::vector<std::pair<std::string, std::string>> fields;
    // At most 128 * 11 = 1408 bytes are looked at. A shorter header ends the loop early: 300 bytes
    // give records at 0, 128 and 256, the last one 44 bytes long, as substr stops at the end.
    const std::size_t got = std::min(header.size(), kRecordSize * kKeywordRecords);
    const std::string_view bytes(reinterpret_cast<const char*>(header.data()), got);
    for (std::size_t at = 0; at < got; at += kRecordSize) {
        const std::string_view record = bytes.substr(at, kRecordSize);
        const auto colon = record.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string keyword(trimmed(record.substr(0, colon)));
        // The comparison is case-sensitive, so two spellings of a keyword are both kept.
        const bool seen = std::any_of(fields.begin(), fields.end(),
            [&](const auto& field) { return field.first == keyword; });
        if (!seen)
            fields.emplace_back(std::move(keyword), std::string(trimmed(record.substr(colon + 1))));
    }
    return fields;
}

} // namespace zbhost
