/*
 * Splits path strings by their last slash and last dot, without looking at the file system.
 */
#include "FileNames.h"

namespace zbhost {

std::string extensionOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // Three cases give no extension: no dot, a dot only in a folder ("a.b/c"), and a dot that
    // starts the name ("dir/.cal").
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)
        || dot == (slash == std::string::npos ? 0 : slash + 1))
        return {};
    return path.substr(dot + 1);
}

std::string stemOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // "a.tar.gz" becomes "a.tar", while ".cal" stays whole.
    if (dot != std::string::npos && dot != 0)
        name.resize(dot);
    return name;
}

} // namespace zbhost
