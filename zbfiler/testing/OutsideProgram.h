#pragma once
/// Outside programs that tests compare with (ImageMagick, GraphicsMagick, pdfimages, mutool, gs):
/// found on PATH, and required by ZB_REQUIRE_PROGRAM, which skips a test when one is missing on
/// a developer's machine but fails it under CI (CI=true), where a missing judge must not pass.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace outside {

/// The path of the executable `name` on PATH, or nothing.
inline std::optional<std::string> onPath(std::string_view name)
{
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (true) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        std::string candidate(folder.empty() ? "." : folder);
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

/// True when a missing outside program fails the test instead of skipping it: under CI.
inline bool missingFails()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

inline std::string missingMessage(std::string_view what)
{
    std::string text(what);
    text += " is not installed (scripts/install-deps installs it)";
    if (missingFails())
        text += "; under CI=true every outside program a test compares with must be there";
    return text;
}

} // namespace outside

/// In a test body: declares `var`, the path (a std::string) of the program that `found` (a
/// std::optional<std::string>, e.g. outside::onPath("gs")) names. When `found` is empty the test
/// ends there, skipped, or failed under CI; `what` names the program in the message.
#define ZB_REQUIRE_PROGRAM(var, found, what)                                                       \
    const std::optional<std::string> var##Found = (found);                                         \
    if (!var##Found) {                                                                             \
        if (::outside::missingFails())                                                             \
            GTEST_FAIL() << ::outside::missingMessage(what);                                       \
        GTEST_SKIP() << ::outside::missingMessage(what);                                           \
    }                                                                                              \
    const std::string var = *var##Found

/// ZB_REQUIRE_PROGRAM for a program known by its name on PATH.
#define ZB_REQUIRE_ON_PATH(var, name) ZB_REQUIRE_PROGRAM(var, ::outside::onPath(name), name)
