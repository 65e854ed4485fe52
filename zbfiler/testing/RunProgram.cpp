/*
 * Forks a child, execs a program in it and gathers what it printed. Arguments, environment and
 * output paths are built before the fork, because the child may not allocate memory between fork
 * and exec. A close-on-exec pipe carries the outcome back: an errno means the exec failed, end of
 * file without one counts as started. Output lands in scratch files or is read from the
 * pseudo-terminal, and is handed over once the child has been reaped. pid_ ties the methods
 * together: it is positive only while there is a child to signal, wait for or kill.
 */
#include "RunProgram.h"

#include "Files.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace outside {

namespace {

// The sanitizer whose options carry a memory limit, when this build has one.
const char* sanitizerOptionsName()
{
#if defined(__SANITIZE_ADDRESS__)
    return "ASAN_OPTIONS";
#elif defined(__SANITIZE_THREAD__)
    return "TSAN_OPTIONS";
#else
    return nullptr;
#endif
}

// The test's environment with `launch`'s changes, as "NAME=value" strings.
std::vector<std::string> environmentOf(const Launch& launch)
{
    // Works on a copy, so that the sanitizer's options can join the caller's changes without
    // touching the launch.
    auto changes = launch.environment;
    const char* sanitizer = sanitizerOptionsName();
    if (sanitizer != nullptr && launch.limits.memory != RLIM_INFINITY) {
        const char* options = std::getenv(sanitizer);
        // The limit is in bytes and the option in MiB: 536870912 >> 20 gives
        // ":hard_rss_limit_mb=512", appended after the options the test itself runs with.
        changes[sanitizer] = std::string(options != nullptr ? options : "")
            + ":hard_rss_limit_mb=" + std::to_string(launch.limits.memory >> 20);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // A variable named in the changes is skipped here whether it is to be set or removed. The
        // loop below adds back only those with a value, so no inherited entry can shadow a new
        // one.
        if (changes.count(std::string(entry.substr(0, entry.find('=')))) == 0)
            env.emplace_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            env.push_back(name + "=" + *value);
    }
    return env;
}

// Sets the soft and hard limits alike, so an unprivileged program cannot raise them again.
// RLIM_INFINITY keeps whatever limit was inherited. A failure ends the child with 126 and writes
// nothing to the pipe, so the parent sees a started program with that status.
void setLimit(int resource, rlim_t value)
{
    if (value == RLIM_INFINITY)
        return;
    const rlimit limit { value, value };
    if (setrlimit(resource, &limit) != 0)
        _exit(126);
}

// In the child, between fork and exec: async-signal-safe calls only.
struct ChildSetup {
    const Launch& launch;
    const char* path;
    char* const* argv;
    char* const* envp;
    const passwd* user;
    int report; // where an exec's failure is written: the errno

    [[noreturn]] void fail() const
    {
        // Saved first, since write may change errno.
        const int error = errno;
        (void)!write(report, &error, sizeof error);
        // _exit rather than exit: the child must not run the test's exit handlers or flush its
        // copied stdio buffers.
        _exit(127);
    }

    void redirect(int fd, const std::string& path, int flags) const
    {
        const int opened = open(path.c_str(), flags, 0644);
        if (opened < 0 || dup2(opened, fd) < 0)
            fail();
        // When fd was closed beforehand, open can return fd itself; closing it then would undo the
        // redirection.
        if (opened != fd)
            close(opened);
    }

    // The order matters. Streams are set up first, while launch.inputFd is still open and the
    // test's folder and user still apply to the paths; only then are descriptors closed, limits
    // set, the folder changed and the user dropped.
    [[noreturn]] void exec(const std::string& out, const std::string& err) const
    {
        if (!launch.terminal) {
            if (launch.inputFd >= 0) {
                if (dup2(launch.inputFd, 0) < 0)
                    fail();
            } else {
                redirect(0, launch.input, O_RDONLY);
            }
            redirect(1, out, O_WRONLY | O_CREAT | O_TRUNC);
            if (launch.together) {
                if (dup2(1, 2) < 0)
                    fail();
            } else {
                redirect(2, err, O_WRONLY | O_CREAT | O_TRUNC);
            }
        }
        // Nothing else of the test's: its limits and descriptors are the program's own.
        if (report > 3)
            close_range(3, static_cast<unsigned>(report) - 1, 0);
        // The report descriptor is spared by both ranges, so that later failures can still be
        // written; its close-on-exec flag closes it when the exec succeeds.
        close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
        // Ignored signals stay ignored across an exec, so a test that ignores these would
        // otherwise pass that on.
        std::signal(SIGXFSZ, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        setLimit(RLIMIT_FSIZE, launch.limits.fileSize);
        setLimit(RLIMIT_NOFILE, launch.limits.openFiles);
        if (sanitizerOptionsName() == nullptr)
            setLimit(RLIMIT_AS, launch.limits.memory);
        // Redirected paths were opened relative to the test's folder; a relative program path is
        // resolved in this new one.
        if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0)
            fail();
        // Groups go before the user, because after setuid the process no longer has the right to
        // change them.
        if (user != nullptr
            && (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0
                || setuid(user->pw_uid) != 0))
            fail();
        setLimit(RLIMIT_NPROC, launch.limits.processes); // after setuid: it counts the user's
        execve(path, argv, envp);
        fail();
    }
};

// Follows the shell's convention: exit code 3 stays 3, and a death by SIGKILL (9) becomes 137.
int statusOf(int waitStatus)
{
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

} // namespace

// Returns once the child has either reached its exec or ended, so a program that cannot be
// executed is known here: pid_ is then -1 and failure_ holds the reason.
Process::Process(Launch launch)
    : launch_(std::move(launch))
{
    if (launch_.args.empty()) {
        failure_ = "nothing to run";
        return;
    }
    std::string path = launch_.args[0];
    if (path.find('/') == std::string::npos) {
        const auto found = onPath(path);
        if (!found) {
            failure_ = "cannot run " + path + ": not on PATH";
            return;
        }
        path = *found;
    }
    const passwd* user = nullptr;
    if (!launch_.user.empty()) {
        user = getpwnam(launch_.user.c_str());
        if (user == nullptr) {
            failure_ = "cannot run " + path + ": no user " + launch_.user;
            return;
        }
    }
    std::vector<std::string> args = launch_.args;
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change before the fork. args[0]
    // stays as the caller wrote it, even when path was found on PATH.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environmentOf(launch_);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = launch_.output.empty() ? scratch_ / "stdout" : launch_.output;
    const std::string err = launch_.error.empty() ? scratch_ / "stderr" : launch_.error;

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        failure_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const ChildSetup setup { launch_, path.c_str(), argv.data(), envp.data(), user, report[1] };
    pid_ = launch_.terminal ? forkpty(&terminal_, nullptr, nullptr, nullptr) : fork();
    if (pid_ == 0)
        setup.exec(out, err);
    // The parent's copy of the write end must go, or the read below would never meet end of file.
    close(report[1]);
    if (pid_ < 0) {
        failure_ = std::string("fork: ") + std::strerror(errno);
        close(report[0]);
        return;
    }
    int error = 0;
    ssize_t got = 0;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) { }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        pid_ = -1;
        failure_ = "cannot run " + path + ": " + std::strerror(error);
    }
}

Process::~Process()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    }
    if (terminal_ >= 0)
        close(terminal_);
}

// The guard matters: kill with -1 would signal all processes the user may signal.
void Process::signal(int signal) const
{
    if (pid_ > 0)
        kill(pid_, signal);
}

// Takes the status of a child already reaped. Clearing pid_ first keeps the destructor and
// signal() away from a process id the system may reuse.
Run Process::finish(int waitStatus)
{
    pid_ = -1;
    Run run;
    run.status = statusOf(waitStatus);
    run.signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
    if (launch_.terminal) {
        run.out = std::move(terminalOut_);
        return run;
    }
    if (launch_.output.empty())
        run.out = fixtures::readFile(scratch_ / "stdout");
    if (launch_.error.empty() && !launch_.together)
        run.err = fixtures::readFile(scratch_ / "stderr");
    return run;
}

Run Process::wait()
{
    if (pid_ <= 0) {
        Run run;
        run.err = failure_;
        if (launch_.together || launch_.terminal)
            run.out = failure_;
        return run;
    }
    if (launch_.terminal) {
        // Drained before waiting, since a child that fills the terminal's buffer would block and
        // never end.
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(terminal_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // EIO once the child has gone
            terminalOut_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (launch_.limits.wallClock.count() > 0)
        return waitFor(launch_.limits.wallClock);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    return finish(status);
}

// Polls every 2 ms. After the deadline the child is killed and reaped, and whatever it wrote is
// still gathered; the status becomes kTimedOut, while signal keeps what really ended it.
Run Process::waitFor(std::chrono::milliseconds time)
{
    if (pid_ <= 0)
        return wait();
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            return finish(status);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
            Run run = finish(status);
            run.status = kTimedOut;
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

Run run(Launch launch)
{
    Process process(std::move(launch));
    return process.wait();
}

std::optional<std::string> onPath(std::string_view name)
{
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (true) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        // An empty entry means the current folder: "/bin::/usr/bin" tries /bin, then ".", then
        // /usr/bin. An unset PATH is treated as one empty entry.
        std::string candidate(folder.empty() ? "." : folder);
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

// Joins with single spaces and quotes nothing, so the result is for reading, not for a shell.
std::string commandLine(const std::vector<std::string>& args)
{
    std::string line;
    for (const auto& a : args)
        line += (line.empty() ? "" : " ") + a;
    return line;
}

} // namespace outside
