/*
 * Builds a JSON object by appending to one string that starts as an open brace. Each value method
 * first calls key(), which writes the comma, the name and the colon, then appends its value and
 * returns the object for chaining. Names and string values go through the same escaping, which
 * passes on valid UTF-8 and escapes the other bytes one at a time. Names are not checked for
 * repeats.
 */
#include "JsonLine.h"

#include <charconv>
#include <cmath>

namespace zbhost {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendByteEscape(std::string& out, unsigned char byte)
{
    out += "\\u00";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it holds none: no
// overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8Length(std::string_view s)
{
    // Reads without a bounds check, so `s` must not be empty; later bytes are read only after
    // continuation() has found them inside the text.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char lead = b(0);
    if (lead < 0x80)
        return 1;
    // The leads 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) > 0x9F))
            return 0; // overlong, or a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if ((lead == 0xF0 && b(1) < 0x90) || (lead == 0xF4 && b(1) > 0x8F))
            return 0; // overlong, or past U+10FFFF
        return 4;
    }
    return 0;
}

} // namespace

void appendJsonString(std::string& out, std::string_view bytes)
{
    out += '"';
    while (!bytes.empty()) {
        const auto c = static_cast<unsigned char>(bytes.front());
        const std::size_t length = utf8Length(bytes);
        if (length == 0) {
            appendByteEscape(out, c);
            // Drops only the bad byte, so a valid character right after it is still recognised.
            bytes.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            appendByteEscape(out, c);
        } else {
            out.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    out += '"';
}

void JsonLine::key(std::string_view name)
{
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    if (text_.size() > 1)
        text_ += ',';
    appendJsonString(text_, name);
    text_ += ':';
}

JsonLine& JsonLine::string(std::string_view name, std::string_view value)
{
    key(name);
    appendJsonString(text_, value);
    return *this;
}

JsonLine& JsonLine::number(std::string_view name, std::uint64_t value)
{
    key(name);
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room. to_chars
    // writes no terminating null, hence the append up to its end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
    return *this;
}

JsonLine& JsonLine::number(std::string_view name, double value)
{
    if (!std::isfinite(value))
        return null(name); // JSON has no infinities
    key(name);
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
    return *this;
}

JsonLine& JsonLine::boolean(std::string_view name, bool value)
{
    key(name);
    text_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::null(std::string_view name)
{
    key(name);
    text_ += "null";
    return *this;
}

JsonLine& JsonLine::strings(std::string_view name, const std::vector<std::string>& values)
{
    key(name);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0)
            text_ += ',';
        appendJsonString(text_, values[i]);
    }
    text_ += ']';
    return *this;
}

// The text goes in unchecked and unescaped; malformed JSON here would spoil the whole line.
JsonLine& JsonLine::raw(std::string_view name, std::string_view json)
{
    key(name);
    text_.append(json);
    return *this;
}

} // namespace zbhost
