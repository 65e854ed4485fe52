#pragma once
/// ASCII case folding, the one helper the whole tree compares and lowers names with: header
/// keywords, extensions, format ids, Netpbm's words. Here because calsformat is the lowest
/// library that the module, the host and the commands all build on, and its header keywords are
/// the first names compared without case. Bytes outside A to Z are left as they are, whatever
/// the locale.

#include <string>
#include <string_view>

namespace calsformat {

/// `c` in lower case when it is an ASCII capital, else `c`.
constexpr char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `text` with its ASCII capitals in lower case.
inline std::string lowerAscii(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        c = lowerAscii(c);
    return lowered;
}

/// True when `a` and `b` are the same but for the case of ASCII letters.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

} // namespace calsformat
