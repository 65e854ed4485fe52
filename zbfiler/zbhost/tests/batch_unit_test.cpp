// The batch unit (Batch.h) in-process, with a command of its own that writes a line of text a
// page: the outputs' names, the rows, the report, the summary and --update, apart from what any
// command writes.

#include "JsonLines.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/zbhost/Batch.h>
#include <zbfiler/zbhost/Commands.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

namespace {

bool takesAll(std::span<const std::uint8_t>) { return true; }
constexpr std::string_view kTextExtensions[] = { "txt" };
const zbhost::InputSelection kText { kTextExtensions, takesAll, "a text" };

// A command whose output of an input is "out:" and the input's text; an input that holds
// "bad" fails, one that holds "two" has two pages with --all-pages.
class TextWork final : public zbhost::BatchWork {
public:
    bool allPages = false;
    std::vector<std::string> finished; // the outputs --update takes as finished

    zbhost::PagePlan plan(
        const std::string& input, const std::string& output, zbhost::HeldInputs&) override
    {
        zbhost::PagePlan plan;
        plan.name = plan.source = input;
        plan.output = output;
        plan.allPages = allPages;
        if (allPages)
            plan.count = fixtures::readFile(input).find("two") != std::string::npos ? 2 : 1;
        return plan;
    }
    std::unique_ptr<Writer> writer(const zbhost::PagePlan& plan) override
    {
        return std::make_unique<TextWriter>(plan);
    }
    bool upToDate(zbhost::BatchRow& row) override
    {
        if (std::find(finished.begin(), finished.end(), row.output) == finished.end())
            return false;
        row.status = zbhost::BatchRow::Skipped;
        row.width = 1;
        return true;
    }

private:
    class TextWriter final : public Writer {
    public:
        explicit TextWriter(const zbhost::PagePlan& plan)
            : plan_(plan)
        {
        }
        void write(std::uint32_t page, zbhost::BatchRow& row,
            std::unique_ptr<host::ReplacingFile>& pending) override
        {
            const std::string text = fixtures::readFile(plan_.source);
            if (text.find("bad") != std::string::npos)
                throw std::runtime_error("holds bad text");
            pending = std::make_unique<host::ReplacingFile>(row.output);
            const std::string bytes = "out:" + text + std::to_string(page);
            ASSERT_EQ(::write(pending->fd(), bytes.data(), bytes.size()),
                static_cast<ssize_t>(bytes.size()));
            row.width = static_cast<std::uint32_t>(text.size());
            row.height = page;
            row.bytes = bytes.size();
            row.data = "copied";
        }

    private:
        const zbhost::PagePlan& plan_;
    };
};

struct Ran {
    int status = -1;
    std::string out, err;
};

Ran runBatch(zbhost::BatchOptions options, TextWork& work)
{
    options.selection = kText;
    options.written = "made";
    options.verb = "make";
    std::ostringstream out, err;
    Ran ran;
    ran.status = zbhost::runBatch(options, work, out, err);
    ran.out = out.str();
    ran.err = err.str();
    return ran;
}

std::map<std::string, json::Value> rowsByOutput(const std::string& report)
{
    std::map<std::string, json::Value> rows;
    for (auto& line : json::parseLines(report)) {
        const std::string output
            = line.at("output").is_null() ? "" : line.at("output").get<std::string>();
        EXPECT_TRUE(rows.emplace(output, std::move(line)).second) << "twice: " << output;
    }
    return rows;
}

TEST(BatchUnit, AFolderIsMirroredEachOutputCommittedReportedAndSummed)
{
    fixtures::TempDir dir;
    dir.folder("in");
    dir.folder("in/sub");
    dir.write("in/a.txt", "a");
    dir.write("in/sub/b.txt", "b");
    dir.write("in/sub/c.txt", "bad");
    dir.folder("out");
    TextWork work;
    zbhost::BatchOptions options;
    options.files = { dir / "in" };
    options.outputDir = dir / "out/";
    options.extension = "o";
    options.jobs = 3;
    options.report = dir / "r.jsonl";
    const Ran ran = runBatch(options, work);
    EXPECT_EQ(ran.status, zbhost::kExitFailed);
    EXPECT_EQ(ran.out, "made 2 of 3 files to " + dir / "out" + "\n");
    EXPECT_EQ(ran.err,
        "zbhost: " + dir / "in/sub/c.txt"
            + ": holds bad text\nzbhost: 1 of 3 files failed: " + dir / "in/sub/c.txt" + "\n");
    EXPECT_EQ(fixtures::readFile(dir / "out/a.o"), "out:a1");
    EXPECT_EQ(fixtures::readFile(dir / "out/sub/b.o"), "out:b1");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in", "out", "r.jsonl" }));

    auto rows = rowsByOutput(fixtures::readFile(dir / "r.jsonl"));
    ASSERT_EQ(rows.size(), 3u);
    auto& a = rows.at(dir / "out/a.o");
    EXPECT_EQ(a.at("input").get<std::string>(), dir / "in/a.txt");
    EXPECT_EQ(a.at("status").get<std::string>(), "made");
    EXPECT_EQ(a.at("width").get<double>(), 1);
    EXPECT_EQ(a.at("bytes").get<double>(), 6);
    EXPECT_EQ(a.at("data").get<std::string>(), "copied");
    auto& c = rows.at(dir / "out/sub/c.o");
    EXPECT_EQ(c.at("status").get<std::string>(), "failed");
    EXPECT_EQ(c.at("message").get<std::string>(), "holds bad text");
}

TEST(BatchUnit, TheFirstOfTwoInputsOfOneNameIsWrittenAndTheSecondNamed)
{
    fixtures::TempDir dir;
    dir.folder("x");
    dir.folder("y");
    dir.folder("out");
    dir.write("x/a.txt", "first");
    dir.write("y/a.txt", "second");
    TextWork work;
    zbhost::BatchOptions options;
    options.files = { dir / "x/a.txt", dir / "y/a.txt", dir / "x/a.txt" };
    options.outputDir = dir / "out";
    options.extension = "o";
    const Ran ran = runBatch(options, work);
    EXPECT_EQ(ran.status, zbhost::kExitFailed);
    EXPECT_EQ(fixtures::readFile(dir / "out/a.o"), "out:first1");
    EXPECT_NE(ran.err.find(dir / "y/a.txt" + ": would be made as " + dir / "out/a.o" + ", as "
                  + dir / "x/a.txt" + " is\n"),
        std::string::npos)
        << ran.err;
    EXPECT_NE(
        ran.err.find(": given twice: it is the same file as " + dir / "x/a.txt"), std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.out, "made 1 of 3 files to " + dir / "out" + "\n");
}

TEST(BatchUnit, UpdateSkipsWhatTheCommandFindsUpToDateAndPagesAreCountedApart)
{
    fixtures::TempDir dir;
    dir.folder("out");
    const std::string one = dir.write("one.txt", "one");
    const std::string two = dir.write("two.txt", "two");
    TextWork work;
    work.allPages = true;
    work.finished = { dir / "out/two-1.o" };
    zbhost::BatchOptions options;
    options.files = { one, two };
    options.outputDir = dir / "out";
    options.extension = "o";
    options.update = true;
    options.allPages = true;
    options.report = "-";
    // The report on the standard output takes it: the summary goes to the messages.
    const Ran ran = runBatch(options, work);
    EXPECT_EQ(ran.status, zbhost::kExitOk) << ran.err;
    EXPECT_EQ(
        ran.err, "zbhost: made 2 of 3 pages of 2 files to " + dir / "out" + ", 1 up to date\n");
    EXPECT_EQ(fixtures::readFile(dir / "out/one-1.o"), "out:one1");
    EXPECT_EQ(fixtures::readFile(dir / "out/two-2.o"), "out:two2");
    EXPECT_FALSE(std::filesystem::exists(dir / "out/two-1.o"));
}

TEST(BatchUnit, AFolderThatIsNotThereFailsAndOneHoldingTheOutputsIsMisuse)
{
    fixtures::TempDir dir;
    dir.write("a.txt", "a");
    TextWork work;
    zbhost::BatchOptions options;
    options.files = { dir / "a.txt" };
    options.outputDir = dir / "none";
    options.extension = "o";
    const Ran missing = runBatch(options, work);
    EXPECT_EQ(missing.status, zbhost::kExitFailed);
    EXPECT_EQ(
        missing.err, "zbhost: cannot make into " + dir / "none" + ": the folder does not exist\n");

    dir.folder("out");
    options.files = { dir.path() };
    options.outputDir = dir / "out";
    const Ran holding = runBatch(options, work);
    EXPECT_EQ(holding.status, zbhost::kExitMisuse);
    EXPECT_EQ(holding.err.rfind("zbhost: cannot make into " + dir / "out" + ": ", 0), 0u)
        << holding.err;
}

TEST(BatchUnit, ReportLinesHoldTheKeysOfEachStatus)
{
    zbhost::BatchRow row;
    row.input = "in.pbm";
    row.output = "out/in.cal";
    row.status = zbhost::BatchRow::Written;
    row.width = 8;
    row.height = 4;
    row.dpi = 200;
    row.bytes = 2100;
    row.data = "coded";
    EXPECT_EQ(zbhost::reportLine(row, "saved"),
        R"({"input":"in.pbm","output":"out/in.cal","status":"saved","warnings":[],"width":8,)"
        R"("height":4,"dpi":200,"orientation":0,"bytes":2100,"data":"coded"})");
    row.status = zbhost::BatchRow::Skipped;
    EXPECT_EQ(zbhost::reportLine(row, "saved"),
        R"({"input":"in.pbm","output":"out/in.cal","status":"skipped","warnings":[],"width":8,)"
        R"("height":4,"dpi":200,"orientation":0,"bytes":2100})");
    row.status = zbhost::BatchRow::Ignored;
    row.output.clear();
    row.message = "is no image";
    EXPECT_EQ(zbhost::reportLine(row, "saved"),
        R"({"input":"in.pbm","output":null,"status":"ignored","warnings":[],)"
        R"("message":"is no image"})");
}

TEST(BatchUnit, SaveRunsInProcessItsLinesOnTheStreamsGiven)
{
    fixtures::TempDir dir;
    const std::string in = dir.write("a.pbm", fixtures::pbmRaw(fixtures::drawing(8, 8)));
    zbhost::SaveCommand command;
    command.files = { in, dir / "a.cal" };
    std::ostringstream out, err;
    EXPECT_EQ(zbhost::runSave(ZBFILER_MODULE_DIR, command, out, err), zbhost::kExitOk) << err.str();
    EXPECT_EQ(out.str().rfind(in + " -> " + dir / "a.cal" + ": 8 x 8, 200 dpi", 0), 0u)
        << out.str();
    EXPECT_EQ(err.str(), "");
}

} // namespace
