#pragma once
/// The parts of a file name that zbhost chooses formats and output names by.

#include <string>

namespace zbhost {

/// The text after the last dot of the file name, as written; empty when the name has no dot or
/// its only dot starts it (".cal" is a hidden file, not an extension). Compare it without case.
std::string extensionOf(const std::string& path);

/// The file name without its folder and without its last extension.
std::string stemOf(const std::string& path);

} // namespace zbhost
