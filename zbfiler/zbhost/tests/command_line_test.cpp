// zbhost's command line: --help, --version and misuse; a format named by its id in any case or by
// the output's extension; the modules that `formats` finds beside the executable.

#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using fixtures::Bitmap;

// Each case is one run of zbhost, checked for its status and for a piece of text in one stream.
// The cases share a folder, so a command that wrongly wrote a file would show up in the listing at
// the end.
TEST(CommandLine, HelpVersionAndMisuse)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(16, 16)));
    const std::string in = dir / "in.pbm";
    struct Case {
        // The arguments after the program's name; an empty list is zbhost run bare, which is
        // misuse.
        std::vector<std::string> args;
        int status;
        std::string output; // in stdout for 0, in stderr otherwise
    } cases[] = {
        { { "--help" }, 0, "check" },
        { { "save", "--help" }, 0, "--orientation" },
        { { "formats", "--help" }, 0, "formats" },
        { { "check", "--help" }, 0, "FILE" },
        { { "extract", "--help" }, 0, "OUTPUT" },
        // Nothing can be taken back from a pipe: the help says so.
        { { "save", "--help" }, 0, "what the reader already got is all it gets" },
        { { "extract", "--help" }, 0, "what the reader already got is all it gets" },
        { { "extract", "--help" }, 0, "A TIFF cannot be written into a FIFO" },
        { { "--version" }, 0, "zbhost 8.0.0.4\n" },
        { {}, 2, "subcommand" },
        { { "frobnicate" }, 2, "unknown command frobnicate" },
        { { "save", in }, 2, "save takes INPUT OUTPUT" },
        { { "save", in, dir / "a.cal", dir / "b.cal" }, 2, "save takes INPUT OUTPUT" },
        { { "save", "--dpi", "0", in, dir / "a.cal" }, 2, "--dpi" },
        { { "save", "--dpi", "abc", in, dir / "a.cal" }, 2,
            "zbhost: --dpi: abc is not a whole number\n" },
        { { "save", "--dpi", "2.5", in, dir / "a.cal" }, 2,
            "zbhost: --dpi: 2.5 is not a whole number\n" },
        { { "save", "--page", "two", in, dir / "a.cal" }, 2,
            "zbhost: --page: two is not a whole number\n" },
        { { "save" }, 2, "save takes INPUT OUTPUT" },
        { { "save", "-o", dir.path() }, 2, "zbhost: no input files to save into " + dir.path() },
        { { "save", "--orientation", "8", in, dir / "a.cal" }, 2, "--orientation" },
        { { "save", "--page", "0", in, dir / "a.cal" }, 2, "--page" },
        { { "save", "-j", "0", "-o", dir.path(), in }, 2, "--jobs" },
        { { "save", "--ext", "cal", in, dir / "a.cal" }, 2, "--ext names the outputs of a batch" },
        { { "save", in, dir / "a.xyz" }, 2, "no module writes .xyz files" },
        { { "save", in, dir / "noextension" }, 2, "no extension to choose a format by" },
        { { "save", "--format", "PNG1", in, dir / "a.cal" }, 2,
            "no module writes the format PNG1" },
        { { "save", "-o", dir.path(), "--ext", "tif", in }, 2,
            "--ext: no module writes .tif files" },
        { { "save", "-o", dir.path(), "--format", "CALS1", "--ext", "tif", in }, 2,
            "--ext tif is not an extension of CALS1 (rst, gp4, mil, cal, cg4)" },
        { { "check" }, 2, "files" },
        { { "extract", dir / "a.cal" }, 2, "output" },
    };
    for (const auto& c : cases) {
        const RunResult run = zbhost(c.args);
        // The arguments joined with spaces, for failure messages only.
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(run.status, c.status) << shown << run.err;
        // The stream is chosen by the status the case expects, not the one it got. A failure
        // prints both streams, since the text may have gone to the other one.
        EXPECT_TRUE(contains(c.status == 0 ? run.out : run.err, c.output))
            << shown << run.out << run.err;
        // This holds for successful runs too: whatever reaches stderr must carry the prefix.
        EXPECT_TRUE(allPrefixed(run.err)) << shown << run.err;
    }
    // The refused saves named outputs such as a.cal, b.cal and a.xyz, and one used the folder
    // itself as output. Finding only in.pbm shows that none of them left a file, not even a
    // partial one.
    EXPECT_EQ(dir.names(), std::vector<std::string> { "in.pbm" });
}

// check and digest set up what they read in one way: the same refusals, each with its message
// and exit status, before any file is read.
TEST(CommandLine, CheckAndDigestRefuseTheSameMisuseOfTheirInputs)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(16, 16)));
    // This path is never created, so opening it as a list fails. That is status 1, a failure at
    // run time, while the badly formed command lines give 2.
    const std::string in = dir / "in.pbm", noList = dir / "no list";
    // The same text is expected for "-" given twice as a file and for "-" given both as the list
    // and as a file.
    const std::string once = "zbhost: - (the standard input) can be read once: as one file, or "
                             "as the --files-from list\n";
    struct Case {
        std::vector<std::string> args; // after the command's name
        int status;
        std::string err; // all of stderr; "@" the command's name, "#" what it takes
    } cases[] = {
        { {}, 2, "zbhost: @ takes #, or --files-from LIST\n" },
        { { "-", "-" }, 2, once },
        { { "--files-from", "-", "-" }, 2, once },
        { { "--files-from", noList }, 1,
            "zbhost: cannot open the list " + noList + ": No such file or directory\n" },
        { { "-j", "0", in }, 2,
            "zbhost: --jobs: Value 0 not in range 1 to 256\nzbhost: see zbhost --help\n" },
        { { "-j", "two", in }, 2,
            "zbhost: --jobs: two is not a whole number\nzbhost: see zbhost --help\n" },
    };
    // The command's name and the words its usage message has for its inputs; these are the only
    // differences allowed between the two commands.
    const std::pair<std::string, std::string> commands[]
        = { { "check", "CALS files or folders" }, { "digest", "image files or folders" } };
    for (const auto& [command, takes] : commands) {
        for (const auto& c : cases) {
            std::vector<std::string> args = { command };
            args.insert(args.end(), c.args.begin(), c.args.end());
            SCOPED_TRACE(outside::commandLine(args));
            const RunResult run = zbhost(args);
            EXPECT_EQ(run.status, c.status) << run.err;
            std::string err;
            // Fills in the expected text one character at a time: for digest, "@ takes #" becomes
            // "digest takes image files or folders". The marks are replaced wherever they stand,
            // so the rest of an expected message, paths included, must not contain @ or #.
            for (const char ch : c.err)
                err += ch == '@' ? command : ch == '#' ? takes : std::string(1, ch);
            // Equality rather than a search, so an extra line on stderr fails the test.
            EXPECT_EQ(run.err, err);
            EXPECT_EQ(run.out, "");
        }
        // An open-file limit that leaves no room for one worker.
        const RunResult cramped = zbhostLimited({ command, "-j", "4", in }, { .openFiles = 6 });
        // The command line is well formed and only the limit stops it, hence status 1 and not 2.
        // The expected text ends before the number of files needed, which this test leaves open.
        EXPECT_EQ(cramped.status, 1) << cramped.err;
        EXPECT_TRUE(contains(cramped.err,
            "zbhost: the open-file limit (ulimit -n) of 6 leaves no room for a batch: it needs "))
            << cramped.err;
    }
}

// --format and --ext as users write them: any case, a leading dot.
TEST(CommandLine, FormatIdInAnyCaseAndExtensionWithItsDot)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(40, 30);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    const std::string out = dir.folder("out");
    // `made` is the file the run should produce. In a batch its name is the input's stem plus the
    // extension as typed, less a leading dot: in.pbm with .MIL gives in.MIL, capitals kept.
    struct Case {
        std::vector<std::string> args;
        std::string made;
    } cases[] = {
        { { "--format", "cals1", dir / "in.pbm", dir / "in.img" }, dir / "in.img" },
        { { "--format", "Cals1", "-o", out, "--ext", "cal", dir / "in.pbm" }, out + "/in.cal" },
        { { "-o", out, "--ext", ".cg4", dir / "in.pbm" }, out + "/in.cg4" },
        { { "-o", out, "--ext", ".MIL", dir / "in.pbm" }, out + "/in.MIL" },
    };
    // The first case writes in.img, an extension that CALS1 does not list, so there the format
    // comes from --format alone.
    for (const auto& c : cases) {
        std::vector<std::string> args = { "save" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = zbhost(args);
        SCOPED_TRACE(c.made);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Decoding the result and comparing it with the drawing shows that CALS was really
        // written, whatever the file is called.
        EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(c.made)), drawing);
    }
    // Just one leading dot is dropped. "..cal" is left as ".cal", which is no known extension, and
    // the message puts its own dot in front, so it reads "..cal" again.
    const RunResult dots = zbhost({ "save", "-o", out, "--ext", "..cal", dir / "in.pbm" });
    EXPECT_EQ(dots.status, 2);
    EXPECT_TRUE(contains(dots.err, "--ext: no module writes ..cal files")) << dots.err;
}

TEST(CommandLine, FormatsListsTheModuleFoundBesideTheExecutable)
{
    const RunResult run = zbhost({ "formats" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char* line :
        { "CALS1: CALS MIL-R-28002A Type I Reader\n", "/lib/zbfiler/zbcalswr80.so\n",
            "  roles         ZB Image File Service, ZB Image File Writer\n",
            "  extensions    rst gp4 mil cal cg4\n", "  compressions  CCITT G4 2D\n",
            "  copyright     Copyright", "    FileDescription: CALS I Writer DLL\n",
            "    FileVersion: 8.0.0.4\n", "    InternalName: zbcalswr\n",
            "    OriginalFilename: zbcalswr80\n" })
        EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;

    fixtures::TempDir dir;
    // --modules points the search at another folder. It is accepted after the command, as here,
    // and before it, as in the junk.so run below.
    const RunResult empty = zbhost({ "formats", "--modules", dir.path() });
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "zbhost: no format module in " + dir.path() + "\n");
    // The name looks like a module but the content is plain text. Such a file is skipped with a
    // message naming it, and as no other module is there the run still ends with 1.
    fixtures::writeFile(dir / "junk.so", "junk");
    const RunResult junk = zbhost({ "--modules", dir.path(), "formats" });
    EXPECT_EQ(junk.status, 1);
    EXPECT_TRUE(contains(junk.err, "zbhost: skipped " + dir / "junk.so" + ": cannot be loaded: "))
        << junk.err;
    // in.pbm was never written to this folder either, yet the message expected is the one about
    // modules.
    const RunResult save
        = zbhost({ "save", "--modules", dir.path(), dir / "in.pbm", dir / "out.cal" });
    EXPECT_EQ(save.status, 1);
    EXPECT_TRUE(contains(save.err, "zbhost: no format module in " + dir.path())) << save.err;
}
