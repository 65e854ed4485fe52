// Multi-page inputs (--all-pages, the warning for pages left out) and the standard streams as
// INPUT and OUTPUT of save, through the built zbhost.

#include "JsonLines.h"
#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/FifoReader.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

using fixtures::Bitmap;

namespace {

// Each page gets a width of its own, 40, 41, 42 and so on, at a height of 30. A comparison with
// the wrong page therefore fails on size alone, which is how the tests below notice pages swapped
// or numbered wrongly.
std::vector<Bitmap> pagesOf(std::size_t count)
{
    std::vector<Bitmap> pages;
    for (std::size_t i = 0; i < count; ++i)
        pages.push_back(fixtures::drawing(40 + static_cast<std::uint32_t>(i), 30, 10 + i));
    return pages;
}

// A raw PBM file may hold several images, each with its own header, so joining the single files
// end to end gives a multi-page input.
std::string pbmPages(const std::vector<Bitmap>& pages)
{
    std::string file;
    for (const auto& page : pages)
        file += fixtures::pbmRaw(page);
    return file;
}

// The pages as one 8-bit PGM image after another, black 0 and white 255.
std::string pgmPages(const std::vector<Bitmap>& pages)
{
    std::string file;
    for (const auto& page : pages) {
        file += "P5\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n255\n";
        // One byte a sample, rows without padding, as raw PGM has it for maxval 255. The black
        // sample is a zero byte: it is appended as a char, so it does not end the string.
        for (std::uint32_t y = 0; y < page.height; ++y)
            for (std::uint32_t x = 0; x < page.width; ++x)
                file += page.pixel(x, y) ? '\0' : '\xff';
    }
    return file;
}

// Single quotes keep the shell from expanding anything in a path. The text is not escaped, so it
// must not hold a single quote itself.
std::string quotedForShell(const std::string& text) { return "'" + text + "'"; }

} // namespace

// The page number is padded to the digits of the page count: 3 pages give out-1, 12 give out-01 to
// out-12, and a single page is still numbered, one-1. In a batch the count is that of each input,
// so a.pbm and b.tif both start at -1.
TEST(AllPages, EachPageToAFileOfItsOwnNumberedByThePageCount)
{
    const auto three = pagesOf(3);
    const auto twelve = pagesOf(12);
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> inputs;
        // "@in.pbm" becomes the path of in.pbm in the folder; options, their values and a bare "-"
        // go through unchanged.
        std::vector<std::string> args; // "@" is the case's folder
        std::string stdinFile; // a name in the folder, or ""
        // These are the files to compare, not a full listing. The twelve-page case names 01, 09,
        // 10 and 12, the ends and the place where the number gains its second digit.
        std::vector<std::pair<std::string, Bitmap>> outputs; // names in the folder
    } cases[] = {
        { "three PBM images", { { "in.pbm", pbmPages(three) } },
            { "save", "--all-pages", "@in.pbm", "@out.cal" }, "",
            { { "out-1.cal", three[0] }, { "out-2.cal", three[1] }, { "out-3.cal", three[2] } } },
        { "twelve TIFF pages", { { "in.tif", fixtures::tiffFile(twelve) } },
            { "save", "--all-pages", "@in.tif", "@out.cal" }, "",
            { { "out-01.cal", twelve[0] }, { "out-09.cal", twelve[8] }, { "out-10.cal", twelve[9] },
                { "out-12.cal", twelve[11] } } },
        { "one page", { { "in.pbm", pbmPages({ three[1] }) } },
            { "save", "--all-pages", "@in.pbm", "@one.cal" }, "", { { "one-1.cal", three[1] } } },
        { "a batch",
            { { "a.pbm", pbmPages(three) }, { "b.tif", fixtures::tiffFile({ three[2] }) } },
            { "save", "--all-pages", "-o", "@out", "@a.pbm", "@b.tif" }, "",
            { { "out/a-1.cal", three[0] }, { "out/a-3.cal", three[2] },
                { "out/b-1.cal", three[2] } } },
        { "PGM images through a threshold", { { "in.pgm", pgmPages(three) } },
            { "save", "--all-pages", "--threshold", "50", "@in.pgm", "@out.cal" }, "",
            { { "out-1.cal", three[0] }, { "out-2.cal", three[1] }, { "out-3.cal", three[2] } } },
        { "PBM images on stdin", { { "in.pbm", pbmPages(three) } },
            { "save", "--all-pages", "-", "@out.cal" }, "in.pbm",
            { { "out-1.cal", three[0] }, { "out-2.cal", three[1] }, { "out-3.cal", three[2] } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        // The batch case passes this folder to -o. It is made in the other cases too, where it
        // does not clash with out.cal or out-1.cal.
        dir.folder("out");
        for (const auto& [name, bytes] : c.inputs)
            fixtures::writeFile(dir / name, bytes);
        std::vector<std::string> args;
        for (const auto& a : c.args)
            args.push_back(a[0] == '@' ? dir / a.substr(1) : a);
        // A case without a stdin file reads /dev/null, so a run that wrongly turned to standard
        // input would meet its end at once instead of waiting.
        const RunResult run = zbhost(args, c.stdinFile.empty() ? "/dev/null" : dir / c.stdinFile);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const auto& [name, page] : c.outputs) {
            SCOPED_TRACE(name);
            // A missing output ends the test here, before the file is read, and shows what the run
            // said it wrote.
            ASSERT_TRUE(fixtures::exists(dir / name)) << run.out;
            // Comparing decoded pixels rather than bytes ties each number to its page. The PGM
            // case holds too: its samples are just 0 and 255, so the threshold of 50 gives back
            // the bi-level pages exactly.
            EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / name)), page);
        }
    }
}

TEST(AllPages, APageThatFailsLeavesTheOthersAndIsNamed)
{
    const auto pages = pagesOf(3);
    fixtures::TempDir dir;
    // The second image's raster is cut short: it is counted, and fails alone.
    const std::string second = fixtures::pbmRaw(pages[1]);
    // Page 2 is 41 pixels wide, so a raw row takes 6 bytes. Of the 40 bytes kept, the header (P4,
    // then 41 30, each on a line) takes 9 and leaves 31: five whole rows and one byte over, hence
    // "5 of 30 rows" in the message.
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(pages[0]) + second.substr(0, 40));
    const RunResult run = zbhost({ "save", "--all-pages", dir / "in.pbm", dir / "out.cal" });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err,
        "zbhost: " + (dir / "in.pbm") + ", page 2: the image data ends after 5 of 30 rows\n"))
        << run.err;
    EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "out-1.cal")), pages[0]);
    // The exact listing shows that the failed page leaves neither an out-2.cal nor a partial file
    // under another name.
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.pbm", "out-1.cal" }));
}

// Grey pages fail here because no --threshold is given, while their bi-level neighbours are saved.
// The grey page comes first in some cases and between two good ones in another, so judging the
// whole file by its first page would not pass.
TEST(AllPages, EachPageIsJudgedOnItsOwn)
{
    const auto pages = pagesOf(3);
    const fixtures::TiffOptions grey { .compression = 1, .bitsPerSample = 8 };
    const std::string greyMessage = "is an 8-bit greyscale TIFF image; add --threshold N to make "
                                    "it bi-level";
    const std::string pgmMessage = "is a greyscale PGM image of maxval 255; add --threshold N to "
                                   "make it bi-level";
    const struct {
        std::string name;
        std::string input; // in the folder
        std::string bytes;
        // Counted from 1, as in the messages and the output names; the pages vector is indexed
        // with one less.
        std::uint32_t failing; // the page that fails
        std::string message;
    } cases[] = {
        { "a grey TIFF page first", "in.tif",
            fixtures::tiffFileOfPages({ { pages[0], grey }, { pages[1], {} }, { pages[2], {} } }),
            1, greyMessage },
        { "a grey TIFF page between", "in.tif",
            fixtures::tiffFileOfPages({ { pages[0], {} }, { pages[1], grey }, { pages[2], {} } }),
            2, greyMessage },
        { "a PGM image first", "in.pnm", pgmPages({ pages[0] }) + pbmPages({ pages[1], pages[2] }),
            1, pgmMessage },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        fixtures::writeFile(dir / c.input, c.bytes);
        const std::string failing = std::to_string(c.failing);
        const RunResult run = zbhost({ "save", "--all-pages", dir / c.input, dir / "out.cal" });
        EXPECT_EQ(run.status, 1);
        // The whole of stderr is compared, so the two good pages must add no line of their own.
        EXPECT_EQ(
            run.err, "zbhost: " + (dir / c.input) + ", page " + failing + ": " + c.message + "\n");
        std::vector<std::string> names { c.input };
        // A failed page keeps its number and the later ones do not move up: with page 2 failing,
        // the files are out-1.cal and out-3.cal.
        for (std::uint32_t page = 1; page <= 3; ++page) {
            const std::string name = "out-" + std::to_string(page) + ".cal";
            if (page == c.failing)
                continue;
            names.push_back(name);
            EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / name)), pages[page - 1]);
        }
        std::sort(names.begin(), names.end());
        // This listing has to be checked before the batch below, whose report r.jsonl goes into
        // the same folder.
        EXPECT_EQ(dir.names(), names);

        // In a batch each page has a row of its own, the failing one too, with its number and
        // its numbered output's name.
        const std::string out = dir.folder("o"), report = dir / "r.jsonl";
        const RunResult batch
            = zbhost({ "save", "--all-pages", "-o", out, "--report", report, dir / c.input });
        // One failed page is enough for status 1, although the batch went on and saved the other
        // two.
        EXPECT_EQ(batch.status, 1);
        EXPECT_EQ(batch.out, "saved 2 of 3 pages of 1 file to " + out + "\n");
        EXPECT_TRUE(contains(batch.err,
            "zbhost: 1 of 3 pages failed: " + (dir / c.input) + ", page " + failing + "\n"))
            << batch.err;
        const auto lines = json::parseLines(fixtures::readFile(report));
        // Three rows here, together with the three distinct numbers collected in seen, prove one
        // row a page with none repeated. The order of the rows is left open.
        ASSERT_EQ(lines.size(), 3u);
        std::set<double> seen;
        for (const auto& line : lines) {
            const auto page = static_cast<std::uint32_t>(line.at("page").get<double>());
            seen.insert(page);
            EXPECT_EQ(line.at("input").get<std::string>(), dir / c.input);
            // The output name is built from the input's name without its extension: in.tif with
            // page 2 gives in-2.cal.
            const std::string stem = c.input.substr(0, c.input.find('.'));
            EXPECT_EQ(line.at("output").get<std::string>(),
                out + "/" + stem + "-" + std::to_string(page) + ".cal");
            EXPECT_EQ(line.at("status").get<std::string>(), page == c.failing ? "failed" : "saved");
            if (page == c.failing) {
                // The message in the report is the bare reason. Input and page have fields of
                // their own, so the "zbhost: ..., page N: " that opens the stderr line is absent.
                EXPECT_EQ(line.at("message").get<std::string>(), c.message);
            }
        }
        EXPECT_EQ(seen, (std::set<double> { 1, 2, 3 }));
    }
}

// Page numbers count pages, not the images of the file. The images are thumbnail, page, mask,
// page, so page 1 is the second image and page 2 the fourth.
TEST(AllPages, ReducedResolutionImagesAndMasksAreNoPages)
{
    const auto pages = pagesOf(2);
    const Bitmap thumbnail = fixtures::drawing(8, 6, 9);
    fixtures::TempDir dir;
    // A thumbnail first, as TIFF/EP puts it, and a mask after page 1.
    fixtures::writeFile(dir / "in.tif",
        fixtures::tiffFileOfPages(
            { { thumbnail, { .subfileType = 1 } }, { pages[0], { .subfileType = 0 } },
                { thumbnail, { .subfileType = 4 } }, { pages[1], { .subfileType = 0 } } }));
    const RunResult all = zbhost({ "save", "--all-pages", dir / "in.tif", dir / "out.cal" });
    EXPECT_EQ(all.status, 0) << all.err;
    // Images that are no pages are passed over without a warning.
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.tif", "out-1.cal", "out-2.cal" }));
    EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "out-1.cal")), pages[0]);
    EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "out-2.cal")), pages[1]);

    // Without --all-pages the first page is saved, not the first image, which is the thumbnail.
    // The warning's count of 2 leaves out the thumbnail and the mask as well.
    const RunResult first = zbhost({ "save", dir / "in.tif", dir / "first.cal" });
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.err, "warning: has 2 pages: only page 1 is saved")) << first.err;
    EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "first.cal")), pages[0]);
    ASSERT_EQ(zbhost({ "save", "--page", "2", dir / "in.tif", dir / "second.cal" }).status, 0);
    EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "second.cal")), pages[1]);

    // A file of thumbnails only has no page, and says so.
    fixtures::writeFile(dir / "none.tif",
        fixtures::tiffFileOfPages(
            { { thumbnail, { .subfileType = 1 } }, { thumbnail, { .subfileType = 5 } } }));
    // The second image of none.tif has subfile type 5, the bits for a reduced-resolution image (1)
    // and a mask (4) together, and is no page either.
    const std::string noPage = ": has no page: its 2 images are all reduced-resolution images "
                               "or transparency masks (NewSubfileType)\n";
    for (const auto& args :
        { std::vector<std::string> { "save", dir / "none.tif", dir / "n.cal" },
            std::vector<std::string> { "save", "--all-pages", dir / "none.tif", dir / "n.cal" } }) {
        const RunResult none = zbhost(args);
        EXPECT_EQ(none.status, 1);
        EXPECT_EQ(none.err, "zbhost: " + (dir / "none.tif") + noPage);
    }
    EXPECT_FALSE(fixtures::exists(dir / "n.cal"));
    // Both names are checked: n.cal is what the plain save would write, n-1.cal what --all-pages
    // would make of it.
    EXPECT_FALSE(fixtures::exists(dir / "n-1.cal"));
}

// Pages are reported as left out when the user chose none. Naming a page with --page, even page 1,
// silences the warning.
TEST(AllPages, PagesLeftOutAreCountedInAWarning)
{
    const auto pages = pagesOf(3);
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", pbmPages(pages));
    fixtures::writeFile(dir / "in.tif", fixtures::tiffFile({ pages[0], pages[1] }));
    const struct {
        std::vector<std::string> args;
        std::string input; // stdin
        // Looked for as a part of stderr, so a case may give just the start of the warning, as the
        // one on stdin does.
        std::string warning; // "" for none
    } cases[] = {
        { { "save", dir / "in.pbm", dir / "out.cal" }, "/dev/null",
            "has 3 pages: only page 1 is saved, 2 left out (--page N or --all-pages saves them)" },
        { { "save", "-", dir / "out.cal" }, dir / "in.pbm", "has 3 pages: only page 1 is saved" },
        { { "save", dir / "in.tif", dir / "out.cal" }, "/dev/null",
            "has 2 pages: only page 1 is saved, 1 left out" },
        { { "save", "--page", "1", dir / "in.tif", dir / "out.cal" }, "/dev/null", "" },
        { { "save", "--page", "3", dir / "in.pbm", dir / "out.cal" }, "/dev/null", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const RunResult run = zbhost(c.args, c.input);
        EXPECT_EQ(run.status, 0) << run.err;
        if (c.warning.empty())
            EXPECT_EQ(run.err, "");
        else
            EXPECT_TRUE(contains(run.err, "warning: " + c.warning)) << run.err;
    }
    // The cases all write to the same out.cal, each replacing the last one's file. This holds the
    // result of the final case, --page 3, so that case must stay at the end of the table.
    EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(dir / "out.cal")), pages[2]);
}

// A save from standard input must give the same bytes as a save of the same file by its path,
// whatever the format and whether stdin is a redirected file or a pipe.
TEST(StandardStreams, InputsReadFromStdinSaveAsFromTheirFiles)
{
    const Bitmap drawing = fixtures::drawing(211, 97, 4);
    fixtures::TempDir dir;
    fixtures::TempDir spool; // TMPDIR of the runs: what the spooling leaves
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer getenv returned. From here on oldTmp
    // serves just to tell whether the variable was set.
    const std::string restore = oldTmp != nullptr ? oldTmp : "";
    setenv("TMPDIR", spool.path().c_str(), 1);
    // A CALS file and a 1-bit PNG, as zbhost writes them.
    fixtures::writeFile(dir / "made.pbm", fixtures::pbmRaw(drawing));
    ASSERT_EQ(zbhost({ "save", dir / "made.pbm", dir / "made.cal" }).status, 0);
    ASSERT_EQ(zbhost({ "extract", dir / "made.cal", dir / "made.png" }).status, 0);
    const struct {
        std::string name;
        std::string bytes;
        // What the run's output must say of the image data. The CALS file and g4.tif already hold
        // Group 4 data, which is copied; the PNG, both PBM forms and the LZW TIFF have to be
        // coded.
        std::string said;
    } inputs[] = {
        { "in.cal", fixtures::readFile(dir / "made.cal"), "copied from the input" },
        { "in.png", fixtures::readFile(dir / "made.png"), "coded in Group 4" },
        { "raw.pbm", fixtures::pbmRaw(drawing), "coded in Group 4" },
        { "plain.pbm", fixtures::pbmPlain(drawing), "coded in Group 4" },
        { "g4.tif",
            fixtures::tiffFile(
                { drawing }, { .xResolution = 300.0f, .yResolution = 300.0f, .resolutionUnit = 2 }),
            "copied from the input" },
        { "lzw.tif", fixtures::tiffFile({ drawing }, { .compression = 5 }), "coded in Group 4" },
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        fixtures::writeFile(dir / input.name, input.bytes);
        // file.cal is the reference for this input, made anew in each round and compared with the
        // results of both stdin runs below.
        ASSERT_EQ(zbhost({ "save", dir / input.name, dir / "file.cal" }).status, 0);
        const RunResult piped = zbhost({ "save", "-", dir / "stdin.cal" }, dir / input.name);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(contains(piped.out, "standard input -> " + (dir / "stdin.cal"))) << piped.out;
        EXPECT_TRUE(contains(piped.out, input.said)) << piped.out;
        EXPECT_EQ(fixtures::readFile(dir / "stdin.cal"), fixtures::readFile(dir / "file.cal"));
        // Through a pipe, which cannot seek, as well as from a redirected file.
        const RunResult pipe = runProgram("bash",
            { "-c",
                "cat " + quotedForShell(dir / input.name) + " | " ZBHOST_PATH " save - "
                    + quotedForShell(dir / "pipe.cal") });
        EXPECT_EQ(pipe.status, 0) << pipe.err;
        EXPECT_EQ(fixtures::readFile(dir / "pipe.cal"), fixtures::readFile(dir / "file.cal"));
    }
    // A TIFF on a pipe that cannot be held fails, saying where it would have gone.
    const RunResult unheld = runProgram("bash",
        { "-c",
            "cat " + quotedForShell(dir / "g4.tif") + " | TMPDIR=" + quotedForShell(dir / "no")
                + " " ZBHOST_PATH " save - " + quotedForShell(dir / "unheld.cal") });
    EXPECT_EQ(unheld.status, 1);
    EXPECT_TRUE(contains(unheld.err,
        "zbhost: standard input: cannot make a temporary file in " + (dir / "no")
            + " to hold the input: No such file or directory\n"))
        << unheld.err;
    EXPECT_FALSE(fixtures::exists(dir / "unheld.cal"));
    // No input file is given, so the run finds nothing on stdin. That is a failed input with
    // status 1, not a misuse with status 2.
    const RunResult empty = zbhost({ "save", "-", dir / "empty.cal" });
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "zbhost: standard input: is empty\n");
    // If TMPDIR was unset before, it is removed again instead of being left defined for later
    // tests.
    if (oldTmp != nullptr)
        setenv("TMPDIR", restore.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // Covers the runs above that used spool as their temporary folder: none may leave a file there
    // once it has ended.
    EXPECT_EQ(spool.names(), std::vector<std::string> {}) << "a spooled input left behind";
}

TEST(StandardStreams, OutputGoesDownStdoutByteForByte)
{
    const Bitmap drawing = fixtures::drawing(3000, 3000, 8); // a CALS file over a pipe's buffer
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    ASSERT_EQ(zbhost({ "save", dir / "in.pbm", dir / "file.cal" }).status, 0);
    const std::string file = fixtures::readFile(dir / "file.cal");
    // 65536 bytes is the usual capacity of a Linux pipe. A smaller file could fit into it whole,
    // and the save would then finish before the reader below had gone away, so that case would
    // prove nothing.
    ASSERT_GT(file.size(), 1u << 16);

    // The format must be named, since "-" has no extension to choose it by.
    const RunResult toFile = zbhost({ "save", "--format", "CALS1", dir / "in.pbm", "-" });
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two large binary
    // strings.
    EXPECT_TRUE(toFile.out == file) << "stdout differs from the saved file";
    EXPECT_TRUE(allPrefixed(toFile.err)) << toFile.err;
    EXPECT_TRUE(contains(toFile.err, dir / "in.pbm" + " -> standard output: 3000 x 3000"))
        << toFile.err;

    // Ends in a space, so the commands below can append a pipe or a redirection of stderr
    // directly.
    const std::string save
        = ZBHOST_PATH " save --format CALS1 " + quotedForShell(dir / "in.pbm") + " - ";
    // The status is that of cat, the last command, so it is the comparison of bytes below that
    // judges the save.
    const RunResult pipe
        = runProgram("bash", { "-c", save + "| cat > " + quotedForShell(dir / "pipe.cal") });
    EXPECT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_TRUE(fixtures::readFile(dir / "pipe.cal") == file) << "the pipe's bytes differ";

    // check reads what comes down a pipe, and judges a cut one as it would the file.
    const RunResult checked = runProgram("bash", { "-c", save + "| " ZBHOST_PATH " check -" });
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_TRUE(contains(checked.out, "-: CALS Type I, 3000 x 3000 pels")) << checked.out;
    const RunResult cut
        = runProgram("bash", { "-c", save + "| head -c 5000 | " ZBHOST_PATH " check -" });
    EXPECT_EQ(cut.status, 1);
    EXPECT_TRUE(contains(cut.err, "zbhost: -: G4 decoding fails at row ")) << cut.err;
    // Standard input is claimed twice, as two inputs or as the list of files and an input. The
    // second reader would find it used up, so this is refused as misuse, with status 2.
    for (const auto& twice : { std::vector<std::string> { "check", "-", "-" },
             std::vector<std::string> { "check", "--files-from", "-", "-" } }) {
        const RunResult refused = zbhost(twice);
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(contains(refused.err, "can be read once")) << refused.err;
    }

    // A reader that goes away fails the save, with a message.
    const RunResult gone = runProgram("bash",
        { "-c",
            save + "2>" + quotedForShell(dir / "err")
                + " | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}" });
    EXPECT_EQ(gone.status, 1);
    const std::string err = fixtures::readFile(dir / "err");
    // The number of bytes sent depends on timing, so the message is checked at its start and its
    // end, with the number between them left open.
    EXPECT_TRUE(err.starts_with("zbhost: " + (dir / "in.pbm")
        + ": cannot write the standard output: its reader went away after "))
        << err;
    EXPECT_TRUE(err.ends_with(" bytes had been sent; it keeps only what it read\n")) << err;
}

TEST(StandardStreams, SavesIntoStdoutWhenItIsAPipe)
{
    // The kernel's own link to stdout leads to "pipe:[...]", which no path names; the pipe gets
    // the file alone, the line that says what was saved going to stderr. (/proc/self/fd/1, as
    // /dev/stdout leads there: a host that replaced its output could not harm /proc.)
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(300, 200)));
    const std::string cals = plainOutput({ "save", dir / "in.pbm", "@" }, "out.cal");
    const std::string fifo = dir / "stdout";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader has to be there before the launch, since opening a FIFO for writing normally
    // blocks until someone opens it for reading.
    fixtures::FifoReader reader(fifo);
    outside::Launch launch
        = zbhostLaunch({ "save", "--format", "CALS1", dir / "in.pbm", "/proc/self/fd/1" });
    // The FIFO becomes the run's stdout, so /proc/self/fd/1 in its arguments leads to that same
    // pipe.
    launch.output = fifo;
    const RunResult run = outside::run(std::move(launch));
    EXPECT_EQ(run.status, 0);
    // Equal as a whole, so no line of text may have mixed with the image in the pipe.
    EXPECT_TRUE(reader.take() == cals);
    EXPECT_TRUE(contains(run.err, "zbhost: " + dir / "in.pbm" + " -> /proc/self/fd/1: 300 x 200"))
        << run.err;
    // A save that put a new file in the place of its target would leave a regular file under this
    // name.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// Status 2 marks a wrong command line, as opposed to 1 for an input or output that fails. Stdout
// stays empty, so a script that pipes it on receives nothing.
TEST(StandardStreams, MisuseIsRefusedBeforeAnythingIsRead)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(16, 16)));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { { "save", dir / "in.pbm", "-" },
            "zbhost: - (the standard output) has no extension to choose a format by: add "
            "--format" },
        { { "save", "--all-pages", "--format", "CALS1", dir / "in.pbm", "-" },
            "zbhost: --all-pages writes a file a page: it cannot write them all to -" },
        { { "save", "-o", dir.path(), "-", dir / "in.pbm", "-" },
            "zbhost: - (the standard input) can be one input only\n" },
        { { "save", "--all-pages", "--page", "2", dir / "in.pbm", dir / "out.cal" },
            "zbhost: --page excludes --all-pages\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult run = zbhost(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
    // With a terminal as its output the same command line that works into a pipe is refused. The
    // message is looked for in out here, not in err as for the other runs.
    const RunResult terminal
        = zbhostOnTerminal({ "save", "--format", "CALS1", dir / "in.pbm", "-" });
    EXPECT_EQ(terminal.status, 2);
    EXPECT_TRUE(contains(terminal.out, "zbhost: will not write an image to a terminal"))
        << terminal.out;
    // None of the refused runs, the one on the terminal included, may have made a file, not even
    // an empty out.cal.
    EXPECT_EQ(dir.names(), std::vector<std::string> { "in.pbm" });
}
