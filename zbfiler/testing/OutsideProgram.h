#pragma once
/// The one rule for a check that cannot run here (an outside program missing, root or a device
/// needed): ZB_SKIP_OR_FAIL_UNDER_CI skips the test on a developer's machine but fails it under
/// CI (CI=true), where every check must run and a missing judge must not pass. Outside programs
/// that tests compare with (ImageMagick, GraphicsMagick, pdfimages, mutool, gs) are found on
/// PATH and required by ZB_REQUIRE_PROGRAM under that rule.

#include "RunProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace outside {

/// True under CI (CI=true), where a check that cannot run fails instead of being skipped.
inline bool underCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

inline std::string missingMessage(std::string_view what)
{
    std::string text(what);
    text += " is not installed (scripts/install-deps installs it)";
    return text;
}

} // namespace outside

/// In a test body: ends the test for `why` (a string), skipped, or failed under CI.
#define ZB_SKIP_OR_FAIL_UNDER_CI(why)                                                              \
    do {                                                                                           \
        if (::outside::underCi())                                                                  \
            GTEST_FAIL() << (why) << " (under CI=true every check must run)";                      \
        GTEST_SKIP() << (why);                                                                     \
    } while (0)

/// In a test body: declares `var`, the path (a std::string) of the program that `found` (a
/// std::optional<std::string>, e.g. outside::onPath("gs")) names. When `found` is empty the test
/// ends there by ZB_SKIP_OR_FAIL_UNDER_CI; `what` names the program in the message.
#define ZB_REQUIRE_PROGRAM(var, found, what)                                                       \
    const std::optional<std::string> var##Found = (found);                                         \
    if (!var##Found)                                                                               \
        ZB_SKIP_OR_FAIL_UNDER_CI(::outside::missingMessage(what));                                 \
    const std::string var = *var##Found

/// ZB_REQUIRE_PROGRAM for a program known by its name on PATH.
#define ZB_REQUIRE_ON_PATH(var, name) ZB_REQUIRE_PROGRAM(var, ::outside::onPath(name), name)
