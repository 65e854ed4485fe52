#pragma once
/// One JSON object written as one line, for JSON Lines output (save --report, check --json).
/// Strings are bytes, as paths are: valid UTF-8 goes through as it stands, and every byte that
/// is not part of valid UTF-8 is written as \u00NN, one escape a byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zbhost {

/// Appends `bytes` to `out` as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view bytes);

class JsonLine {
public:
    JsonLine& string(std::string_view key, std::string_view value);
    JsonLine& number(std::string_view key, std::uint64_t value);
    /// A number as short as it can be written and read back the same; integers without a point.
    JsonLine& number(std::string_view key, double value);
    JsonLine& boolean(std::string_view key, bool value);
    JsonLine& null(std::string_view key);
    JsonLine& strings(std::string_view key, const std::vector<std::string>& values);
    /// A value already written as JSON, such as a nested object's text().
    JsonLine& raw(std::string_view key, std::string_view json);

    /// The object, without a line end.
    std::string text() const { return text_ + "}"; }

private:
    void key(std::string_view name);

    std::string text_ = "{";
};

} // namespace zbhost
