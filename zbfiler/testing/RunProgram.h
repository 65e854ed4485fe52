#pragma once
/// Outside programs run by tests: started with no input, what they print gathered in a file.
/// Standard library and POSIX only.

#include <string>
#include <vector>

namespace outside {

/// What a program run came to.
struct Run {
    int status = -1; // exit status; 128 + the signal when one ended it; -1 when it could not start
    std::string said; // its standard output and error, together
};

/// Runs `args` (args[0] looked up on PATH) with /dev/null as its input, its output and error
/// into `log` (a file the caller may name in a temporary folder), and waits for it.
Run run(std::vector<std::string> args, const std::string& log);

/// The arguments as one line, for messages.
std::string commandLine(const std::vector<std::string>& args);

} // namespace outside
