// Batches at archive scale, end to end through the built zbhost: folder trees, lists, --parents,
// --update and the JSON Lines report of save, and check of trees and lists in words and in JSON;
// every JSON line parsed and checked field by field.

#include "JsonEscapes.h"
#include "JsonLines.h"
#include "RunZbhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tiffio.h>
#include <unistd.h>

namespace {

using fixtures::Bitmap;

// Makes each folder above the last component, outermost first: "/t/in/a/x.pbm" makes /t, /t/in and
// /t/in/a. The last component is taken for the file and not made, so a path must end in "/" for
// its last folder to be made too.
void makeFolders(const std::string& path)
{
    // The search starts at 1 to pass the root's slash. The result of mkdir is not looked at,
    // because most of the folders are there already; a real failure shows when the file in it is
    // written.
    for (auto slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0777);
}

// Writes `bytes` at `path`, making its folders.
void put(const std::string& path, const std::string& bytes)
{
    makeFolders(path);
    fixtures::writeFile(path, bytes);
}

// Sets the file's modification time `seconds` from now.
void touch(const std::string& path, int seconds)
{
    // Sets the access time and the modification time alike. A time ahead of now makes a file newer
    // than one just written without a wait for the clock. The ASSERT leaves this helper alone: the
    // test that called it goes on, marked as failed.
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The report's lines by their input, each checked to be there once.
std::map<std::string, json::Value> byInput(const std::string& report)
{
    // A second line for one input is a failure but does not replace the first, since emplace()
    // keeps what is there. Tests then count the rows to see that no line is missing or in excess.
    std::map<std::string, json::Value> rows;
    for (auto& line : json::parseLines(report)) {
        // Copied out before the line is moved into the map, as the failure message needs the name
        // after the move.
        const std::string input = line.at("input").get<std::string>();
        EXPECT_TRUE(rows.emplace(input, std::move(line)).second) << "twice: " << input;
    }
    return rows;
}

// What a report line must say of one input.
struct Expected {
    // One of the words saved, skipped, failed or ignored; expectRow() chooses by it which of the
    // other fields it reads and which keys the line must have.
    std::string status;
    std::string output; // empty: null
    // Read for saved and skipped lines only, so failed() and ignored() can leave them at 0.
    std::uint32_t width = 0, height = 0, dpi = 0, orientation = 0;
    std::string data; // saved: coded or copied
    std::string message; // failed: a part of the message
};

// The fields in the order of Expected, with no message. A case that knows its output folder only
// at run time passes an empty output and sets it later.
Expected saved(std::string output, std::uint32_t width, std::uint32_t height, std::uint32_t dpi,
    std::uint32_t orientation, std::string data)
{
    return { "saved", std::move(output), width, height, dpi, orientation, std::move(data), "" };
}

// An output may be named although nothing was written there: the report tells where the file would
// have gone. With an empty output the line must hold null.
Expected failed(std::string output, std::string message)
{
    return { "failed", std::move(output), 0, 0, 0, 0, "", std::move(message) };
}

// A file passed over: no output, the reason, no sizes.
Expected ignored(std::string message)
{
    return { "ignored", "", 0, 0, 0, 0, "", std::move(message) };
}

// Checks every field of `row` against `expected`, and that it has no others.
void expectRow(const json::Value& row, const Expected& expected, const std::string& outputFile = {})
{
    SCOPED_TRACE(row.at("input").get<std::string>());
    // The keys every line has. The branches below add those of the status, and the comparison at
    // the end turns a missing key as well as an unexpected one into a failure.
    std::set<std::string> keys { "input", "output", "status", "warnings" };
    EXPECT_EQ(row.at("status").get<std::string>(), expected.status);
    if (expected.output.empty())
        EXPECT_TRUE(row.at("output").is_null());
    else
        EXPECT_EQ(row.at("output").get<std::string>(), expected.output);
    EXPECT_TRUE(row.at("warnings").get<std::vector<std::string>>().empty());
    // Neither status carries sizes. The message is compared by a part of it, so a case can give
    // the reason without the whole wording.
    if (expected.status == "failed" || expected.status == "ignored") {
        keys.insert("message");
        EXPECT_TRUE(contains(row.at("message").get<std::string>(), expected.message))
            << row.at("message").get<std::string>();
    } else {
        keys.insert({ "width", "height", "dpi", "orientation", "bytes" });
        EXPECT_EQ(row.at("width").get<double>(), expected.width);
        EXPECT_EQ(row.at("height").get<double>(), expected.height);
        EXPECT_EQ(row.at("dpi").get<double>(), expected.dpi);
        EXPECT_EQ(row.at("orientation").get<double>(), expected.orientation);
        // The line's byte count is held against the file on disk, so the caller passes the path
        // only when the file is there to be read.
        if (!outputFile.empty()) {
            EXPECT_EQ(row.at("bytes").get<double>(), fixtures::readFile(outputFile).size());
        }
        // A skipped line has the sizes but no "data": nothing was coded or copied in that run.
        if (expected.status == "saved") {
            keys.insert("data");
            EXPECT_EQ(row.at("data").get<std::string>(), expected.data);
        }
    }
    std::set<std::string> got;
    // Collects the names alone; the values were checked above.
    for (const auto& [key, value] : row.items())
        got.insert(key);
    EXPECT_EQ(got, keys);
}

// A tree of every kind of entry a folder walk meets. In byte order of the paths in it:
// BROKEN.PBM, a.x.pbm, a/x.pbm, b/deep/er/y.tif, b/loop, b/x.pbm, link.pbm, notes.txt, scan.
struct Tree {
    // Removed with the Tree, so a test keeps its Tree alive for as long as it reads outputs or
    // reports below it.
    fixtures::TempDir dir;
    std::string in = dir / "in";

    // Nine entries: six inputs, of which BROKEN.PBM fails, and three to be passed over (notes.txt
    // and the two links). The totals in the tests that walk this tree rest on these numbers, so an
    // entry added here changes them all.
    Tree()
    {
        put(in + "/a/x.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
        put(in + "/b/x.pbm", fixtures::pbmRaw(fixtures::drawing(41, 31, 2))); // the same name
        // Its orientation and resolution differ from what the PBM files get (0 and 200 dpi), so
        // the report shows whether they were taken from the file.
        put(in + "/b/deep/er/y.tif",
            fixtures::tiffFile({ fixtures::drawing(50, 20, 3) },
                { .orientation = 6, .xResolution = 300.0f, .yResolution = 300.0f }));
        put(in + "/a.x.pbm", fixtures::pbmRaw(fixtures::drawing(42, 32, 4))); // before a/
        put(in + "/scan", fixtures::pbmRaw(fixtures::drawing(43, 33, 5))); // an image unnamed
        put(in + "/notes.txt", "Scanned in 1994\n"); // passed over
        // A header that promises 40 x 30 pixels with no data after it, hence "0 of 30 rows" in the
        // message.
        put(in + "/BROKEN.PBM", "P4 40 30\n"); // an input by its name, and damaged
        EXPECT_EQ(symlink("a/x.pbm", (in + "/link.pbm").c_str()), 0); // not followed
        EXPECT_EQ(symlink("..", (in + "/b/loop").c_str()), 0); // nor a folder's: no loop
    }
};

} // namespace

TEST(Batch, FolderTreeIsSavedUnderItsPathsAndReported)
{
    Tree tree;
    const std::string out = tree.dir.folder("out"), report = tree.dir / "report.jsonl";
    // With one worker the order of the report can be foretold, which the comparison of the order
    // below needs.
    const RunResult run = zbhost({ "save", "-j", "1", "-o", out, "--report", report, tree.in });
    EXPECT_EQ(run.status, 1);
    // The six are BROKEN.PBM, the four good PBM images and the TIFF; the links and notes.txt are
    // counted apart and not as failures. The one broken file is enough for exit status 1.
    EXPECT_EQ(run.out, "saved 5 of 6 files to " + out + "; 3 other files passed over\n");
    EXPECT_EQ(run.err,
        "zbhost: " + tree.in + "/BROKEN.PBM: the image data ends after 0 of 30 rows\n"
            + "zbhost: 1 of 6 files failed: " + tree.in + "/BROKEN.PBM\n");

    // One thread: the report is in the order of the paths, byte by byte (the files passed over
    // end when they are met, the saved ones when their group is on disk).
    const auto lines = json::parseLines(fixtures::readFile(report));
    std::vector<std::string> order;
    for (const auto& line : lines) {
        // Lines of files passed over are left out, since they are written at another moment than
        // those of the inputs. The substr() cuts the tree's path and its slash: ".../in/a/x.pbm"
        // becomes "a/x.pbm".
        if (line.at("status").get<std::string>() != "ignored")
            order.push_back(line.at("input").get<std::string>().substr(tree.in.size() + 1));
    }
    EXPECT_EQ(order,
        (std::vector<std::string> {
            "BROKEN.PBM", "a.x.pbm", "a/x.pbm", "b/deep/er/y.tif", "b/x.pbm", "scan" }));

    // The rows leave their output empty, because the output folder is a temporary one; the loop
    // fills it in. The PBM images are coded anew, while the data of the TIFF is copied.
    const struct {
        const char* input;
        const char* output;
        Expected row;
        Bitmap image;
    } cases[] = {
        { "BROKEN.PBM", "BROKEN.cal", failed("", "the image data ends after 0 of 30 rows"), {} },
        { "a.x.pbm", "a.x.cal", saved("", 42, 32, 200, 0, "coded"), fixtures::drawing(42, 32, 4) },
        { "a/x.pbm", "a/x.cal", saved("", 40, 30, 200, 0, "coded"), fixtures::drawing(40, 30, 1) },
        { "b/deep/er/y.tif", "b/deep/er/y.cal", saved("", 50, 20, 300, 6, "copied"),
            fixtures::drawing(50, 20, 3) },
        { "b/x.pbm", "b/x.cal", saved("", 41, 31, 200, 0, "coded"), fixtures::drawing(41, 31, 2) },
        { "scan", "scan.cal", saved("", 43, 33, 200, 0, "coded"), fixtures::drawing(43, 33, 5) },
        { "notes.txt", "notes.cal", ignored("not an image by its name or its first bytes"), {} },
        { "link.pbm", "link.cal", ignored("a symbolic link in a folder walked: not followed"), {} },
        { "b/loop", "b/loop.cal", ignored("a symbolic link in a folder walked: not followed"), {} },
    };
    const auto rows = byInput(fixtures::readFile(report));
    ASSERT_EQ(rows.size(), std::size(cases));
    // Taken by value, so that the output can be set in the copy.
    for (auto c : cases) {
        const std::string input = tree.in + "/" + c.input, output = out + "/" + c.output;
        // BROKEN.PBM gets its output's name too: the line of a failed input says where it would
        // have gone, although no such file may exist. An ignored file keeps the empty output,
        // which stands for null.
        if (c.row.status != "ignored")
            c.row.output = output;
        ASSERT_TRUE(rows.count(input)) << input;
        expectRow(rows.at(input), c.row, c.row.status == "saved" ? output : "");
        if (c.row.status != "saved") {
            EXPECT_FALSE(fixtures::exists(output)) << output;
            continue;
        }
        // The same bytes as a save of that file alone, and the drawing's pixels.
        const std::string alone = tree.dir / "alone.cal";
        // The same file is written over for each input. Equal bytes show that a batch adds nothing
        // of its own to an output; the decoded pixels then show that both are right and not merely
        // alike.
        ASSERT_EQ(zbhost({ "save", input, alone }).status, 0) << input;
        EXPECT_EQ(fixtures::readFile(output), fixtures::readFile(alone)) << input;
        EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(output)), c.image) << input;
    }
    EXPECT_FALSE(fixtures::exists(out + "/link.cal"));
    EXPECT_FALSE(fixtures::exists(out + "/notes.cal"));
}

TEST(Batch, TreeInThreadsWritesAndReportsWhatOneThreadDoes)
{
    Tree tree;
    // Two inputs of one output name in one folder: the first in the walk's order wins, at any -j.
    put(tree.in + "/c/z.pbm", fixtures::pbmRaw(fixtures::drawing(30, 30, 6)));
    // "z.pbm" sorts before "z.tif", so the TIFF is the one refused. The two drawings differ, which
    // lets the pixels tell which of them was written.
    put(tree.in + "/c/z.tif", fixtures::tiffFile({ fixtures::drawing(30, 30, 7) }));
    // Enough files of different widths to keep eight workers busy at once and to make a mix-up
    // between two outputs visible.
    for (int i = 0; i < 24; ++i)
        put(tree.in + "/many/p" + std::to_string(i) + ".pbm",
            fixtures::pbmRaw(fixtures::drawing(64 + i, 48, i)));
    // The normalised report of each run, by its -j value, for the comparison after the loop.
    std::map<std::string, std::string> reports;
    for (const char* jobs : { "1", "8" }) {
        const std::string out = tree.dir.folder(std::string("out") + jobs);
        const std::string report = tree.dir / (std::string("report") + jobs);
        const RunResult run
            = zbhost({ "save", "-j", jobs, "-o", out, "--report", report, tree.in });
        // 32 inputs are the tree's six, the two named z and the 24 below many. BROKEN.PBM and
        // z.tif fail, which leaves 30 saved and exit status 1.
        EXPECT_EQ(run.status, 1) << jobs;
        EXPECT_EQ(run.out, "saved 30 of 32 files to " + out + "; 3 other files passed over\n");
        EXPECT_TRUE(contains(run.err,
            "zbhost: " + tree.in + "/c/z.tif: would be saved as " + out + "/c/z.cal, as " + tree.in
                + "/c/z.pbm is\n"))
            << run.err;
        EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(out + "/c/z.cal")),
            fixtures::drawing(30, 30, 6));
        // The lines in the order the files ended, the same lines whatever the order.
        std::string text = fixtures::readFile(report);
        // The two runs write to folders of different names, so the name is replaced by one word
        // before the reports are compared. Each search may start at the front again, as "OUT" does
        // not hold the path it replaces.
        for (std::size_t at; (at = text.find(out)) != std::string::npos;)
            text.replace(at, out.size(), "OUT");
        std::vector<std::string> lines;
        // Takes the text apart at its line ends; sorted, the lines no longer depend on which
        // worker ended first.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1)
            lines.push_back(text.substr(at, end - at));
        std::sort(lines.begin(), lines.end());
        std::string sorted;
        for (const auto& line : lines)
            sorted += line + "\n";
        reports[jobs] = sorted;
        // A copy of the row, because the map it comes from is gone at the end of this statement.
        const auto collided = byInput(text).at(tree.in + "/c/z.tif");
        expectRow(collided, failed("OUT/c/z.cal", "as " + tree.in + "/c/z.pbm is"));
    }
    // Compares whole lines as bytes, so a field that differs between the runs fails here even if
    // no other check looks at it.
    EXPECT_EQ(reports["1"], reports["8"]);
    // The reports could agree while the files do not, so the outputs themselves are compared too.
    for (int i = 0; i < 24; ++i) {
        const std::string name = "/many/p" + std::to_string(i) + ".cal";
        EXPECT_EQ(fixtures::readFile(tree.dir / "out1" + name),
            fixtures::readFile(tree.dir / "out8" + name))
            << name;
    }
}

TEST(Batch, UpdateSavesOnlyWhatIsNewerThanItsOutput)
{
    fixtures::TempDir dir;
    const std::string in = dir / "in", out = dir.folder("out"), report = dir / "r.jsonl";
    // One file for each state an update can meet: an output in order, an input newer than its
    // output, no output, and an output that is no CALS file.
    const char* names[] = { "kept", "touched", "removed", "damaged" };
    // Each file has its own width, 60 to 63, and its own drawing, so a row or an output that
    // belongs to another file is noticed.
    for (unsigned i = 0; i < std::size(names); ++i)
        put(in + "/" + names[i] + ".tif",
            fixtures::tiffFile({ fixtures::drawing(60 + i, 40, i) },
                { .orientation = 3, .xResolution = 150.0f, .yResolution = 150.0f }));
    // The first run writes all four and gives the report that the skipped file's line is compared
    // with later.
    ASSERT_EQ(zbhost({ "save", "-o", out, "--report", report, in }).status, 0);
    const auto first = byInput(fixtures::readFile(report));

    // Five seconds ahead, so the input is newer than the output written a moment ago even on a
    // file system with coarse times.
    touch(in + "/touched.tif", 5);
    ASSERT_EQ(unlink((out + "/removed.cal").c_str()), 0);
    // Newer than its input, but no CALS file: it is no finished output.
    fixtures::writeFile(out + "/damaged.cal", std::string(2048, 'x'));
    // Without this the damaged output might be redone for its age alone. Being newer than its
    // input, it can only be redone because of what it holds.
    touch(out + "/damaged.cal", 10);
    // Taken before the update, to show at the end that the skipped output kept its bytes.
    const std::string kept = fixtures::readFile(out + "/kept.cal");

    const RunResult run = zbhost({ "save", "--update", "-o", out, "--report", report, in });
    EXPECT_EQ(run.status, 0) << run.err;
    // Three are saved anew and "kept" is not; being up to date is no failure, so the exit status
    // stays 0.
    EXPECT_EQ(run.out, "saved 3 of 4 files to " + out + ", 1 up to date\n");
    EXPECT_EQ(run.err, "");
    const auto rows = byInput(fixtures::readFile(report)); // this run's alone
    ASSERT_EQ(rows.size(), 4u);
    for (unsigned i = 0; i < std::size(names); ++i) {
        const std::string input = in + "/" + names[i] + ".tif";
        const std::string output = out + "/" + names[i] + ".cal";
        const bool skipped = std::string(names[i]) == "kept";
        // The skipped file has the same sizes as the others but an empty data word, which
        // expectRow() does not look for in a skipped line.
        expectRow(rows.at(input),
            Expected { skipped ? "skipped" : "saved", output, 60 + i, 40, 150, 3,
                skipped ? "" : "copied", "" },
            output);
        // A skipped file's report says what its first save's did.
        for (const char* key : { "width", "height", "dpi", "orientation", "bytes" })
            EXPECT_EQ(rows.at(input).at(key).get<double>(), first.at(input).at(key).get<double>())
                << key;
        EXPECT_EQ(
            fixtures::decodeCals(fixtures::readFile(output)), fixtures::drawing(60 + i, 40, i));
    }
    EXPECT_EQ(fixtures::readFile(out + "/kept.cal"), kept);
}

TEST(Batch, FilesFromReadsAListOfPaths)
{
    fixtures::TempDir dir;
    put(dir / "a b.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    put(dir / "sub/c.pbm", fixtures::pbmRaw(fixtures::drawing(41, 30, 2)));
    // A name with a line end in it, which a list of lines could not give; the NUL-separated list
    // further down does.
    put(dir / "line\nend.pbm", fixtures::pbmRaw(fixtures::drawing(42, 30, 3)));
    const std::string missing = dir / "missing.pbm";
    // The three lists name the same things: a file with a space in its name, one that does not
    // exist, and a folder. The first also has an empty line, which counts as no entry, and no line
    // end after its last path.
    const struct {
        const char* name;
        std::string list;
        std::vector<std::string> options;
        bool onStdin;
    } cases[] = {
        { "lines", dir / "a b.pbm" + "\n\n" + missing + "\n" + dir / "sub", {}, false },
        { "NUL-separated", dir / "a b.pbm" + '\0' + missing + '\0' + dir / "sub" + '\0', { "-0" },
            false },
        { "on standard input", dir / "a b.pbm" + "\n" + missing + "\n" + dir / "sub" + "\n", {},
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that an output of an earlier case cannot pass for one of this
        // case.
        const std::string out = dir.folder(std::string("out ") + c.name);
        const std::string list = dir / "list", report = dir / "report";
        fixtures::writeFile(list, c.list);
        std::vector<std::string> args
            = { "save", "-o", out, "--report", report, "--files-from", c.onStdin ? "-" : list };
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The list is given on standard input only where the arguments say "-"; otherwise the
        // input is /dev/null.
        const RunResult run = zbhost(args, c.onStdin ? list : "/dev/null");
        EXPECT_EQ(run.status, 1);
        // Three files, not three entries by chance: the folder counts as the one file found in it.
        // The missing path fails alone and the two others are saved.
        EXPECT_EQ(run.out, "saved 2 of 3 files to " + out + "\n");
        EXPECT_EQ(run.err,
            "zbhost: " + missing + ": cannot open: No such file or directory\nzbhost: 1 of 3 files "
                + "failed: " + missing + "\n");
        const auto rows = byInput(fixtures::readFile(report));
        ASSERT_EQ(rows.size(), 3u);
        expectRow(rows.at(dir / "a b.pbm"), saved(out + "/a b.cal", 40, 30, 200, 0, "coded"),
            out + "/a b.cal");
        // A file found in a listed folder is named by its path below that folder, so sub/c.pbm
        // becomes c.cal and not sub/c.cal.
        expectRow(rows.at(dir / "sub/c.pbm"), saved(out + "/c.cal", 41, 30, 200, 0, "coded"),
            out + "/c.cal");
        // The output is named although the input could not be opened, as its name follows from the
        // path alone.
        expectRow(rows.at(missing), failed(out + "/missing.cal", "cannot open"));
    }

    // A NUL-separated list takes any byte but NUL in a path.
    const std::string out = dir.folder("out nul");
    fixtures::writeFile(dir / "list0", dir / "line\nend.pbm" + '\0');
    // --null is used here where the case above has -0, so both spellings are run.
    const RunResult nul = zbhost({ "save", "-o", out, "--files-from", dir / "list0", "--null" });
    EXPECT_EQ(nul.status, 0) << nul.err;
    EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(out + "/line\nend.cal")),
        fixtures::drawing(42, 30, 3));

    // An empty list is a batch of nothing, not misuse.
    fixtures::writeFile(dir / "empty", "");
    // The output folder still holds a file of the run before; the count of 0 of 0 speaks of this
    // run.
    const RunResult empty = zbhost({ "save", "-o", out, "--files-from", dir / "empty" });
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "saved 0 of 0 files to " + out + "\n");

    // A list that cannot be opened ends in status 1, a failure at work, and not in the 2 that
    // misuse of the options gives.
    const RunResult noList = zbhost({ "save", "-o", out, "--files-from", dir / "no list" });
    EXPECT_EQ(noList.status, 1);
    EXPECT_EQ(noList.err,
        "zbhost: cannot open the list " + dir / "no list" + ": No such file or directory\n");
}

TEST(Batch, ParentsKeepsThePathsAsGiven)
{
    fixtures::TempDir dir;
    put(dir / "scans/a/x.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    put(dir / "scans/b/x.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 2)));
    // "." and doubled slashes vanish from the output's path, and a folder given keeps its own name
    // in it. An absolute path and one with ".." are refused, even though "scans/b/../a" would stay
    // within the tree.
    const struct {
        std::string input;
        std::vector<std::string> outputs; // under the output folder; none: refused
        const char* refusal;
    } cases[] = {
        { "scans/a/x.pbm", { "scans/a/x.cal" }, "" },
        { "./scans//a/./x.pbm", { "scans/a/x.cal" }, "" },
        { "scans", { "scans/a/x.cal", "scans/b/x.cal" }, "" },
        { "scans/b/", { "scans/b/x.cal" }, "" },
        { dir / "scans/a/x.pbm", {}, "--parents takes relative paths only" },
        { "scans/b/../a/x.pbm", {}, "--parents takes paths without \"..\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        fixtures::TempDir out;
        fixtures::writeFile(dir / "list", c.input + "\n");
        // The same from the command line and from a list.
        for (const bool listed : { false, true }) {
            // Both runs start in the test's folder, because the relative inputs, and the list's
            // own name, mean something only there.
            const RunResult run = listed
                ? zbhostIn(
                    dir.path(), { "save", "--parents", "-o", out.path(), "--files-from", "list" })
                : zbhostIn(dir.path(), { "save", "--parents", "-o", out.path(), c.input });
            // No outputs means a refusal: the message names the input as it was given, and nothing
            // at all may be in the output folder.
            if (c.outputs.empty()) {
                EXPECT_EQ(run.status, 1);
                EXPECT_TRUE(contains(run.err, "zbhost: " + c.input + ": " + c.refusal)) << run.err;
                EXPECT_TRUE(out.names().empty());
                continue;
            }
            EXPECT_EQ(run.status, 0) << run.err;
            for (const auto& output : c.outputs)
                EXPECT_TRUE(fixtures::exists(out / output)) << output;
        }
    }
}

TEST(Batch, OutputFolderInsideAnInputFolderIsRefusedBeforeAnyWork)
{
    fixtures::TempDir dir;
    put(dir / "in/a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    ::mkdir((dir / "in/out").c_str(), 0777);
    // A second name for the output folder that shares no text with the input's path, so a
    // comparison of the two paths as strings would not see that one lies in the other.
    ASSERT_EQ(symlink("in/out", (dir / "via-link").c_str()), 0);
    // The output folder below the input, the input itself, below it through a link, and below it
    // where the input is spelled with "..".
    const struct {
        std::string outputDir;
        std::string input;
    } cases[] = {
        { dir / "in/out", dir / "in" },
        { dir / "in", dir / "in" },
        { dir / "via-link", dir / "in" },
        { dir / "in/out", dir / "in/out/../" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputDir + " " + c.input);
        // A good file stands before the folder at fault. Had the batch begun its work before the
        // check, that file's output would be there.
        const RunResult run = zbhost({ "save", "-o", c.outputDir, dir / "in/a.pbm", c.input });
        // 2 marks a command refused as a whole; the same fault met through a list, further down,
        // fails one input and gives 1.
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(contains(run.err,
            "the output folder is inside the input folder " + c.input
                + ": the batch would read its own outputs\n"))
            << run.err;
        EXPECT_EQ(run.out, "");
        // The places where a.pbm would have gone: in/out for three of the cases, in for the one
        // that has it as its output folder.
        EXPECT_FALSE(fixtures::exists(dir / "in/out/a.cal"));
        EXPECT_FALSE(fixtures::exists(dir / "in/a.cal"));
    }

    // A folder a list names is found when the list reaches it: that input fails, named.
    fixtures::writeFile(dir / "list", dir / "in\n");
    // The list is read while the batch runs, so the folder is counted as one failed file of one
    // and not refused at the start.
    const RunResult listed = zbhost({ "save", "-o", dir / "in/out", "--files-from", dir / "list" });
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err,
        "zbhost: " + dir / "in" + ": the output folder is inside the input folder " + dir / "in"
            + ": the batch would read its own outputs\nzbhost: 1 of 1 file failed: " + dir / "in"
            + "\n");
    EXPECT_FALSE(fixtures::exists(dir / "in/out/a.cal"));
}

TEST(Batch, ReportWritesPathBytesThatAreNoUtf8OneEscapeAByte)
{
    fixtures::TempDir dir;
    // The escapes as JsonLine's unit test holds them, for each that can be a file's name.
    std::vector<JsonEscape> cases;
    // Only the entries marked as possible file names are used, since each becomes the name of a
    // real file.
    for (const auto& c : kJsonEscapes) {
        if (c.fileName)
            cases.push_back({ c.bytes, c.json });
    }
    const std::string in = dir.folder("in"), out = dir.folder("out"), report = dir / "r.jsonl";
    for (const auto& c : cases)
        fixtures::writeFile(in + "/" + c.bytes + ".pbm", fixtures::pbmRaw(fixtures::drawing(8, 8)));
    ASSERT_EQ(zbhost({ "save", "-o", out, "--report", report, in }).status, 0);
    const std::string text = fixtures::readFile(report);
    json::parseLines(text); // every line JSON
    for (const auto& c : cases) {
        // Looks in the raw text, as a parsed string would no longer show which escape was written.
        // The name is checked in the input and in the output.
        EXPECT_TRUE(contains(text, "\"input\":\"" + in + "/" + c.json + ".pbm\"")) << c.json;
        EXPECT_TRUE(contains(text, "\"output\":\"" + out + "/" + c.json + ".cal\"")) << c.json;
        // The escapes belong to the report alone: on disk the output carries the very bytes of the
        // input's name.
        EXPECT_TRUE(fixtures::exists(out + "/" + c.bytes + ".cal")) << c.json;
    }
}

TEST(Batch, KilledBatchLeavesAReportValidToItsLastLine)
{
    // The list is a pipe: the test gives two paths, waits for their lines in the report, and
    // kills the batch while it waits for more.
    fixtures::TempDir dir;
    put(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    put(dir / "b.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 2)));
    const std::string list = dir / "list", report = dir / "r.jsonl", out = dir.folder("out");
    // An old report, by which the loop below can tell that the new one has taken its place. It has
    // one line, so the count of two line ends cannot be met by it.
    fixtures::writeFile(report, "{\"an old\":\"report\"}\n");
    ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
    outside::Process zbhost(
        zbhostLaunch({ "save", "-o", out, "--report", report, "--files-from", list }));
    // Opening a FIFO for writing waits until someone opens it for reading, so zbhost has to be
    // started before this line.
    const int pipe = open(list.c_str(), O_WRONLY);
    const std::string paths = dir / "a.pbm" + "\n" + dir / "b.pbm" + "\n";
    EXPECT_EQ(write(pipe, paths.data(), paths.size()), static_cast<ssize_t>(paths.size()));
    std::string text;
    // Looks every 10 ms, at most 1000 times, or about ten seconds. If the lines do not come, the
    // test goes on and fails at the number of rows.
    for (int i = 0; i < 1000; ++i) {
        text = fixtures::readFile(report);
        if (std::count(text.begin(), text.end(), '\n') == 2 && !contains(text, "an old"))
            break;
        usleep(10000);
    }
    // SIGKILL cannot be caught, so zbhost gets no chance to complete the report at its end: what
    // is read below is what it had written by then.
    zbhost.signal(SIGKILL);
    const RunResult run = zbhost.wait();
    // Held open until the batch is dead. Closed earlier, it would end the list, and the batch
    // would finish in the ordinary way.
    close(pipe);
    EXPECT_NE(run.signal, 0);
    const auto rows = byInput(fixtures::readFile(report));
    ASSERT_EQ(rows.size(), 2u) << text;
    // The report names a file only once it is in place: each row is checked against the size of
    // its output on disk.
    expectRow(
        rows.at(dir / "a.pbm"), saved(out + "/a.cal", 40, 30, 200, 0, "coded"), out + "/a.cal");
    expectRow(
        rows.at(dir / "b.pbm"), saved(out + "/b.cal", 40, 30, 200, 0, "coded"), out + "/b.cal");
    // The whole folder is listed, so a temporary left beside the report by the kill would show.
    EXPECT_EQ(
        dir.names(), (std::vector<std::string> { "a.pbm", "b.pbm", "list", "out", "r.jsonl" }));
}

TEST(Batch, BatchOnlyOptionsNeedAnOutputFolder)
{
    fixtures::TempDir dir;
    put(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(8, 8)));
    // Each option is added to a save of one file to one name, which is a valid command without it;
    // the message must therefore come from the option.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        { { "--files-from", "list" }, "zbhost: --files-from works on a batch (-o DIR) only\n" },
        { { "--parents" }, "zbhost: --parents works on a batch (-o DIR) only\n" },
        { { "--update" }, "zbhost: --update works on a batch (-o DIR) only\n" },
        { { "--report", "r" }, "zbhost: --report works on a batch (-o DIR) only\n" },
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = { "save", dir / "a.pbm", dir / "a.cal" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = zbhost(args);
        // Refused before any work, so neither "list" nor "r" has to exist.
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err, c.message);
    }
    // An output folder with no input is misuse, unlike an empty list, which asks for nothing and
    // succeeds.
    const RunResult none = zbhost({ "save", "-o", dir.path() });
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err,
        "zbhost: no input files to save into " + dir.path()
            + " (give them, or --files-from LIST)\n");
}

TEST(Batch, ProgressLineShowsTheRateAndWithATotalTheTimeLeft)
{
    fixtures::TempDir dir;
    std::vector<std::string> files;
    for (const char* name : { "a.pbm", "b.pbm", "c.pbm" }) {
        files.push_back(dir / name);
        put(files.back(), fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    }
    std::vector<std::string> given = { "save", "-o", dir.folder("given") };
    given.insert(given.end(), files.begin(), files.end());
    const RunResult known = zbhostOnTerminal(given);
    EXPECT_EQ(known.status, 0) << known.out;
    // The line begins with a carriage return, as each state is written over the one before. Both
    // the count and the time left need the total, which the arguments give.
    EXPECT_TRUE(contains(known.out, "\rzbhost: 1 of 3 done, 0 failed, ")) << known.out;
    EXPECT_TRUE(contains(known.out, " files/s, 0:00 left")) << known.out;

    // From a list the total is not known: no total, no time left.
    fixtures::writeFile(dir / "list", files[0] + "\n" + files[1] + "\n" + files[2] + "\n");
    const RunResult listed
        = zbhostOnTerminal({ "save", "-o", dir.folder("listed"), "--files-from", dir / "list" });
    EXPECT_EQ(listed.status, 0) << listed.out;
    // The same three files through a list: the count stands without "of 3", and the checks below
    // make sure that no total or time left slips in.
    EXPECT_TRUE(contains(listed.out, "\rzbhost: 1 done, 0 failed, ")) << listed.out;
    EXPECT_TRUE(contains(listed.out, " files/s")) << listed.out;
    EXPECT_FALSE(contains(listed.out, " of 3 done")) << listed.out;
    EXPECT_FALSE(contains(listed.out, "left")) << listed.out;
}

namespace {

// The header of a file zbhost writes for a 40 x 30 page at 200 dpi, as check --json reads it.
std::map<std::string, std::string> writtenHeader()
{
    // The keywords stand in the order of the file's records, counted from 0: doccls is record 5,
    // rpelcnt record 8 and rdensty record 9. The calls of withRecord() in the tests below use
    // those numbers.
    return { { "srcdocid", "NONE" }, { "dstdocid", "NONE" }, { "txtfilid", "NONE" },
        { "figid", "NONE" }, { "srcgph", "NONE" }, { "doccls", "NONE" }, { "rtype", "1" },
        { "rorient", "000,270" }, { "rpelcnt", "000040,000030" }, { "rdensty", "0200" },
        { "notes", "NONE" } };
}

std::map<std::string, std::string> headerOf(const json::Value& line)
{
    // A map, so that headers are compared by keyword and value and the order of the members does
    // not matter.
    std::map<std::string, std::string> header;
    for (const auto& [key, value] : line.at("header").items())
        header[key] = value.get<std::string>();
    return header;
}

} // namespace

TEST(Batch, GoesOnPastBadInputsAndNamesThem)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    fixtures::writeFile(dir / "b.tif", fixtures::tiffFile({ fixtures::drawing(50, 20, 2) }));
    fixtures::writeFile(dir / "c.pbm", "P4 40 30\n");
    const std::string out = dir.folder("out");
    // The two bad inputs come last and differ in kind: c.pbm has a header and no data, and d.pbm
    // was never written.
    const RunResult run
        = zbhost({ "save", "-o", out, dir / "a.pbm", dir / "b.tif", dir / "c.pbm", dir / "d.pbm" });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "saved 2 of 4 files to " + out + "\n");
    EXPECT_TRUE(contains(
        run.err, "zbhost: " + dir / "c.pbm" + ": the image data ends after 0 of 30 rows\n"))
        << run.err;
    EXPECT_TRUE(contains(
        run.err, "zbhost: " + dir / "d.pbm" + ": cannot open: No such file or directory\n"))
        << run.err;
    EXPECT_TRUE(contains(
        run.err, "zbhost: 2 of 4 files failed: " + dir / "c.pbm" + ", " + dir / "d.pbm" + "\n"))
        << run.err;
    EXPECT_TRUE(allPrefixed(run.err)) << run.err;
    EXPECT_EQ(
        fixtures::decodeCals(fixtures::readFile(out + "/a.cal")), fixtures::drawing(40, 30, 1));
    EXPECT_EQ(
        fixtures::decodeCals(fixtures::readFile(out + "/b.cal")), fixtures::drawing(50, 20, 2));
    EXPECT_FALSE(fixtures::exists(out + "/c.cal"));

    // The slashes after the folder's name are dropped in the summary, and the extension is used in
    // the case it was given: a.MIL.
    const RunResult mil = zbhost({ "save", "-o", out + "//", "--ext", "MIL", dir / "a.pbm" });
    EXPECT_EQ(mil.status, 0) << mil.err;
    EXPECT_EQ(mil.err, ""); // no progress line off a terminal
    EXPECT_EQ(mil.out, "saved 1 of 1 files to " + out + "\n");
    EXPECT_TRUE(fixtures::exists(out + "/a.MIL"));
}

TEST(Batch, InThreadsWritesWhatOneThreadWrites)
{
    // Every input kind, so that each road through the host runs in several threads at once.
    const std::vector<std::pair<const char*, std::function<std::string(const Bitmap&)>>> kinds = {
        { ".pbm", [](const Bitmap& b) { return fixtures::pbmRaw(b); } },
        { ".pbm", [](const Bitmap& b) { return fixtures::pbmPlain(b); } },
        { ".tif", [](const Bitmap& b) { return fixtures::tiffFile({ b }); } },
        { ".tif",
            [](const Bitmap& b) {
                // The bits of each byte lie in reverse order, unlike those of the plain TIFF
                // above, so they have to be turned on the way.
                return fixtures::tiffFile({ b }, { .fillOrder = FILLORDER_LSB2MSB });
            } },
        { ".tif",
            [](const Bitmap& b) { return fixtures::tiffFile({ b }, { .rowsPerStrip = 32 }); } },
        { ".tif", [](const Bitmap& b) { return fixtures::tiffFile({ b }, { .tileSize = 64 }); } },
        { ".tif",
            [](const Bitmap& b) {
                // Neither the compression nor the photometric sense is that of a plain TIFF of
                // these fixtures, so the page is decoded.
                return fixtures::tiffFile({ b },
                    { .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_MINISBLACK });
            } },
        { ".tif",
            [](const Bitmap& b) {
                return fixtures::tiffFile(
                    { b }, { .orientation = 6, .xResolution = 300.0f, .yResolution = 300.0f });
            } },
    };
    fixtures::TempDir dir;
    std::vector<std::string> inputs;
    for (unsigned i = 0; i < 16; ++i) {
        // Eight kinds over 16 files, so each kind comes twice, eight files apart.
        const auto& [extension, file] = kinds[i % kinds.size()];
        // Appended, not `"p" + ...`: GCC 12 at -O3 misreads that as an overlapping copy.
        std::string base = "p";
        base += std::to_string(i);
        base += extension;
        const std::string name = dir / base;
        // Sizes from 200 x 150 to 755 x 315, so the files take different times and the workers do
        // not end in step.
        fixtures::writeFile(name, file(fixtures::drawing(200 + i * 37, 150 + i * 11, i)));
        inputs.push_back(name);
    }
    // The names p0 to p15 differ in more than their extension, so no two inputs ask for the same
    // output.
    std::vector<std::string> one = { "save", "-j", "1", "-o", dir.folder("one") },
                             eight = { "save", "-j", "8", "-o", dir.folder("eight") };
    one.insert(one.end(), inputs.begin(), inputs.end());
    eight.insert(eight.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(zbhost(one).status, 0);
    const RunResult run = zbhost(eight);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "saved 16 of 16 files to " + dir / "eight" + "\n");
    for (unsigned i = 0; i < 16; ++i) {
        const std::string name = "/p" + std::to_string(i) + ".cal";
        // Compares the files byte by byte, not by their pixels: the number of threads may not show
        // in the output at all.
        EXPECT_EQ(fixtures::readFile(dir / "one" + name), fixtures::readFile(dir / "eight" + name))
            << name;
    }
}

TEST(Batch, DoesNotLetTwoInputsShareAnOutput)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    fixtures::writeFile(dir / "a.tif", fixtures::tiffFile({ fixtures::drawing(50, 20, 2) }));
    // Both inputs lead to out/a.cal. With two workers either could be done first, yet the one
    // given first must win each time.
    const RunResult run
        = zbhost({ "save", "-j", "2", "-o", dir.folder("out"), dir / "a.pbm", dir / "a.tif" });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err,
        "zbhost: " + dir / "a.tif" + ": would be saved as " + dir / "out/a.cal" + ", as "
            + dir / "a.pbm" + " is\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "zbhost: 1 of 2 files failed: " + dir / "a.tif" + "\n"))
        << run.err;
    // The file holds the drawing of a.pbm, so the refused input did not write over it.
    EXPECT_EQ(
        fixtures::decodeCals(fixtures::readFile(dir / "out/a.cal")), fixtures::drawing(40, 30, 1));
}

TEST(Batch, SaysThatAFileWasGivenTwice)
{
    fixtures::TempDir dir;
    const std::string in = dir.folder("in"), x = in + "/x.pbm",
                      link = dir.folder("other") + "/x.pbm";
    fixtures::writeFile(x, fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    // A hard link gives the same file a second path with nothing in its name to tell; only the
    // file's identity shows it.
    ASSERT_EQ(::link(x.c_str(), link.c_str()), 0);
    // In each case both inputs would also go to x.cal. The message must still be that the file was
    // given twice, not that two inputs share an output.
    const struct {
        const char* name;
        std::vector<std::string> inputs; // the later one fails
    } cases[] = {
        { "the same path", { x, x } },
        { "another path of it", { x, in + "/./x.pbm" } },
        { "a file of a folder given", { in, x } },
        { "another link of it", { x, link } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / "out";
        // Cleared for each case, so that x.cal is known to come from this run.
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        std::vector<std::string> args = { "save", "-o", out };
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, 1);
        // When the folder is given first, the message names the file found in it and not the
        // folder.
        const std::string first = c.inputs[0] == in ? x : c.inputs[0];
        EXPECT_TRUE(contains(run.err,
            "zbhost: " + c.inputs[1] + ": given twice: it is the same file as " + first
                + ", which goes to " + out + "/x.cal\n"))
            << run.err;
        EXPECT_EQ(
            fixtures::decodeCals(fixtures::readFile(out + "/x.cal")), fixtures::drawing(40, 30, 1));
    }
}

TEST(Batch, ShowsProgressOnATerminal)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    // One pixel promised and no data: this file fails, which gives the progress line a failure to
    // count.
    fixtures::writeFile(dir / "b.pbm", "P4 1 1\n");
    const RunResult run
        = zbhostOnTerminal({ "save", "-o", dir.folder("out"), dir / "a.pbm", dir / "b.pbm" });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "\rzbhost: 1 of 2 done")) << run.out;
    EXPECT_TRUE(contains(run.out, "\rzbhost: 2 of 2 done, 1 failed")) << run.out;
    // The message is written after a return to the line's start and an erase to its end, so that
    // no rest of the progress line stays behind it.
    EXPECT_TRUE(contains(
        run.out, "\r\033[Kzbhost: " + dir / "b.pbm" + ": the image data ends after 0 of 1 rows"))
        << run.out;
}

namespace {

// zbhost with `args` as the user nobody, allowed no process or thread beyond its first
// (RLIMIT_NPROC 1), as `ulimit -u 1` leaves it.
RunResult zbhostWithoutThreads(std::vector<std::string> args)
{
    outside::Launch launch = zbhostLaunch(std::move(args));
    // The limit on processes does not bind root, so the run has to be another user's.
    launch.user = "nobody";
    launch.limits.processes = 1;
    // LeakSanitizer's check at exit needs a thread of its own, which the limit forbids.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Added after what the variable already holds, so the caller's settings stay and this one is
    // read last.
    launch.environment["ASAN_OPTIONS"]
        = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    return outside::run(std::move(launch));
}

} // namespace

TEST(Batch, WithoutThreadsEveryCommandDoesItsWorkInOne)
{
    // A thread that cannot be made means fewer workers (the watch of interrupts, the batch's
    // workers and its committer among them), never an exception that ends zbhost.
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("running zbhost as nobody takes root");
    fixtures::TempDir dir;
    // The folder belongs to root, and nobody must be able to make files in it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    for (int i = 0; i < 3; ++i)
        fixtures::writeFile(dir / ("p" + std::to_string(i) + ".pbm"),
            fixtures::pbmRaw(fixtures::drawing(40 + i, 30, i)));
    const std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    // The mode given to mkdir is cut by the umask, so it is set again here.
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    // A trial run: the binary may lie where nobody has no access, which says nothing about
    // threads.
    const RunResult can = zbhostWithoutThreads({ "--version" });
    if (can.status != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("nobody cannot run zbhost here: " + can.err);
    // The order matters: check and extract read one.cal, which the first case makes, and check
    // reads the batch's folder as well.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> made;
    } cases[] = {
        { "save", { "save", dir / "p0.pbm", dir / "one.cal" }, { dir / "one.cal" } },
        { "a batch at -j 4",
            { "save", "-j", "4", "-o", out, dir / "p0.pbm", dir / "p1.pbm", dir / "p2.pbm" },
            { out + "/p0.cal", out + "/p1.cal", out + "/p2.cal" } },
        { "check at -j 4", { "check", "-j", "4", dir / "one.cal", out }, {} },
        { "extract", { "extract", dir / "one.cal", dir / "one.pbm" }, { dir / "one.pbm" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = zbhostWithoutThreads(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(allPrefixed(run.err)) << run.err;
        for (const auto& file : c.made)
            EXPECT_TRUE(fixtures::exists(file)) << file;
    }
    // A full round trip: p0.pbm was saved to one.cal and extracted again, and its bytes must be
    // those of the raw PBM it began as.
    EXPECT_EQ(fixtures::readFile(dir / "one.pbm"), fixtures::pbmRaw(fixtures::drawing(40, 30, 0)));
}

TEST(CheckBatch, FolderTreeInJsonOneObjectAFile)
{
    fixtures::TempDir dir;
    const std::string pbm = dir / "page.pbm", good = dir / "good.cal";
    put(pbm, fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    ASSERT_EQ(zbhost({ "save", pbm, good }).status, 0);
    // The bytes of a good file, from which the others are made by changing one thing each.
    const std::string cals = fixtures::readFile(good);
    const std::string tree = dir / "tree";
    put(tree + "/good.cal", cals);
    // One byte short, so the length is no multiple of 128; that is worth a warning but does not
    // make the file invalid.
    put(tree + "/sub/UNPADDED.CALS", cals.substr(0, cals.size() - 1)); // valid, a warning
    put(tree + "/sub/gm.ct1", fixtures::withRecord(cals, 5, "docls: NONE")); // GraphicsMagick's
    // Record 8 holds the pixel counts; the "x" makes the second of them unreadable.
    put(tree + "/sub/deeper/bad.cal", fixtures::withRecord(cals, 8, "rpelcnt: 000040,0000x0"));
    put(tree + "/scan0001", cals); // no extension: taken by its first record
    put(tree + "/empty.cal", ""); // taken by its name, and invalid
    put(tree + "/notes.txt", "srcdocid is a keyword\n"); // passed over
    const RunResult run = zbhost({ "check", "--json", "-j", "4", tree });
    EXPECT_EQ(run.status, 1);
    // With --json the summary goes to standard error, which leaves standard output to the JSON
    // lines alone.
    EXPECT_EQ(run.err,
        "zbhost: checked 6 files: 2 valid, 2 valid with warnings, 2 invalid; 1 other file "
        "passed over\n");
    std::map<std::string, json::Value> lines;
    // The key is made from the line before the line is moved into the map. It is the path below
    // the tree, so the cases can name it.
    for (auto& line : json::parseLines(run.out))
        lines.emplace(line.at("file").get<std::string>().substr(tree.size() + 1), std::move(line));
    ASSERT_EQ(lines.size(), 7u) << run.out;
    // The file passed over has a line that says so and why, and no verdict.
    const json::Value& notes = lines.at("notes.txt");
    EXPECT_EQ(notes.at("status").get<std::string>(), "ignored");
    EXPECT_EQ(
        notes.at("message").get<std::string>(), "not a CALS file by its name or its first bytes");
    // The three members are file, status and message: there is no "valid" that could be mistaken
    // for a verdict.
    EXPECT_EQ(notes.size(), 3u);
    // Taken out, because the checks below expect a verdict in each line.
    lines.erase("notes.txt");

    const struct {
        const char* file;
        bool valid;
        const char* problem; // a part of it
        const char* warning; // a part of the one warning
        std::map<std::string, std::string> header;
        bool numbers; // a header that reads
    } cases[] = {
        { "good.cal", true, "", "", writtenHeader(), true },
        { "scan0001", true, "", "", writtenHeader(), true },
        { "sub/UNPADDED.CALS", true, "", "no whole number of 128-byte records", writtenHeader(),
            true },
        { "sub/gm.ct1", true, "", "docls",
            [] {
                auto h = writtenHeader();
                // The header is given as the file has it: the misspelled keyword appears under its
                // own name and doccls is missing.
                h.erase("doccls");
                h["docls"] = "NONE";
                return h;
            }(),
            true },
        { "sub/deeper/bad.cal", false, "rpelcnt", "",
            [] {
                auto h = writtenHeader();
                // The value that does not read is still reported, as it stands in the file.
                h["rpelcnt"] = "000040,0000x0";
                return h;
            }(),
            false },
        { "empty.cal", false, "short file", "", {}, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(lines.count(c.file));
        const json::Value& line = lines.at(c.file);
        // The keys of every line with a verdict; "problem" is there for valid files too, and then
        // null.
        std::set<std::string> keys { "file", "valid", "problem", "warnings", "header" };
        EXPECT_EQ(line.at("valid").get<bool>(), c.valid);
        if (c.valid)
            EXPECT_TRUE(line.at("problem").is_null());
        else
            EXPECT_TRUE(contains(line.at("problem").get<std::string>(), c.problem))
                << line.at("problem").get<std::string>();
        const auto warnings = line.at("warnings").get<std::vector<std::string>>();
        if (*c.warning == '\0') {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(contains(warnings[0], c.warning)) << warnings[0];
        }
        EXPECT_EQ(headerOf(line), c.header);
        // The sizes appear only when the header could be read, so for the two invalid files their
        // keys must be absent.
        if (c.numbers) {
            keys.insert({ "width", "height", "dpi", "orientation", "data_bytes" });
            EXPECT_EQ(line.at("width").get<double>(), 40);
            EXPECT_EQ(line.at("height").get<double>(), 30);
            EXPECT_EQ(line.at("dpi").get<double>(), 200);
            EXPECT_EQ(line.at("orientation").get<double>(), 0);
            // The data begins after a header of 2048 bytes, 16 records of 128. The file without
            // its last byte therefore reports one byte less than the whole one.
            EXPECT_EQ(line.at("data_bytes").get<double>(),
                fixtures::readFile(tree + "/" + c.file).size() - 2048);
        }
        std::set<std::string> got;
        for (const auto& [key, value] : line.items())
            got.insert(key);
        EXPECT_EQ(got, keys);
    }
}

TEST(CheckBatch, JsonOfTheStandardInputHoldsTheHeaderAsOfTheFileByName)
{
    fixtures::TempDir dir;
    const std::string pbm = dir / "page.pbm", good = dir / "good.cal";
    put(pbm, fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    ASSERT_EQ(zbhost({ "save", pbm, good }).status, 0);
    const std::string cals = fixtures::readFile(good);
    // One file of each outcome: valid, valid with a warning, a bad record, and one cut after 700
    // bytes, in the middle of its sixth record.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "valid", cals },
        { "GraphicsMagick's docls", fixtures::withRecord(cals, 5, "docls: NONE") },
        { "a bad rpelcnt", fixtures::withRecord(cals, 8, "rpelcnt: 000040,0000x0") },
        { "a short file", cals.substr(0, 700) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / "file.cal";
        put(file, c.bytes);
        const RunResult byName = zbhost({ "check", "--json", file });
        // The same bytes once by name and once through a stream that has no name; "-" takes the
        // name's place in the line.
        const RunResult piped = zbhost({ "check", "--json", "-" }, file);
        EXPECT_EQ(piped.status, byName.status) << piped.err;
        const auto named = json::parseLines(byName.out), read = json::parseLines(piped.out);
        ASSERT_EQ(named.size(), 1u) << byName.out;
        ASSERT_EQ(read.size(), 1u) << piped.out;
        EXPECT_EQ(read[0].at("file").get<std::string>(), "-");
        // Without this, two empty headers would pass as equal, the short file's among them.
        EXPECT_FALSE(headerOf(named[0]).empty());
        EXPECT_EQ(headerOf(read[0]), headerOf(named[0]));
        EXPECT_EQ(read[0].at("valid").get<bool>(), named[0].at("valid").get<bool>());
    }
}

TEST(CheckBatch, ListsInWordsWithASummary)
{
    fixtures::TempDir dir;
    const std::string pbm = dir / "page.pbm", good = dir / "good.cal";
    put(pbm, fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    ASSERT_EQ(zbhost({ "save", pbm, good }).status, 0);
    const std::string missing = dir / "missing.cal";
    for (const bool nul : { false, true }) {
        SCOPED_TRACE(nul ? "NUL-separated" : "lines");
        const char end = nul ? '\0' : '\n';
        // Both lists name the same two paths, and only the byte that ends them changes with the
        // option.
        fixtures::writeFile(dir / "list", good + end + missing + end);
        std::vector<std::string> args = { "check", "--files-from", dir / "list" };
        if (nul)
            args.push_back("-0");
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, 1);
        // In words the summary goes to standard output after the files' lines, and the missing
        // file counts there as invalid. Its message goes to standard error.
        EXPECT_EQ(run.out,
            good + ": CALS Type I, 40 x 30 pels, 200 dpi, rorient 000,270 (orientation 0), "
                + std::to_string(fixtures::readFile(good).size() - 2048)
                + " data bytes\nchecked 2 files: 1 valid, 0 valid with warnings, 1 invalid\n");
        EXPECT_TRUE(contains(run.err, "zbhost: " + missing + ": ")) << run.err;
    }
    fixtures::writeFile(dir / "empty", "");
    const RunResult empty = zbhost({ "check", "--files-from", dir / "empty" });
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "checked 0 files: 0 valid, 0 valid with warnings, 0 invalid\n");
}

TEST(Batch, FilesAndFoldersOfATreeThatCannotBeReadFailNamed)
{
    fixtures::TempDir dir;
    // Opened to all, since the runs below are made as nobody and must reach the tree.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string tree = dir / "tree", out = dir / "out", report = dir / "r.jsonl";
    put(tree + "/a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    put(tree + "/locked/b.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 2)));
    put(tree + "/scan", fixtures::pbmRaw(fixtures::drawing(40, 30, 3))); // no extension
    put(tree + "/z.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 4)));
    ::mkdir(out.c_str(), 0777);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    // With no permissions left, the folder cannot be listed, so b.pbm in it is never heard of and
    // the folder itself fails as one input.
    ASSERT_EQ(chmod((tree + "/locked").c_str(), 0), 0);
    // This name has no extension, so its first bytes must tell whether it is an image, and they
    // cannot be read.
    ASSERT_EQ(chmod((tree + "/scan").c_str(), 0), 0);
    // Run as nobody: root may read any folder.
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("running zbhost as nobody takes root");
    const RunResult can = zbhostAsNobody({ "--version" });
    if (can.status != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("nobody cannot run zbhost here: " + can.err);
    const RunResult run = zbhostAsNobody({ "save", "-o", out, "--report", report, tree });
    EXPECT_EQ(run.status, 1);
    // Four are counted: a.pbm, z.pbm, the locked folder and the file scan. A failure in the middle
    // does not end the walk, as z.pbm comes after both.
    EXPECT_EQ(run.out, "saved 2 of 4 files to " + out + "\n");
    EXPECT_TRUE(contains(
        run.err, "zbhost: " + tree + "/locked: cannot read the folder: Permission denied\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err,
        "zbhost: " + tree
            + "/scan: cannot open to tell whether it is an input: Permission denied\n"))
        << run.err;
    const auto rows = byInput(fixtures::readFile(report));
    ASSERT_EQ(rows.size(), 4u);
    // The output is null in both rows: the folder has no output of its own, and scan was not yet
    // known to be an input.
    expectRow(rows.at(tree + "/locked"), failed("", "cannot read the folder: Permission denied"));
    expectRow(rows.at(tree + "/scan"), failed("", "cannot open to tell whether it is an input"));
    expectRow(
        rows.at(tree + "/a.pbm"), saved(out + "/a.cal", 40, 30, 200, 0, "coded"), out + "/a.cal");
    expectRow(
        rows.at(tree + "/z.pbm"), saved(out + "/z.cal", 40, 30, 200, 0, "coded"), out + "/z.cal");
}

TEST(Batch, ListsThatAreNoListsOfPathsFailFast)
{
    fixtures::TempDir dir;
    put(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    const std::string out = dir.folder("out");
    // The NUL is added as a string of one byte, because a literal would end at it.
    fixtures::writeFile(dir / "nul-in-lines", dir / "a.pbm" + std::string(1, '\0') + "x\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        // One line without end: read no further than a path can be long, in little memory.
        { "/dev/zero as lines", { "--files-from", "/dev/zero" },
            "zbhost: the list /dev/zero holds a path longer than 4096 bytes; it is read no "
            "further\n" },
        { "a NUL in a list of lines", { "--files-from", dir / "nul-in-lines" },
            "the list gives a path with a NUL byte, which no path can hold (is it a list for "
            "-0?)\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = { "save", "-o", out };
        args.insert(args.end(), c.args.begin(), c.args.end());
        // 64 MiB is little enough that gathering the endless line in memory would fail. The limit
        // on the wall clock, left at its default of 20 seconds, ends a run that never stops
        // reading.
        const RunResult run = zbhostLimited(args, { .memory = rlim_t { 64 } << 20 });
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(allPrefixed(run.err)) << run.err;
        EXPECT_FALSE(fixtures::exists(out + "/a.cal"));
    }
}

TEST(Batch, EachRunReplacesTheReport)
{
    fixtures::TempDir dir;
    put(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    put(dir / "b.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 2)));
    const std::string out = dir.folder("out"), report = dir / "reports/r.jsonl";
    // Were the new report written over the old one in place, the rest of the long line would stay
    // behind it.
    put(report, std::string(100000, 'x') + "\n"); // longer than the new report
    // Not a mode a new file usually gets, so it shows whether the new report takes over the mode
    // of the old one.
    ASSERT_EQ(chmod(report.c_str(), 0640), 0);
    ASSERT_EQ(symlink("reports/r.jsonl", (dir / "link.jsonl").c_str()), 0);
    const struct {
        // The second run has fewer inputs than the first, so a line left from that run would be
        // seen in the count.
        const char* name;
        std::string reportArg;
        std::vector<std::string> inputs;
    } runs[] = {
        { "two files", report, { dir / "a.pbm", dir / "b.pbm" } },
        { "one file, through a link", dir / "link.jsonl", { dir / "b.pbm" } },
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = { "save", "-o", out, "--report", r.reportArg };
        args.insert(args.end(), r.inputs.begin(), r.inputs.end());
        ASSERT_EQ(zbhost(args).status, 0);
        const auto rows = byInput(fixtures::readFile(report)); // this run's lines alone
        EXPECT_EQ(rows.size(), r.inputs.size());
        for (const auto& input : r.inputs)
            EXPECT_TRUE(rows.count(input)) << input;
        struct stat st { };
        // lstat() does not follow links: the report must be a plain file with its old mode, and
        // the link, checked next, must still be a link.
        ASSERT_EQ(lstat(report.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        ASSERT_EQ(lstat((dir / "link.jsonl").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // No temporary left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "reports"),
                      std::filesystem::directory_iterator()),
            1);
    }
    EXPECT_EQ(dir.names(),
        (std::vector<std::string> { "a.pbm", "b.pbm", "link.jsonl", "out", "reports" }));
}

TEST(Batch, AReportOnTheStandardOutputHasItToItself)
{
    fixtures::TempDir dir;
    const std::string out = dir / "out";
    // "-", and a name of the file the standard output is: a file here, which stays that file.
    for (const std::string report : { "-", "/dev/stdout" }) {
        SCOPED_TRACE(report);
        // Emptied for each case, so that the list of names at the end speaks of this run alone.
        dir.clear();
        put(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
        put(dir / "b.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 2)));
        dir.folder("out");
        // Run in the test's folder, where a report taken for a file named "-" would show. One
        // input is absolute and one relative, and the report gives each as it was written.
        const RunResult run = zbhostIn(
            dir.path(), { "save", "-o", out, "--report", report, dir / "a.pbm", "b.pbm" });
        EXPECT_EQ(run.status, 0) << run.err;
        // The summary moves to standard error, with the program's prefix, to leave the report
        // alone on standard output.
        EXPECT_EQ(run.err, "zbhost: saved 2 of 2 files to " + out + "\n");
        const auto rows = byInput(run.out); // nothing but the report's lines
        EXPECT_EQ(rows.size(), 2u);
        EXPECT_TRUE(rows.count(dir / "a.pbm") && rows.count("b.pbm")) << run.out;
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "a.pbm", "b.pbm", "out" }));
    }
}

TEST(Batch, TheReportIsReplacedByTheRulesOfEveryOutput)
{
    // Another user's link, and another user's file: root's report must not follow the one,
    // and nobody's report must not replace the other.
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("another user's link and file take root to make");
    const RunResult can = zbhostAsNobody({ "--version" });
    if (can.status != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("nobody cannot run zbhost here: " + can.err);
    constexpr uid_t kNobody = 65534;
    fixtures::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string pbm = dir.write("a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    const std::string out = dir.folder("out");
    // Open to nobody, so that a missing output can only come from the refused report and not from
    // the folder's mode.
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    const std::string sticky = dir.folder("sticky"), open = dir.folder("open");
    // Sticky and open to all, like /tmp; the other folder is open to all without the sticky bit.
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string victim = dir.write("victim", "root's");
    const std::string link = sticky + "/r.jsonl";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // lchown() changes the link itself, so the link is nobody's while the file it points to stays
    // root's.
    ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
    // The folder's mode would let nobody put another file in this one's place, so the refusal must
    // come from a look at the file's own permissions.
    const std::string roots = dir.write("open/r.jsonl", "root's report");
    ASSERT_EQ(chmod(roots.c_str(), 0644), 0);
    struct Case {
        const char* name;
        bool asNobody;
        std::string report;
        std::string message;
        std::string kept; // the file that must stay as it is
    } cases[] = {
        { "root, through nobody's link in a sticky folder", false, link,
            "zbhost: cannot write the report " + link + ": the link " + link
                + " is in a folder anyone may write and belongs to user 65534, neither you nor "
                  "the folder's owner; such a link is not followed\n",
            victim },
        { "nobody, over root's report in a folder anyone may write", true, roots,
            "zbhost: cannot write the report " + roots + ": Permission denied\n", roots },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases compare the file before and after: the link's target in the first, root's own
        // report in the second.
        const std::string before = fixtures::readFile(c.kept);
        const std::vector<std::string> args { "save", "-o", out, "--report", c.report, pbm };
        const RunResult run = c.asNobody ? zbhostAsNobody(args) : zbhost(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(fixtures::readFile(c.kept), before);
        // The report is opened before the first file is saved, so a batch that cannot report does
        // no work.
        EXPECT_FALSE(fixtures::exists(out + "/a.cal")) << "saved without its report";
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // No temporary left in either folder.
    for (const auto& folder : { sticky, open })
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                      std::filesystem::directory_iterator()),
            1)
            << folder;
}

TEST(CheckBatch, TreeInThreadsSaysWhatOneThreadSays)
{
    fixtures::TempDir dir;
    const std::string pbm = dir / "page.pbm", good = dir / "good.cal";
    put(pbm, fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    ASSERT_EQ(zbhost({ "save", pbm, good }).status, 0);
    const std::string cals = fixtures::readFile(good);
    for (int i = 0; i < 24; ++i) {
        // The folder is chosen by i % 3, so folder 0 holds the broken files and the two others the
        // rest.
        const std::string name = dir / ("tree/" + std::to_string(i % 3) + "/f" + std::to_string(i));
        // Every third file broken, every fourth without its fill.
        std::string file = i % 3 == 0 ? fixtures::withRecord(cals, 9, "rdensty: 0") : cals;
        // Numbers 0 and 12 are broken and cut as well; they count as invalid. That leaves eight
        // invalid, four with a warning (4, 8, 16 and 20) and twelve valid.
        if (i % 4 == 0)
            file.pop_back();
        put(name + ".cal", file);
    }
    std::map<std::string, std::vector<std::string>> lines;
    for (const char* jobs : { "1", "8" }) {
        const RunResult run = zbhost({ "check", "--json", "-j", jobs, dir / "tree" });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(
            run.err, "zbhost: checked 24 files: 12 valid, 4 valid with warnings, 8 invalid\n");
        auto& sorted = lines[jobs];
        for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos;
             at = end + 1)
            sorted.push_back(run.out.substr(at, end - at));
        // The order of the lines depends on the threads; sorted, both runs must give the same
        // bytes.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted.size(), 24u);
    }
    EXPECT_EQ(lines["1"], lines["8"]);
}

TEST(Batch, AllPagesGivesEachPageARowOfItsOwn)
{
    fixtures::TempDir dir;
    const std::vector<Bitmap> pages = { fixtures::drawing(40, 30, 1), fixtures::drawing(41, 31, 2),
        fixtures::drawing(42, 32, 3) };
    put(dir / "in/scan.tif", fixtures::tiffFile(pages));
    put(dir / "in/sub/one.pbm", fixtures::pbmRaw(fixtures::drawing(43, 33, 4)));
    // The length is given because the bytes hold a NUL, at which a plain literal would end. The
    // name makes it an input, and its content makes it fail.
    put(dir / "in/sub/bad.tif", std::string("II*\0 not a TIFF", 16));
    const std::string out = dir.folder("out"), report = dir / "r.jsonl";
    const RunResult run
        = zbhost({ "save", "--all-pages", "-o", out, "--report", report, dir / "in" });
    EXPECT_EQ(run.status, 1);
    // Pages and files are counted apart.
    EXPECT_EQ(run.out, "saved 4 of 4 pages of 3 files to " + out + "\n");
    EXPECT_TRUE(contains(run.err, "zbhost: 1 of 3 files failed: " + (dir / "in/sub/bad.tif")))
        << run.err;
    const auto lines = json::parseLines(fixtures::readFile(report));
    // One line for each of the four pages and one for the file that failed.
    ASSERT_EQ(lines.size(), 5u);
    // Keyed by output, because three rows share one input. The pointers lead into lines, which
    // must stay unchanged while they are used.
    std::map<std::string, const json::Value*> byOutput;
    for (const auto& line : lines) {
        if (line.at("status").get<std::string>() == "failed") {
            EXPECT_EQ(line.at("input").get<std::string>(), dir / "in/sub/bad.tif");
            EXPECT_FALSE(line.contains("page")); // no page of it could be counted
            EXPECT_TRUE(line.at("output").is_null()); // nor named
            continue;
        }
        byOutput[line.at("output").get<std::string>()] = &line;
    }
    // Pages count from 1 in the names and in the report, hence page - 1 for the drawing.
    for (std::uint32_t page = 1; page <= 3; ++page) {
        const std::string output = out + "/scan-" + std::to_string(page) + ".cal";
        ASSERT_TRUE(byOutput.count(output)) << output;
        const json::Value& row = *byOutput.at(output);
        EXPECT_EQ(row.at("input").get<std::string>(), dir / "in/scan.tif");
        EXPECT_EQ(row.at("page").get<double>(), page);
        EXPECT_EQ(row.at("width").get<double>(), pages[page - 1].width);
        EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(output)), pages[page - 1]);
    }
    // A file of a single page gets a number as well, and its folder below the input is kept.
    ASSERT_TRUE(byOutput.count(out + "/sub/one-1.cal"));
    EXPECT_EQ((*byOutput.at(out + "/sub/one-1.cal")).at("page").get<double>(), 1);
}

TEST(CheckBatch, EveryFileNamedAsCalsIsCheckedDamagedOrNot)
{
    // Named as CALS files are (any case), damaged or not, each is checked and found invalid; a
    // .rst file is also reStructuredText, and is CALS only by its first bytes.
    fixtures::TempDir dir;
    const std::string pbm = dir / "page.pbm", good = dir / "good.cal";
    put(pbm, fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    ASSERT_EQ(zbhost({ "save", pbm, good }).status, 0);
    const std::string tree = dir / "tree";
    // The zeroed files have a CALS file's length but no keyword at all. broken.rst is cut after
    // the 2048 bytes of the header: its first bytes make it CALS, and the missing data makes it
    // invalid.
    const struct {
        const char* name;
        std::string bytes;
        const char* verdict; // "valid", "invalid" or "ignored"
    } cases[] = {
        { "empty.cg4", "", "invalid" },
        { "zeroed.mil", std::string(2560, '\0'), "invalid" },
        { "ZEROED.GP4", std::string(2560, '\0'), "invalid" },
        { "short.Cals", "srcd", "invalid" },
        { "zeroed.ct1", std::string(2560, '\0'), "invalid" },
        { "zeroed.cal", std::string(2560, '\0'), "invalid" },
        { "page.rst", fixtures::readFile(good), "valid" },
        { "broken.rst", fixtures::readFile(good).substr(0, 2048), "invalid" },
        { "readme.rst", "Title\n=====\n\nText.\n", "ignored" },
        { "zeroed.rst", std::string(2560, '\0'), "ignored" },
    };
    for (const auto& c : cases)
        put(tree + "/" + c.name, c.bytes);

    const RunResult run = zbhost({ "check", "--json", tree });
    EXPECT_EQ(run.status, 1);
    // Eight of the ten are checked: page.rst is valid, six are invalid by their names' claim, and
    // broken.rst is invalid by its content. The two other .rst files are passed over.
    EXPECT_EQ(run.err,
        "zbhost: checked 8 files: 1 valid, 0 valid with warnings, 7 invalid; 2 other files "
        "passed over\n");
    std::map<std::string, json::Value> lines;
    for (auto& line : json::parseLines(run.out))
        lines.emplace(line.at("file").get<std::string>().substr(tree.size() + 1), std::move(line));
    ASSERT_EQ(lines.size(), std::size(cases)) << run.out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(lines.count(c.name));
        const json::Value& line = lines.at(c.name);
        // A file passed over has a status and no "valid", so the two kinds of line are asked for
        // different keys.
        if (std::string(c.verdict) == "ignored")
            EXPECT_EQ(line.at("status").get<std::string>(), "ignored");
        else
            EXPECT_EQ(line.at("valid").get<bool>(), std::string(c.verdict) == "valid");
    }

    // save's walk takes them as its inputs too: the damaged ones fail, named.
    const std::string out = dir.folder("out"), report = dir / "r.jsonl";
    // The files that check finds invalid are the ones save fails on, and both commands pass over
    // the same two.
    const RunResult saving = zbhost({ "save", "-o", out, "--report", report, tree });
    EXPECT_EQ(saving.status, 1);
    EXPECT_EQ(saving.out, "saved 1 of 8 files to " + out + "; 2 other files passed over\n");
    const auto rows = byInput(fixtures::readFile(report));
    ASSERT_EQ(rows.size(), std::size(cases));
    for (const auto& c : cases) {
        const std::string verdict = c.verdict;
        EXPECT_EQ(rows.at(tree + "/" + c.name).at("status").get<std::string>(),
            verdict == "valid"         ? "saved"
                : verdict == "ignored" ? "ignored"
                                       : "failed")
            << c.name;
    }
}

TEST(Batch, ListEntriesAreJudgedAsTheFilesOfAWalkAre)
{
    // find ... -print0 lists whatever is in the tree: the files that are no image are passed
    // over, counted and reported, and the batch succeeds.
    fixtures::TempDir dir;
    const std::string tree = dir / "scans";
    put(tree + "/a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    put(tree + "/sub/scan0001", fixtures::pbmRaw(fixtures::drawing(41, 30, 2))); // no extension
    // Bytes that begin no kind of image, under a name that claims none.
    put(tree + "/sub/Thumbs.db", std::string(64, '\x01'));
    put(tree + "/index.txt", "a.pbm\n");
    // Two images, one of them known only by its first bytes, and two files to be passed over.
    const std::vector<std::string> listed
        = { tree + "/a.pbm", tree + "/index.txt", tree + "/sub/Thumbs.db", tree + "/sub/scan0001" };
    const std::string notImage = "not an image by its name or its first bytes";
    for (const bool nul : { false, true }) {
        SCOPED_TRACE(nul ? "NUL-separated" : "lines");
        std::string list;
        for (const auto& path : listed)
            list += path + (nul ? '\0' : '\n');
        fixtures::writeFile(dir / "list", list);
        const std::string out = dir.folder(nul ? "out0" : "out"), report = dir / "r.jsonl";
        std::vector<std::string> args
            = { "save", "-o", out, "--report", report, "--files-from", "-" };
        if (nul)
            args.push_back("-0");
        const RunResult run = zbhost(args, dir / "list");
        // Files passed over are no failures: the status is 0 and standard error stays empty. They
        // show in the summary and in the report.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "saved 2 of 2 files to " + out + "; 2 other files passed over\n");
        EXPECT_EQ(run.err, "");
        const auto rows = byInput(fixtures::readFile(report));
        ASSERT_EQ(rows.size(), 4u);
        expectRow(rows.at(tree + "/a.pbm"), saved(out + "/a.cal", 40, 30, 200, 0, "coded"),
            out + "/a.cal");
        // Without --parents a listed file goes straight into the output folder, so "sub" is not in
        // the path.
        expectRow(rows.at(tree + "/sub/scan0001"),
            saved(out + "/scan0001.cal", 41, 30, 200, 0, "coded"), out + "/scan0001.cal");
        expectRow(rows.at(tree + "/index.txt"), ignored(notImage));
        expectRow(rows.at(tree + "/sub/Thumbs.db"), ignored(notImage));
        std::vector<std::string> made;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            made.push_back(entry.path().filename().string());
        std::sort(made.begin(), made.end());
        // Nothing was made for the files passed over, nor was any temporary left.
        EXPECT_EQ(made, (std::vector<std::string> { "a.cal", "scan0001.cal" }));

        // check judges its list alike.
        std::vector<std::string> checkArgs = { "check", "--json", "--files-from", dir / "list" };
        if (nul)
            checkArgs.push_back("-0");
        const RunResult checked = zbhost(checkArgs);
        EXPECT_EQ(checked.status, 0) << checked.err;
        // None of the four is a CALS file, the images included, so check judges nothing and still
        // writes a line for each.
        EXPECT_EQ(checked.err,
            "zbhost: checked 0 files: 0 valid, 0 valid with warnings, 0 invalid; 4 other files "
            "passed over\n");
        EXPECT_EQ(json::parseLines(checked.out).size(), 4u) << checked.out;
    }

    // Named on the command line, a file is an input whatever it holds, and fails.
    const std::string out = dir.folder("named");
    // The same index.txt that the list passed over: naming it on the command line is a request for
    // that very file, so it cannot be dropped in silence.
    const RunResult named = zbhost({ "save", "-o", out, tree + "/index.txt" });
    EXPECT_EQ(named.status, 1);
    EXPECT_TRUE(contains(named.err, "zbhost: " + tree + "/index.txt: ")) << named.err;
}

TEST(Batch, AListEntryNotFoundThatEndsInACarriageReturnGetsAHint)
{
    // A list written on Windows: the names end in CR. A Linux name may end in one: the entry is
    // looked for as it stands, and only a hint is added when it is not there.
    fixtures::TempDir dir;
    put(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    put(dir / "b.pbm\r", fixtures::pbmRaw(fixtures::drawing(40, 30, 2))); // a name with a CR
    // Both entries end in a carriage return. Only b.pbm has a file of that name, so the list gives
    // one entry that is found and one that is not.
    fixtures::writeFile(dir / "list", dir / "a.pbm\r\n" + dir / "b.pbm\r\n");
    const std::string hint
        = "; ends in a carriage return: a list written on Windows? convert it with dos2unix";
    const std::string out = dir.folder("out");
    const RunResult run = zbhost({ "save", "-o", out, "--files-from", dir / "list" });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, ": cannot open: No such file or directory" + hint + "\n"))
        << run.err;
    // One message and the summary: the entry that was found brings no hint.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err; // and the summary
    // The carriage return counts as part of the extension and goes with it, so the output is plain
    // b.cal.
    EXPECT_TRUE(fixtures::exists(out + "/b.cal"));

    const RunResult checked = zbhost({ "check", "--files-from", dir / "list" });
    EXPECT_EQ(checked.status, 1);
    EXPECT_TRUE(contains(checked.err, ": cannot open: No such file or directory" + hint + "\n"))
        << checked.err;
}

TEST(Batch, TheReadmeShardingRecipeRunsAsPrinted)
{
    // The README's lines, taken from it, with its folders replaced by the test's, GNU parallel
    // run on this machine (--sshlogin :), over a tree that holds a file that is no image.
    ZB_REQUIRE_ON_PATH(parallel, "parallel");
    const std::string readme = fixtures::readFile(std::string(ZBFILER_SOURCE_DIR) + "/README.md");
    const auto section = readme.find("#### Sharding an archive over machines");
    ASSERT_NE(section, std::string::npos);
    // Each command of the section's first two blocks, with its continuation lines; the Slurm
    // variant is a comment.
    std::string script;
    std::size_t at = section;
    for (int block = 0; block < 2; ++block) {
        // The 6 and the 4 below are the lengths of the opening and closing fence lines. The next
        // search starts after the closing one.
        const auto begin = readme.find("```sh\n", at);
        ASSERT_NE(begin, std::string::npos);
        const auto end = readme.find("```\n", begin + 6);
        script += readme.substr(begin + 6, end - begin - 6);
        at = end + 4;
    }
    // Checked before the replacements: if the README's wording changes, the test stops here and
    // does not run a recipe on the wrong folders.
    ASSERT_TRUE(contains(script, "find scans -type f -print0 >~/all.list0")) << script;
    ASSERT_TRUE(contains(script, "--sshloginfile machines")) << script;
    fixtures::TempDir dir;
    const std::string archive = dir / "archive", home = dir.folder("home");
    const std::string converted = dir.folder("converted");
    const auto replace = [&script](const std::string& from, const std::string& to) {
        // Goes on after the text it has put in, so a replacement that holds the searched text is
        // not replaced again.
        for (std::size_t i = 0; (i = script.find(from, i)) != std::string::npos; i += to.size())
            script.replace(i, from.size(), to);
    };
    replace("--sshloginfile machines", "--sshlogin :");
    // The space before the slash limits this to a path that begins an argument; an "/archive"
    // deeper in a path stays.
    replace(" /archive", " " + archive);
    replace(" /converted", " " + converted);

    for (int i = 0; i < 12; ++i)
        put(archive + "/scans/box" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".pbm",
            fixtures::pbmRaw(fixtures::drawing(40 + i, 30, i)));
    put(archive + "/scans/box1/notes.txt", "Box 1, scanned in 1994\n");
    // "set -e" ends the script at the first command that fails. HOME is moved because the recipe
    // writes its lists and reports there, and the built zbhost comes first on PATH.
    fixtures::writeFile(dir / "recipe.sh",
        "set -e\nexport HOME=" + home + "\nexport PATH="
            + std::filesystem::path(ZBHOST_PATH).parent_path().string() + ":$PATH\n" + script);
    for (int round = 0; round < 2; ++round) { // the rerun, with --update, does nothing
        SCOPED_TRACE(round == 0 ? "first run" : "rerun");
        const RunResult run = runProgram("bash", { dir / "recipe.sh" });
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        std::string reports;
        // The recipe splits its list into eight parts, part-00 to part-07, each with its own
        // report. Joined, they must name each input once, which byInput() checks.
        for (int part = 0; part < 8; ++part)
            reports += fixtures::readFile(home + "/part-0" + std::to_string(part) + ".jsonl");
        const auto rows = byInput(reports);
        // Twelve images and notes.txt, which is ignored in both rounds, as it never gets an output
        // that could be up to date.
        ASSERT_EQ(rows.size(), 13u) << reports;
        expectRow(rows.at("scans/box1/notes.txt"), ignored("not an image"));
        for (int i = 0; i < 12; ++i) {
            const std::string name = "scans/box" + std::to_string(i % 3) + "/p" + std::to_string(i);
            EXPECT_EQ(rows.at(name + ".pbm").at("status").get<std::string>(),
                round == 0 ? "saved" : "skipped");
            EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(converted + "/" + name + ".cal")),
                fixtures::drawing(40 + i, 30, i));
        }
    }
}

TEST(Batch, AnInterruptedBatchEndsWhileItWaitsForItsList)
{
    // The list is a pipe that gives one path and then nothing more, or NULs without end (empty
    // entries of a -0 list, as a zero device gives), or a FIFO that no one opens: each batch ends
    // by the signal at once, however long its list would keep it.
    std::signal(SIGPIPE, SIG_IGN);
    enum Source { kSilentPipe, kEndlessNuls, kUnopenedFifo };
    const struct {
        const char* name;
        Source source;
        int signal;
    } cases[] = {
        { "a pipe that gives nothing more, INT", kSilentPipe, SIGINT },
        { "a pipe that gives nothing more, TERM", kSilentPipe, SIGTERM },
        { "endless NULs, HUP", kEndlessNuls, SIGHUP },
        { "endless NULs, INT", kEndlessNuls, SIGINT },
        { "a FIFO no one writes, TERM", kUnopenedFifo, SIGTERM },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        put(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
        const std::string out = dir.folder("out"), report = dir / "r.jsonl";
        const std::string fifo = dir / "list";
        // Left at -1 for the FIFO, which has no pipe; the tests for >= 0 below rest on that.
        int ends[2] = { -1, -1 };
        if (c.source == kUnopenedFifo)
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        else
            ASSERT_EQ(pipe(ends), 0);
        std::vector<std::string> args = { "save", "-o", out, "--report", report, "--files-from",
            c.source == kUnopenedFifo ? fifo : "-" };
        if (c.source == kEndlessNuls)
            args.push_back("-0");
        outside::Launch launch = zbhostLaunch(std::move(args));
        launch.inputFd = ends[0];
        outside::Process zbhost(std::move(launch));
        std::atomic<bool> feeding { true };
        std::thread feeder;
        if (ends[0] >= 0) {
            // The test's own copy of the reading end must go, or the feeder's write would never
            // fail once zbhost has ended.
            close(ends[0]);
            const std::string first = dir / "a.pbm" + (c.source == kEndlessNuls ? '\0' : '\n');
            EXPECT_EQ(
                write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
            if (c.source == kEndlessNuls) {
                // The descriptor is captured by value and the flag by reference. The writes block
                // whenever the pipe is full, so the feeder keeps pace with zbhost.
                feeder = std::thread([&feeding, fd = ends[1]] {
                    const std::string nuls(65536, '\0');
                    while (feeding && write(fd, nuls.data(), nuls.size()) > 0) { }
                });
            }
        }
        // Waiting for more: the first path saved (or, with nothing to read, the report made).
        const std::string sign = c.source == kUnopenedFifo ? report : out + "/a.cal";
        for (int i = 0; i < 1000 && !fixtures::exists(sign); ++i)
            usleep(10000);
        EXPECT_TRUE(fixtures::exists(sign));
        // The sign shows that the first step is done; the short wait lets the batch get back to
        // reading its list before the signal comes.
        usleep(50000);
        zbhost.signal(c.signal);
        // Bounded, so that a batch that does not heed the signal fails the test and does not hang
        // it.
        const RunResult run = zbhost.waitFor(std::chrono::seconds(10));
        const bool ended = run.status != kTimedOut;
        feeding = false; // and its write fails, the batch gone
        // Joined before the pipe is closed: the feeder still writes to that descriptor, whose
        // number could be given out again after the close.
        if (feeder.joinable())
            feeder.join();
        if (ends[1] >= 0)
            close(ends[1]);
        EXPECT_TRUE(ended) << "the batch went on after the signal";
        // The batch must be seen to die by the signal, not to exit with a status, so that a shell
        // that started it can tell it was interrupted.
        EXPECT_EQ(run.signal, c.signal) << run.status;
        const auto rows = byInput(fixtures::readFile(report));
        // The report is complete for what was done: one line for the path that was given, and none
        // where the FIFO gave nothing.
        EXPECT_EQ(rows.size(), c.source == kUnopenedFifo ? 0u : 1u);
    }
}

TEST(Batch, ALowOpenFileLimitSlowsABatchAndFailsNoFile)
{
    // Many inputs in many folders (names of their own, for the list's outputs) at -j 8: the workers
    // and the finished files held for the group commit are fitted to the limit, in both temporary
    // modes, for a tree and a list.
    fixtures::TempDir dir;
    const std::string tree = dir / "scans";
    std::string list;
    for (int folder = 0; folder < 10; ++folder) {
        for (int file = 0; file < 8; ++file) {
            // The folder's number is in the file's name too, as in p3-5.pbm. A list puts all
            // outputs into one folder, where eight names would otherwise meet ten times each.
            const std::string path = tree + "/f" + std::to_string(folder) + "/p"
                + std::to_string(folder) + "-" + std::to_string(file) + ".pbm";
            put(path, fixtures::pbmRaw(fixtures::drawing(16 + file, 8, folder)));
            list += path + '\n';
        }
    }
    fixtures::writeFile(dir / "list", list);
    // Each limit is far below the 80 files, so a batch that held every finished file open would
    // run out of descriptors.
    const struct {
        const char* name;
        rlim_t openFiles;
        bool named; // ZBHOST_NO_TMPFILE=1: named temporaries, whose folders are swept
        bool fromList;
    } cases[] = {
        { "a tree at 32", 32, false, false },
        { "a tree at 20, named temporaries", 20, true, false },
        { "a list at 20", 20, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.folder(std::string("out ") + c.name), report = dir / "r.jsonl";
        std::vector<std::string> args = { "save", "-j", "8", "-o", out, "--report", report };
        if (c.fromList)
            args.insert(args.end(), { "--files-from", dir / "list" });
        else
            args.push_back(tree);
        // Set in the test's own environment, from which zbhost takes it, and removed right after
        // the run so that later cases do not inherit it.
        if (c.named)
            setenv("ZBHOST_NO_TMPFILE", "1", 1);
        const RunResult run = zbhostLimited(args, { .openFiles = c.openFiles });
        unsetenv("ZBHOST_NO_TMPFILE");
        // A run that fails for every file would print a long text; the first 2000 bytes show the
        // reason.
        EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
        EXPECT_EQ(run.out, "saved 80 of 80 files to " + out + "\n");
        const auto rows = byInput(fixtures::readFile(report));
        EXPECT_EQ(rows.size(), 80u);
        for (const auto& [input, row] : rows)
            EXPECT_EQ(row.at("status").get<std::string>(), "saved") << input;
        // check reads the 80 outputs under a limit lower still, also with eight workers asked for.
        const RunResult checked = zbhostLimited({ "check", "-j", "8", out }, { .openFiles = 16 });
        EXPECT_EQ(checked.status, 0) << checked.err.substr(0, 2000);
    }

    // A limit that leaves no room to work at all is refused before any work.
    const std::string out = dir.folder("out none");
    // The status is 1 and the folder stays empty: the batch says what it lacks at the start and
    // does not fail file by file.
    const RunResult none = zbhostLimited({ "save", "-o", out, tree }, { .openFiles = 7 });
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(contains(none.err,
        "zbhost: the open-file limit (ulimit -n) of 7 leaves no room "
        "for a batch: it needs "))
        << none.err;
    EXPECT_TRUE(allPrefixed(none.err)) << none.err;
    EXPECT_TRUE(std::filesystem::is_empty(out));
}
