#pragma once
/// The one name of the standard streams on zbhost's command line and in its libraries.

#include <string_view>

namespace host {

/// The path that names the standard input (of an input, a list of inputs) or the standard output
/// (of an output, a report).
inline constexpr std::string_view kStandardStream = "-";

} // namespace host
