// End to end: the built zbhost, its default module folder, fixtures made here.

#include "RunZbhost.h"
#include "testing/Bitmap.h"
#include "testing/CalsBuilder.h"
#include "testing/Files.h"
#include "testing/tiff/TiffFixtures.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

using fixtures::Bitmap;

TEST(Zbhost, HelpVersionAndMisuse)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(16, 16)));
    const std::string in = dir / "in.pbm";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output; // in stdout for 0, in stderr otherwise
    } cases[] = {
        { { "--help" }, 0, "check" },
        { { "save", "--help" }, 0, "--orientation" },
        { { "formats", "--help" }, 0, "formats" },
        { { "check", "--help" }, 0, "FILE" },
        { { "extract", "--help" }, 0, "OUTPUT" },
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
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(run.status, c.status) << shown << run.err;
        EXPECT_TRUE(contains(c.status == 0 ? run.out : run.err, c.output))
            << shown << run.out << run.err;
        EXPECT_TRUE(allPrefixed(run.err)) << shown << run.err;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string> { "in.pbm" });
}

// --format and --ext as users write them: any case, a leading dot.
TEST(Zbhost, FormatIdInAnyCaseAndExtensionWithItsDot)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(40, 30);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    const std::string out = dir.folder("out");
    struct Case {
        std::vector<std::string> args;
        std::string made;
    } cases[] = {
        { { "--format", "cals1", dir / "in.pbm", dir / "in.img" }, dir / "in.img" },
        { { "--format", "Cals1", "-o", out, "--ext", "cal", dir / "in.pbm" }, out + "/in.cal" },
        { { "-o", out, "--ext", ".cg4", dir / "in.pbm" }, out + "/in.cg4" },
        { { "-o", out, "--ext", ".MIL", dir / "in.pbm" }, out + "/in.MIL" },
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = { "save" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = zbhost(args);
        SCOPED_TRACE(c.made);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(fixtures::decodeCals(fixtures::readFile(c.made)), drawing);
    }
    const RunResult dots = zbhost({ "save", "-o", out, "--ext", "..cal", dir / "in.pbm" });
    EXPECT_EQ(dots.status, 2);
    EXPECT_TRUE(contains(dots.err, "--ext: no module writes ..cal files")) << dots.err;
}

TEST(Zbhost, FormatsListsTheModuleFoundBesideTheExecutable)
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
    const RunResult empty = zbhost({ "formats", "--modules", dir.path() });
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "zbhost: no format module in " + dir.path() + "\n");
    fixtures::writeFile(dir / "junk.so", "junk");
    const RunResult junk = zbhost({ "--modules", dir.path(), "formats" });
    EXPECT_EQ(junk.status, 1);
    EXPECT_TRUE(contains(junk.err, "zbhost: skipped " + dir / "junk.so" + ": cannot be loaded: "))
        << junk.err;
    const RunResult save
        = zbhost({ "save", "--modules", dir.path(), dir / "in.pbm", dir / "out.cal" });
    EXPECT_EQ(save.status, 1);
    EXPECT_TRUE(contains(save.err, "zbhost: no format module in " + dir.path())) << save.err;
}

TEST(Zbhost, SavesPbmAndTiffAsCals)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(731, 519);
    const std::string tiff = fixtures::tiffFile({ drawing }, { .fillOrder = FILLORDER_LSB2MSB });
    fixtures::writeFile(dir / "raw.pbm", fixtures::pbmRaw(drawing));
    fixtures::writeFile(dir / "plain.pbm", fixtures::pbmPlain(drawing));
    fixtures::writeFile(dir / "lsb.tif", tiff);
    fixtures::writeFile(
        dir / "strips.tif", fixtures::tiffFile({ drawing }, { .rowsPerStrip = 64 }));
    fixtures::writeFile(dir / "black.tif",
        fixtures::tiffFile({ drawing },
            { .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_MINISBLACK }));
    fixtures::writeFile(
        dir / "pages.tif", fixtures::tiffFile({ fixtures::drawing(90, 60), drawing }));
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::string said;
    } cases[] = {
        { { "raw.pbm", "raw.cal" }, "raw.cal", "731 x 519, 200 dpi, orientation 0, " },
        { { "plain.pbm", "plain.CG4" }, "plain.CG4", "coded in Group 4" },
        { { "lsb.tif", "lsb.rst" }, "lsb.rst", "Group 4 data copied from the input" },
        { { "--reencode", "lsb.tif", "lsbcoded.mil" }, "lsbcoded.mil", "coded in Group 4" },
        { { "strips.tif", "strips.gp4" }, "strips.gp4", "coded in Group 4" },
        { { "black.tif", "black.cal" }, "black.cal", "coded in Group 4" },
        { { "--format", "CALS1", "raw.pbm", "raw.out" }, "raw.out", "coded in Group 4" },
        { { "--page", "2", "pages.tif", "page2.cal" }, "page2.cal",
            "Group 4 data copied from the input" },
    };
    for (auto& c : cases) {
        std::vector<std::string> args = { "save" };
        for (const auto& a : c.args)
            args.push_back(a.find('.') != std::string::npos ? dir / a : a);
        const RunResult run = zbhost(args);
        ASSERT_EQ(run.status, 0) << c.output << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(contains(run.out, " -> " + dir / c.output + ": ")) << run.out;
        EXPECT_TRUE(contains(run.out, c.said)) << run.out;
        const std::string file = fixtures::readFile(dir / c.output);
        EXPECT_EQ(file.size() % 128, 0u) << c.output;
        EXPECT_EQ(fixtures::decodeCals(file), drawing) << c.output;
    }
    // The copied strip is the TIFF's, bit-reversed to MSB first.
    std::string strip = fixtures::tiffStrip(tiff);
    TIFFReverseBits(
        reinterpret_cast<std::uint8_t*>(strip.data()), static_cast<tmsize_t>(strip.size()));
    EXPECT_EQ(fixtures::splitCals(fixtures::readFile(dir / "lsb.rst")).data.substr(0, strip.size()),
        strip);
    // Coded from the PBM and from the TIFF, the data is the same.
    EXPECT_EQ(fixtures::readFile(dir / "raw.cal"), fixtures::readFile(dir / "strips.gp4"));
}

TEST(Zbhost, DensityAndOrientationFromOptionsAndTiff)
{
    fixtures::TempDir dir;
    const Bitmap drawing = fixtures::drawing(64, 40);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(drawing));
    struct Case {
        const char* name;
        std::optional<fixtures::TiffOptions> tiff; // else the PBM
        std::vector<std::string> options;
        const char* density;
        const char* orientation;
        std::string warning = {}; // part of the one line on stderr, if any
    } cases[] = {
        { "PBM: the defaults", std::nullopt, {}, "0200", "000,270" },
        { "PBM with --dpi and --orientation", std::nullopt,
            { "--dpi", "300", "--orientation", "5" }, "0300", "090,270" },
        { "TIFF per centimetre",
            fixtures::TiffOptions { .xResolution = 118.11f,
                .yResolution = 118.11f,
                .resolutionUnit = RESUNIT_CENTIMETER },
            {}, "0300", "000,270" },
        { "TIFF without a unit: per inch",
            fixtures::TiffOptions {
                .xResolution = 150.0f, .yResolution = 150.0f, .resolutionUnit = RESUNIT_NONE },
            {}, "0150", "000,270" },
        { "TIFF without a resolution", fixtures::TiffOptions {}, {}, "0200", "000,270" },
        { "TIFF Orientation 6", fixtures::TiffOptions { .orientation = 6 }, {}, "0200", "270,270" },
        { "TIFF Orientation 8", fixtures::TiffOptions { .orientation = 8 }, {}, "0200", "090,270" },
        { "--orientation over the TIFF's", fixtures::TiffOptions { .orientation = 8 },
            { "--orientation", "0" }, "0200", "000,270" },
        { "--dpi over the TIFF's",
            fixtures::TiffOptions { .xResolution = 400.0f, .yResolution = 400.0f },
            { "--dpi", "72" }, "0072", "000,270" },
        // The density said is the density written, and one that check accepts.
        { "TIFF of 10000 dpi",
            fixtures::TiffOptions { .xResolution = 10000.0f, .yResolution = 10000.0f }, {}, "9999",
            "000,270",
            "warning: its resolution of 10000 dpi is more than the 9999 dpi a header holds; "
            "9999 dpi is written" },
        { "TIFF of 0.4 dpi", fixtures::TiffOptions { .xResolution = 0.4f, .yResolution = 0.4f }, {},
            "0001", "000,270",
            "warning: its resolution of 0.4 dpi rounds to 0 dpi, which readers refuse; 1 dpi is "
            "written" },
        { "TIFF of 0.5 dpi", fixtures::TiffOptions { .xResolution = 0.5f, .yResolution = 0.5f }, {},
            "0001", "000,270" },
    };
    for (const auto& c : cases) {
        std::string input = dir / "in.pbm";
        if (c.tiff) {
            input = dir / "in.tif";
            fixtures::writeFile(input, fixtures::tiffFile({ drawing }, *c.tiff));
        }
        std::vector<std::string> args = { "save" };
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), { input, dir / "out.cal" });
        const RunResult run = zbhost(args);
        ASSERT_EQ(run.status, 0) << c.name << run.err;
        const auto parts = fixtures::splitCals(fixtures::readFile(dir / "out.cal"));
        EXPECT_EQ(parts.value("rdensty"), c.density) << c.name;
        EXPECT_EQ(parts.value("rorient"), c.orientation) << c.name;
        const std::string said = ", " + std::to_string(std::stoi(c.density)) + " dpi, ";
        EXPECT_TRUE(contains(run.out, said)) << c.name << run.out;
        if (c.warning.empty()) {
            EXPECT_EQ(run.err, "") << c.name;
        } else {
            EXPECT_EQ(run.err, "zbhost: " + input + ": " + c.warning + "\n") << c.name;
        }
        const RunResult check = zbhost({ "check", dir / "out.cal" });
        EXPECT_EQ(check.status, 0) << c.name << check.err;
        EXPECT_TRUE(contains(check.out, said)) << c.name << check.out;
    }
}

TEST(Zbhost, BatchGoesOnPastBadInputsAndNamesThem)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    fixtures::writeFile(dir / "b.tif", fixtures::tiffFile({ fixtures::drawing(50, 20, 2) }));
    fixtures::writeFile(dir / "c.pbm", "P4 40 30\n");
    const std::string out = dir.folder("out");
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

    const RunResult mil = zbhost({ "save", "-o", out + "//", "--ext", "MIL", dir / "a.pbm" });
    EXPECT_EQ(mil.status, 0) << mil.err;
    EXPECT_EQ(mil.err, ""); // no progress line off a terminal
    EXPECT_EQ(mil.out, "saved 1 of 1 files to " + out + "\n");
    EXPECT_TRUE(fixtures::exists(out + "/a.MIL"));
}

TEST(Zbhost, BatchInThreadsWritesWhatOneThreadWrites)
{
    // Every input kind, so that each road through the host runs in several threads at once.
    const std::vector<std::pair<const char*, std::function<std::string(const Bitmap&)>>> kinds = {
        { ".pbm", [](const Bitmap& b) { return fixtures::pbmRaw(b); } },
        { ".pbm", [](const Bitmap& b) { return fixtures::pbmPlain(b); } },
        { ".tif", [](const Bitmap& b) { return fixtures::tiffFile({ b }); } },
        { ".tif",
            [](const Bitmap& b) {
                return fixtures::tiffFile({ b }, { .fillOrder = FILLORDER_LSB2MSB });
            } },
        { ".tif",
            [](const Bitmap& b) { return fixtures::tiffFile({ b }, { .rowsPerStrip = 32 }); } },
        { ".tif", [](const Bitmap& b) { return fixtures::tiffFile({ b }, { .tileSize = 64 }); } },
        { ".tif",
            [](const Bitmap& b) {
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
        const auto& [extension, file] = kinds[i % kinds.size()];
        // Appended, not `"p" + ...`: GCC 12 at -O3 misreads that as an overlapping copy.
        std::string base = "p";
        base += std::to_string(i);
        base += extension;
        const std::string name = dir / base;
        fixtures::writeFile(name, file(fixtures::drawing(200 + i * 37, 150 + i * 11, i)));
        inputs.push_back(name);
    }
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
        EXPECT_EQ(fixtures::readFile(dir / "one" + name), fixtures::readFile(dir / "eight" + name))
            << name;
    }
}

TEST(Zbhost, BatchDoesNotLetTwoInputsShareAnOutput)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    fixtures::writeFile(dir / "a.tif", fixtures::tiffFile({ fixtures::drawing(50, 20, 2) }));
    const RunResult run
        = zbhost({ "save", "-j", "2", "-o", dir.folder("out"), dir / "a.pbm", dir / "a.tif" });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err,
        "zbhost: " + dir / "a.tif" + ": would be saved as " + dir / "out/a.cal" + ", as "
            + dir / "a.pbm" + " is\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "zbhost: 1 of 2 files failed: " + dir / "a.tif" + "\n"))
        << run.err;
    EXPECT_EQ(
        fixtures::decodeCals(fixtures::readFile(dir / "out/a.cal")), fixtures::drawing(40, 30, 1));
}

TEST(Zbhost, BatchShowsProgressOnATerminal)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    fixtures::writeFile(dir / "b.pbm", "P4 1 1\n");
    const RunResult run
        = zbhostOnTerminal({ "save", "-o", dir.folder("out"), dir / "a.pbm", dir / "b.pbm" });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "\rzbhost: 1 of 2 done")) << run.out;
    EXPECT_TRUE(contains(run.out, "\rzbhost: 2 of 2 done, 1 failed")) << run.out;
    EXPECT_TRUE(contains(
        run.out, "\r\033[Kzbhost: " + dir / "b.pbm" + ": the image data ends after 0 of 1 rows"))
        << run.out;
}

namespace {

// Runs zbhost with `args`, whose first input is the pipe `fifo`: a quarter of `pbm` goes in, then,
// once the save is under way with its temporary in `dir` (which holds `before` names until then),
// SIGINT, then the rest of the rows so that the save notices. The status is the raw wait status.
RunResult interruptedRun(std::vector<std::string> args, const std::string& fifo,
    const std::string& pbm, const fixtures::TempDir& dir, std::size_t before, int signal = SIGINT)
{
    std::signal(SIGPIPE, SIG_IGN); // the save may be gone before all rows are written
    fixtures::TempDir scratch;
    const std::string out = scratch / "stdout", err = scratch / "stderr";
    std::string program = ZBHOST_PATH;
    auto argv = argvOf(program, args);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    const int pipe = open(fifo.c_str(), O_WRONLY);
    const std::size_t first = pbm.size() / 4;
    EXPECT_EQ(write(pipe, pbm.data(), first), static_cast<ssize_t>(first));
    bool temporary = false;
    for (int i = 0; i < 1000 && !temporary; ++i) {
        temporary = dir.names().size() == before + 1; // and the hidden temporary
        if (!temporary)
            usleep(10000);
    }
    EXPECT_TRUE(temporary);
    kill(pid, signal);
    usleep(100000);
    // A save that missed the signal would finish here; one that took it stops at the next rows.
    const ssize_t rest = write(pipe, pbm.data() + first, pbm.size() - first);
    (void)rest; // the reader may be gone: EPIPE is fine
    close(pipe);
    RunResult run;
    waitpid(pid, &run.status, 0);
    run.out = fixtures::readFile(out);
    run.err = fixtures::readFile(err);
    return run;
}

} // namespace

TEST(Zbhost, AnInterruptedSaveLeavesNothingBehind)
{
    // The input is a pipe, so the save is surely under way, its temporary made, when the
    // signal comes; the rest of the rows then let it notice.
    fixtures::TempDir dir;
    const std::string input = dir / "in.pbm", output = dir / "out.cal";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    fixtures::writeFile(output, "old contents");
    const std::string pbm = fixtures::pbmRaw(fixtures::drawing(800, 4000));

    const RunResult run = interruptedRun({ "save", input, output }, input, pbm, dir, 2);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status;
    EXPECT_EQ(fixtures::readFile(output), "old contents");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.pbm", "out.cal" }));
}

TEST(Zbhost, AnInterruptedExtractLeavesNothingBehind)
{
    // As for save: the input is a pipe, so that the extract is under way, its temporary made,
    // when the signal comes.
    fixtures::TempDir made;
    fixtures::writeFile(made / "in.pbm", fixtures::pbmRaw(fixtures::drawing(2000, 3000)));
    ASSERT_EQ(zbhost({ "save", made / "in.pbm", made / "in.cal" }).status, 0);
    const std::string cals = fixtures::readFile(made / "in.cal");
    const std::pair<const char*, int> cases[] = {
        { "out.pbm", SIGINT },
        { "out.tif", SIGTERM },
        { "out.pbm", SIGHUP },
    };
    for (const auto& [name, signal] : cases) {
        SCOPED_TRACE(std::string(name) + ", signal " + std::to_string(signal));
        fixtures::TempDir dir;
        const std::string input = dir / "in.cal", output = dir / name;
        ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
        fixtures::writeFile(output, "old contents");
        const RunResult run
            = interruptedRun({ "extract", input, output }, input, cals, dir, 2, signal);
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal) << run.status;
        EXPECT_EQ(run.err, "zbhost: interrupted\n");
        EXPECT_EQ(fixtures::readFile(output), "old contents");
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.cal", name }));
    }
}

TEST(Zbhost, AnInterruptedBatchCountsOnlyWhatItSaved)
{
    fixtures::TempDir dir, out; // the temporary shows in the empty output folder
    const std::string pipe = dir / "a.pbm";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fixtures::writeFile(dir / "b.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    fixtures::writeFile(dir / "c.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 2)));
    const std::string pbm = fixtures::pbmRaw(fixtures::drawing(800, 4000));

    const RunResult run = interruptedRun(
        { "save", "-j", "1", "-o", out.path(), pipe, dir / "b.pbm", dir / "c.pbm" }, pipe, pbm, out,
        0);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status;
    EXPECT_EQ(run.out, "saved 0 of 3 files to " + out.path() + "\n");
    EXPECT_TRUE(contains(run.err, "zbhost: 1 of 3 files failed: " + pipe + "\n")) << run.err;
    EXPECT_TRUE(contains(run.err,
        "zbhost: 2 of 3 files not started: " + dir / "b.pbm" + ", " + dir / "c.pbm" + "\n"))
        << run.err;
    EXPECT_TRUE(out.names().empty());
}
