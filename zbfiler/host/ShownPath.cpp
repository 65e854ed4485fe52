/*
 * Escapes a path byte by byte, with one control-byte test deciding both whether any escape is
 * needed and which bytes get one.
 */
#include "ShownPath.h"

#include <algorithm>
#include <array>

namespace host {

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// Bytes are judged as unsigned, so a UTF-8 byte such as 0xC3 does not count as below 0x20.
bool needsEscape(char c) { return c == '\\' || isControl(static_cast<unsigned char>(c)); }

} // namespace

std::string shownPath(std::string_view path)
{
    if (std::none_of(path.begin(), path.end(), needsEscape))
        return std::string(path);
    constexpr std::array<char, 16> kHexDigits
        = { '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f' };
    std::string shown;
    shown.reserve(path.size() + 8);
    for (const char c : path) {
        // Byte 0x1b becomes \x1b: its high half picks the digit 1, its low half b.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            shown += "\\\\";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\t')
            shown += "\\t";
        else if (isControl(byte))
            shown.append("\\x").append(1, kHexDigits[byte >> 4]).append(1, kHexDigits[byte & 0xf]);
        else
            shown += c;
    }
    return shown;
}

} // namespace host
