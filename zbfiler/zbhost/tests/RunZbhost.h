#pragma once
/// Runs the built zbhost binary and collects what it said: for the end-to-end tests.

#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef ZBHOST_PATH
#error "ZBHOST_PATH must name the built zbhost"
#endif

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/// Every line a message of zbhost's own.
inline bool allPrefixed(const std::string& err)
{
    std::size_t at = 0;
    while (at < err.size()) {
        if (err.compare(at, 8, "zbhost: ") != 0)
            return false;
        at = err.find('\n', at);
        at = at == std::string::npos ? err.size() : at + 1;
    }
    return true;
}

/// Skips the test for `why`, or fails it under CI (CI=true), where every check must run.
#define SKIP_OR_FAIL_UNDER_CI(why)                                                                 \
    do {                                                                                           \
        if (::outside::missingFails())                                                             \
            FAIL() << why << " (CI=true: this check must run)";                                    \
        else                                                                                       \
            GTEST_SKIP() << why;                                                                   \
    } while (0)

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::vector<char*> argvOf(const std::string& program, std::vector<std::string>& args)
{
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

inline int exitStatus(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// `program` (found on PATH unless it has a slash) with `args`, stdout and stderr going to files,
/// stdin read from `input`, in the working folder `folder` (this process's when empty).
inline RunResult runProgram(const std::string& program, std::vector<std::string> args,
    const std::string& input = "/dev/null", const std::string& folder = {})
{
    fixtures::TempDir scratch;
    const std::string out = scratch / "stdout", err = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto argv = argvOf(program, args);
    pid_t pid = 0;
    const int spawned
        = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot run " + program);
    RunResult run;
    run.status = exitStatus(pid);
    run.out = fixtures::readFile(out);
    run.err = fixtures::readFile(err);
    return run;
}

/// zbhost with `args`, stdin read from `input`.
inline RunResult zbhost(std::vector<std::string> args, const std::string& input = "/dev/null")
{
    return runProgram(ZBHOST_PATH, std::move(args), input);
}

/// zbhost with `args`, run in the working folder `folder`.
inline RunResult zbhostIn(const std::string& folder, std::vector<std::string> args)
{
    return runProgram(ZBHOST_PATH, std::move(args), "/dev/null", folder);
}

/// zbhost with `args` run as the user nobody, through runuser.
inline RunResult zbhostAsNobody(std::vector<std::string> args)
{
    args.insert(args.begin(), { "-u", "nobody", "--", ZBHOST_PATH });
    return runProgram("runuser", std::move(args));
}

/// Limits a child runs under: a file-size limit as a full disk would set it, and safety limits
/// that turn a runaway into a failure instead of a hang or a machine out of memory.
struct ChildLimits {
    rlim_t fileSize = RLIM_INFINITY;
    rlim_t openFiles = RLIM_INFINITY; // RLIMIT_NOFILE, as `ulimit -n` sets it
    rlim_t memory = rlim_t { 256 } << 20; // address space, or resident set under a sanitizer
    std::chrono::seconds wallClock { 20 };
};

/// The child's status, or this when it had to be killed at its wall-clock limit.
inline constexpr int kTimedOut = -2;

/// zbhost with `args` under `limits`, started as a shell would start it (SIGXFSZ as default).
inline RunResult zbhostLimited(std::vector<std::string> args, const ChildLimits& limits)
{
    fixtures::TempDir scratch;
    const std::string out = scratch / "stdout", err = scratch / "stderr";
    std::string program = ZBHOST_PATH;
    auto argv = argvOf(program, args);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer reserves far more address space than it uses: it watches the resident set.
#if defined(__SANITIZE_ADDRESS__)
    const char* optionsName = "ASAN_OPTIONS";
#else
    const char* optionsName = "TSAN_OPTIONS";
#endif
    const char* options = std::getenv(optionsName);
    const std::string sanitizerOptions = std::string(options != nullptr ? options : "")
        + ":hard_rss_limit_mb=" + std::to_string(limits.memory >> 20);
#endif
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(o, 1);
        dup2(e, 2);
        // Nothing else of this process's, as a shell would start it: its limits are zbhost's.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit fileSize { limits.fileSize, limits.fileSize };
        setrlimit(RLIMIT_FSIZE, &fileSize);
        if (limits.openFiles != RLIM_INFINITY) {
            const rlimit openFiles { limits.openFiles, limits.openFiles };
            setrlimit(RLIMIT_NOFILE, &openFiles);
        }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        setenv(optionsName, sanitizerOptions.c_str(), 1);
#else
        const rlimit memory { limits.memory, limits.memory };
        setrlimit(RLIMIT_AS, &memory);
#endif
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    RunResult run;
    const auto deadline = std::chrono::steady_clock::now() + limits.wallClock;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.status = kTimedOut;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.out = fixtures::readFile(out);
    run.err = fixtures::readFile(err);
    return run;
}

/// zbhost with `args` on a terminal: all it wrote there, stdout and stderr together, in `out`.
inline RunResult zbhostOnTerminal(std::vector<std::string> args)
{
    std::string program = ZBHOST_PATH;
    auto argv = argvOf(program, args);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    RunResult run;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the child has gone
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    run.status = exitStatus(pid);
    return run;
}
