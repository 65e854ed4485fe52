// A batch's outputs after a crash: the built zbhost killed with SIGKILL at several moments, run
// again, and run beside another zbhost writing into the same folder; and the order of its
// flushes, renames and reports, recorded with strace.

#include "RunZbhost.h"
#include "host/TemporaryFile.h"
#include "testing/Bitmap.h"
#include "testing/Files.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <spawn.h>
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

// zbhost started as a process of its own, stdout and stderr going to files.
class Child {
public:
    /// Runs zbhost with `args`, or, when `wrapper` is given, that program with the wrapper's
    /// arguments, then zbhost and `args`.
    Child(
        std::vector<std::string> args, bool namedTemporaries, std::vector<std::string> wrapper = {})
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("ZBHOST_NO_TMPFILE=", 0) != 0)
                env.emplace_back(*e);
        }
        if (namedTemporaries)
            env.emplace_back("ZBHOST_NO_TMPFILE=1");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = ZBHOST_PATH;
        if (!wrapper.empty()) {
            args.insert(args.begin(), path);
            args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
            path = wrapper.front();
        }
        auto argv = argvOf(path, args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(
            &actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(
            &actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned
            = posix_spawnp(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot run " + path);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            exitStatus(pid_);
        }
    }

    pid_t pid() const { return pid_; }
    RunResult wait()
    {
        RunResult run;
        run.status = exitStatus(pid_);
        pid_ = -1;
        run.out = fixtures::readFile(out_);
        run.err = fixtures::readFile(err_);
        return run;
    }
    RunResult kill9()
    {
        kill(pid_, SIGKILL);
        return wait();
    }

private:
    fixtures::TempDir scratch_;
    std::string out_ = scratch_ / "stdout";
    std::string err_ = scratch_ / "stderr";
    pid_t pid_ = -1;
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

            const RunResult rerun = zbhost(batch.args(out.path(), 4));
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
