#pragma once
/// The zbhost commands. Messages go to stderr (or `err`) prefixed "zbhost:"; each returns the
/// exit status: kExitOk, kExitFailed when a file failed, kExitMisuse.

#include "Batch.h"
#include <zbfiler/calsread/CalsReader.h>
#include <zbfiler/calsread/CheckRules.h>
#include <zbfiler/host/ImageSaver.h>
#include <zbfiler/host/InputFile.h>
#include <zbfiler/host/ModuleLoader.h>

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zbhost {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitMisuse = 2;

/// Lists every module of `moduleFolder`, with what it says about itself; names the files
/// skipped.
int runFormats(const std::string& moduleFolder);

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
    bool allPages = false; // each page of each input to a file of its own
    /// Each CALS input rewritten and put in its own place (a batch without -o); a result
    /// byte-identical to the file leaves it untouched, reported skipped.
    bool inPlace = false;
    bool breakLinks = false; // with inPlace: a hard-linked file is replaced, parting it
    /// Store each image turned so that its orientation is code 0 and it looks as it did, coded
    /// anew; codes 2 to 7 are held whole for that, up to host::kMaxHeldImageBytes.
    bool upright = false;
    bool digest = false; // the output's pixels_sha256, in its line and its report row
    /// Read each output back before it is put in place, and fail it where it does not show the
    /// rows coded or copied (a FIFO, a device or the standard output: after the fact).
    bool verify = false;
    host::SaveOptions options;
};

/// The plan that saves `input` as `output`. With --all-pages the pages are counted (in one pass
/// over the file, no page judged) before any is written; an input that cannot be counted gets
/// a plan that fails with the reason, as does one with no page at all.
PagePlan planPages(const std::string& input, const std::string& output, const SaveCommand& command,
    HeldInputs& held);

/// Saves one file, or a batch into a folder or in place (see Batch.h), through a module of
/// `moduleFolder`. What a file saved alone came to goes to `out` (to `err` when the file went to
/// the standard output), the summary of a batch to `out`; messages to `err`.
int runSave(const std::string& moduleFolder, const SaveCommand& command, std::ostream& out,
    std::ostream& err);

/// What a command that reads files and writes none (check, digest) is given to read; set up for
/// both by one function (ReadingBatch.h).
struct ReadInputs {
    std::vector<std::string> files; // files, or folders walked as trees
    std::optional<std::string> filesFrom; // a list of files, "-" for stdin
    bool nullSeparated = false; // the list's paths end in NUL, not in a line end
    unsigned jobs = 1;
};

struct CheckCommand : ReadInputs {
    bool json = false; // one JSON object a file on `out`, the summary on `err`
    bool digest = false; // pixels_sha256 of each valid file, in its line
    calsread::Requirements requirements; // --profile, --require-density, --require-orientation
};

/// Validates each CALS file as a strict reader would (see calsread::check) and prints one line a
/// file to `out` (size, density, orientation, data bytes), or the file's first error to `err`,
/// or with `json` one JSON object a file to `out`. A folder's files, and a list's, are those
/// named as CALS files are (calsformat::kExtensions, any case) and those whose first record
/// begins like a CALS header's; the others are passed over (in JSON, a line that says so).
/// The lines come
/// as the files end. A batch (more than one file, a folder or a list) ends with a summary: how
/// many are valid, valid with warnings, and invalid. kExitFailed if any is invalid. A file that
/// breaks a rule of `requirements` (calsread::brokenRules) is invalid, its rules named (in JSON,
/// rules_broken).
int runCheck(const CheckCommand& command, std::ostream& out, std::ostream& err);
/// The same, for the files given.
int runCheck(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);

/// Its folders are walked as save walks them.
struct DigestCommand : ReadInputs {
    bool json = false; // one JSON object a page on `out`
    std::uint32_t page = 1; // the page of each input
    bool allPages = false; // every page of each input, each a line of its own
    host::Threshold threshold; // for greyscale and colour inputs
};

/// Prints for each image the SHA-256 of its canonical form (pixels::digestPage: the binary PBM
/// of the page as it looks, its orientation applied), "HEX  FILE" or "HEX  FILE page N" for
/// the pages of --all-pages, or with `json` one object a page (file, page, width, height,
/// pixels_sha256). A file that cannot be read is named on `err`; kExitFailed if any.
int runDigest(const DigestCommand& command, std::ostream& out, std::ostream& err);

struct ExtractCommand {
    std::string input; // "-" for the standard input
    std::string output; // "-" for the standard output
    std::optional<std::string> format; // tiff, pbm, png or pdf; else by the output's extension
    std::uint64_t maxPixels = calsread::kDefaultMaxPixels; // a larger image is refused
    /// --join OUTPUT: every input a page of one PDF; the inputs are then `inputs`, folders
    /// walked as check walks them, and the --files-from list.
    std::optional<std::string> join;
    std::vector<std::string> inputs;
    std::optional<std::string> filesFrom;
    bool nullSeparated = false;
    /// -o DIR: every input an output of `format` in DIR, as a batch of save (see Batch.h); the
    /// inputs are `inputs`, folders walked and mirrored, and the --files-from list.
    std::string outputDir;
    std::optional<std::string> extension; // of a batch's outputs; else by `format`
    unsigned jobs = 1;
    bool parents = false; // outputs keep the inputs' paths as given
    bool update = false; // skip an input whose output is not older and begins as its format does
    std::optional<std::string> report; // JSON Lines, one object an input
    calsread::ExtractOptions options; // --upright, --digest, --verify
};

/// The outputs of extract (calsread::kOutputFormats) as a list for messages and --help: their
/// --format ids ("tiff, pbm, png or pdf"), those that may go to a stream, their extensions
/// (".tif, .tiff, ..."), the extension each gives the outputs of -o (".tif, .pbm, ..."), or
/// their names with their extensions ("TIFF (.tif, .tiff), ...").
enum class OutputList { Ids, StreamIds, Extensions, BatchExtensions, Kinds };
std::string outputList(OutputList list);

/// Writes the image of a CALS file (see calsread::extract), as the format asked for or by the
/// output's extension (.tif, .tiff: the G4 data copied; .pdf: a page of the G4 data copied;
/// .pbm: the decoded rows; .png: the rows as 1-bit greyscale); with `join`, every input a page of
/// one PDF (calsread::extractJoined). kExitMisuse for any other format, for TIFF to the standard
/// output and for an image to a terminal. On any fault no output file is left. When `stop` becomes
/// true the extract ends, leaving no file, and returns kExitFailed without a message (the interrupt
/// watch has its own).
/// With `outputDir`, a batch: the summary goes to `out`, as save's does. With --digest the line
/// "HEX  OUTPUT" (the output's pixels_sha256) goes to `out`, or to `err` when the output is the
/// standard output; in a batch, pixels_sha256 goes into the report's rows.
int runExtract(const ExtractCommand& command, std::ostream& out, std::ostream& err,
    const std::atomic<bool>* stop = nullptr);
/// The same, a batch's summary to std::cout.
int runExtract(
    const ExtractCommand& command, std::ostream& err, const std::atomic<bool>* stop = nullptr);
inline int runExtract(const std::string& input, const std::string& output, std::ostream& err,
    const std::atomic<bool>* stop = nullptr)
{
    ExtractCommand command;
    command.input = input;
    command.output = output;
    return runExtract(command, err, stop);
}

} // namespace zbhost
