#include "Commands.h"

#include "BatchInputs.h"
#include "ClaimedNames.h"
#include "FileNames.h"
#include "JsonLine.h"
#include "Progress.h"
#include "ReportFile.h"
#include <zbfiler/calsread/CalsHeader.h>
#include <zbfiler/host/CommitGroup.h>
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/FileStream.h>
#include <zbfiler/host/ImageInput.h>
#include <zbfiler/host/ReplacingFile.h>
#include <zbfiler/host/ShownPath.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace zbhost {

namespace {

constexpr const char* kStdinName = "standard input";
constexpr const char* kStdoutName = "standard output";
constexpr const char* kStdinStem = "stdin"; // what a batch names the output of "-"
// The descriptors a batch's worker holds at once: its input, its output's temporary, and while
// it makes one, its folder and a named temporary of a dead run being swept (with room to spare).
constexpr std::size_t kDescriptorsPerWorker = 6;

std::string describe(const host::SaveResult& r)
{
    std::ostringstream s;
    s << r.width << " x " << r.height << ", " << r.dpi << " dpi, orientation " << r.orientation
      << ", " << r.bytes << " bytes, "
      << (r.passedThrough ? "Group 4 data copied from the input" : "coded in Group 4");
    return s.str();
}

// What went wrong with one file, in words.
std::string failureText(const std::exception& e)
{
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return "there is not enough memory to save it";
    return e.what();
}

void warn(const std::string& input, const host::SaveResult& result)
{
    for (const auto& warning : result.warnings)
        std::cerr << "zbhost: " << host::shownPath(input) << ": warning: " << warning << '\n';
}

struct Choice {
    const host::Module* module = nullptr;
    int status = kExitOk;
};

// The module that writes the format asked for, or the one that writes `extension`.
Choice chooseModule(const host::ModuleSet& modules, const SaveCommand& command,
    const std::string& extension, const std::string& extensionOwner)
{
    for (const auto& skipped : modules.skipped())
        std::cerr << "zbhost: skipped " << host::shownPath(skipped.path) << ": " << skipped.error
                  << '\n';
    if (modules.modules().empty()) {
        std::cerr << "zbhost: no format module in " << host::shownPath(modules.folder())
                  << (modules.error().empty() ? "" : " (" + modules.error() + ")") << '\n';
        return { nullptr, kExitFailed };
    }
    const host::Module* module = nullptr;
    if (command.format) {
        module = modules.byFormatId(*command.format);
        if (module == nullptr) {
            std::cerr << "zbhost: no module writes the format " << *command.format
                      << " (zbhost formats lists them)\n";
            return { nullptr, kExitMisuse };
        }
    } else {
        if (extension.empty()) {
            std::cerr << "zbhost: " << host::shownPath(extensionOwner)
                      << ": no extension to choose a format by; give one or use --format\n";
            return { nullptr, kExitMisuse };
        }
        module = modules.byExtension(extension);
        if (module == nullptr) {
            std::cerr << "zbhost: " << host::shownPath(extensionOwner) << ": no module writes ."
                      << host::shownPath(extension) << " files (zbhost formats lists them)\n";
            return { nullptr, kExitMisuse };
        }
    }
    const auto compressions = module->compressions();
    if (std::find(compressions.begin(), compressions.end(), host::kGroup4Compression)
        == compressions.end()) {
        std::cerr << "zbhost: the " << module->formatId() << " module does not take "
                  << host::kGroup4Compression << " data, the only kind this host codes\n";
        return { nullptr, kExitFailed };
    }
    return { module, kExitOk };
}

// `output` with "-N" before its extension, N zero-padded to the digits of `count`.
std::string numbered(const std::string& output, std::uint32_t n, std::uint32_t count)
{
    std::string number = std::to_string(n);
    number.insert(0, std::to_string(count).size() - number.size(), '0');
    const std::string extension = extensionOf(output);
    const std::size_t stemEnd = output.size() - (extension.empty() ? 0 : extension.size() + 1);
    return output.substr(0, stemEnd) + "-" + number + output.substr(stemEnd);
}

host::SaveOptions jobOptions(const SaveCommand& command, std::uint32_t page)
{
    host::SaveOptions options = command.options;
    options.pageNumber = page;
    options.pageChosen = options.pageChosen || command.allPages;
    return options;
}

// True when `output` is the standard output: "-", or a name of it such as /dev/stdout.
bool isStandardOutput(const std::string& output)
{
    if (output == host::kStandardStream)
        return true;
    struct stat out {
    }, saved {};
    return fstat(STDOUT_FILENO, &out) == 0 && ::stat(output.c_str(), &saved) == 0
        && out.st_dev == saved.st_dev && out.st_ino == saved.st_ino;
}

// Writes the pages of a plan in order, the file read once: with --all-pages through one
// ImagePages, else by opening the page asked for, which reads the file up to it only.
class PageWriter {
public:
    PageWriter(const PagePlan& plan, const SaveCommand& command)
        : plan_(plan)
        , command_(command)
    {
    }

    /// Writes page `page` (after every page before it in the plan, written or not) as `output`,
    /// left in `pending`. Throws.
    host::SaveResult write(const host::Module& module, std::uint32_t page,
        const std::string& output, std::unique_ptr<host::ReplacingFile>& pending)
    {
        const auto options = jobOptions(command_, page);
        if (!plan_.allPages)
            return host::writeImage(module, plan_.source, output, options, pending);
        if (!pages_) {
            if (!openFailure_.empty())
                throw host::FileError(openFailure_);
            try {
                pages_.emplace(
                    plan_.source, command_.options.threshold, command_.options.otherFormats);
            } catch (const host::FileError& e) {
                openFailure_ = e.what(); // the file changed since it was counted
                throw;
            }
        }
        // The pages not written (up to date, or whose name is taken) are passed on the way.
        while (at_ < page) {
            ++at_;
            try {
                if (!pages_->next())
                    throw host::FileError("is no longer in the file, which has "
                        + std::to_string(at_ - 1) + " pages now");
            } catch (const host::FileError&) {
                if (at_ == page)
                    throw;
            }
        }
        return host::writeImage(module, pages_->page(), plan_.source, output, options, pending);
    }

private:
    const PagePlan& plan_;
    const SaveCommand& command_;
    std::optional<host::ImagePages> pages_;
    std::string openFailure_;
    std::uint32_t at_ = 0; // the pages moved to
};

int saveOne(const host::Module& module, const SaveCommand& command)
{
    HeldInputs held;
    const PagePlan plan = planPages(command.files[0], command.files[1], command, held);
    if (!plan.failure.empty()) {
        std::cerr << "zbhost: " << host::shownPath(plan.name) << ": " << plan.failure << '\n';
        return kExitFailed;
    }
    PageWriter writer(plan, command);
    int status = kExitOk;
    for (std::uint32_t page = plan.first; page <= plan.last(); ++page) {
        if (command.options.stop != nullptr && *command.options.stop)
            break; // interrupted: start no more pages
        const std::string label = plan.labelOf(page);
        const std::string output = plan.outputOf(page);
        try {
            std::unique_ptr<host::ReplacingFile> pending;
            const auto result = writer.write(module, page, output, pending);
            if (pending && !pending->commit())
                throw host::FileError("cannot save " + output + ": " + pending->error());
            warn(label, result);
            // Saved into stdout: the line would join the file's bytes, and goes to stderr.
            (isStandardOutput(output) ? std::cerr << "zbhost: " : std::cout)
                << host::shownPath(label) << " -> "
                << (output == host::kStandardStream ? kStdoutName : host::shownPath(output)) << ": "
                << describe(result) << '\n';
        } catch (const std::exception& e) {
            std::cerr << "zbhost: " << host::shownPath(label) << ": " << failureText(e) << '\n';
            status = kExitFailed;
        }
    }
    return status;
}

// The outcome of one input of a batch, as the summary and the report take it.
struct Row {
    enum Status { kSaved, kSkipped, kFailed, kIgnored };

    const BatchInput* input = nullptr;
    std::string label; // what messages call it: the input, or one of its pages
    std::string output; // empty when the input had no output name
    std::optional<std::uint32_t> page; // one page of an input saved page by page
    Status status = kFailed;
    std::vector<std::string> warnings;
    std::string message; // why it failed, or was passed over
    std::uint32_t width = 0, height = 0, orientation = 0;
    double dpi = 0;
    std::uint64_t bytes = 0;
    bool copied = false;
};

std::string reportLine(const Row& row)
{
    constexpr const char* kStatus[] = { "saved", "skipped", "failed", "ignored" };
    JsonLine line;
    line.string("input", row.input->path);
    if (row.output.empty())
        line.null("output");
    else
        line.string("output", row.output);
    if (row.page)
        line.number("page", std::uint64_t { *row.page });
    line.string("status", kStatus[row.status]).strings("warnings", row.warnings);
    if (row.status == Row::kFailed || row.status == Row::kIgnored)
        return line.string("message", row.message).text();
    line.number("width", std::uint64_t { row.width })
        .number("height", std::uint64_t { row.height })
        .number("dpi", row.dpi)
        .number("orientation", std::uint64_t { row.orientation })
        .number("bytes", row.bytes);
    if (row.status == Row::kSaved)
        line.string("data", row.copied ? "copied" : "coded");
    return line.text();
}

// Makes the folders of `output` below `folder` that are not there yet; the text of a failure.
std::string makeFolders(const std::string& folder, const std::string& output)
{
    for (auto slash = output.find('/', folder.size() + 1); slash != std::string::npos;
         slash = output.find('/', slash + 1)) {
        const std::string part = output.substr(0, slash);
        if (::mkdir(part.c_str(), 0777) == 0)
            continue;
        const int error = errno;
        struct stat st { };
        if (error == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        return "cannot make the folder " + part + ": "
            + (error == EEXIST ? std::string("a file of that name is in the way")
                               : std::strerror(error));
    }
    return {};
}

// With --update: whether `row`'s output is there, not older than its input and with a header
// that reads; then the row, skipped, holds what the header says.
bool upToDate(Row& row)
{
    // Found as the output would be replaced, and judged by what was opened; its folder is swept
    // of dead runs' temporaries, though nothing may be saved there.
    const host::Descriptor fd = host::ReplacingFile::openExisting(row.output);
    struct stat in {
    }, out {};
    if (!fd || fstat(fd.get(), &out) != 0 || ::stat(row.input->path.c_str(), &in) != 0)
        return false;
    if (out.st_mtim.tv_sec < in.st_mtim.tv_sec
        || (out.st_mtim.tv_sec == in.st_mtim.tv_sec && out.st_mtim.tv_nsec < in.st_mtim.tv_nsec))
        return false;
    std::array<std::uint8_t, calsread::kHeaderSize> header {};
    const ssize_t got = ::pread(fd.get(), header.data(), header.size(), 0);
    if (got != static_cast<ssize_t>(header.size()))
        return false;
    // An output whose header does not read is no finished output: it is saved again.
    const auto reading = calsread::readHeader(header);
    if (!reading.error.empty())
        return false;
    row.status = Row::kSkipped;
    row.width = reading.header.width;
    row.height = reading.header.height;
    row.dpi = reading.header.density;
    row.orientation = reading.header.orientation;
    row.bytes = static_cast<std::uint64_t>(out.st_size);
    row.warnings = reading.warnings;
    return true;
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

int saveBatch(const host::Module& module, const SaveCommand& command, const std::string& extension)
{
    const std::string folder = trimmedFolder(command.outputDir);
    // The folder must be there: a mistyped name should not quietly become a new folder.
    struct stat st { };
    std::string error;
    if (::stat(folder.c_str(), &st) != 0)
        error = errno == ENOENT ? "the folder does not exist"
            : errno == ENOTDIR  ? "the path runs through a file that is not a folder"
                                : std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        error = "it is not a folder";
    if (!error.empty()) {
        std::cerr << "zbhost: cannot save into " << host::shownPath(folder) << ": " << error
                  << '\n';
        return kExitFailed;
    }

    BatchInputs::Options options;
    options.paths = command.files;
    options.listFile = command.filesFrom;
    options.listDelimiter = command.nullSeparated ? '\0' : '\n';
    options.parents = command.parents;
    options.selection = kImageInputs;
    options.stop = command.options.stop;
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        options.outputFolder = real;
        std::free(real);
    }
    // A folder on the command line that holds the output folder is misuse, found before any
    // file is written; one in a list is found when the list reaches it, and fails.
    for (const auto& path : command.files) {
        const std::string refusal = BatchInputs::refusal(path, options.outputFolder);
        if (!refusal.empty()) {
            std::cerr << "zbhost: cannot save into " << host::shownPath(folder) << ": " << refusal
                      << '\n';
            return kExitMisuse;
        }
    }
    BatchInputs inputs(std::move(options));
    if (!inputs.open(error)) {
        std::cerr << "zbhost: " << error << '\n';
        return kExitFailed;
    }
    ReportFile report;
    if (command.report && !report.open(*command.report, error, command.options.stop)) {
        std::cerr << "zbhost: " << error << '\n';
        return kExitFailed;
    }
    for (const auto& warning : report.warnings())
        std::cerr << "zbhost: warning: " << warning << '\n';
    // A report on the standard output has it to itself: the summary goes to stderr.
    std::ostream& summary = report.toStandardOutput() ? std::cerr : std::cout;
    const char* summaryPrefix = report.toStandardOutput() ? "zbhost: " : "";

    // Under a low open-file limit fewer workers, and fewer finished files held, slow the batch
    // rather than fail its files.
    const auto shares = shareDescriptors(command.jobs, kDescriptorsPerWorker, true, error);
    if (!shares) {
        std::cerr << "zbhost: " << error << '\n';
        return kExitFailed;
    }

    std::mutex taking; // over inputs, claimed and the counts taken; a list on a pipe may wait
    ClaimedNames claimed;
    std::size_t filesTaken = 0;
    std::size_t pagesTaken = 0; // with --all-pages, of the inputs whose pages were counted
    std::atomic<std::size_t> counts[4] = {};
    // With --all-pages, the inputs whose pages could not be counted.
    std::atomic<std::size_t> filesFailed = 0;
    FailedNames failedNames;
    // With --all-pages the files to write are known only as the inputs are counted.
    Progress progress(command.allPages ? std::nullopt : inputs.total());
    std::atomic<bool> ended { false };

    // One input and its pages to save; why those whose name another input has are not saved.
    struct Taken {
        std::shared_ptr<const BatchInput> input;
        PagePlan plan;
        std::unordered_map<std::uint32_t, std::string> nameTaken;
    };
    // The next input, counted and its outputs' names claimed under `taking`, so that the first of
    // two inputs of one output name is the first in the batch's order, whatever the threads.
    HeldInputs held; // the standard input, spooled to be counted and read page by page
    const auto take = [&](Taken& taken) -> bool {
        std::lock_guard lock(taking);
        auto input = inputs.next();
        if (!input)
            return false;
        auto kept = std::make_shared<BatchInput>(std::move(*input));
        taken.input = kept;
        taken.nameTaken.clear();
        taken.plan = PagePlan {};
        taken.plan.name = kept->path;
        if (!kept->ignored.empty())
            return true; // not an input: not counted among them
        ++filesTaken;
        if (!kept->failure.empty()) {
            taken.plan.failure = kept->failure;
            return true;
        }
        if (kept->path == host::kStandardStream)
            kept->name = kStdinStem;
        taken.plan
            = planPages(kept->path, folder + "/" + kept->name + "." + extension, command, held);
        if (!taken.plan.failure.empty())
            return true;
        if (command.allPages)
            pagesTaken += taken.plan.count;
        for (std::uint32_t page = taken.plan.first; page <= taken.plan.last(); ++page) {
            const std::string output = taken.plan.outputOf(page);
            const std::string_view name = std::string_view(output).substr(folder.size() + 1);
            if (const auto other = claimed.claim(name, taken.plan.labelOf(page), kept->path))
                taken.nameTaken[page] = sameFile(kept->path, other->path)
                    ? "given twice: it is the same file as " + host::shownPath(other->label)
                        + ", which goes to " + host::shownPath(output)
                    : "would be saved as " + host::shownPath(output) + ", as "
                        + host::shownPath(other->label) + " is";
        }
        return true;
    };

    // What a row's end tells: its messages, its report line, the counts and the progress. A
    // saved file ends only once the commit group has it in place and on disk, from the group's
    // thread; the others end in the worker that took them.
    const auto ends = [&](const Row& row) {
        if (row.status == Row::kIgnored) {
            if (report.isOpen())
                report.write(reportLine(row));
            return; // counted by the inputs; no file of the batch's
        }
        if (row.status == Row::kSaved) {
            for (const auto& warning : row.warnings)
                progress.message("zbhost: " + host::shownPath(row.label) + ": warning: " + warning);
        } else if (row.status == Row::kFailed) {
            progress.message("zbhost: " + host::shownPath(row.label) + ": " + row.message);
            failedNames.add(host::shownPath(row.label));
        }
        if (report.isOpen())
            report.write(reportLine(row));
        ++counts[row.status];
        progress.done(row.status == Row::kSaved ? Progress::Outcome::Done
                : row.status == Row::kSkipped   ? Progress::Outcome::Skipped
                                                : Progress::Outcome::Failed);
    };
    // The outputs are made durable in groups (host/CommitGroup.h).
    host::CommitGroup::Limits limits;
    limits.reservedDescriptors = shares->reserved;
    host::CommitGroup commits(limits);

    const auto work = [&] {
        Taken taken;
        for (;;) {
            if (ended || (command.options.stop != nullptr && *command.options.stop))
                return; // interrupted: start no more
            if (!take(taken)) {
                // The inputs end early when the batch is stopped: what is left was not started.
                if (command.options.stop == nullptr || !*command.options.stop)
                    ended = true;
                return;
            }
            // Shared by the rows of its pages, which point to it, until the last one ends.
            const std::shared_ptr<const BatchInput> input = taken.input;
            const PagePlan& plan = taken.plan;
            if (!input->ignored.empty() || !plan.failure.empty()) {
                // Passed over, or no page of it could be counted: one row, without an output
                // name; it fails as a whole.
                Row row;
                row.input = input.get();
                row.label = plan.name;
                if (!input->ignored.empty()) {
                    row.status = Row::kIgnored;
                    row.message = input->ignored;
                } else {
                    row.message = plan.failure;
                    if (!input->hint.empty())
                        row.message += "; " + input->hint;
                    if (command.allPages)
                        ++filesFailed;
                }
                ends(row);
                continue;
            }
            PageWriter writer(plan, command);
            for (std::uint32_t page = plan.first; page <= plan.last(); ++page) {
                Row row;
                row.input = input.get();
                row.label = plan.labelOf(page);
                row.output = plan.outputOf(page);
                if (command.allPages)
                    row.page = page;
                if (const auto refused = taken.nameTaken.find(page);
                    refused != taken.nameTaken.end())
                    row.message = refused->second;
                if (command.options.stop != nullptr && *command.options.stop)
                    row.message = "interrupted"; // the input's later pages are not started
                try {
                    if (row.message.empty())
                        row.message = makeFolders(folder, row.output);
                    if (row.message.empty() && !(command.update && upToDate(row))) {
                        std::unique_ptr<host::ReplacingFile> pending;
                        const auto result = writer.write(module, page, row.output, pending);
                        row.status = Row::kSaved;
                        row.width = result.width;
                        row.height = result.height;
                        row.dpi = result.dpi;
                        row.orientation = result.orientation;
                        row.bytes = result.bytes;
                        row.copied = result.passedThrough;
                        row.warnings = result.warnings;
                        const auto saved = std::make_shared<Row>(std::move(row));
                        commits.add(std::move(pending), saved->bytes,
                            [&ends, saved, input](const std::string& error) {
                                if (!error.empty()) {
                                    saved->status = Row::kFailed;
                                    saved->message = error;
                                }
                                ends(*saved);
                            });
                        continue;
                    }
                } catch (const std::exception& e) {
                    row.status = Row::kFailed;
                    row.message = failureText(e);
                }
                if (row.status == Row::kFailed && !input->hint.empty())
                    row.message += "; " + input->hint;
                ends(row);
            }
        }
    };
    runWorkers(shares->workers, inputs.total(), work);
    commits.finish();
    progress.end();

    // Files that are inputs but were never taken: the command line's, named; a list's or a
    // folder's are not counted, as the batch stops reading them.
    const auto untaken = ended ? std::span<const std::string> {} : inputs.untaken();
    const std::size_t inputCount = filesTaken + untaken.size();
    const auto plural = [](std::size_t n, const char* one, const char* more) {
        return std::to_string(n) + (n == 1 ? one : more);
    };
    const char* files = inputCount == 1 ? " file" : " files";
    // With --all-pages the outputs are pages, counted apart from the files they come from.
    summary << summaryPrefix << "saved " << counts[Row::kSaved] << " of ";
    if (command.allPages)
        summary << plural(pagesTaken, " page", " pages") << " of " << inputCount << files;
    else
        summary << inputCount << " files";
    summary << " to " << host::shownPath(folder);
    if (counts[Row::kSkipped] != 0)
        summary << ", " << counts[Row::kSkipped] << " up to date";
    if (inputs.passedOver() != 0)
        summary << "; " << inputs.passedOver()
                << (inputs.passedOver() == 1 ? " other file" : " other files") << " passed over";
    summary << '\n';
    if (failedNames.count() != 0) {
        std::string failed;
        if (!command.allPages) {
            failed
                = std::to_string(failedNames.count()) + " of " + std::to_string(inputCount) + files;
        } else {
            const std::size_t pagesFailed = failedNames.count() - filesFailed;
            if (pagesFailed != 0)
                failed
                    = std::to_string(pagesFailed) + " of " + plural(pagesTaken, " page", " pages");
            if (filesFailed != 0)
                failed += (failed.empty() ? "" : " and ") + std::to_string(filesFailed) + " of "
                    + std::to_string(inputCount) + files;
        }
        std::cerr << "zbhost: " << failed << " failed: " << failedNames.text() << '\n';
    }
    bool complete = ended;
    if (!untaken.empty()) {
        std::string names;
        for (const auto& name : untaken)
            names += (names.empty() ? "" : ", ") + host::shownPath(name);
        std::cerr << "zbhost: " << untaken.size() << " of " << inputCount << files
                  << " not started: " << names << '\n';
    } else if (!ended && !inputs.total()) {
        std::cerr << "zbhost: interrupted: the inputs after the last one started were not "
                     "started\n";
    }
    if (!inputs.listError().empty()) {
        std::cerr << "zbhost: " << inputs.listError() << '\n';
        complete = false;
    }
    if (const auto reportError = report.error(); !reportError.empty()) {
        std::cerr << "zbhost: " << reportError << '\n';
        complete = false;
    }
    return complete && failedNames.count() == 0 ? kExitOk : kExitFailed;
}

// The standard input can be read once: as one INPUT of a batch (a list of inputs read from it,
// when the batch takes one, counts as another).
bool readsStandardInputTwice(const SaveCommand& command)
{
    return !command.outputDir.empty()
        && std::count(command.files.begin(), command.files.end(), host::kStandardStream) > 1;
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

PagePlan planPages(const std::string& input, const std::string& output, const SaveCommand& command,
    HeldInputs& held)
{
    PagePlan plan;
    plan.name = input == host::kStandardStream ? kStdinName : input;
    plan.source = input;
    plan.output = output;
    plan.allPages = command.allPages;
    if (!command.allPages) {
        plan.first = command.options.pageNumber;
        return plan;
    }
    try {
        if (input == host::kStandardStream) {
            // Counted first, then read page by page: held in a temporary, reopened by its
            // descriptor.
            auto file = std::make_unique<host::InputFile>(input);
            file->spool();
            plan.source = "/proc/self/fd/" + std::to_string(file->fd());
            held.push_back(std::move(file));
        }
        plan.count
            = host::ImagePages(plan.source, command.options.threshold, command.options.otherFormats)
                  .count();
        if (plan.count == 0)
            plan.failure = "has no page";
    } catch (const std::exception& e) {
        plan.failure = failureText(e);
    }
    return plan;
}

int runSave(const host::ModuleSet& modules, const SaveCommand& command)
{
    const bool batch = !command.outputDir.empty();
    if (!batch) {
        const char* batchOnly = command.filesFrom ? "--files-from"
            : command.parents                     ? "--parents"
            : command.update                      ? "--update"
            : command.report                      ? "--report"
                                                  : nullptr;
        if (batchOnly != nullptr) {
            std::cerr << "zbhost: " << batchOnly << " works on a batch (-o DIR) only\n";
            return kExitMisuse;
        }
    }
    if (command.filesFrom == "-"
        && std::find(command.files.begin(), command.files.end(), "-") != command.files.end()) {
        std::cerr << "zbhost: standard input cannot be both the --files-from list and an input\n";
        return kExitMisuse;
    }
    if (batch && command.files.empty() && !command.filesFrom) {
        std::cerr << "zbhost: no input files to save into " << host::shownPath(command.outputDir)
                  << " (give them, or --files-from LIST)\n";
        return kExitMisuse;
    }
    if (!batch && command.files.size() != 2) {
        std::cerr << "zbhost: save takes INPUT OUTPUT, or -o DIR and the inputs\n";
        return kExitMisuse;
    }
    if (readsStandardInputTwice(command)) {
        std::cerr << "zbhost: - (the standard input) can be one input only\n";
        return kExitMisuse;
    }
    const bool toStdout = !batch && command.files[1] == host::kStandardStream;
    if (toStdout && command.allPages) {
        std::cerr << "zbhost: --all-pages writes a file a page: it cannot write them all to - "
                     "(the standard output)\n";
        return kExitMisuse;
    }
    if (toStdout && !command.format) {
        std::cerr << "zbhost: - (the standard output) has no extension to choose a format by: "
                     "add --format (zbhost formats lists them)\n";
        return kExitMisuse;
    }
    if (toStdout && isatty(STDOUT_FILENO) == 1) {
        std::cerr << "zbhost: will not write an image to a terminal: send the standard output to "
                     "a file or a pipe\n";
        return kExitMisuse;
    }
    if (!batch && command.extension) {
        std::cerr << "zbhost: --ext names the outputs of a batch (-o DIR) only\n";
        return kExitMisuse;
    }

    // "--ext .cal" is "--ext cal": the dot is how many write an extension.
    std::string extension
        = batch ? command.extension.value_or("cal") : extensionOf(command.files[1]);
    if (batch && extension.starts_with('.'))
        extension.erase(0, 1);
    const auto choice
        = chooseModule(modules, command, extension, batch ? "--ext" : command.files[1]);
    if (choice.module == nullptr)
        return choice.status;
    if (batch && !choice.module->hasExtension(extension)) {
        std::string known;
        for (const auto& e : choice.module->extensions())
            known += (known.empty() ? "" : ", ") + e;
        std::cerr << "zbhost: --ext " << extension << " is not an extension of "
                  << choice.module->formatId() << " (" << known << ")\n";
        return kExitMisuse;
    }
    return batch ? saveBatch(*choice.module, command, extension) : saveOne(*choice.module, command);
}

} // namespace zbhost
