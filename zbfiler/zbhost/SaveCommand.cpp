#include "Commands.h"

#include "FileNames.h"
#include "host/FileError.h"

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

int saveOne(const host::Module& module, const SaveCommand& command)
{
    const std::string& input = command.files[0];
    const std::string& output = command.files[1];
    try {
        const auto result = host::saveImage(module, input, output, command.options);
        warn(input, result);
        // Saved into stdout (/dev/stdout, a pipe): the line would join the file's bytes.
        struct stat out {
        }, saved {};
        const bool intoStdout = fstat(STDOUT_FILENO, &out) == 0
            && ::stat(output.c_str(), &saved) == 0 && out.st_dev == saved.st_dev
            && out.st_ino == saved.st_ino;
        (intoStdout ? std::cerr << "zbhost: " : std::cout)
            << input << " -> " << output << ": " << describe(result) << '\n';
        return kExitOk;
    } catch (const std::exception& e) {
        std::cerr << "zbhost: " << input << ": " << failureText(e) << '\n';
        return kExitFailed;
    }
}

struct Job {
    std::string input;
    std::string output;
    std::string failure; // set before the work when the job cannot run at all
};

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
    std::vector<Job> jobs;
    std::map<std::string, std::string> claimed;
    for (const auto& input : command.files) {
        Job job { input, folder + "/" + stemOf(input) + "." + extension, {} };
        const auto [at, fresh] = claimed.emplace(job.output, input);
        if (!fresh)
            job.failure = "would be saved as " + job.output + ", as " + at->second + " is";
        jobs.push_back(std::move(job));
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
            const Job& job = jobs[i];
            std::string failure = job.failure;
            if (failure.empty()) {
                try {
                    const auto result
                        = host::saveImage(module, job.input, job.output, command.options);
                    for (const auto& warning : result.warnings)
                        progress.message("zbhost: " + job.input + ": warning: " + warning);
                } catch (const std::exception& e) {
                    failure = failureText(e);
                }
            }
            outcome[i] = failure.empty() ? kSaved : kFailed;
            if (!failure.empty())
                progress.message("zbhost: " + job.input + ": " + failure);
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
        names[outcome[i]] += (counts[outcome[i]]++ == 0 ? "" : ", ") + jobs[i].input;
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

} // namespace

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
