// Names with control bytes in what zbhost prints: each message on stderr, and the path that
// begins a line of save and check on stdout, shows them escaped (\r, \n, \t, \xNN, and \\ for a
// backslash), so that no name rewrites the terminal's line; JSON keeps its own escapes.

#include "JsonLines.h"
#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// A name that a terminal would act on: a carriage return, an escape sequence that erases the
// line, a backslash and a tab; and as messages must show it.
const std::string kName = "a\r\x1b[2K\\b\t";
const std::string kShown = "a\\r\\x1b[2K\\\\b\\t";

// No byte a terminal acts on, but the line ends.
bool onlyPrintable(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c != '\n' && (byte < 0x20 || byte == 0x7f);
    });
}

struct ShownCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out; // a part of stdout that must be there, or empty
    std::string err; // a part of stderr that must be there, or empty
};

TEST(ShownNames, ControlBytesAndBackslashesAreEscapedInMessagesAndLines)
{
    fixtures::TempDir dir;
    const std::string in = dir.folder("in"), out = dir.folder("out"), d = dir.path();
    const std::string good = in + "/" + kName + ".pbm", bad = in + "/" + kName + "bad.pbm";
    fixtures::writeFile(good, fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    fixtures::writeFile(bad, "P4 8 8\n"); // the rows are missing
    const std::string cals = d + "/" + kName + ".cal", badCals = d + "/" + kName + "bad.cal";
    ASSERT_EQ(zbhost({ "save", good, cals }).status, 0);
    fixtures::writeFile(badCals, fixtures::readFile(cals).substr(0, 2100));
    const std::string list = d + "/list";
    fixtures::writeFile(list, good + "\n" + in + "/missing\r\n");
    const std::string shownIn = in + "/" + kShown;
    const std::string folderAsOutput = dir.folder(kName + "dir.cal");
    // A module that does not load: the loader's words name it, a line end in its name too.
    const std::string modules = dir.folder("modules");
    fixtures::writeFile(modules + "/" + kName + "\njunk.so", "not a library");
    const std::string shownModule = modules + "/" + kShown + "\\njunk.so";
    const std::string skipped
        = "zbhost: skipped " + shownModule + ": cannot be loaded: " + shownModule + ": ";

    const ShownCase cases[] = {
        { "save", { "save", good, d + "/" + kName + "out.cal" }, 0,
            shownIn + ".pbm -> " + d + "/" + kShown + "out.cal: 40 x 30", "" },
        { "save failing", { "save", bad, d + "/x.cal" }, 1, "",
            "zbhost: " + shownIn + "bad.pbm: " },
        { "save into a folder of that name", { "save", good, folderAsOutput }, 1, "",
            "zbhost: " + shownIn + ".pbm: cannot save as " + d + "/" + kShown
                + "dir.cal: it is a folder" },
        { "batch", { "save", "-o", out, good, bad }, 1, "saved 1 of 2 files to " + out,
            "zbhost: 1 of 2 files failed: " + shownIn + "bad.pbm\n" },
        { "batch of a list", { "save", "-o", out, "--files-from", list }, 1, "",
            "zbhost: " + in + "/missing\\r: " },
        { "batch into a missing folder", { "save", "-o", d + "/" + kName, good }, 1, "",
            "zbhost: cannot save into " + d + "/" + kShown + ": the folder does not exist\n" },
        { "a module that cannot be loaded", { "--modules", modules, "formats" }, 1, "", skipped },
        { "save, with a module that cannot be loaded",
            { "--modules", modules, "save", good, d + "/x.cal" }, 1, "", skipped },
        { "check", { "check", cals }, 0, d + "/" + kShown + ".cal: CALS Type I, 40 x 30", "" },
        { "check failing", { "check", badCals }, 1, "",
            "zbhost: " + d + "/" + kShown + "bad.cal: " },
        { "extract failing", { "extract", badCals, d + "/x.pbm" }, 1, "",
            "zbhost: " + d + "/" + kShown + "bad.cal: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = zbhost(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(contains(run.out, c.out)) << run.out;
        EXPECT_TRUE(contains(run.err, c.err)) << run.err;
        EXPECT_TRUE(onlyPrintable(run.out)) << run.out;
        EXPECT_TRUE(onlyPrintable(run.err)) << run.err;
    }
}

TEST(ShownNames, JsonKeepsItsOwnEscapes)
{
    fixtures::TempDir dir;
    const std::string pbm = dir / "page.pbm", cals = dir.path() + "/" + kName + ".cal";
    fixtures::writeFile(pbm, fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    ASSERT_EQ(zbhost({ "save", pbm, cals }).status, 0);
    const RunResult run = zbhost({ "check", "--json", cals });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "a\\u000d\\u001b[2K\\\\b\\t.cal")) << run.out;
    const auto lines = json::parseLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("file").get<std::string>(), cals);
}

} // namespace
