// Outputs in a sticky folder that another user writes into: a swapper run as nobody changes what
// stands at the output's name, as fast as it can, while root's zbhost saves, extracts, runs a
// batch and writes a report there. Whatever the timing, no file outside the sticky folder
// changes and none is written into; and where the swapper puts only links, no output belongs to
// anyone but root (one that replaces a file of nobody's keeps its owner, as a replacement does).
// zbhost runs under strace, which stops it at each call that takes a path or a descriptor: a
// gap between a check and a use, if there were one, would be wide open to the swapper.

#include "RunZbhost.h"
#include <zbfiler/host/Descriptor.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef SWAPPER_PATH
#error "SWAPPER_PATH must name the built zbhost_swapper"
#endif

namespace {

// Runs of each command against each swapper.
constexpr int kRounds = 20;

constexpr uid_t kNobody = 65534;

// The swapper, run as nobody through runuser until `stop` is made.
class Swapper {
public:
    Swapper(const std::string& stop, const char* mode, const std::string& link,
        std::vector<std::string> targets)
        : stop_(stop)
    {
        std::vector<std::string> args { "runuser", "-u", "nobody", "--", SWAPPER_PATH, stop, mode,
            link };
        args.insert(args.end(), targets.begin(), targets.end());
        process_.emplace(outside::Launch { .args = std::move(args) });
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    ~Swapper()
    {
        fixtures::writeFile(stop_, "");
        process_->wait();
        std::remove(stop_.c_str());
    }
    bool started() const { return process_->started(); }

private:
    std::string stop_;
    std::optional<outside::Process> process_;
};

struct Seen {
    ino_t inode = 0;
    std::string bytes;
};

Seen seen(const std::string& path)
{
    struct stat st { };
    lstat(path.c_str(), &st);
    return { st.st_ino, fixtures::readFile(path) };
}

// strace, where it is installed and may trace (ptrace may be refused, as in some containers).
std::optional<std::string> workingStrace()
{
    const auto strace = outside::onPath("strace");
    if (!strace || runProgram(*strace, { "-f", "-o", "/dev/null", "true" }).status != 0)
        return std::nullopt;
    return strace;
}

} // namespace

TEST(Races, ALinkSwappedInAtTheOutputNeverTurnsItElsewhere)
{
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("a swapper of another user takes root to run");
    const RunResult can = zbhostAsNobody({ "--version" });
    if (can.status != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("nobody cannot run programs here: " + can.err);
    ZB_REQUIRE_PROGRAM(strace, workingStrace(), "strace (allowed to trace)");
    fixtures::TempDir inputs;
    ASSERT_EQ(chmod(inputs.path().c_str(), 0755), 0);
    const std::string pbm = inputs.write("in.pbm", fixtures::pbmRaw(fixtures::drawing(64, 48)));
    const std::string cals = inputs / "in.cal";
    ASSERT_EQ(zbhost({ "save", pbm, cals }).status, 0);

    struct Case {
        const char* name;
        std::vector<std::string> args; // "@" the sticky folder, "%" a folder outside it
        std::string swapped; // the output's name in the sticky folder
    } cases[] = {
        { "save", { "save", pbm, "@/out.cal" }, "out.cal" },
        { "extract", { "extract", cals, "@/out.pbm" }, "out.pbm" },
        { "a batch", { "save", "-o", "@", pbm }, "in.cal" },
        { "the report", { "save", "-o", "%", "--report", "@/r.jsonl", pbm }, "r.jsonl" },
    };
    // "appear": nothing, then a link; "exchange": a file of nobody's, then a link, each swap
    // atomic, so that the name is never empty.
    for (const char* mode : { "appear", "exchange" }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode);
            const bool linksOnly = std::string(mode) == "appear";
            fixtures::TempDir dir;
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
            const std::string out = dir.folder("out");
            // What the links lead to, outside the sticky folder: a file of root's; a file of
            // nobody's, whose owner a replacement would keep; and a FIFO with the test as its
            // reader, which stands for a device: written directly, so any byte of an output
            // would arrive here.
            const std::string victim = dir.write("victim.cal", "root's");
            const std::string nobodys = dir.write("nobodys.cal", "nobody's");
            ASSERT_EQ(chown(nobodys.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(chmod(nobodys.c_str(), 0666), 0);
            const std::string fifo = dir / "victim.fifo";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
            const host::Descriptor reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
            ASSERT_GE(reader.get(), 0);
            const std::string sticky = dir.folder("sticky");
            ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
            const Seen victimBefore = seen(victim), nobodysBefore = seen(nobodys);
            const auto outside = dir.names();
            std::vector<std::string> args { "-f", "-qq", "-o", "/dev/null", "-e",
                "trace=%file,%desc" };
#if defined(__SANITIZE_ADDRESS__)
            // LeakSanitizer cannot work in a traced process.
            const char* options = std::getenv("ASAN_OPTIONS");
            args.insert(args.end(),
                { "-E",
                    "ASAN_OPTIONS=" + std::string(options != nullptr ? options : "")
                        + ":detect_leaks=0" });
#endif
            args.push_back(ZBHOST_PATH);
            for (const auto& arg : c.args)
                args.push_back(arg == "@"         ? sticky
                        : arg == "%"              ? out
                        : arg.rfind("@/", 0) == 0 ? sticky + arg.substr(1)
                                                  : arg);
            const std::string output = sticky + "/" + c.swapped;

            const Swapper swapper(dir / "stop", mode, output, { victim, nobodys, fifo });
            ASSERT_TRUE(swapper.started());
            // What went wrong in a round, if anything.
            const auto fault = [&]() -> std::string {
                const RunResult run = runProgram(strace, args);
                if (run.status != 0 && run.status != 1)
                    return "exit " + std::to_string(run.status) + ": " + run.err;
                struct stat st { };
                if (linksOnly && lstat(output.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)
                    && (!S_ISREG(st.st_mode) || st.st_uid != 0))
                    return "the output belongs to user " + std::to_string(st.st_uid);
                char byte = 0;
                if (read(reader.get(), &byte, 1) > 0)
                    return "the FIFO got bytes";
                const Seen victimAfter = seen(victim), nobodysAfter = seen(nobodys);
                if (victimAfter.inode != victimBefore.inode
                    || victimAfter.bytes != victimBefore.bytes)
                    return "root's file outside changed";
                if (nobodysAfter.inode != nobodysBefore.inode
                    || nobodysAfter.bytes != nobodysBefore.bytes)
                    return "nobody's file outside changed";
                if (dir.names() != outside)
                    return "the files outside are others";
                return {};
            };
            for (int round = 0; round < kRounds; ++round) {
                std::remove(output.c_str()); // the last round's output, or a link of the swapper's
                const std::string found = fault();
                if (!found.empty()) {
                    ADD_FAILURE() << "round " << round << ": " << found;
                    break;
                }
            }
        }
    }
}
