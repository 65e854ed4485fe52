#pragma once
/// A path as messages show it. A name may hold any byte but '/' and NUL, and a carriage return
/// or an escape sequence printed as it stands would rewrite the terminal's line, hiding the name
/// or faking another; every message that names a file shows the name through this.

#include <string>
#include <string_view>

namespace host {

/// `path` with each control byte (0x00 to 0x1F, 0x7F) written as \r, \n, \t or \xNN (two
/// lower-case hex digits) and each backslash as \\, so that the text can be read back to the
/// bytes; every other byte, UTF-8 included, as it stands. JSON has escapes of its own and
/// takes the path itself.
std::string shownPath(std::string_view path);

} // namespace host
