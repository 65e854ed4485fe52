// A batch's outputs after a crash: the built zbhost killed with SIGKILL at several moments, run
// again, and run beside another zbhost writing into the same folder; and the order of its
// flushes, renames and reports, recorded with strace.

#include "RunZbhost.h"
#include <zbfiler/host/TemporaryFile.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The two ways a temporary is made: unnamed (O_TMPFILE), and named and locked, which
// ZBHOST_NO_TMPFILE=1 forces.
struct Mode {
    const char* name;
    bool named;
};
constexpr Mode kModes[] = { { "unnamed", false }, { "named", true } };

// The launch of zbhost with `args`, its temporaries named ones when `namedTemporaries`, or,
// when `wrapper` is given, that program with the wrapper's arguments, then zbhost and `args`.
outside::Launch zbhostChild(
    std::vector<std::string> args, bool namedTemporaries, std::vector<std::string> wrapper = {})
{
    outside::Launch launch = zbhostLaunch(std::move(args));
    launch.args.insert(launch.args.begin(), wrapper.begin(), wrapper.end());
    launch.environment["ZBHOST_NO_TMPFILE"]
        = namedTemporaries ? std::optional<std::string>("1") : std::nullopt;
    return launch;
}

// zbhost started as a process of its own.
class Child : public outside::Process {
public:
    Child(
        std::vector<std::string> args, bool namedTemporaries, std::vector<std::string> wrapper = {})
        : Process(zbhostChild(std::move(args), namedTemporaries, std::move(wrapper)))
    {
    }

    RunResult kill9()
    {
        signal(SIGKILL);
        return wait();
    }
};

// Waits, a few seconds at most, for `ready`; whether it came.
bool waitFor(const std::function<bool()>& ready)
{
    for (int i = 0; i < 5000; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::size_t countNames(const fixtures::TempDir& dir, bool temporaries)
{
    const auto names = dir.names();
    return static_cast<std::size_t>(
        std::count_if(names.begin(), names.end(), [&](const std::string& n) {
            return host::TemporaryFile::isTemporaryName(n) == temporaries;
        }));
}

// A batch's inputs, and the outputs of a clean run of it: what every output must be.
class Batch {
public:
    Batch(const std::string& prefix, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = prefix + std::to_string(1000 + i);
            inputs_.push_back(in_.write(name + ".pbm",
                fixtures::pbmRaw(fixtures::drawing(
                    600, 400 + static_cast<std::uint32_t>(i % 7), static_cast<unsigned>(i)))));
            names_.push_back(name + ".cal");
        }
        const RunResult run = zbhost(args(clean_.path(), 2));
        if (run.status != 0)
            throw std::runtime_error("the clean run failed: " + run.err);
        for (const auto& name : names_)
            expected_[name] = fixtures::readFile(clean_ / name);
    }

    std::vector<std::string> args(const std::string& folder, int jobs) const
    {
        std::vector<std::string> a { "save", "-j", std::to_string(jobs), "-o", folder };
        a.insert(a.end(), inputs_.begin(), inputs_.end());
        return a;
    }
    // Every output under its final name in `dir` is the clean run's, byte for byte.
    void expectOnlyWholeOutputs(const fixtures::TempDir& dir) const
    {
        for (const auto& name : dir.names()) {
            if (host::TemporaryFile::isTemporaryName(name))
                continue;
            const auto at = expected_.find(name);
            ASSERT_NE(at, expected_.end()) << "an unexpected file: " << name;
            EXPECT_TRUE(fixtures::readFile(dir / name) == at->second) << name << " differs";
        }
    }
    // Every output is in `dir`, the clean run's.
    void expectAllSaved(const fixtures::TempDir& dir) const
    {
        for (const auto& [name, bytes] : expected_) {
            ASSERT_TRUE(fixtures::exists(dir / name)) << name << " is missing";
            EXPECT_TRUE(fixtures::readFile(dir / name) == bytes) << name << " differs";
        }
    }
    std::size_t size() const { return names_.size(); }

private:
    fixtures::TempDir in_, clean_;
    std::vector<std::string> inputs_, names_;
    std::map<std::string, std::string> expected_;
};

} // namespace

TEST(Durability, ABatchKilledAtAnyMomentLeavesOnlyWholeFilesAndARerunCompletesIt)
{
    const Batch batch("p", 150);
    // When to kill: at once; once the first temporary is open; once some outputs are named;
    // once about half are.
    struct Moment {
        const char* name;
        std::function<bool(const fixtures::TempDir&, pid_t)> reached;
    };
    const Moment moments[] = {
        { "at once", [](const fixtures::TempDir&, pid_t) { return true; } },
        { "with a temporary open",
            [](const fixtures::TempDir& d, pid_t pid) {
                return fixtures::openFilesIn(d.path(), pid) > 0;
            } },
        { "with outputs named",
            [](const fixtures::TempDir& d, pid_t) { return countNames(d, false) > 0; } },
        { "halfway",
            [&batch](const fixtures::TempDir& d, pid_t) {
                return countNames(d, false) >= batch.size() / 2;
            } },
    };
    for (const auto& mode : kModes) {
        for (const auto& moment : moments) {
            SCOPED_TRACE(std::string(mode.name) + " temporaries, killed " + moment.name);
            fixtures::TempDir out;
            Child child(batch.args(out.path(), 4), mode.named);
            EXPECT_TRUE(waitFor([&] { return moment.reached(out, child.pid()); }));
            const RunResult killed = child.kill9();
            EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
            batch.expectOnlyWholeOutputs(out);
            if (!mode.named) {
                EXPECT_EQ(countNames(out, true), 0u) << "an unnamed temporary left a name";
            }

            const RunResult rerun = Child(batch.args(out.path(), 4), mode.named).wait();
            EXPECT_EQ(rerun.status, 0) << rerun.err;
            batch.expectAllSaved(out);
            EXPECT_EQ(countNames(out, false), batch.size());
            EXPECT_EQ(countNames(out, true), 0u) << "the rerun left a temporary";
        }
    }
}

TEST(Durability, ASecondRunIntoTheSameFolderRemovesOnlyWhatDeadRunsLeft)
{
    // The first run's named temporaries, locked, are there when the second run sweeps the
    // folder; a dead run's leftover is there too.
    const Batch first("a", 150), second("b", 20);
    fixtures::TempDir out;
    const std::string leftover = out.write(".zbhost-a1000.cal-Dead00", "a killed run's");
    Child running(first.args(out.path(), 1), true);
    ASSERT_TRUE(waitFor([&] { return countNames(out, true) > 1; })) << "no temporary came";
    const RunResult beside = zbhost(second.args(out.path(), 2));
    EXPECT_EQ(beside.status, 0) << beside.err;
    const RunResult run = running.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fixtures::exists(leftover));
    EXPECT_EQ(countNames(out, true), 0u);
    EXPECT_EQ(countNames(out, false), first.size() + second.size());
    first.expectAllSaved(out);
    second.expectAllSaved(out);
}

TEST(Durability, EveryRunSweepsTheFoldersItWritesIntoOrLooksInto)
{
    // A dead run's temporary, of either kind: a named one, or the name an unnamed one has for a
    // moment when it replaces a file. Another user's is never this user's to remove.
    fixtures::TempDir in;
    const std::string pbm = in.write("a.pbm", fixtures::pbmRaw(fixtures::drawing(40, 30, 1)));
    struct Case {
        const char* name;
        std::vector<std::string> args; // "@" the output folder
        bool savedBefore; // a first run saved a.cal, and the run looks at it for --update
    } cases[] = {
        { "a single save", { "save", pbm, "@/a.cal" }, false },
        { "a batch", { "save", "-o", "@", pbm }, false },
        { "a batch replacing its output", { "save", "-o", "@", pbm }, true },
        { "an --update rerun with nothing to save", { "save", "--update", "-o", "@", pbm }, true },
    };
    for (const auto& mode : kModes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode.name + " temporaries");
            fixtures::TempDir out;
            std::vector<std::string> args;
            for (const auto& arg : c.args)
                args.push_back(arg == "@" ? out.path() : arg == "@/a.cal" ? out / "a.cal" : arg);
            if (c.savedBefore) {
                ASSERT_EQ(Child(args, mode.named).wait().status, 0);
            }
            const std::string dead = out.write(".zbhost-a.cal-Dead00", "a killed run's");
            const bool asRoot = geteuid() == 0;
            const std::string others = out / ".zbhost-b.cal-Other0";
            if (asRoot) {
                fixtures::writeFile(others, "another user's");
                ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
            }
            const RunResult run = Child(args, mode.named).wait();
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_FALSE(fixtures::exists(dead)) << "a dead run's temporary is left";
            if (asRoot) {
                EXPECT_TRUE(fixtures::exists(others)) << "another user's file was removed";
            }
            EXPECT_TRUE(fixtures::exists(out / "a.cal"));
        }
    }
}

namespace {

// One system call as strace -f recorded it: where it began and ended among the lines.
struct Call {
    std::string name;
    std::string text; // the arguments and the result, the resumed part joined on
    std::size_t start = 0;
    std::size_t end = 0;
};

// The calls of an `strace -f -y` log, in the order they began.
std::vector<Call> readTrace(const std::string& log)
{
    static const std::regex line(R"(^(\d+) +(.*)$)");
    static const std::regex call(R"(^(\w+)\((.*)$)");
    static const std::regex resumed(R"(^<\.\.\. (\w+) resumed>(.*)$)");
    const std::string unfinished = " <unfinished ...>";
    std::vector<Call> calls;
    std::map<std::pair<std::string, std::string>, std::size_t> open; // pid and name: the call
    std::istringstream lines(log);
    std::size_t number = 0;
    for (std::string text; std::getline(lines, text); ++number) {
        std::smatch m;
        if (!std::regex_match(text, m, line))
            continue;
        const std::string pid = m[1], rest = m[2];
        if (std::regex_match(rest, m, resumed)) {
            const auto at = open.find({ pid, m[1] });
            if (at != open.end()) {
                calls[at->second].text += m[2];
                calls[at->second].end = number;
                open.erase(at);
            }
        } else if (std::regex_match(rest, m, call)) {
            Call c { m[1], m[2], number, number };
            if (c.text.size() >= unfinished.size()
                && c.text.compare(c.text.size() - unfinished.size(), unfinished.size(), unfinished)
                    == 0) {
                c.text.resize(c.text.size() - unfinished.size());
                open[{ pid, c.name }] = calls.size();
            }
            calls.push_back(std::move(c));
        }
    }
    return calls;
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

TEST(Durability, EachFileIsOnDiskBeforeItsNameAndItsNameBeforeTheBatchSaysSo)
{
    ZB_REQUIRE_PROGRAM(strace, workingStrace(), "strace (allowed to trace)");
    const Batch batch("s", 24);
    for (const auto& mode : kModes) {
        SCOPED_TRACE(std::string(mode.name) + " temporaries");
        fixtures::TempDir out, scratch;
        const std::string log = scratch / "strace.log", report = scratch / "report.jsonl";
        std::vector<std::string> wrapper;
#if defined(__SANITIZE_ADDRESS__)
        // LeakSanitizer cannot work under ptrace; the rest of AddressSanitizer can.
        const char* asan = std::getenv("ASAN_OPTIONS");
        wrapper = { "env",
            "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0" };
#endif
        const std::vector<std::string> traced { strace, "-f", "-qq", "-y", "-s", "4096", "-o", log,
            "-e",
            "trace=openat,close,fsync,fdatasync,syncfs,linkat,rename,renameat,renameat2,"
            "write" };
        wrapper.insert(wrapper.end(), traced.begin(), traced.end());
        auto args = batch.args(out.path(), 3);
        args.insert(args.begin() + 1, { "--report", report });
        const RunResult run = Child(args, mode.named, wrapper).wait();
        ASSERT_EQ(run.status, 0) << run.err;
        const auto calls = readTrace(fixtures::readFile(log));

        // Replayed in order of the lines: what each descriptor is, which files are flushed,
        // where each output got its name, and where each folder was flushed.
        static const std::regex opened(R"(= (\d+)<([^>]*)>)");
        static const std::regex onFd(R"(^(\d+)<(.*?)>)");
        // A name is given within a folder's descriptor ("5</out>, \"a.cal\"") or by a path.
        static const std::regex linked(
            R"re("/proc/self/fd/(\d+)", (?:\d+<([^>]*)>|[^,]+), "([^"]+)")re");
        static const std::regex succeeded(R"(\)\s*= 0$)");
        static const std::regex renamed(
            R"re(^(?:\d+<([^>]*)>, )?"([^"]+)", (?:\d+<([^>]*)>, )?"([^"]+)")re");
        const auto within = [](const std::ssub_match& folder, const std::ssub_match& name) {
            return folder.matched ? folder.str() + "/" + name.str() : name.str();
        };
        std::vector<std::pair<std::size_t, Call>> events; // (line, call) of begins and ends
        for (const auto& c : calls) {
            events.push_back({ c.start * 2 + 1, c }); // a begin after an end on the same line
            if (c.name == "fsync" || c.name == "fdatasync" || c.name == "syncfs"
                || c.name == "openat")
                events.push_back({ c.end * 2, c });
        }
        std::stable_sort(events.begin(), events.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        std::map<std::string, std::string> fds; // number: what it is
        std::set<std::string> flushed; // files whose data is on disk
        std::map<std::string, std::size_t> named; // output: the line it got its name
        std::vector<std::size_t> folderFlushed; // the lines where the output folder's flushes end
        std::size_t summary = 0;
        std::map<std::string, std::size_t> reported; // output: where its report line went out
        static const std::regex reportLine(R"re(\\"output\\":\\"([^\\"]+)\\")re");
        for (const auto& [at, c] : events) {
            std::smatch m;
            const bool begin = at % 2 == 1;
            if (c.name == "openat" && !begin && std::regex_search(c.text, m, opened))
                fds[m[1]] = m[2];
            else if (c.name == "close" && std::regex_search(c.text, m, onFd))
                fds.erase(m[1]);
            else if ((c.name == "fsync" || c.name == "fdatasync") && !begin
                && std::regex_search(c.text, succeeded) && std::regex_search(c.text, m, onFd)) {
                flushed.insert(m[2]);
                if (m[2] == out.path())
                    folderFlushed.push_back(c.end);
            } else if (c.name == "syncfs" && !begin && std::regex_search(c.text, succeeded)) {
                for (const auto& [fd, what] : fds)
                    flushed.insert(what);
            } else if (c.name == "linkat" && begin && std::regex_search(c.text, m, linked)) {
                const std::string what = fds[m[1]];
                const std::string name = within(m[2], m[3]);
                EXPECT_TRUE(flushed.count(what)) << name << " named before its data was flushed";
                if (name.rfind(out / "", 0) == 0
                    && !host::TemporaryFile::isTemporaryName(name.substr(out.path().size() + 1)))
                    named[name] = c.start;
                else
                    flushed.insert(name); // a temporary name, renamed next
            } else if (c.name.rfind("rename", 0) == 0 && begin
                && std::regex_search(c.text, m, renamed)
                && within(m[3], m[4]).rfind(out / "", 0) == 0) {
                const std::string from = within(m[1], m[2]), to = within(m[3], m[4]);
                EXPECT_TRUE(flushed.count(from)) << to << " named before its data was flushed";
                named[to] = c.start;
            } else if (c.name == "write" && begin && c.text.find("\"saved ") != std::string::npos) {
                summary = c.start;
            } else if (c.name == "write" && begin && std::regex_search(c.text, m, reportLine)) {
                reported[m[1]] = c.start;
            }
        }
        EXPECT_EQ(named.size(), batch.size());
        ASSERT_NE(summary, 0u) << "no summary in the trace";
        const auto flushedBetween = [&](std::size_t from, std::size_t to) {
            return std::any_of(folderFlushed.begin(), folderFlushed.end(),
                [&](std::size_t line) { return line > from && line < to; });
        };
        // Between its naming and its report line, and the summary that counts it, its folder
        // was flushed.
        EXPECT_EQ(reported.size(), batch.size());
        for (const auto& [output, line] : named) {
            EXPECT_TRUE(flushedBetween(line, summary)) << output << ": its folder not flushed";
            ASSERT_TRUE(reported.count(output)) << output << " has no report line";
            EXPECT_TRUE(flushedBetween(line, reported[output]))
                << output << ": reported before its folder was flushed";
        }
        batch.expectAllSaved(out);
    }
}

TEST(Durability, ASaveOrExtractKilledMidwayLeavesTheOldFileAndNothingARerunLeaves)
{
    std::signal(SIGPIPE, SIG_IGN); // the killed reader leaves the pipe
    fixtures::TempDir sources;
    const std::string pbm = fixtures::pbmRaw(fixtures::drawing(1200, 3000, 5));
    sources.write("in.pbm", pbm);
    ASSERT_EQ(zbhost({ "save", sources / "in.pbm", sources / "in.cal" }).status, 0);
    const std::string cals = fixtures::readFile(sources / "in.cal");
    struct Case {
        const char* command;
        const char* input; // in `sources`
        const std::string* bytes;
        const char* output;
    } cases[] = {
        { "save", "in.pbm", &pbm, "out.cal" },
        { "extract", "in.cal", &cals, "out.pbm" },
        { "extract", "in.cal", &cals, "out.tif" },
    };
    for (const auto& mode : kModes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(
                std::string(c.command) + " to " + c.output + ", " + mode.name + " temporaries");
            fixtures::TempDir in, out;
            const std::string pipe = in / c.input, output = out / c.output;
            ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
            out.write(c.output, "old contents");
            Child child({ c.command, pipe, output }, mode.named);
            const int writer = open(pipe.c_str(), O_WRONLY);
            ASSERT_GE(writer, 0);
            const std::size_t first = c.bytes->size() / 3;
            EXPECT_EQ(write(writer, c.bytes->data(), first), static_cast<ssize_t>(first));
            // The output itself, looked at through a descriptor, is no temporary.
            EXPECT_TRUE(waitFor([&] {
                return fixtures::openFilesIn(out.path(), child.pid(), c.output) == 1;
            })) << "no temporary came";
            child.kill9();
            close(writer);
            EXPECT_EQ(fixtures::readFile(output), "old contents");
            EXPECT_EQ(countNames(out, true), mode.named ? 1u : 0u);

            const RunResult rerun
                = Child({ c.command, sources / c.input, output }, mode.named).wait();
            EXPECT_EQ(rerun.status, 0) << rerun.err;
            EXPECT_EQ(out.names(), std::vector<std::string> { c.output });
        }
    }
}

TEST(Durability, AnInPlaceBatchKilledAtAnyMomentLeavesEachFileOldOrNewAndARerunCompletesIt)
{
    // The files as they are (notes "old") and as the batch makes them (notes "new").
    fixtures::TempDir made;
    made.folder("pbm");
    std::vector<std::string> names;
    std::map<std::string, std::string> olds, news;
    for (std::size_t i = 0; i < 120; ++i) {
        const std::string name = std::string("f").append(std::to_string(1000 + i));
        made.write("pbm/" + name + ".pbm",
            fixtures::pbmRaw(fixtures::drawing(
                600, 400 + static_cast<std::uint32_t>(i % 7), static_cast<unsigned>(i))));
        names.push_back(name + ".cal");
    }
    for (const char* notes : { "old", "new" }) {
        const RunResult run = zbhost({ "save", "-j", "4", "--field", std::string("notes=") + notes,
            "-o", made.folder(notes), made / "pbm" });
        ASSERT_EQ(run.status, 0) << run.err;
        for (const auto& name : names)
            (notes == std::string("old") ? olds : news)[name]
                = fixtures::readFile(made / (std::string(notes) + "/" + name));
    }
    const auto newer = [&](const fixtures::TempDir& d) {
        std::size_t n = 0;
        for (const auto& name : names)
            n += fixtures::readFile(d / name) == news[name] ? 1 : 0;
        return n;
    };
    struct Moment {
        const char* name;
        std::function<bool(const fixtures::TempDir&, pid_t)> reached;
    };
    const Moment moments[] = {
        { "at once", [](const fixtures::TempDir&, pid_t) { return true; } },
        { "with a temporary open",
            [](const fixtures::TempDir& d, pid_t pid) {
                return fixtures::openFilesIn(d.path(), pid) > 0;
            } },
        { "halfway",
            [&](const fixtures::TempDir& d, pid_t) { return newer(d) >= names.size() / 2; } },
    };
    for (const auto& mode : kModes) {
        for (const auto& moment : moments) {
            SCOPED_TRACE(std::string(mode.name) + " temporaries, killed " + moment.name);
            fixtures::TempDir tree;
            for (const auto& name : names)
                tree.write(name, olds[name]);
            const std::vector<std::string> args
                = { "save", "--in-place", "-j", "4", "--field", "notes=new", tree.path() };
            Child child(args, mode.named);
            EXPECT_TRUE(waitFor([&] { return moment.reached(tree, child.pid()); }));
            const RunResult killed = child.kill9();
            // On a fast machine the batch may be done before the kill comes: then every file is
            // new, which the rest holds too.
            EXPECT_TRUE(killed.status == 128 + SIGKILL || killed.status == 0)
                << killed.status << ": " << killed.err;
            if (killed.status == 0) {
                EXPECT_EQ(newer(tree), names.size());
            }
            for (const auto& name : names) {
                const std::string now = fixtures::readFile(tree / name);
                EXPECT_TRUE(now == olds[name] || now == news[name]) << name << " is neither";
            }
            // A replacing unnamed temporary has a name for a moment, which a kill may leave.
            EXPECT_EQ(countNames(tree, false), names.size());

            const RunResult rerun = Child(args, mode.named).wait();
            EXPECT_EQ(rerun.status, 0) << rerun.err;
            EXPECT_EQ(newer(tree), names.size());
            EXPECT_EQ(countNames(tree, true), 0u) << "the rerun left a temporary";
        }
    }
}
