#pragma once
/// The one way tests run a program (zbhost, an outside judge, a shell line): started as a shell
/// would start it, with nothing of the test's open but its standard streams, what it prints
/// gathered, and its end waited for, signalled or bounded in time. Standard library and POSIX
/// only.

#include "Files.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace outside {

/// The status of a run killed at its wall-clock limit.
inline constexpr int kTimedOut = -2;

/// What a program run came to.
struct Run {
    /// Its exit status; 128 + the signal when one ended it; kTimedOut when it was killed at its
    /// wall-clock limit; -1 when it could not start (`err` says why).
    int status = -1;
    int signal = 0; // the signal that ended it, or 0
    std::string out {}; // its standard output (and error, with Launch::together or on a terminal)
    std::string err {}; // its standard error
};

/// Limits a child runs under: a file-size limit as a full disk would set it, and limits that
/// turn a runaway into a failure instead of a hang or a machine out of memory.
struct Limits {
    rlim_t fileSize = RLIM_INFINITY; // RLIMIT_FSIZE, SIGXFSZ left at its default
    rlim_t openFiles = RLIM_INFINITY; // RLIMIT_NOFILE, as `ulimit -n` sets it
    rlim_t processes = RLIM_INFINITY; // RLIMIT_NPROC, as `ulimit -u` sets it
    /// The address space; under AddressSanitizer or ThreadSanitizer, which reserve far more
    /// than they use, the resident set (hard_rss_limit_mb) instead.
    rlim_t memory = RLIM_INFINITY;
    std::chrono::milliseconds wallClock {}; // killed after this long; zero: no limit
};

/// How to start a program.
struct Launch {
    std::vector<std::string> args {}; // args[0] found on PATH unless it holds a slash
    std::string input = "/dev/null"; // its standard input, a path
    int inputFd = -1; // or a descriptor of the test's (a pipe's end), which then wins
    std::string output {}; // its standard output into this path (a FIFO, a file); empty: gathered
    std::string error {}; // its standard error into this path; empty: gathered
    bool together = false; // standard error into the standard output, as 2>&1
    bool terminal = false; // both on a new pseudo-terminal, all it wrote gathered in `out`
    std::string folder {}; // its working folder; empty: the test's
    /// Variables set (a value) or removed (nullopt) in the test's environment for it.
    std::map<std::string, std::optional<std::string>> environment {};
    std::string user {}; // run as this user (as root: setgid, setuid); empty: as the test
    Limits limits {};
};

/// A program started and not yet waited for. Destroying it kills what still runs (SIGKILL).
class Process {
public:
    /// Starts `launch`; a program that cannot start ends at once with status -1.
    explicit Process(Launch launch);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    /// Sends `signal` while it runs.
    void signal(int signal) const;
    /// Waits for its end, within its wall-clock limit if it has one, and gathers what it wrote.
    Run wait();
    /// Waits at most `time` for its end; when it has not come, kills it (SIGKILL), and the run's
    /// status is kTimedOut.
    Run waitFor(std::chrono::milliseconds time);

private:
    Run finish(int waitStatus);

    Launch launch_;
    fixtures::TempDir scratch_; // where its output is gathered
    pid_t pid_ = -1;
    int terminal_ = -1; // the pseudo-terminal's master side
    std::string terminalOut_;
    std::string failure_; // why it could not start
};

/// Starts `launch` and waits for its end.
Run run(Launch launch);

/// The path of the executable `name` on PATH, or nothing.
std::optional<std::string> onPath(std::string_view name);

/// The arguments as one line, for messages.
std::string commandLine(const std::vector<std::string>& args);

} // namespace outside
