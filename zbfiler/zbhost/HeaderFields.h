#pragma once
/// The keyword records of a CALS header as they stand in a file, for `check --json`: whatever a
/// strict reader thinks of them, a user repairing a file wants to see what it says.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zbhost {

/// Each of the first eleven 128-byte records of `header` (a file's first bytes, as the check read
/// them: a standard input cannot be read again) that holds a colon: the text before the first
/// colon (the keyword, as written) and the text after it, without the spaces around. A keyword
/// met twice is kept the first time only. As many records as `header` holds.
std::vector<std::pair<std::string, std::string>> headerFields(std::span<const std::uint8_t> header);

} // namespace zbhost
