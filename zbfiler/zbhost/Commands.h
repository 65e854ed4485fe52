#pragma once
/// The zbhost commands. Messages go to stderr (or `err`) prefixed "zbhost:"; each returns the
/// exit status: kExitOk, kExitFailed when a file failed, kExitMisuse.

#include "host/ImageSaver.h"
#include "host/ModuleLoader.h"

#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zbhost {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitMisuse = 2;

/// Lists every module found, with what it says about itself; names the files skipped.
int runFormats(const host::ModuleSet& modules);

struct SaveCommand {
    std::vector<std::string> files; // INPUT OUTPUT, or the INPUTs of a batch
    std::string outputDir; // a batch when set
    std::optional<std::string> extension;
    std::optional<std::string> format;
    unsigned jobs = 1;
    std::optional<std::string> filesFrom; // a list of inputs, "-" for stdin
    bool nullSeparated = false; // the list's paths end in NUL, not in a line end
    bool parents = false; // outputs keep the inputs' paths as given
    bool update = false; // skip an input whose output is not older
    std::optional<std::string> report; // JSON Lines, one object an input
    host::SaveOptions options;
};

/// Saves one file, or a batch into a folder.
int runSave(const host::ModuleSet& modules, const SaveCommand& command);

struct CheckCommand {
    std::vector<std::string> files; // files, or folders walked as trees
    std::optional<std::string> filesFrom; // a list of files, "-" for stdin
    bool nullSeparated = false; // the list's paths end in NUL, not in a line end
    unsigned jobs = 1;
    bool json = false; // one JSON object a file on `out`, the summary on `err`
};

/// Validates each CALS file as a strict reader would (see calsread::check) and prints one line a
/// file to `out` (size, density, orientation, data bytes), or the file's first error to `err`,
/// or with `json` one JSON object a file to `out`. A folder's files are those named .cal, .cals
/// or .ct1 (any case) and those whose first record begins like a CALS header's. The lines come
/// as the files end. A batch (more than one file, a folder or a list) ends with a summary: how
/// many are valid, valid with warnings, and invalid. kExitFailed if any is invalid.
int runCheck(const CheckCommand& command, std::ostream& out, std::ostream& err);
/// The same, for the files given.
int runCheck(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);

/// Writes the image of CALS file `input` to `output`, by its extension (.tif, .tiff: the G4 data
/// copied; .pbm: the decoded rows); kExitMisuse for any other extension. On any fault no output
/// file is left. When `stop` becomes true the extract ends, leaving no file, and returns
/// kExitFailed without a message (the interrupt watch has its own).
int runExtract(const std::string& input, const std::string& output, std::ostream& err,
    const std::atomic<bool>* stop = nullptr);

} // namespace zbhost
