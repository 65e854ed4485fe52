// How messages show a path: control bytes and the backslash escaped, every other byte as it is.

#include <zbfiler/host/ShownPath.h>

#include <gtest/gtest.h>
#include <string>

namespace {

// `path` is a std::string, not a C string, so that a case can hold a NUL byte. In `shown` each
// backslash of the output is doubled, as the literal needs.
struct ShownCase {
    const char* name;
    std::string path;
    std::string shown;
};

class ShownPath : public testing::TestWithParam<ShownCase> { };

TEST_P(ShownPath, EscapesControlBytesAndTheBackslash)
{
    EXPECT_EQ(host::shownPath(GetParam().path), GetParam().shown);
}

// The range case marks the borders: 0x1f and 0x7f are escaped, 0x20 and 0x7e stay. The names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Paths, ShownPath,
    testing::Values(ShownCase { "plain", "scans/a b.pbm", "scans/a b.pbm" },
        ShownCase { "empty", "", "" }, ShownCase { "carriage_return", "a.pbm\r", "a.pbm\\r" },
        ShownCase { "line_feed_and_tab", "a\nb\tc", "a\\nb\\tc" },
        ShownCase { "backslash", "a\\r.pbm", "a\\\\r.pbm" },
        ShownCase { "escape_sequence", "\x1b[2Ka.pbm", "\\x1b[2Ka.pbm" },
        ShownCase { "nul_and_the_ends_of_the_range", std::string("\0\x01\x1f\x20\x7e\x7f", 6),
            "\\x00\\x01\\x1f ~\\x7f" },
        ShownCase {
            "utf8_and_latin1_bytes", "caf\xc3\xa9/caf\xe9\xff", "caf\xc3\xa9/caf\xe9\xff" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
