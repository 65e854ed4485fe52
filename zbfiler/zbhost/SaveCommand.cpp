#include "Commands.h"

#include "Batch.h"
#include "BatchInputs.h"
#include "FileNames.h"
#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/calsread/CalsHeader.h>
#include <zbfiler/host/Descriptor.h>
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/FileStream.h>
#include <zbfiler/host/ImageInput.h>
#include <zbfiler/host/ReplacingFile.h>
#include <zbfiler/host/ShownPath.h>
#include <zbfiler/host/TemporaryFile.h>
#include <zbfiler/pdf/PdfFormat.h>
#include <zbfiler/pixels/PageDigest.h>
#include <zbfiler/pixels/PixelDigest.h>
#include <zbfiler/pixels/UprightImage.h>
#include <zbfiler/pixels/UprightRows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zbhost {

namespace {

constexpr const char* kStdinName = "standard input";
constexpr const char* kStdoutName = "standard output";

std::string describe(const host::SaveResult& r)
{
    std::ostringstream s;
    s << r.width << " x " << r.height << ", " << r.dpi << " dpi, orientation " << r.orientation
      << ", " << r.bytes << " bytes, "
      << (r.copied ? "Group 4 data copied from the input" : "coded in Group 4");
    return s.str();
}

// What went wrong with one file, in words.
std::string failureText(const std::exception& e)
{
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return "there is not enough memory to save it";
    return e.what();
}

void warn(const std::string& input, const host::SaveResult& result, std::ostream& err)
{
    for (const auto& warning : result.warnings)
        err << "zbhost: " << host::shownPath(input) << ": warning: " << warning << '\n';
}

struct Choice {
    const host::Module* module = nullptr;
    int status = kExitOk;
};

// The module that writes the format asked for, or the one that writes `extension`.
Choice chooseModule(const host::ModuleSet& modules, const SaveCommand& command,
    const std::string& extension, const std::string& extensionOwner, std::ostream& err)
{
    for (const auto& skipped : modules.skipped())
        err << "zbhost: skipped " << host::shownPath(skipped.path) << ": " << skipped.reason
            << '\n';
    if (modules.modules().empty()) {
        err << "zbhost: no format module in " << host::shownPath(modules.folder()) << '\n';
        return { nullptr, kExitFailed };
    }
    const host::Module* module = nullptr;
    if (command.format) {
        module = modules.byFormatId(*command.format);
        if (module == nullptr) {
            err << "zbhost: no module writes the format " << *command.format
                << " (zbhost formats lists them)\n";
            return { nullptr, kExitMisuse };
        }
    } else {
        if (extension.empty()) {
            err << "zbhost: " << host::shownPath(extensionOwner)
                << ": no extension to choose a format by; give one or use --format\n";
            return { nullptr, kExitMisuse };
        }
        module = modules.byExtension(extension);
        if (module == nullptr) {
            err << "zbhost: " << host::shownPath(extensionOwner) << ": no module writes ."
                << host::shownPath(extension) << " files (zbhost formats lists them)\n";
            return { nullptr, kExitMisuse };
        }
    }
    const auto compressions = module->compressions();
    if (std::find(compressions.begin(), compressions.end(), compression::Group4)
        == compressions.end()) {
        err << "zbhost: the " << module->formatId() << " module does not take "
            << compression::Group4 << " data, the only kind this host codes\n";
        return { nullptr, kExitFailed };
    }
    return { module, kExitOk };
}

host::SaveOptions jobOptions(const SaveCommand& command, std::uint32_t page)
{
    host::SaveOptions options = command.options;
    options.pageNumber = page;
    options.pageChosen = options.pageChosen || command.allPages;
    if (command.inPlace) {
        // The file is mended where it stands: all of it is kept, its links too unless told.
        options.inPlace = true;
        options.replace.extendedAttributes = true;
        options.replace.refuseLinked = !command.breakLinks;
    }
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

// The digest of the rows that go into an output, as the output shows them: turned upright by
// the orientation it records.
class OutputDigest final : public host::RowObserver {
public:
    void begin(std::uint32_t width, std::uint32_t height, unsigned orientation) override
    {
        digest_.reset();
        upright_.reset();
        // Codes 2 to 7 hold the image, within the limit: above it this throws, with a message.
        upright_ = std::make_unique<pixels::UprightRows>(width, height, orientation,
            host::kMaxHeldImageBytes, [this](const std::uint8_t* row) { digest_->addRow(row); });
        digest_ = std::make_unique<pixels::PixelDigest>(upright_->width(), upright_->height());
    }
    void row(const std::uint8_t* row) override { upright_->addRow(row); }
    /// After the last row.
    std::string hex()
    {
        upright_->finish();
        return digest_->hex();
    }

private:
    std::unique_ptr<pixels::PixelDigest> digest_;
    std::unique_ptr<pixels::UprightRows> upright_;
};

// True when `output` is written in place, as it stands: the standard output, a FIFO, a device.
bool writtenInPlace(const std::string& output)
{
    struct stat st { };
    return output == host::kStandardStream
        || (::stat(output.c_str(), &st) == 0
            && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)));
}

// An unnamed scratch file in $TMPDIR, else /tmp. Throws.
host::Descriptor scratchFile()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    try {
        host::TemporaryFile temporary(folder, ".zbhost-verify-XXXXXX");
        return host::Descriptor(temporary.detach());
    } catch (const host::FileError& e) {
        throw host::FileError("cannot make a scratch file in " + host::shownPath(folder)
                + " to verify the output: " + e.what(),
            e.errorNumber());
    }
}

// What one page came to.
struct PageSaved {
    host::SaveResult result;
    std::string pixelsSha256; // with --digest
};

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
    PageSaved write(const host::Module& module, std::uint32_t page, const std::string& output,
        std::unique_ptr<host::ReplacingFile>& pending)
    {
        try {
            return writeOne(module, page, output, pending);
        } catch (const pdf::PageNotOneImage& e) {
            // What it shows is drawn, not one image: a rasteriser can make it one.
            throw host::FileError(std::string(e.what()) + "; to save it as an image, rasterise it: "
                + pdf::rasteriseCommand(plan_.name, page, output, command_.options.page.dpi,
                    command_.format ? "--format " + *command_.format : std::string()));
        }
    }

private:
    PageSaved writeOne(const host::Module& module, std::uint32_t page, const std::string& output,
        std::unique_ptr<host::ReplacingFile>& pending)
    {
        auto options = jobOptions(command_, page);
        if (!plan_.allPages) {
            const auto image = host::openImage(
                plan_.source, options.pageNumber, host::readOptions(options), options.formats);
            return writePage(module, *image, output, options, pending);
        }
        if (!pages_) {
            if (!openFailure_.empty())
                throw host::FileError(openFailure_);
            try {
                pages_.emplace(
                    plan_.source, host::readOptions(command_.options), command_.options.formats);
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
        return writePage(module, pages_->page(), output, options, pending);
    }

    // Writes `image`, turned upright with --upright, and with --digest or --verify the digest of
    // the rows that went in; with --verify the output is read back and held to it.
    PageSaved writePage(const host::Module& module, host::ImageInput& image,
        const std::string& output, host::SaveOptions options,
        std::unique_ptr<host::ReplacingFile>& pending)
    {
        std::optional<OutputDigest> seen;
        if (command_.digest || command_.verify)
            options.rows = &seen.emplace();
        host::Descriptor copy;
        if (command_.verify && writtenInPlace(output)) {
            copy = scratchFile();
            options.copyTo = copy.get();
        }
        PageSaved saved;
        if (command_.upright) {
            // Turned by the orientation it is taken to have (--orientation, else its own).
            const unsigned code = options.page.orientation ? *options.page.orientation
                                                           : pixels::orientationCode(image.info());
            pixels::UprightImage upright(image, code);
            auto turned = options;
            turned.page.orientation = 0;
            turned.pageChosen = true;
            saved.result = host::writeImage(module, upright, plan_.source, output, turned, pending);
            if (!options.pageChosen) {
                if (const std::uint32_t pages = image.pageCount(); pages > 1)
                    saved.result.warnings.push_back("has " + std::to_string(pages)
                        + " pages: only page 1 is saved, " + std::to_string(pages - 1)
                        + " left out (--page N or --all-pages saves them)");
            }
        } else {
            saved.result = host::writeImage(module, image, plan_.source, output, options, pending);
        }
        if (seen)
            saved.pixelsSha256 = seen->hex();
        if (command_.verify) {
            const int written = copy ? copy.get() : pending ? pending->fd() : -1;
            verify(written, saved.pixelsSha256, !copy);
        }
        return saved;
    }

    // Reads the output written at `fd` back as a CALS file and holds the page it shows to
    // `expected`, the digest of the rows coded or copied. Throws, naming the difference.
    void verify(int fd, const std::string& expected, bool beforeCommit) const
    {
        const std::string kept
            = beforeCommit ? "; it is not kept" : "; what went out is all its reader got";
        pixels::PageDigestResult got;
        try {
            const auto image = host::openImage("/proc/self/fd/" + std::to_string(fd), 1,
                host::ReadOptions {}, command_.options.formats);
            got = pixels::digestPage(*image, pixels::orientationCode(image->info()));
        } catch (const std::exception& e) {
            throw host::FileError(
                std::string("--verify: the file written does not read back: ") + e.what() + kept);
        }
        if (got.sha256 != expected)
            throw host::FileError("--verify: the file written does not show the rows written (its "
                                  "pixels_sha256 "
                + got.sha256 + ", theirs " + expected + ")" + kept);
    }

    const PagePlan& plan_;
    const SaveCommand& command_;
    std::optional<host::ImagePages> pages_;
    std::string openFailure_;
    std::uint32_t at_ = 0; // the pages moved to
};

int saveOne(
    const host::Module& module, const SaveCommand& command, std::ostream& out, std::ostream& err)
{
    HeldInputs held;
    const PagePlan plan = planPages(command.files[0], command.files[1], command, held);
    if (!plan.failure.empty()) {
        err << "zbhost: " << host::shownPath(plan.name) << ": " << plan.failure << '\n';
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
            const auto saved = writer.write(module, page, output, pending);
            const host::SaveResult& result = saved.result;
            try {
                if (pending)
                    pending->commit();
            } catch (const host::FileError& e) {
                throw host::FileError(
                    "cannot save " + host::shownPath(output) + ": " + e.what(), e.errorNumber());
            }
            warn(label, result, err);
            // Saved into stdout: the line would join the file's bytes, and goes to stderr.
            (isStandardOutput(output) ? err << "zbhost: " : out)
                << host::shownPath(label) << " -> "
                << (output == host::kStandardStream ? kStdoutName : host::shownPath(output)) << ": "
                << describe(result)
                << (saved.pixelsSha256.empty() || !command.digest
                           ? ""
                           : ", pixels_sha256 " + saved.pixelsSha256)
                << '\n';
        } catch (const std::exception& e) {
            err << "zbhost: " << host::shownPath(label) << ": " << failureText(e) << '\n';
            status = kExitFailed;
        }
    }
    return status;
}

// With --update: whether `row`'s output is there, not older than its input and with a header
// that reads; then the row, skipped, holds what the header says.
bool upToDate(BatchRow& row)
{
    std::uint64_t size = 0;
    const host::Descriptor fd = outputIsNotOlder(row, size);
    if (!fd)
        return false;
    // An output whose header does not read is no finished output: it is saved again.
    return skippedByCalsHeader(row, fd.get(), size);
}

// With --in-place: whether `path` begins like a CALS file, as a file's kind cannot change under
// its name; else why not.
std::string notLikeCalsFile(const std::string& path)
{
    const host::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    std::array<char, calsformat::kHeaderStartBytes> start {};
    ssize_t got = -1;
    if (fd) {
        do
            got = ::read(fd.get(), start.data(), start.size());
        while (got < 0 && errno == EINTR);
    }
    if (got < 0)
        return std::string("cannot read: ") + std::strerror(errno);
    if (calsformat::startsLikeHeader(std::string_view(start.data(), static_cast<std::size_t>(got))))
        return {};
    return "is not a CALS file, and --in-place rewrites CALS files only (a file's kind cannot "
           "change under its name)";
}

// A batch of save: each input's pages through the module chosen.
class SaveWork final : public BatchWork {
public:
    SaveWork(const host::Module& module, const SaveCommand& command)
        : module_(module)
        , command_(command)
    {
    }

    PagePlan plan(const std::string& input, const std::string& output, HeldInputs& held) override
    {
        PagePlan plan = planPages(input, output, command_, held);
        if (command_.inPlace && plan.failure.empty())
            plan.failure = notLikeCalsFile(input);
        return plan;
    }
    std::unique_ptr<Writer> writer(const PagePlan& plan) override
    {
        return std::make_unique<PlanWriter>(module_, plan, command_);
    }
    bool upToDate(BatchRow& row) override { return zbhost::upToDate(row); }

private:
    class PlanWriter final : public Writer {
    public:
        PlanWriter(const host::Module& module, const PagePlan& plan, const SaveCommand& command)
            : module_(module)
            , command_(command)
            , pages_(plan, command)
        {
        }
        void write(std::uint32_t page, BatchRow& row,
            std::unique_ptr<host::ReplacingFile>& pending) override
        {
            const auto saved = pages_.write(module_, page, row.output, pending);
            const host::SaveResult& result = saved.result;
            if (command_.digest)
                row.pixelsSha256 = saved.pixelsSha256;
            row.width = result.width;
            row.height = result.height;
            row.dpi = result.dpi;
            row.orientation = result.orientation;
            row.bytes = result.bytes;
            row.data = result.copied ? "copied" : "coded";
            row.warnings = result.warnings;
        }

    private:
        const host::Module& module_;
        const SaveCommand& command_;
        PageWriter pages_;
    };

    const host::Module& module_;
    const SaveCommand& command_;
};

int saveBatch(const host::Module& module, const SaveCommand& command, const std::string& extension,
    std::ostream& out, std::ostream& err)
{
    BatchOptions options;
    options.files = command.files;
    options.outputDir = command.outputDir;
    options.extension = extension;
    options.jobs = command.jobs;
    options.filesFrom = command.filesFrom;
    options.nullSeparated = command.nullSeparated;
    options.parents = command.parents;
    options.update = command.update;
    options.report = command.report;
    options.allPages = command.allPages;
    options.inPlace = command.inPlace;
    // In place, the inputs are CALS files, found as check finds them.
    options.selection = command.inPlace ? kCalsInputs : kImageInputs;
    options.stop = command.options.stop;
    SaveWork work(module, command);
    return runBatch(options, work, out, err);
}

// The standard input can be read once: as one INPUT of a batch (a list of inputs read from it,
// when the batch takes one, counts as another).
bool readsStandardInputTwice(const SaveCommand& command)
{
    return !command.outputDir.empty()
        && std::count(command.files.begin(), command.files.end(), host::kStandardStream) > 1;
}

} // namespace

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
        plan.count = host::ImagePages(
            plan.source, host::readOptions(command.options), command.options.formats)
                         .count();
        if (plan.count == 0)
            plan.failure = "has no page";
    } catch (const std::exception& e) {
        plan.failure = failureText(e);
    }
    return plan;
}

int runSave(const std::string& moduleFolder, const SaveCommand& command, std::ostream& out,
    std::ostream& err)
{
    if (command.inPlace) {
        const char* other = !command.outputDir.empty() ? "-o"
            : command.update                           ? "--update"
            : command.parents                          ? "--parents"
            : command.allPages                         ? "--all-pages"
                                                       : nullptr;
        if (other != nullptr) {
            err << "zbhost: " << other
                << " cannot go with --in-place, which puts each output in its input's place\n";
            return kExitMisuse;
        }
        if (std::find(command.files.begin(), command.files.end(), host::kStandardStream)
            != command.files.end()) {
            err << "zbhost: - (the standard input) has no place to rewrite: --in-place takes "
                   "files and folders\n";
            return kExitMisuse;
        }
        for (const auto& file : command.files) {
            struct stat st { };
            if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
                err << "zbhost: " << host::shownPath(file)
                    << " does not exist: --in-place rewrites the files given, and takes no "
                       "OUTPUT\n";
                return kExitMisuse;
            }
        }
        if (command.files.empty() && !command.filesFrom) {
            err << "zbhost: no files to rewrite in place (give them, or --files-from LIST)\n";
            return kExitMisuse;
        }
    } else if (command.breakLinks) {
        err << "zbhost: --break-links works with --in-place only\n";
        return kExitMisuse;
    }
    const bool batch = !command.outputDir.empty() || command.inPlace;
    if (command.filesFrom == host::kStandardStream
        && std::find(command.files.begin(), command.files.end(), host::kStandardStream)
            != command.files.end()) {
        err << "zbhost: standard input cannot be both the --files-from list and an input\n";
        return kExitMisuse;
    }
    if (batch && !command.inPlace && command.files.empty() && !command.filesFrom) {
        err << "zbhost: no input files to save into " << host::shownPath(command.outputDir)
            << " (give them, or --files-from LIST)\n";
        return kExitMisuse;
    }
    if (!batch && command.files.size() != 2) {
        err << "zbhost: save takes INPUT OUTPUT, or -o DIR and the inputs\n";
        return kExitMisuse;
    }
    if (readsStandardInputTwice(command)) {
        err << "zbhost: - (the standard input) can be one input only\n";
        return kExitMisuse;
    }
    const bool toStdout = !batch && command.files[1] == host::kStandardStream;
    if (toStdout && command.allPages) {
        err << "zbhost: --all-pages writes a file a page: it cannot write them all to - "
               "(the standard output)\n";
        return kExitMisuse;
    }
    if (toStdout && !command.format) {
        err << "zbhost: - (the standard output) has no extension to choose a format by: "
               "add --format (zbhost formats lists them)\n";
        return kExitMisuse;
    }
    if (toStdout && isatty(STDOUT_FILENO) == 1) {
        err << "zbhost: will not write an image to a terminal: send the standard output to "
               "a file or a pipe\n";
        return kExitMisuse;
    }

    // "--ext .cal" is "--ext cal": the dot is how many write an extension.
    // In place, the CALS module writes whatever the file is named.
    std::string extension = command.inPlace ? "cal"
        : batch                             ? command.extension.value_or("cal")
                                            : extensionOf(command.files[1]);
    if (batch && extension.starts_with('.'))
        extension.erase(0, 1);
    // Loaded once the command line is known to be sound.
    host::ModuleSet modules;
    try {
        modules = host::ModuleSet::load(moduleFolder);
    } catch (const host::FileError& e) {
        err << "zbhost: no format module in " << host::shownPath(moduleFolder) << " (" << e.what()
            << ")\n";
        return kExitFailed;
    }
    const auto choice
        = chooseModule(modules, command, extension, batch ? "--ext" : command.files[1], err);
    if (choice.module == nullptr)
        return choice.status;
    if (!command.options.fields.empty() && !host::writesTextFields(*choice.module)) {
        err << "zbhost: --field fills a CALS header's text records: the "
            << choice.module->formatId() << " format has none\n";
        return kExitMisuse;
    }
    if (batch && !choice.module->hasExtension(extension)) {
        std::string known;
        for (const auto& e : choice.module->extensions())
            known += (known.empty() ? "" : ", ") + e;
        err << "zbhost: --ext " << extension << " is not an extension of "
            << choice.module->formatId() << " (" << known << ")\n";
        return kExitMisuse;
    }
    return batch ? saveBatch(*choice.module, command, extension, out, err)
                 : saveOne(*choice.module, command, out, err);
}

} // namespace zbhost
