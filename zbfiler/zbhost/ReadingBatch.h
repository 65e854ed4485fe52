#pragma once
/// The set-up that the commands which read files and write none (check, digest) share: what
/// they were given judged (something to read, the standard input read once), the --files-from
/// list opened, the folder walks made ready, and the workers the open-file limit leaves room
/// for. The messages and exit statuses are those of both commands.

#include "BatchInputs.h"
#include "Commands.h"

#include <cstddef>
#include <memory>
#include <ostream>

namespace zbhost {

/// What tells one reading command from the other in its set-up.
struct ReadingCommand {
    const char* name; // as its misuse names it: "check"
    const char* takes; // what it reads: "CALS files or folders"
    /// The files of a walk or a list that are its inputs: a reference, as kImageInputs is made
    /// at start-up, perhaps after a command's ReadingCommand.
    const InputSelection& selection;
    std::size_t descriptorsPerWorker; // the most a worker holds open at once
};

struct ReadingBatch {
    std::unique_ptr<BatchInputs> inputs; // none when the set-up failed
    unsigned workers = 1;
    int status = kExitOk; // when it failed, kExitMisuse or kExitFailed, said on `err`
};

/// The inputs of `given` for `command`, ready to be taken (BatchInputs::next) by `workers`
/// workers; or none, with the status to exit with and its message written to `err`.
ReadingBatch openReading(const ReadInputs& given, const ReadingCommand& command, std::ostream& err);

} // namespace zbhost
