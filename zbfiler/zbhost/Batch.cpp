#include "Batch.h"

#include "ClaimedNames.h"
#include "Commands.h"
#include "FileNames.h"
#include "JsonLine.h"
#include "Progress.h"
#include "ReportFile.h"
#include <zbfiler/host/CommitGroup.h>
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/FileStream.h>
#include <zbfiler/host/ShownPath.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace zbhost {

namespace {

constexpr const char* kStdinStem = "stdin"; // what a batch names the output of "-"
// The descriptors a batch's worker holds at once: its input, its output's temporary, and while
// it makes one, its folder and a named temporary of a dead run being swept (with room to spare).
constexpr std::size_t kDescriptorsPerWorker = 6;

// `output` with "-N" before its extension, N zero-padded to the digits of `count`.
std::string numbered(const std::string& output, std::uint32_t n, std::uint32_t count)
{
    std::string number = std::to_string(n);
    number.insert(0, std::to_string(count).size() - number.size(), '0');
    const std::string extension = extensionOf(output);
    const std::size_t stemEnd = output.size() - (extension.empty() ? 0 : extension.size() + 1);
    return output.substr(0, stemEnd) + "-" + number + output.substr(stemEnd);
}

// What went wrong with one file, in words.
std::string failureText(const std::exception& e)
{
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return "there is not enough memory to save it";
    return e.what();
}

// Makes the folders of `output` below `folder` that are not there yet, found as the output
// itself is (host::ReplacingFile::makeFolders); throws host::FileError.
void makeFolders(const std::string& folder, const std::string& output)
{
    const std::size_t start = folder.size() + 1;
    const std::size_t end = output.rfind('/');
    if (end != std::string::npos && end > start)
        host::ReplacingFile::makeFolders(folder, output.substr(start, end - start));
}

// The names of the files that failed, for the summary: the first few, then how many more.
class FailedNames {
public:
    void add(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        if (++count_ <= kShown)
            names_ += (count_ == 1 ? "" : ", ") + name;
    }
    std::size_t count() const { return count_; }
    std::string text() const
    {
        return count_ <= kShown ? names_
                                : names_ + " and " + std::to_string(count_ - kShown) + " more";
    }

private:
    static constexpr std::size_t kShown = 20;
    std::mutex mutex_;
    std::size_t count_ = 0;
    std::string names_;
};

// Whether two paths name one file (the same device and inode): an input given twice.
bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first {
    }, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string trimmedFolder(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Why `folder` cannot take a batch's outputs, or empty: it must be there, as a mistyped name
// should not quietly become a new folder.
std::string folderRefusal(const std::string& folder)
{
    struct stat st { };
    if (::stat(folder.c_str(), &st) != 0)
        return errno == ENOENT ? "the folder does not exist"
            : errno == ENOTDIR ? "the path runs through a file that is not a folder"
                               : std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    return {};
}

// What the batch counted, for the summary.
struct Counts {
    std::size_t filesTaken = 0;
    std::size_t pagesTaken = 0; // with --all-pages, of the inputs whose pages were counted
    std::atomic<std::size_t> rows[4] = {}; // by status
    // With --all-pages, the inputs whose pages could not be counted.
    std::atomic<std::size_t> filesFailed = 0;
    FailedNames failed;
};

std::string plural(std::size_t n, const char* one, const char* more)
{
    return std::to_string(n) + (n == 1 ? one : more);
}

// The summary's lines: what was written (to `summary`), what failed and what was not started
// (to `err`). False when the batch is not complete for a reason the counts do not show.
bool summarise(const BatchOptions& options, const std::string& folder, const BatchInputs& inputs,
    const Counts& counts, bool ended, std::ostream& summary, const char* summaryPrefix,
    std::ostream& err)
{
    // Files that are inputs but were never taken: the command line's, named; a list's or a
    // folder's are not counted, as the batch stops reading them.
    const auto untaken = ended ? std::span<const std::string> {} : inputs.untaken();
    const std::size_t inputCount = counts.filesTaken + untaken.size();
    const char* files = inputCount == 1 ? " file" : " files";
    // With --all-pages the outputs are pages, counted apart from the files they come from.
    summary << summaryPrefix << options.written << ' ' << counts.rows[BatchRow::Written] << " of ";
    if (options.allPages)
        summary << plural(counts.pagesTaken, " page", " pages") << " of " << inputCount << files;
    else
        summary << inputCount << " files";
    if (options.inPlace)
        summary << " in place";
    else
        summary << " to " << host::shownPath(folder);
    if (counts.rows[BatchRow::Skipped] != 0)
        summary << ", " << counts.rows[BatchRow::Skipped]
                << (options.inPlace ? " unchanged" : " up to date");
    if (inputs.passedOver() != 0)
        summary << "; " << inputs.passedOver()
                << (inputs.passedOver() == 1 ? " other file" : " other files") << " passed over";
    summary << '\n';
    if (counts.failed.count() != 0) {
        std::string failed;
        if (!options.allPages) {
            failed = std::to_string(counts.failed.count()) + " of " + std::to_string(inputCount)
                + files;
        } else {
            const std::size_t pagesFailed = counts.failed.count() - counts.filesFailed;
            if (pagesFailed != 0)
                failed = std::to_string(pagesFailed) + " of "
                    + plural(counts.pagesTaken, " page", " pages");
            if (counts.filesFailed != 0)
                failed += (failed.empty() ? "" : " and ") + std::to_string(counts.filesFailed)
                    + " of " + std::to_string(inputCount) + files;
        }
        err << "zbhost: " << failed << " failed: " << counts.failed.text() << '\n';
    }
    if (!untaken.empty()) {
        std::string names;
        for (const auto& name : untaken)
            names += (names.empty() ? "" : ", ") + host::shownPath(name);
        err << "zbhost: " << untaken.size() << " of " << inputCount << files
            << " not started: " << names << '\n';
    } else if (!ended && !inputs.total()) {
        err << "zbhost: interrupted: the inputs after the last one started were not started\n";
    }
    return ended;
}

// One input and its pages to write; why those whose name another input has are not written.
struct Taken {
    std::shared_ptr<const BatchInput> input;
    PagePlan plan;
    std::unordered_map<std::uint32_t, std::string> nameTaken;
};

// The running batch: the inputs taken one at a time, the workers that write them, the rows'
// ends.
class Run {
public:
    Run(const BatchOptions& options, BatchWork& work, std::string folder, BatchInputs& inputs,
        ReportFile& report, std::ostream& err, std::size_t reserved)
        : options_(options)
        , work_(work)
        , folder_(std::move(folder))
        , inputs_(inputs)
        , report_(report)
        // With --all-pages the files to write are known only as the inputs are counted.
        , progress_(options.allPages ? std::nullopt : inputs.total(), err)
        , commits_(limits(reserved))
    {
    }

    /// Takes inputs and writes them until none is left or the batch is stopped; on each worker.
    void work();
    /// Waits for the outputs held to be committed, and ends the progress line.
    void finish()
    {
        commits_.finish();
        progress_.end();
    }

    const Counts& counts() const { return counts_; }
    /// True when the inputs ran out, rather than the batch being stopped.
    bool ended() const { return ended_; }

private:
    static host::CommitGroup::Limits limits(std::size_t reserved)
    {
        host::CommitGroup::Limits limits;
        limits.reservedDescriptors = reserved;
        return limits;
    }
    bool stopped() const { return options_.stop != nullptr && *options_.stop; }
    bool take(Taken& taken);
    void end(const BatchRow& row);
    void writeInput(const Taken& taken);

    const BatchOptions& options_;
    BatchWork& work_;
    const std::string folder_;
    BatchInputs& inputs_;
    ReportFile& report_;
    Progress progress_;
    // The outputs are made durable in groups (host/CommitGroup.h).
    host::CommitGroup commits_;
    std::mutex taking_; // over inputs, claimed and the counts taken; a list on a pipe may wait
    ClaimedNames claimed_;
    HeldInputs held_; // the standard input, spooled to be counted and read page by page
    Counts counts_;
    std::atomic<bool> ended_ { false };
};

// The next input, counted and its outputs' names claimed under `taking_`, so that the first of
// two inputs of one output name is the first in the batch's order, whatever the threads.
bool Run::take(Taken& taken)
{
    std::lock_guard lock(taking_);
    auto input = inputs_.next();
    if (!input)
        return false;
    auto kept = std::make_shared<BatchInput>(std::move(*input));
    taken.input = kept;
    taken.nameTaken.clear();
    taken.plan = PagePlan {};
    taken.plan.name = kept->path;
    if (!kept->ignored.empty())
        return true; // not an input: not counted among them
    ++counts_.filesTaken;
    if (!kept->failure.empty()) {
        taken.plan.failure = kept->failure;
        return true;
    }
    if (kept->path == host::kStandardStream)
        kept->name = kStdinStem;
    taken.plan = work_.plan(kept->path,
        options_.inPlace ? kept->path : folder_ + "/" + kept->name + "." + options_.extension,
        held_);
    if (!taken.plan.failure.empty())
        return true;
    if (options_.allPages)
        counts_.pagesTaken += taken.plan.count;
    for (std::uint32_t page = taken.plan.first; page <= taken.plan.last(); ++page) {
        const std::string output = taken.plan.outputOf(page);
        const std::string_view name = options_.inPlace
            ? std::string_view(output)
            : std::string_view(output).substr(folder_.size() + 1);
        if (const auto other = claimed_.claim(name, taken.plan.labelOf(page), kept->path))
            taken.nameTaken[page] = sameFile(kept->path, other->path)
                ? "given twice: it is the same file as " + host::shownPath(other->label)
                    + ", which goes to " + host::shownPath(output)
                : "would be " + std::string(options_.written) + " as " + host::shownPath(output)
                    + ", as " + host::shownPath(other->label) + " is";
    }
    return true;
}

// What a row's end tells: its messages, its report line, the counts and the progress. A written
// file ends only once the commit group has it in place and on disk, from the group's thread;
// the others end in the worker that took them.
void Run::end(const BatchRow& row)
{
    if (row.status == BatchRow::Ignored) {
        if (report_.isOpen())
            report_.write(reportLine(row, options_.written));
        return; // counted by the inputs; no file of the batch's
    }
    if (row.status == BatchRow::Written) {
        for (const auto& warning : row.warnings)
            progress_.message("zbhost: " + host::shownPath(row.label) + ": warning: " + warning);
    } else if (row.status == BatchRow::Failed) {
        progress_.message("zbhost: " + host::shownPath(row.label) + ": " + row.message);
        counts_.failed.add(host::shownPath(row.label));
    }
    if (report_.isOpen())
        report_.write(reportLine(row, options_.written));
    ++counts_.rows[row.status];
    progress_.done(row.status == BatchRow::Written ? Progress::Outcome::Done
            : row.status == BatchRow::Skipped      ? Progress::Outcome::Skipped
                                                   : Progress::Outcome::Failed);
}

void Run::work()
{
    Taken taken;
    for (;;) {
        if (ended_ || stopped())
            return; // interrupted: start no more
        if (!take(taken)) {
            // The inputs end early when the batch is stopped: what is left was not started.
            if (!stopped())
                ended_ = true;
            return;
        }
        writeInput(taken);
    }
}

void Run::writeInput(const Taken& taken)
{
    // Shared by the rows of its pages, which point to it, until the last one ends.
    const std::shared_ptr<const BatchInput> input = taken.input;
    const PagePlan& plan = taken.plan;
    if (!input->ignored.empty() || !plan.failure.empty()) {
        // Passed over, or no page of it could be counted: one row, without an output name; it
        // fails as a whole.
        BatchRow row;
        row.input = input->path;
        row.label = plan.name;
        if (!input->ignored.empty()) {
            row.status = BatchRow::Ignored;
            row.message = input->ignored;
        } else {
            row.message = plan.failure;
            if (!input->hint.empty())
                row.message += "; " + input->hint;
            if (options_.allPages)
                ++counts_.filesFailed;
        }
        end(row);
        return;
    }
    const auto writer = work_.writer(plan);
    for (std::uint32_t page = plan.first; page <= plan.last(); ++page) {
        BatchRow row;
        row.input = input->path;
        row.label = plan.labelOf(page);
        row.output = plan.outputOf(page);
        if (options_.allPages)
            row.page = page;
        if (const auto refused = taken.nameTaken.find(page); refused != taken.nameTaken.end())
            row.message = refused->second;
        if (stopped())
            row.message = "interrupted"; // the input's later pages are not started
        try {
            if (row.message.empty() && !options_.inPlace)
                makeFolders(folder_, row.output);
            if (row.message.empty() && !(options_.update && work_.upToDate(row))) {
                std::unique_ptr<host::ReplacingFile> pending;
                writer->write(page, row, pending);
                if (options_.inPlace && pending && pending->sameAsReplaced()) {
                    // Nothing to mend: the file stays as it was, its time stamps too.
                    pending->discard();
                    row.status = BatchRow::Skipped;
                    end(row);
                    continue;
                }
                row.status = BatchRow::Written;
                const auto written = std::make_shared<BatchRow>(std::move(row));
                commits_.add(std::move(pending), written->bytes,
                    [this, written, input](const std::optional<host::FileError>& failure) {
                        if (failure) {
                            written->status = BatchRow::Failed;
                            written->message = failure->what();
                        }
                        end(*written);
                    });
                continue;
            }
        } catch (const std::exception& e) {
            row.status = BatchRow::Failed;
            row.message = failureText(e);
        }
        if (row.status == BatchRow::Failed && !input->hint.empty())
            row.message += "; " + input->hint;
        end(row);
    }
}

} // namespace

std::string PagePlan::outputOf(std::uint32_t page) const
{
    return allPages ? numbered(output, page, count) : output;
}

std::string PagePlan::labelOf(std::uint32_t page) const
{
    return allPages ? name + ", page " + std::to_string(page) : name;
}

std::string reportLine(const BatchRow& row, const char* written)
{
    const char* const status[] = { written, "skipped", "failed", "ignored" };
    JsonLine line;
    line.string("input", row.input);
    if (row.output.empty())
        line.null("output");
    else
        line.string("output", row.output);
    if (row.page)
        line.number("page", std::uint64_t { *row.page });
    line.string("status", status[row.status]).strings("warnings", row.warnings);
    if (row.status == BatchRow::Failed || row.status == BatchRow::Ignored)
        return line.string("message", row.message).text();
    line.number("width", std::uint64_t { row.width })
        .number("height", std::uint64_t { row.height })
        .number("dpi", row.dpi)
        .number("orientation", std::uint64_t { row.orientation })
        .number("bytes", row.bytes);
    if (row.status == BatchRow::Written && !row.data.empty())
        line.string("data", row.data);
    if (row.status == BatchRow::Written && !row.pixelsSha256.empty())
        line.string("pixels_sha256", row.pixelsSha256);
    return line.text();
}

bool skippedByCalsHeader(BatchRow& row, int fd, std::uint64_t size, calsread::Reading reading)
{
    std::array<std::uint8_t, calsread::kHeaderSize> header {};
    if (::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
        return false;
    const auto read = calsread::readHeader(header, reading);
    if (!read.error.empty())
        return false;
    row.status = BatchRow::Skipped;
    row.width = read.header.width;
    row.height = read.header.height;
    row.dpi = read.header.density;
    row.orientation = read.header.orientation;
    row.bytes = size;
    row.warnings = read.warnings;
    return true;
}

host::Descriptor outputIsNotOlder(const BatchRow& row, std::uint64_t& size)
{
    // Found as the output would be replaced, and judged by what was opened; its folder is swept
    // of dead runs' temporaries, though nothing may be written there.
    host::Descriptor fd = host::ReplacingFile::openExisting(row.output);
    struct stat in {
    }, out {};
    if (!fd || fstat(fd.get(), &out) != 0 || ::stat(row.input.c_str(), &in) != 0)
        return {};
    if (out.st_mtim.tv_sec < in.st_mtim.tv_sec
        || (out.st_mtim.tv_sec == in.st_mtim.tv_sec && out.st_mtim.tv_nsec < in.st_mtim.tv_nsec))
        return {};
    size = static_cast<std::uint64_t>(out.st_size);
    return fd;
}

int runBatch(const BatchOptions& options, BatchWork& work, std::ostream& out, std::ostream& err)
{
    const std::string folder = options.inPlace ? std::string() : trimmedFolder(options.outputDir);
    if (const std::string refusal = options.inPlace ? std::string() : folderRefusal(folder);
        !refusal.empty()) {
        err << "zbhost: cannot " << options.verb << " into " << host::shownPath(folder) << ": "
            << refusal << '\n';
        return kExitFailed;
    }

    BatchInputs::Options walk;
    walk.paths = options.files;
    walk.listFile = options.filesFrom;
    walk.listDelimiter = options.nullSeparated ? '\0' : '\n';
    walk.parents = options.parents;
    walk.selection = options.selection;
    walk.stop = options.stop;
    if (options.inPlace) {
        // No output folder: an input folder holds its own outputs.
    } else if (char* real = ::realpath(folder.c_str(), nullptr)) {
        walk.outputFolder = real;
        std::free(real);
    }
    // A folder on the command line that holds the output folder is misuse, found before any
    // file is written; one in a list is found when the list reaches it, and fails.
    for (const auto& path : options.files) {
        const std::string refusal = BatchInputs::refusal(path, walk.outputFolder);
        if (!refusal.empty()) {
            err << "zbhost: cannot " << options.verb << " into " << host::shownPath(folder) << ": "
                << refusal << '\n';
            return kExitMisuse;
        }
    }
    BatchInputs inputs(std::move(walk));
    ReportFile report;
    DescriptorShares shares;
    try {
        inputs.open();
        if (options.report)
            report.open(*options.report, options.stop);
        for (const auto& warning : report.warnings())
            err << "zbhost: warning: " << warning << '\n';
        // Under a low open-file limit fewer workers, and fewer finished files held, slow the
        // batch rather than fail its files.
        shares = shareDescriptors(options.jobs, kDescriptorsPerWorker, true);
    } catch (const host::FileError& e) {
        err << "zbhost: " << e.what() << '\n';
        return kExitFailed;
    }
    // A report on the standard output has it to itself: the summary goes to stderr.
    std::ostream& summary = report.toStandardOutput() ? err : out;
    const char* summaryPrefix = report.toStandardOutput() ? "zbhost: " : "";

    Run run(options, work, folder, inputs, report, err, shares.reserved);
    runWorkers(shares.workers, inputs.total(), [&run] { run.work(); });
    run.finish();

    bool complete = summarise(
        options, folder, inputs, run.counts(), run.ended(), summary, summaryPrefix, err);
    if (!inputs.listError().empty()) {
        err << "zbhost: " << inputs.listError() << '\n';
        complete = false;
    }
    try {
        report.finish();
    } catch (const host::FileError& e) {
        err << "zbhost: " << e.what() << '\n';
        complete = false;
    }
    return complete && run.counts().failed.count() == 0 ? kExitOk : kExitFailed;
}

} // namespace zbhost
