// Interrupted commands (INT, TERM, HUP) through the built zbhost: a save, an extract and a batch
// under way leave nothing behind them and end by the signal, a batch counting only what it saved;
// a wait for a FIFO's reader ends too, and leaves the FIFO.

#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs zbhost with `args`, whose first input is the pipe `fifo`: a quarter of `pbm` goes in, then,
// once the save is under way with its temporary open in `dir` (where zbhost holds `before` files
// open until then),
// SIGINT, then the rest of the rows so that the save notices.
RunResult interruptedRun(std::vector<std::string> args, const std::string& fifo,
    const std::string& pbm, const fixtures::TempDir& dir, std::size_t before, int signal = SIGINT)
{
    std::signal(SIGPIPE, SIG_IGN); // the save may be gone before all rows are written
    outside::Process zbhost(zbhostLaunch(std::move(args)));
    const int pipe = open(fifo.c_str(), O_WRONLY);
    const std::size_t first = pbm.size() / 4;
    EXPECT_EQ(write(pipe, pbm.data(), first), static_cast<ssize_t>(first));
    bool temporary = false;
    for (int i = 0; i < 1000 && !temporary; ++i) {
        temporary
            = fixtures::openFilesIn(dir.path(), zbhost.pid()) == before + 1; // and the temporary
        if (!temporary)
            usleep(10000);
    }
    EXPECT_TRUE(temporary);
    zbhost.signal(signal);
    usleep(100000);
    // A save that missed the signal would finish here; one that took it stops at the next rows.
    const ssize_t rest = write(pipe, pbm.data() + first, pbm.size() - first);
    (void)rest; // the reader may be gone: EPIPE is fine
    close(pipe);
    return zbhost.wait();
}

} // namespace

TEST(Interrupts, AnInterruptedSaveLeavesNothingBehind)
{
    // The input is a pipe, so the save is surely under way, its temporary made, when the
    // signal comes; the rest of the rows then let it notice.
    fixtures::TempDir dir;
    const std::string input = dir / "in.pbm", output = dir / "out.cal";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    fixtures::writeFile(output, "old contents");
    const std::string pbm = fixtures::pbmRaw(fixtures::drawing(800, 4000));

    const RunResult run = interruptedRun({ "save", input, output }, input, pbm, dir, 1);
    EXPECT_EQ(run.signal, SIGINT) << run.status;
    EXPECT_EQ(fixtures::readFile(output), "old contents");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.pbm", "out.cal" }));
}

TEST(Interrupts, AnInterruptedExtractLeavesNothingBehind)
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
            = interruptedRun({ "extract", input, output }, input, cals, dir, 1, signal);
        EXPECT_EQ(run.signal, signal) << run.status;
        EXPECT_EQ(run.err, "zbhost: interrupted\n");
        EXPECT_EQ(fixtures::readFile(output), "old contents");
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.cal", name }));
    }
}

TEST(Interrupts, AnInterruptedBatchCountsOnlyWhatItSaved)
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
    EXPECT_EQ(run.signal, SIGINT) << run.status;
    EXPECT_EQ(run.out, "saved 0 of 3 files to " + out.path() + "\n");
    EXPECT_TRUE(contains(run.err, "zbhost: 1 of 3 files failed: " + pipe + "\n")) << run.err;
    EXPECT_TRUE(contains(run.err,
        "zbhost: 2 of 3 files not started: " + dir / "b.pbm" + ", " + dir / "c.pbm" + "\n"))
        << run.err;
    EXPECT_TRUE(out.names().empty());
}

TEST(Interrupts, AnInterruptedWaitForAFifosReaderLeavesTheFifo)
{
    fixtures::TempDir made;
    fixtures::writeFile(made / "in.pbm", fixtures::pbmRaw(fixtures::drawing(64, 64)));
    ASSERT_EQ(zbhost({ "save", made / "in.pbm", made / "in.cal" }).status, 0);
    struct Case {
        std::string command;
        std::string input;
        std::string output;
    } cases[] = {
        { "save", made / "in.pbm", "out.cal" },
        { "extract", made / "in.cal", "out.pbm" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fixtures::TempDir dir;
        const std::string fifo = dir / c.output;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        outside::Process zbhost(zbhostLaunch({ c.command, c.input, fifo }));
        // zbhost has read the input's start and holds it open while it waits for a reader.
        const std::string fds = "/proc/" + std::to_string(zbhost.pid()) + "/fd";
        bool waiting = false;
        for (int i = 0; i < 500 && !waiting; ++i) {
            std::error_code ignored;
            for (const auto& fd : std::filesystem::directory_iterator(fds, ignored))
                waiting = waiting || std::filesystem::read_symlink(fd.path(), ignored) == c.input;
            if (!waiting)
                usleep(10000);
        }
        EXPECT_TRUE(waiting);
        usleep(100000);
        zbhost.signal(SIGINT);
        const RunResult run = zbhost.waitFor(std::chrono::seconds(5));
        const bool ended = run.status != kTimedOut;
        EXPECT_TRUE(ended) << "the wait for a reader went on after SIGINT";
        EXPECT_EQ(run.signal, SIGINT) << run.status;
        EXPECT_TRUE(contains(run.err, "zbhost: interrupted\n"));
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        EXPECT_EQ(dir.names(), (std::vector<std::string> { c.output }));
    }
}
