#pragma once
/// The keyword records of a CALS header as they stand in a file, for `check --json`: whatever a
/// strict reader thinks of them, a user repairing a file wants to see what it says.

#include <string>
#include <utility>
#include <vector>

namespace zbhost {

/// Each of the first eleven 128-byte records of the file at `path` that holds a colon: the text
/// before the first colon (the keyword, as written) and the text after it, without the spaces
/// around. A keyword met twice is kept the first time only. As many records as the file holds;
/// none when it cannot be read.
std::vector<std::pair<std::string, std::string>> headerFields(const std::string& path);

} // namespace zbhost
