// extract -o DIR through the built zbhost: a tree of CALS files into a folder in each output
// format, through the batch that save's -o runs (mirrored folders, --update, --report, -j).

#include "JsonLines.h"
#include "RunZbhost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace {

// One row drives one run of the tree test. `start` is compared as a C string, so it has to stop
// before any zero byte, and `name` has to be unique and fit for a gtest name.
struct Format {
    const char* name; // for --format and the test's name
    const char* extension;
    const char* start; // how the file begins
    const char* data; // the report's "data"
};

class ExtractBatch : public testing::TestWithParam<Format> { };

// A tree of two CALS files and a damaged one, saved by zbhost from a drawing.
void makeTree(const fixtures::TempDir& dir)
{
    // "out" is made here although the batch fills it: the options test calls is_empty on it, which
    // throws for a folder that does not exist.
    dir.folder("in");
    dir.folder("in/sub");
    dir.folder("out");
    const std::string pbm = dir.write("d.pbm", fixtures::pbmRaw(fixtures::drawing(64, 48)));
    ASSERT_EQ(zbhost({ "save", pbm, dir / "in/a.cal" }).status, 0);
    ASSERT_EQ(zbhost({ "save", "--orientation", "3", pbm, dir / "in/sub/b.cal" }).status, 0);
    // c.cal is the first 2056 bytes of a.cal, so its header is intact and only the data falls
    // short. Every format is expected to fail on it, the "copied" ones too.
    const std::string whole = fixtures::readFile(dir / "in/a.cal");
    // The header and a few bytes of data: the Group 4 data ends before the rows do.
    dir.write("in/sub/c.cal", whole.substr(0, 2048 + 8));
}

TEST_P(ExtractBatch, ATreeIsExtractedTheDamagedFileNamedAndARerunWithUpdateSkips)
{
    const Format& format = GetParam();
    fixtures::TempDir dir;
    makeTree(dir);
    const RunResult run = zbhost({ "extract", "-o", dir / "out", "--format", format.name,
        dir / "in", "-j", "2", "--report", dir / "r.jsonl" });
    // Status 1 means that some files failed though the batch ran to its end; a refused command
    // line gives 2 in the tests below.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "extracted 2 of 3 files to " + dir / "out" + "\n");
    // The damaged file is named twice on stderr: in a message of its own, then in the closing
    // count that the next check looks for.
    EXPECT_NE(run.err.find("zbhost: " + dir / "in/sub/c.cal" + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("zbhost: 1 of 3 files failed: " + dir / "in/sub/c.cal" + "\n"),
        std::string::npos)
        << run.err;
    const std::string ext = format.extension;
    for (const std::string name : { "a", "sub/b" }) {
        const std::string out = dir / ("out/" + name + "." + ext);
        // rfind with position 0 can match at the start only, so this is a prefix test: 0 if the
        // file begins with `start`, npos otherwise.
        EXPECT_EQ(fixtures::readFile(out).rfind(format.start, 0), 0u) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / ("out/sub/c." + ext)));

    // Rows are keyed by input path, so the checks do not lean on the order in which two jobs
    // report.
    std::map<std::string, json::Value> rows;
    for (auto& line : json::parseLines(fixtures::readFile(dir / "r.jsonl")))
        rows.emplace(line.at("input").get<std::string>(), std::move(line));
    // An ASSERT, because the at() calls below throw if a row is missing.
    ASSERT_EQ(rows.size(), 3u);
    const auto& a = rows.at(dir / "in/a.cal");
    EXPECT_EQ(a.at("output").get<std::string>(), dir / ("out/a." + ext));
    EXPECT_EQ(a.at("status").get<std::string>(), "extracted");
    EXPECT_EQ(a.at("width").get<double>(), 64);
    EXPECT_EQ(a.at("height").get<double>(), 48);
    EXPECT_EQ(a.at("dpi").get<double>(), 200);
    EXPECT_EQ(a.at("orientation").get<double>(), 0);
    // "bytes" is checked against the size of the output on disk, not that of the CALS input.
    struct stat st { };
    ASSERT_EQ(::stat((dir / ("out/a." + ext)).c_str(), &st), 0);
    EXPECT_EQ(a.at("bytes").get<double>(), static_cast<double>(st.st_size));
    EXPECT_EQ(a.at("data").get<std::string>(), format.data);
    EXPECT_EQ(rows.at(dir / "in/sub/b.cal").at("orientation").get<double>(), 3);
    EXPECT_EQ(rows.at(dir / "in/sub/c.cal").at("status").get<std::string>(), "failed");

    // Again with --update: the two written are up to date, the damaged one fails again.
    const RunResult again = zbhost({ "extract", "-o", dir / "out", "--format", format.name,
        "--update", dir / "in", "--report", dir / "r.jsonl" });
    // Still 1: the failed file left no output that could be up to date, so it is tried and fails
    // again.
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_EQ(again.out, "extracted 0 of 3 files to " + dir / "out" + ", 2 up to date\n");
    // emplace keeps a row whose key is already there, so without this the first run's "extracted"
    // rows would hide the new ones.
    rows.clear();
    for (auto& line : json::parseLines(fixtures::readFile(dir / "r.jsonl")))
        rows.emplace(line.at("input").get<std::string>(), std::move(line));
    EXPECT_EQ(rows.at(dir / "in/a.cal").at("status").get<std::string>(), "skipped");
    EXPECT_EQ(rows.at(dir / "in/a.cal").at("width").get<double>(), 64);
    // A skipped row still gives the image's size but has no "data", as nothing was copied or
    // decoded.
    EXPECT_FALSE(rows.at(dir / "in/a.cal").contains("data"));
}

// The \x89 escape ends at P, which is no hex digit, so the PNG start is four bytes.
INSTANTIATE_TEST_SUITE_P(Formats, ExtractBatch,
    testing::Values(Format { "tiff", "tif", "II*", "copied" },
        Format { "pbm", "pbm", "P4", "decoded" }, Format { "png", "png", "\x89PNG", "decoded" },
        Format { "pdf", "pdf", "%PDF-", "copied" }),
    [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

TEST(ExtractBatchOptions, ExtAndParentsNameTheOutputsAndAListIsRead)
{
    fixtures::TempDir dir;
    makeTree(dir);
    // The entries are relative and resolve because zbhostIn runs in dir.path(). c.cal is left out,
    // hence status 0.
    const std::string list = dir.write("list", "in/a.cal\nin/sub/b.cal\n");
    const RunResult run = zbhostIn(dir.path(),
        { "extract", "-o", "out", "--format", "pdf", "--ext", ".PDF", "--parents", "--files-from",
            "list" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "extracted 2 of 2 files to out\n");
    // --parents keeps the "in/" that the tree test's outputs lack, and --ext's own dot is not
    // doubled.
    EXPECT_EQ(fixtures::readFile(dir / "out/in/a.PDF").rfind("%PDF-", 0), 0u);
    EXPECT_EQ(fixtures::readFile(dir / "out/in/sub/b.PDF").rfind("%PDF-", 0), 0u);
}

TEST(ExtractBatchOptions, TheRulesOfTheOptionsAreSaidBeforeAnythingIsWritten)
{
    fixtures::TempDir dir;
    makeTree(dir);
    // `message` need only occur somewhere in stderr, so a case may give just a part of it.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        { { "-o", dir / "out", dir / "in" }, "zbhost: --output-dir requires --format\n" },
        { { "--join", dir / "j.pdf", "-o", dir / "out", dir / "in" }, "excludes" },
        { { "--join", dir / "j.pdf", "--update", dir / "in" },
            "zbhost: --join excludes --update\n" },
        { { "--update", dir / "in/a.cal", dir / "a.pbm" },
            "zbhost: --update works on a batch (-o DIR) only\n" },
        { { "--files-from", "list", dir / "in/a.cal", dir / "a.pbm" },
            "zbhost: --files-from works with --join or a batch (-o DIR) only\n" },
        { { "-j", "abc", "-o", dir / "out", "--format", "pbm", dir / "in" },
            "zbhost: --jobs: abc is not a whole number\n" },
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = { "extract" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST(JobsOption, EveryCommandSaysTheSameOfAJobCountThatIsNoNumber)
{
    for (const char* command : { "save", "check", "extract" }) {
        // No x or y is made here; stderr must match in full, so the bad count has to be the only
        // complaint.
        const RunResult run = zbhost({ command, "-j", "abc", "x", "y" });
        EXPECT_EQ(run.status, 2) << command;
        EXPECT_EQ(run.err, "zbhost: --jobs: abc is not a whole number\nzbhost: see zbhost --help\n")
            << command;
    }
}

} // namespace
