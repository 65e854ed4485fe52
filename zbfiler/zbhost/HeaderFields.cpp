#include "HeaderFields.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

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

std::vector<std::pair<std::string, std::string>> headerFields(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> fields;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fields;
    std::array<char, kRecordSize * kKeywordRecords> bytes {};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n
            = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    for (std::size_t at = 0; at < got; at += kRecordSize) {
        const std::string_view record(bytes.data() + at, std::min(kRecordSize, got - at));
        const auto colon = record.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string keyword(trimmed(record.substr(0, colon)));
        const bool seen = std::any_of(fields.begin(), fields.end(),
            [&](const auto& field) { return field.first == keyword; });
        if (!seen)
            fields.emplace_back(std::move(keyword), std::string(trimmed(record.substr(colon + 1))));
    }
    return fields;
}

} // namespace zbhost
