#include "Commands.h"

#include "FileNames.h"
#include "host/FileError.h"
#include "host/FileStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zbhost {

namespace {

constexpr const char* kStdinName = "standard input";
constexpr const char* kStdoutName = "standard output";
constexpr const char* kStdinStem = "stdin"; // what a batch names the output of "-"

// What a batch names the output of `input` after.
std::string outputStemOf(const std::string& input)
{
    return input == host::kStandardStream ? kStdinStem : stemOf(input);
}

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
        std::cerr << "zbhost: " << input << ": warning: " << warning << '\n';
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
        std::cerr << "zbhost: skipped " << skipped.path << ": " << skipped.error << '\n';
    if (modules.modules().empty()) {
        std::cerr << "zbhost: no format module in " << modules.folder()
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
            std::cerr << "zbhost: " << extensionOwner
                      << ": no extension to choose a format by; give one or use --format\n";
            return { nullptr, kExitMisuse };
        }
        module = modules.byExtension(extension);
        if (module == nullptr) {
            std::cerr << "zbhost: " << extensionOwner << ": no module writes ." << extension
                      << " files (zbhost formats lists them)\n";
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

host::SaveOptions jobOptions(const SaveCommand& command, const PageJob& job)
{
    host::SaveOptions options = command.options;
    options.pageNumber = job.page;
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

int saveOne(const host::Module& module, const SaveCommand& command)
{
    const std::string& output = command.files[1];
    HeldInputs held;
    int status = kExitOk;
    for (const auto& job : pageJobs(command.files[0], output, command, held)) {
        if (command.options.stop != nullptr && *command.options.stop)
            break; // interrupted: start no more pages
        try {
            if (!job.failure.empty())
                throw host::FileError(job.failure);
            const auto result
                = host::saveImage(module, job.source, job.output, jobOptions(command, job));
            warn(job.label, result);
            // Saved into stdout: the line would join the file's bytes, and goes to stderr.
            (isStandardOutput(job.output) ? std::cerr << "zbhost: " : std::cout)
                << job.label << " -> "
                << (job.output == host::kStandardStream ? kStdoutName : job.output) << ": "
                << describe(result) << '\n';
        } catch (const std::exception& e) {
            std::cerr << "zbhost: " << job.label << ": " << failureText(e) << '\n';
            status = kExitFailed;
        }
    }
    return status;
}

// The batch's progress line on stderr, shown only when stderr is a terminal; messages
// printed through it clear the line first.
class Progress {
public:
    explicit Progress(std::size_t total)
        : total_(total)
        , shown_(isatty(STDERR_FILENO) == 1)
    {
    }

    void message(const std::string& line)
    {
        std::lock_guard lock(mutex_);
        clear();
        std::cerr << line << '\n';
        draw();
    }
    void done(bool failed)
    {
        std::lock_guard lock(mutex_);
        ++finished_;
        if (failed)
            ++failed_;
        draw();
    }
    void end()
    {
        std::lock_guard lock(mutex_);
        clear();
    }

private:
    void clear()
    {
        if (shown_)
            std::cerr << "\r\033[K" << std::flush;
    }
    void draw()
    {
        if (shown_)
            std::cerr << "\rzbhost: " << finished_ << " of " << total_ << " done, " << failed_
                      << " failed" << std::flush;
    }

    std::mutex mutex_;
    std::size_t total_;
    std::size_t finished_ = 0;
    std::size_t failed_ = 0;
    bool shown_;
};

int saveBatch(const host::Module& module, const SaveCommand& command, const std::string& extension)
{
    std::string folder = command.outputDir;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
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
        std::cerr << "zbhost: cannot save into " << folder << ": " << error << '\n';
        return kExitFailed;
    }

    // Two inputs of one name (a/x.pbm, b/x.tif) would write the same output: the first wins,
    // the others fail rather than overwrite it.
    std::vector<PageJob> jobs;
    std::map<std::string, std::string> claimed;
    HeldInputs held;
    for (const auto& input : command.files) {
        for (auto& job :
            pageJobs(input, folder + "/" + outputStemOf(input) + "." + extension, command, held)) {
            const auto [at, fresh] = claimed.emplace(job.output, job.label);
            if (!fresh && job.failure.empty())
                job.failure = "would be saved as " + job.output + ", as " + at->second + " is";
            jobs.push_back(std::move(job));
        }
    }

    // Each job's outcome; an interrupted batch leaves some not started.
    enum Outcome : char { kNotStarted, kSaved, kFailed };
    Progress progress(jobs.size());
    std::vector<Outcome> outcome(jobs.size(), kNotStarted);
    std::atomic<std::size_t> next { 0 };
    const auto work = [&] {
        for (std::size_t i; (i = next++) < jobs.size();) {
            if (command.options.stop != nullptr && *command.options.stop)
                break; // interrupted: start no more
            const PageJob& job = jobs[i];
            std::string failure = job.failure;
            if (failure.empty()) {
                try {
                    const auto result
                        = host::saveImage(module, job.source, job.output, jobOptions(command, job));
                    for (const auto& warning : result.warnings)
                        progress.message("zbhost: " + job.label + ": warning: " + warning);
                } catch (const std::exception& e) {
                    failure = failureText(e);
                }
            }
            outcome[i] = failure.empty() ? kSaved : kFailed;
            if (!failure.empty())
                progress.message("zbhost: " + job.label + ": " + failure);
            progress.done(!failure.empty());
        }
    };
    const unsigned threads
        = static_cast<unsigned>(std::min<std::size_t>(std::max(command.jobs, 1u), jobs.size()));
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; ++t)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started, and this one, share the batch.
    }
    work();
    for (auto& thread : pool)
        thread.join();
    progress.end();

    std::string names[3];
    std::size_t counts[3] = {};
    for (std::size_t i = 0; i < jobs.size(); ++i)
        names[outcome[i]] += (counts[outcome[i]]++ == 0 ? "" : ", ") + jobs[i].label;
    std::cout << "saved " << counts[kSaved] << " of " << jobs.size() << " files to " << folder
              << '\n';
    const char* files = jobs.size() == 1 ? " file" : " files";
    if (counts[kFailed] != 0)
        std::cerr << "zbhost: " << counts[kFailed] << " of " << jobs.size() << files
                  << " failed: " << names[kFailed] << '\n';
    if (counts[kNotStarted] != 0)
        std::cerr << "zbhost: " << counts[kNotStarted] << " of " << jobs.size() << files
                  << " not started: " << names[kNotStarted] << '\n';
    return counts[kSaved] == jobs.size() ? kExitOk : kExitFailed;
}

// The standard input can be read once: as one INPUT of a batch (a list of inputs read from it,
// when the batch takes one, counts as another).
bool readsStandardInputTwice(const SaveCommand& command)
{
    return !command.outputDir.empty()
        && std::count(command.files.begin(), command.files.end(), host::kStandardStream) > 1;
}

} // namespace

std::vector<PageJob> pageJobs(const std::string& input, const std::string& output,
    const SaveCommand& command, HeldInputs& held)
{
    const std::string name = input == host::kStandardStream ? kStdinName : input;
    if (!command.allPages)
        return { { name, input, command.options.pageNumber, output, {}, name } };
    std::string source = input;
    try {
        if (input == host::kStandardStream) {
            // Counted first, then read page by page: held in a temporary, reopened by its
            // descriptor.
            auto file = std::make_unique<host::InputFile>(input);
            file->spool();
            source = "/proc/self/fd/" + std::to_string(file->fd());
            held.push_back(std::move(file));
        }
        const std::uint32_t pages
            = host::openImage(source, 1, command.options.threshold, command.options.otherFormats)
                  ->pageCount();
        std::vector<PageJob> jobs;
        for (std::uint32_t page = 1; page <= pages; ++page)
            jobs.push_back({ name, source, page, numbered(output, page, pages), {},
                name + ", page " + std::to_string(page) });
        return jobs;
    } catch (const std::exception& e) {
        return { { name, source, 1, output, failureText(e), name } };
    }
}

int runSave(const host::ModuleSet& modules, const SaveCommand& command)
{
    const bool batch = !command.outputDir.empty();
    if (batch && command.files.empty()) {
        std::cerr << "zbhost: no input files to save into " << command.outputDir << '\n';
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
