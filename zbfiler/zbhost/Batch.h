#pragma once
/// A batch: many inputs made into files of one folder (save -o, extract -o). The inputs come
/// from BatchInputs (files, folders walked and mirrored, a --files-from list); each is planned
/// into its outputs (one, or with --all-pages one a page) under the batch's lock, so that the
/// first of two inputs of one output name is the first in the batch's order; workers write the
/// outputs, which are made durable in groups (host::CommitGroup); each output ends as a row:
/// its messages, its line of the JSON Lines report, the counts and the progress line. The
/// summary follows. What an output is made of is the command's (BatchWork). In place (save
/// --in-place) each input is its own output: there is no folder, and a result byte-identical to
/// the file it would replace is not written at all.

#include "BatchInputs.h"

#include <zbfiler/calsread/CalsHeader.h>
#include <zbfiler/host/InputFile.h>
#include <zbfiler/host/ReplacingFile.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zbhost {

/// The pages of one input to make into files: one file, or with --all-pages each of its pages,
/// page `page` written as outputOf(page).
struct PagePlan {
    std::string name; // the input as messages name it
    std::string source; // to read: the input itself, or where the standard input was held
    std::string output; // as given, OUTPUT.ext
    bool allPages = false; // each page to OUTPUT-N.ext, N zero-padded to the digits of `count`
    std::uint32_t first = 1; // the page asked for, else 1
    std::uint32_t count = 1; // the pages to write
    std::string failure; // set when the pages could not be counted: the input fails as a whole

    std::uint32_t last() const { return first + count - 1; }
    std::string outputOf(std::uint32_t page) const;
    /// "in.tif" for an input written as one file, "in.tif, page 2" for one of its pages.
    std::string labelOf(std::uint32_t page) const;
};

/// The inputs held for page plans (a standard input spooled to be read more than once); they
/// must outlive the plans.
using HeldInputs = std::vector<std::unique_ptr<host::InputFile>>;

/// The outcome of one output of a batch (or of an input that had none), as the summary and the
/// report take it.
struct BatchRow {
    enum Status { Written, Skipped, Failed, Ignored };

    std::string input; // the input's path
    std::string label; // what messages call it: the input, or one of its pages
    std::string output; // empty when the input had no output name
    std::optional<std::uint32_t> page; // one page of an input written page by page
    Status status = Failed;
    std::vector<std::string> warnings;
    std::string message; // why it failed, or was passed over
    std::uint32_t width = 0, height = 0, orientation = 0;
    double dpi = 0;
    std::uint64_t bytes = 0;
    /// How the image data came into the output ("copied", "coded", "decoded"): the report's
    /// "data" of a written row; none when empty.
    std::string data;
    /// With --digest, of a written row: the SHA-256 of the output as it looks (the report's
    /// "pixels_sha256"); none when empty.
    std::string pixelsSha256;
};

/// The report's line of `row`; `written` is the status word of a written row ("saved").
std::string reportLine(const BatchRow& row, const char* written);

/// What a command makes of the inputs of a batch. Called from the batch's worker threads.
class BatchWork {
public:
    /// Writes the pages of one plan, in order: `write` is called for some of its pages in
    /// ascending order (the others are up to date or refused).
    class Writer {
    public:
        virtual ~Writer() = default;
        /// Writes page `page` as `row.output` into `pending`, a complete file not yet in place,
        /// and fills in `row` (sizes, warnings, data). Throws with the reason of a failure.
        virtual void write(
            std::uint32_t page, BatchRow& row, std::unique_ptr<host::ReplacingFile>& pending)
            = 0;
    };

    virtual ~BatchWork() = default;
    /// The plan that writes `input` as `output` (the folder, the input's name and the extension;
    /// in place, the input); one with `failure` when the input cannot be counted. Called under the
    /// batch's lock, one input at a time, in the batch's order.
    virtual PagePlan plan(const std::string& input, const std::string& output, HeldInputs& held)
        = 0;
    virtual std::unique_ptr<Writer> writer(const PagePlan& plan) = 0;
    /// With --update: whether `row.output` is there, not older than `row.input` and a finished
    /// output; then it fills in `row`'s sizes (status skipped). See outputIsNotOlder.
    virtual bool upToDate(BatchRow& row) = 0;
};

/// The part of --update that every command shares: the output found as it would be replaced
/// (its folder swept of dead runs' temporaries), and not older than the input. Its descriptor
/// when so, for the command to judge what it holds; `size` gets the output's size.
host::Descriptor outputIsNotOlder(const BatchRow& row, std::uint64_t& size);

/// The rest of --update for a row whose sizes a CALS header gives: the header at the start of
/// `fd` read as `reading` says; when it reads, `row` is skipped, with its sizes, `size` as its
/// bytes and the header's warnings. False when the header does not read.
bool skippedByCalsHeader(BatchRow& row, int fd, std::uint64_t size,
    calsread::Reading reading = calsread::Reading::Strict);

struct BatchOptions {
    std::vector<std::string> files; // from the command line
    std::string outputDir;
    std::string extension; // of the outputs, without its dot
    unsigned jobs = 1;
    std::optional<std::string> filesFrom; // a list of inputs, "-" for stdin
    bool nullSeparated = false; // the list's paths end in NUL, not in a line end
    bool parents = false; // outputs keep the inputs' paths as given
    bool update = false; // skip an input whose output is up to date
    std::optional<std::string> report; // JSON Lines, one object an output
    bool allPages = false; // inputs written page by page: the summary counts pages
    /// Each input rewritten as itself (outputDir, extension, parents and update unused); an
    /// output whose bytes are the file's leaves it untouched, its time stamps too (skipped).
    bool inPlace = false;
    InputSelection selection;
    const std::atomic<bool>* stop = nullptr;
    /// What the command does, for the summary and the report: "saved" ("saved 3 of 4 files"),
    /// and the verb of "cannot save into DIR".
    const char* written = "saved";
    const char* verb = "save";
};

/// Runs the batch: the summary goes to `out` (to `err` when the report takes the standard
/// output), every message to `err`. kExitOk when every input was written or up to date,
/// kExitFailed when any failed, kExitMisuse for a command-line folder that holds the output
/// folder.
int runBatch(const BatchOptions& options, BatchWork& work, std::ostream& out, std::ostream& err);

} // namespace zbhost
