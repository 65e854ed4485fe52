#pragma once
/// Runs the built zbhost binary and collects what it said, for the end-to-end tests: the ways
/// they start it, each through the tests' one launcher (outside::Process, RunProgram.h).

#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/RunProgram.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <chrono>
#include <string>
#include <sys/resource.h>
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

using RunResult = outside::Run;
using outside::kTimedOut;

/// `program` (found on PATH unless it has a slash) with `args`, stdin read from `input`, in the
/// working folder `folder` (this process's when empty).
inline RunResult runProgram(const std::string& program, std::vector<std::string> args,
    const std::string& input = "/dev/null", const std::string& folder = {})
{
    args.insert(args.begin(), program);
    return outside::run({ .args = std::move(args), .input = input, .folder = folder });
}

/// The launch of zbhost with `args`.
inline outside::Launch zbhostLaunch(std::vector<std::string> args)
{
    args.insert(args.begin(), ZBHOST_PATH);
    return { .args = std::move(args) };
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

/// The limits zbhost runs under in the tests of hostile files: a file-size limit as a full disk
/// would set it, and safety limits that turn a runaway into a failure instead of a hang or a
/// machine out of memory.
struct ChildLimits {
    rlim_t fileSize = RLIM_INFINITY;
    rlim_t openFiles = RLIM_INFINITY; // RLIMIT_NOFILE, as `ulimit -n` sets it
    rlim_t memory = rlim_t { 256 } << 20; // address space, or resident set under a sanitizer
    std::chrono::seconds wallClock { 20 };
};

/// zbhost with `args` under `limits`; kTimedOut when it had to be killed at its wall-clock limit.
inline RunResult zbhostLimited(std::vector<std::string> args, const ChildLimits& limits)
{
    outside::Launch launch = zbhostLaunch(std::move(args));
    launch.limits = { .fileSize = limits.fileSize,
        .openFiles = limits.openFiles,
        .memory = limits.memory,
        .wallClock = limits.wallClock };
    return outside::run(std::move(launch));
}

/// zbhost with `args` on a terminal: all it wrote there, stdout and stderr together, in `out`.
inline RunResult zbhostOnTerminal(std::vector<std::string> args)
{
    outside::Launch launch = zbhostLaunch(std::move(args));
    launch.terminal = true;
    return outside::run(std::move(launch));
}

/// The bytes that zbhost writes as a plain file for `args` ("@" the output's place); for
/// comparing what other outputs got.
inline std::string plainOutput(std::vector<std::string> args, const std::string& name)
{
    fixtures::TempDir dir;
    for (auto& a : args) {
        if (a == "@")
            a = dir / name;
    }
    const RunResult run = zbhost(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return fixtures::readFile(dir / name);
}
