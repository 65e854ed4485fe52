/*
 * Loads the format modules of a folder and prints a description of each to the standard output,
 * with a blank line between two. Problems go to the standard error, so the listing can be piped on
 * its own. A skipped module is reported but does not change the exit status as long as at least
 * one module loaded.
 */
#include "Commands.h"
#include <zbfiler/host/ShownPath.h>

#include <iostream>

namespace zbhost {

namespace {

// Puts the separator before an item only once there is text, so {"a", "b"} with ", " gives "a, b"
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

void show(const host::Module& module)
{
    auto& out = std::cout;
    out << module.formatId() << ": " << module.description() << '\n';
    out << "  module        " << module.path() << '\n';
    out << "  roles         " << module.service() << ", " << module.role() << '\n';
    out << "  extensions    " << joined(module.extensions(), " ") << '\n';
    out << "  compressions  " << joined(module.compressions(), ", ") << '\n';
    out << "  copyright     " << module.copyright() << '\n';
    if (module.version().empty()) {
        out << "  version       (no version record)\n";
        return;
    }
    out << "  version\n";
    for (const auto& [key, value] : module.version())
        out << "    " << key << ": " << value << '\n';
}

} // namespace

int runFormats(const std::string& moduleFolder)
{
    host::ModuleSet modules;
    try {
        modules = host::ModuleSet::load(moduleFolder);
    } catch (const host::FileError& e) {
        std::cerr << "zbhost: " << e.what() << '\n';
        return kExitFailed;
    }
    // Said before the test for an empty set, so that a folder whose modules were all skipped still
    // shows the reasons.
    for (const auto& skipped : modules.skipped())
        std::cerr << "zbhost: skipped " << host::shownPath(skipped.path) << ": " << skipped.reason
                  << '\n';
    if (modules.modules().empty()) {
        std::cerr << "zbhost: no format module in " << host::shownPath(modules.folder()) << '\n';
        return kExitFailed;
    }
    bool first = true;
    for (const auto& module : modules.modules()) {
        if (!first)
            std::cout << '\n';
        first = false;
        show(*module);
    }
    return kExitOk;
}

} // namespace zbhost
