// Unit tests of the command library's own parts, in-process: JsonLine (every string escaped as
// the table of JsonEscapes.h has it, every line strict JSON), BatchInputs (the inputs of a batch
// in order, their output names, what is passed over and why, lists, --parents, the output folder
// inside an input folder, the stop) and ClaimedNames (an output name given out once).

#include "JsonEscapes.h"
#include "JsonLines.h"

#include <zbfiler/host/FileError.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/zbhost/BatchInputs.h>
#include <zbfiler/zbhost/ClaimedNames.h>
#include <zbfiler/zbhost/JsonLine.h>
#include <zbfiler/zbhost/ReportFile.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

TEST(JsonLine, EveryStringIsEscapedAsTheTableHasIt)
{
    for (const auto& c : kJsonEscapes) {
        SCOPED_TRACE(c.json);
        std::string out;
        // appendJsonString adds the surrounding quotes itself, so the table holds only what goes
        // between them.
        zbhost::appendJsonString(out, c.bytes);
        EXPECT_EQ(out, "\"" + c.json + "\"");
        // And a strict reader takes it, to the UTF-8 of what it wrote (a byte escape reads as
        // that code point).
        const std::string line = zbhost::JsonLine().string("s", c.bytes).text();
        EXPECT_NO_THROW(json::parse(line)) << line;
    }
}

TEST(JsonLine, WritesEachKindOfValueInOrder)
{
    // Members come out in the order of the calls, so the whole text can be compared.
    // 18446744073709551615 is 2^64 - 1, which a double could not hold exactly. raw() puts its text
    // in unquoted, so what it is given must already be JSON.
    const std::string line = zbhost::JsonLine()
                                 .string("input", "a.pbm")
                                 .number("width", std::uint64_t { 18446744073709551615u })
                                 .number("ratio", 0.1)
                                 .number("dpi", 300.0)
                                 .boolean("valid", false)
                                 .null("output")
                                 .strings("warnings", { "one", "tw\"o" })
                                 .strings("none", {})
                                 .raw("header", zbhost::JsonLine().string("k", "v").text())
                                 .text();
    EXPECT_EQ(line,
        "{\"input\":\"a.pbm\",\"width\":18446744073709551615,\"ratio\":0.1,\"dpi\":300,"
        "\"valid\":false,\"output\":null,\"warnings\":[\"one\",\"tw\\\"o\"],\"none\":[],"
        "\"header\":{\"k\":\"v\"}}");
    const json::Value v = json::parse(line);
    EXPECT_EQ(v.at("ratio").get<double>(), 0.1); // as short as it can be, read back the same
    EXPECT_EQ(zbhost::JsonLine().text(), "{}");
}

namespace {

// Every input `inputs` gives: "path -> name", or "path: ignored: why", or "path: failed: why".
std::vector<std::string> allOf(zbhost::BatchInputs& inputs, const std::string& root)
{
    std::vector<std::string> seen;
    // Draining starts wherever the caller left off: after one next() outside, only the rest is
    // listed. A reason for ignoring is looked at before a failure.
    while (const auto input = inputs.next()) {
        // rfind at position 0 is a prefix test; an empty root matches every path and strips
        // nothing.
        std::string path
            = input->path.rfind(root, 0) == 0 ? input->path.substr(root.size()) : input->path;
        if (!input->ignored.empty())
            seen.push_back(path + ": ignored: " + input->ignored);
        else if (!input->failure.empty())
            seen.push_back(path + ": failed: " + input->failure);
        else
            seen.push_back(path + " -> " + input->name);
    }
    return seen;
}

zbhost::BatchInputs::Options imagesOf(std::vector<std::string> paths, std::string output = {})
{
    zbhost::BatchInputs::Options options;
    options.paths = std::move(paths);
    options.outputFolder = std::move(output);
    options.selection = zbhost::kImageInputs;
    return options;
}

} // namespace

TEST(BatchInputs, AFolderIsWalkedInTheByteOrderOfItsPaths)
{
    fixtures::TempDir dir;
    const std::string in = dir.folder("in");
    const std::string pbm = fixtures::pbmRaw(fixtures::drawing(8, 8));
    dir.write("in/b.pbm", pbm);
    dir.folder("in/a");
    dir.write("in/a/x.pbm", pbm);
    // '.' is 0x2E and '/' is 0x2F, so a.x.pbm comes before a/x.pbm; sorting bare entry names would
    // put the folder a first. Capitals sort before small letters, which puts BROKEN.PBM at the
    // head.
    dir.write("in/a.x.pbm", pbm); // "a.x.pbm" before "a/"
    dir.write("in/scan", pbm); // an image by its first bytes
    dir.write("in/notes.txt", "Scanned in 1994\n");
    dir.write("in/BROKEN.PBM", "P4"); // by its name, whatever it holds
    // The target is relative to the link's folder, so the link leads to a real image: it is passed
    // over for being a link, not for what it holds.
    ASSERT_EQ(symlink("b.pbm", (in + "/link.pbm").c_str()), 0);
    zbhost::BatchInputs inputs(imagesOf({ in }));
    ASSERT_NO_THROW(inputs.open());
    EXPECT_FALSE(inputs.total());
    EXPECT_EQ(allOf(inputs, in + "/"),
        (std::vector<std::string> {
            "BROKEN.PBM -> BROKEN",
            "a.x.pbm -> a.x",
            "a/x.pbm -> a/x",
            "b.pbm -> b",
            "link.pbm: ignored: a symbolic link in a folder walked: not followed",
            "notes.txt: ignored: not an image by its name or its first bytes",
            "scan -> scan",
        }));
    EXPECT_EQ(inputs.passedOver(), 2u);
}

TEST(BatchInputs, PathsGivenAreInputsWhateverTheyHoldAndTheirCountIsKnown)
{
    fixtures::TempDir dir;
    const std::string a = dir.write("a.txt", "text"), b = dir.write("sub.b.tif", "");
    // The empty file and the missing one both come out as plain inputs, with neither ignored nor
    // failure set. Only the last extension is dropped from a name: sub.b.tif gives sub.b.
    zbhost::BatchInputs inputs(imagesOf({ a, b, dir / "missing.pbm" }));
    ASSERT_NO_THROW(inputs.open());
    ASSERT_TRUE(inputs.total());
    EXPECT_EQ(*inputs.total(), 3u);
    ASSERT_TRUE(inputs.next());
    EXPECT_EQ(inputs.untaken().size(), 2u);
    EXPECT_EQ(allOf(inputs, dir.path() + "/"),
        (std::vector<std::string> { "sub.b.tif -> sub.b", "missing.pbm -> missing" }));
    EXPECT_TRUE(inputs.untaken().empty());
}

TEST(BatchInputs, AListIsReadAsTheBatchGoesItsEntriesJudgedAsAWalksFiles)
{
    fixtures::TempDir dir;
    const std::string pbm = fixtures::pbmRaw(fixtures::drawing(8, 8));
    const std::string a = dir.write("a.pbm", pbm), notes = dir.write("notes.txt", "notes");
    for (const char delimiter : { '\n', '\0' }) {
        SCOPED_TRACE(static_cast<int>(delimiter));
        // '/' binds tighter than '+', so the third entry is the path of gone.pbm with its carriage
        // return, then the delimiter. Adding the delimiter as a char keeps a NUL in the text,
        // where a C string would end at it.
        const std::string list
            = dir.write("list", a + delimiter + notes + delimiter + dir / "gone.pbm\r" + delimiter);
        auto options = imagesOf({});
        options.listFile = list;
        options.listDelimiter = delimiter;
        zbhost::BatchInputs inputs(options);
        ASSERT_NO_THROW(inputs.open());
        const auto first = inputs.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->name, "a");
        const auto second = inputs.next();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->ignored, "not an image by its name or its first bytes");
        const auto third = inputs.next();
        ASSERT_TRUE(third);
        // The carriage return stays part of the path and the hint alone speaks of it; the entry is
        // still given, though no such file is there.
        EXPECT_EQ(third->path, dir / "gone.pbm\r");
        EXPECT_EQ(third->hint,
            "ends in a carriage return: a list written on Windows? convert it with dos2unix");
        // The delimiter after the last entry ends it and starts no empty fourth one.
        EXPECT_FALSE(inputs.next());
        EXPECT_EQ(inputs.listError(), "");
    }
    auto options = imagesOf({});
    options.listFile = dir / "no-list";
    zbhost::BatchInputs inputs(options);
    try {
        inputs.open();
        ADD_FAILURE() << "a list that is not there was opened";
    } catch (const host::FileError& e) {
        EXPECT_STREQ(e.what(),
            ("cannot open the list " + dir / "no-list" + ": " + std::strerror(ENOENT)).c_str());
        EXPECT_EQ(e.errorNumber(), ENOENT);
    }
}

TEST(BatchInputs, ParentsKeepsThePathAsGivenAndRefusesOneThatLeavesTheFolder)
{
    fixtures::TempDir dir;
    dir.folder("in");
    dir.write("in/x.pbm", "P4 1 1\n");
    const std::string before = std::filesystem::current_path();
    // The relative paths below, and the walk of in, resolve against the working directory, which
    // belongs to the whole process; so it is put back at the end for the tests that follow.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The first two both give the name in/x: a leading ./ and a doubled slash are dropped, and
    // BatchInputs does not object to a name given twice. The last path leads to the same file but
    // is refused for its text, as it contains a "..".
    auto options = imagesOf({ "./in//x.pbm", "in", dir / "in/x.pbm", "in/../in/x.pbm" });
    options.parents = true;
    zbhost::BatchInputs inputs(options);
    ASSERT_NO_THROW(inputs.open());
    EXPECT_EQ(allOf(inputs, ""),
        (std::vector<std::string> {
            "./in//x.pbm -> in/x",
            "in/x.pbm -> in/x",
            dir / "in/x.pbm: failed: --parents takes relative paths only, and this one is absolute",
            "in/../in/x.pbm: failed: --parents takes paths without \"..\", which would leave the "
            "output folder",
        }));
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST(BatchInputs, AnOutputFolderInsideAnInputFolderIsRefused)
{
    fixtures::TempDir dir;
    const std::string in = dir.folder("in");
    const std::string out = dir.folder("in/out");
    EXPECT_EQ(zbhost::BatchInputs::refusal(in, out),
        "the output folder is inside the input folder " + in
            + ": the batch would read its own outputs");
    // inside begins with the same letters as in but is its sibling, so the paths must be compared
    // by whole components, not as plain strings.
    EXPECT_EQ(zbhost::BatchInputs::refusal(in, dir.folder("inside")), "");
    EXPECT_FALSE(zbhost::BatchInputs::refusal(out, out).empty());
    // In a batch the refusal is no exception from open(): the folder comes out as one failed
    // input, and none of its files is given.
    zbhost::BatchInputs inputs(imagesOf({ in }, out));
    ASSERT_NO_THROW(inputs.open());
    EXPECT_EQ(allOf(inputs, ""),
        (std::vector<std::string> { in + ": failed: the output folder is inside the input folder "
            + in + ": the batch would read its own outputs" }));
}

TEST(BatchInputs, ThereAreNoMoreOnceTheBatchIsToldToStop)
{
    fixtures::TempDir dir;
    const std::string a = dir.write("a.pbm", ""), b = dir.write("b.pbm", "");
    std::atomic<bool> stop { false };
    auto options = imagesOf({ a, b });
    // The options hold a pointer, so the flag must outlive inputs, and a change made after open()
    // is still seen by next().
    options.stop = &stop;
    zbhost::BatchInputs inputs(options);
    ASSERT_NO_THROW(inputs.open());
    EXPECT_TRUE(inputs.next());
    stop = true;
    EXPECT_FALSE(inputs.next());
    EXPECT_EQ(inputs.untaken().size(), 1u);
}

TEST(ReportFile, AWriteThatFailsEndsTheReportAndFinishThrowsIt)
{
    fixtures::TempDir dir;
    const std::string path = dir / "report.jsonl";
    zbhost::ReportFile report;
    report.open(path);
    ASSERT_TRUE(report.isOpen());
    const std::string first = R"({"line":1})";
    {
        // The file may grow to the first line: the second finds no room, and the report then
        // takes nothing, though there is room again for the third.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        // first is 10 bytes, so a limit of 11 fits it and its newline exactly, and the second line
        // would begin at the limit. Only the soft limit is lowered, which lets the process raise
        // it again without privilege. With SIGXFSZ ignored, the write fails with EFBIG instead of
        // the signal ending the process.
        limit.rlim_cur = first.size() + 1;
        setrlimit(RLIMIT_FSIZE, &limit);
        report.write(first);
        report.write(R"({"line":2})");
        // Restored before the third write, so that what keeps that line out is the earlier failure
        // and not the limit.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    report.write(R"({"line":3})");
    try {
        report.finish();
        ADD_FAILURE() << "a write that failed went unsaid";
    } catch (const host::FileError& e) {
        EXPECT_EQ(e.what(), "cannot write the report " + path + ": " + std::strerror(EFBIG));
    }
    // finish() leaves the report closed even when it throws.
    EXPECT_FALSE(report.isOpen());
    EXPECT_EQ(fixtures::readFile(path), first + "\n");

    zbhost::ReportFile whole;
    whole.open(dir / "whole.jsonl");
    whole.write(first);
    EXPECT_NO_THROW(whole.finish());
    EXPECT_EQ(fixtures::readFile(dir / "whole.jsonl"), first + "\n");
}

TEST(ClaimedNames, AnOutputNameGoesToTheFirstInputThatClaimsIt)
{
    zbhost::ClaimedNames names;
    // claim() gives nothing for a new name, and for a taken one the label and path its first
    // claimant passed; the two differ for a page of a file.
    EXPECT_FALSE(names.claim("out/a.cal", "in/a.pbm", "in/a.pbm"));
    EXPECT_FALSE(names.claim("out/b.cal", "in/b.tif, page 2", "in/b.tif"));
    const auto again = names.claim("out/a.cal", "other/a.pbm", "other/a.pbm");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->label, "in/a.pbm");
    EXPECT_EQ(again->path, "in/a.pbm");
    const auto page = names.claim("out/b.cal", "x.pbm", "x.pbm");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->label, "in/b.tif, page 2");
    EXPECT_EQ(page->path, "in/b.tif");
    // Names are bytes: case and a trailing byte make them others.
    EXPECT_FALSE(names.claim("out/A.cal", "c", "c"));
    // out/a.cal is 9 bytes, so a length of 10 takes in the NUL; built from the literal alone, the
    // string would stop before it and be the name already claimed.
    EXPECT_FALSE(names.claim(std::string("out/a.cal\0", 10), "d", "d"));
}

TEST(ClaimedNames, ManyNamesAcrossItsBlocksAreEachFoundAgain)
{
    // Past one 64 KiB block of kept text, and a name longer than a block.
    zbhost::ClaimedNames names;
    const std::string longName(100000, 'n');
    EXPECT_FALSE(names.claim(longName, "long input", "long input"));
    // The names come to 58,890 bytes and their labels to 33,890, together 92,780, more than the
    // 65,536 of one block.
    for (int i = 0; i < 5000; ++i) {
        const std::string n = "out/" + std::to_string(i) + ".cal";
        EXPECT_FALSE(names.claim(n, "in/" + std::to_string(i), "in/" + std::to_string(i)));
    }
    // A stride of 499 tries 0, 499 and so on to 4990, eleven names spread from the first of the
    // loop to nearly its last.
    for (int i = 0; i < 5000; i += 499) {
        const auto claim = names.claim("out/" + std::to_string(i) + ".cal", "again", "again");
        ASSERT_TRUE(claim) << i;
        EXPECT_EQ(claim->label, "in/" + std::to_string(i));
    }
    const auto claim = names.claim(longName, "again", "again");
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->label, "long input");
}
