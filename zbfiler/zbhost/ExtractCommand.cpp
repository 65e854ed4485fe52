// zbhost extract: the image of a CALS file as TIFF, PBM, PNG or PDF, chosen by --format or the
// output's extension; or CALS files joined into one PDF.

#include "Commands.h"

#include "Batch.h"
#include "BatchInputs.h"
#include "FileNames.h"
#include <zbfiler/calsformat/AsciiCase.h>
#include <zbfiler/calsread/CalsReader.h>
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/ShownPath.h>
#include <zbfiler/host/StandardStream.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zbhost {

namespace {

using BatchOutput = calsread::OutputFormat;

// Returns a reference into the table, which ExtractWork keeps; a format without an entry gets the
// first one.
const BatchOutput& batchOutput(calsread::ImageFormat format)
{
    for (const auto& output : calsread::kOutputFormats) {
        if (output.format == format)
            return output;
    }
    return calsread::kOutputFormats[0];
}

// The output format named `name` (any case): by its --format id or one of its extensions.
std::optional<calsread::ImageFormat> outputFormatOf(const std::string& name)
{
    // The table holds its extensions without the dot, so "TIFF", "tiff" and "tif" match but ".tif"
    // does not; callers strip the dot first.
    const std::string wanted = calsformat::lowerAscii(name);
    for (const auto& known : calsread::kOutputFormats) {
        if (wanted == known.id
            || std::find(known.extensions.begin(), known.extensions.end(), wanted)
                != known.extensions.end())
            return known.format;
    }
    return std::nullopt;
}

void report(std::ostream& err, const std::string& file, const std::string& text)
{
    err << "zbhost: " << host::shownPath(file) << ": " << text << '\n';
}

// Whether `start`, the first bytes of a file, begin a finished output of `output`'s format.
bool beginsAs(const BatchOutput& output, std::string_view start)
{
    // A format can have several valid beginnings, and one match is enough. A start shorter than
    // the beginning it is compared with does not match, so a file cut off after a byte or two is
    // not taken for finished.
    return std::any_of(output.starts.begin(), output.starts.end(),
        [start](std::string_view begins) { return start.starts_with(begins); });
}

// extract -o DIR: each input's image into a file of the folder, as extract writes one.
class ExtractWork final : public BatchWork {
public:
    // Keeps references to the command and the format's table entry, so the command must outlive
    // the work.
    ExtractWork(
        const ExtractCommand& command, calsread::ImageFormat format, const std::atomic<bool>* stop)
        : command_(command)
        , output_(batchOutput(format))
        , stop_(stop)
    {
    }

    PagePlan plan(const std::string& input, const std::string& output, HeldInputs&) override
    {
        PagePlan plan;
        plan.name = input == host::kStandardStream ? "standard input" : input;
        plan.source = input;
        plan.output = output;
        return plan;
    }
    std::unique_ptr<Writer> writer(const PagePlan& plan) override
    {
        // The writer refers to both this work and the plan, so neither may go before it does.
        return std::make_unique<FileWriter>(*this, plan);
    }
    bool upToDate(BatchRow& row) override
    {
        std::uint64_t size = 0;
        // A missing descriptor means the output has to be made; otherwise it stays open for the
        // look at its first bytes, and size has been filled in for the row.
        const host::Descriptor fd = outputIsNotOlder(row, size);
        if (!fd)
            return false;
        std::array<char, 8> start {};
        // Reads at most 8 bytes from offset 0; an empty file gives 0 and counts as unfinished, as
        // does a failed read.
        const ssize_t got = ::pread(fd.get(), start.data(), start.size(), 0);
        if (got <= 0 || !beginsAs(output_, std::string_view(start.data(), std::size_t(got))))
            return false; // no finished output: it is extracted again
        // The sizes are the input's, as its header says; one that does not read is extracted,
        // and fails as it should.
        const host::Descriptor in(::open(row.input.c_str(), O_RDONLY | O_CLOEXEC));
        // An input that does not open gives false too, so the row goes on to be extracted and its
        // error is reported there, not hidden as a skip.
        return in && skippedByCalsHeader(row, in.get(), size, calsread::Reading::Lenient);
    }

private:
    class FileWriter final : public Writer {
    public:
        FileWriter(const ExtractWork& work, const PagePlan& plan)
            : work_(work)
            , plan_(plan)
        {
        }
        void write(
            std::uint32_t, BatchRow& row, std::unique_ptr<host::ReplacingFile>& pending) override
        {
            // Unlike a single extract, which passes nullptr here, a batch hands in pending, so
            // that the replacing file is still at hand below to be measured.
            const auto result = calsread::extract(plan_.source, row.output, work_.output_.format,
                work_.stop_, work_.command_.maxPixels, &pending, work_.command_.options);
            // The thrown text leaves out the input's name when the input is at fault; a fault in
            // another file, such as the output, is prefixed with that file's name, as it would
            // otherwise read as the input's.
            if (!result.ok())
                throw host::FileError(result.errorFile == plan_.source
                        ? result.error
                        : host::shownPath(result.errorFile) + ": " + result.error);
            row.width = result.header.width;
            row.height = result.header.height;
            row.dpi = result.header.density;
            row.orientation = result.header.orientation;
            struct stat st { };
            // The size is taken from the open descriptor of the pending file; without one, bytes
            // stays as the row had it.
            if (pending && pending->fd() >= 0 && ::fstat(pending->fd(), &st) == 0)
                row.bytes = static_cast<std::uint64_t>(st.st_size);
            // Turned upright, every format's data is made anew.
            const bool copies = std::string_view(work_.output_.data) == "copied";
            // Only an entry marked "copied" changes: with --upright its row says "coded", while a
            // format whose data is made anew anyway keeps the table's word.
            row.data = work_.command_.options.upright && copies ? "coded" : work_.output_.data;
            if (work_.command_.options.digest)
                row.pixelsSha256 = result.pixelsSha256;
            // The row has one list for both kinds, the input's warnings first and the output's
            // after them.
            row.warnings = result.warnings;
            row.warnings.insert(
                row.warnings.end(), result.outputWarnings.begin(), result.outputWarnings.end());
        }

    private:
        const ExtractWork& work_;
        const PagePlan& plan_;
    };

    const ExtractCommand& command_;
    const BatchOutput& output_;
    const std::atomic<bool>* stop_;
};

// extract -o DIR: the inputs, folders walked and mirrored and the list read, each a file of DIR.
int runExtractBatch(const ExtractCommand& command, std::ostream& out, std::ostream& err,
    const std::atomic<bool>* stop)
{
    // A batch names its outputs itself, so there is no output extension to tell the format by, and
    // --format is required.
    if (!command.format) {
        err << "zbhost: -o needs --format (" << outputList(OutputList::Ids)
            << "): the outputs' format\n";
        return kExitMisuse;
    }
    const auto format = outputFormatOf(*command.format);
    if (!format) {
        err << "zbhost: extract writes no format \"" << *command.format << "\": --format "
            << outputList(OutputList::Ids) << '\n';
        return kExitMisuse;
    }
    if (command.inputs.empty() && !command.filesFrom) {
        err << "zbhost: no input files to extract into " << host::shownPath(command.outputDir)
            << " (give them, or --files-from LIST)\n";
        return kExitMisuse;
    }
    // The standard input can be read through once only, so it may serve as the list or as one
    // input, not both and not twice.
    const auto stdinInputs
        = std::count(command.inputs.begin(), command.inputs.end(), host::kStandardStream);
    if (command.filesFrom == host::kStandardStream && stdinInputs != 0) {
        err << "zbhost: standard input cannot be both the --files-from list and an input\n";
        return kExitMisuse;
    }
    if (stdinInputs > 1) {
        err << "zbhost: - (the standard input) can be one input only\n";
        return kExitMisuse;
    }
    // "--ext .tif" is "--ext tif": the dot is how many write an extension.
    std::string extension
        = command.extension.value_or(std::string(batchOutput(*format).extensions[0]));
    // Takes off one dot only: ".tif" becomes "tif", while "." becomes empty and is refused below.
    if (extension.starts_with('.'))
        extension.erase(0, 1);
    // A slash would turn the extension into a further folder in the output's path. The message
    // reads command.extension, so this test relies on the table's own extensions passing it.
    if (extension.empty() || extension.find('/') != std::string::npos) {
        err << "zbhost: --ext " << host::shownPath(*command.extension)
            << " is no extension: give one such as " << batchOutput(*format).extensions[0] << '\n';
        return kExitMisuse;
    }
    BatchOptions options;
    options.files = command.inputs;
    options.outputDir = command.outputDir;
    options.extension = extension;
    options.jobs = command.jobs;
    options.filesFrom = command.filesFrom;
    options.nullSeparated = command.nullSeparated;
    options.parents = command.parents;
    options.update = command.update;
    options.report = command.report;
    options.selection = kCalsInputs;
    options.stop = stop;
    options.written = "extracted";
    options.verb = "extract";
    // Both options and work stay in this frame while runBatch uses them; stop goes to each, to the
    // batch for its inputs and to the work for the extract under way.
    ExtractWork work(command, *format, stop);
    return runBatch(options, work, out, err);
}

// extract --join: the inputs, folders walked and the list read, each a page of one PDF.
int runJoin(const ExtractCommand& command, std::ostream& err, const std::atomic<bool>* stop)
{
    const std::string& output = *command.join;
    // Passes "all.pdf" in any case of letters and refuses "all.tif" or a name without extension;
    // "-" is let through by the inner test, since a stream has no name to judge.
    if (extensionOf(output).empty()
        || outputFormatOf(extensionOf(output)) != calsread::ImageFormat::Pdf) {
        if (output != host::kStandardStream) {
            report(err, output,
                "--join writes a PDF: name the output .pdf, or - for the standard output");
            return kExitMisuse;
        }
    }
    if (output == host::kStandardStream && isatty(STDOUT_FILENO) == 1) {
        report(err, output, "will not write a PDF to a terminal; send it to a file or a pipe");
        return kExitMisuse;
    }
    if (command.inputs.empty() && !command.filesFrom) {
        err << "zbhost: --join needs the CALS files to join (files, folders or --files-from)\n";
        return kExitMisuse;
    }
    BatchInputs::Options options;
    options.paths = command.inputs;
    options.listFile = command.filesFrom;
    // With --null the list is split at NUL, so a path in it may itself hold a line end.
    options.listDelimiter = command.nullSeparated ? '\0' : '\n';
    options.selection = kCalsInputs;
    options.listNamesInputs = true;
    options.stop = stop;
    BatchInputs batch(std::move(options));
    try {
        batch.open();
    } catch (const host::FileError& e) {
        err << "zbhost: " << e.what() << '\n';
        return kExitFailed;
    }
    // The pages are known before the PDF is begun; a list is read to its end first.
    std::vector<std::string> inputs;
    std::vector<calsread::FileMessage> refused;
    while (auto input = batch.next()) {
        if (!input->ignored.empty())
            continue; // a file of a folder that is no CALS file
        // A refused input does not end the loop: the rest are still looked at, so one run names
        // each file that stands in the way.
        if (!input->failure.empty())
            refused.push_back(
                { input->path, input->failure + (input->hint.empty() ? "" : "; " + input->hint) });
        else
            inputs.push_back(input->path);
    }
    // A list that broke off would give a PDF with pages missing, so nothing is joined, whatever
    // was read before the fault.
    if (!batch.listError().empty()) {
        err << "zbhost: " << batch.listError() << '\n';
        return kExitFailed;
    }
    if (refused.empty() && inputs.empty()) {
        report(err, output, "not written: no CALS file was found to join");
        return kExitFailed;
    }
    calsread::JoinResult result;
    // One refused input is enough to leave the PDF unbegun; result then stays as constructed until
    // the refusals are put into its failures.
    if (refused.empty())
        result = calsread::extractJoined(inputs, output, stop, command.maxPixels);
    if (stop != nullptr && *stop)
        return kExitFailed; // the interrupt watch says so, and ends by the signal
    // This must come before ok() is asked, as it is these failures that turn an unbegun join into
    // a failed one. Refusals are put ahead of the join's own faults.
    result.failures.insert(result.failures.begin(), refused.begin(), refused.end());
    for (const auto& warning : result.warnings)
        report(err, warning.file, "warning: " + warning.text);
    if (!result.ok()) {
        // The output's own failure (a write) is said by its message; the inputs' are counted.
        std::size_t inputsFailed = 0;
        for (const auto& failure : result.failures) {
            report(err, failure.file, failure.text);
            // Adds 1 for a failed input and 0 for the output: two unreadable inputs give "(2 did
            // not)", while a write fault alone gives its own message and no count.
            inputsFailed += failure.file != output;
        }
        if (inputsFailed > 0)
            report(err, output,
                "not written: each file joined must be a CALS file that reads ("
                    + std::to_string(inputsFailed) + " did not)");
        return kExitFailed;
    }
    for (const auto& warning : result.outputWarnings)
        report(err, output, "warning: " + warning);
    return kExitOk;
}

} // namespace

// Each message that lists formats or extensions is built here from kOutputFormats, so a new entry
// there shows up in them without further change.
std::string outputList(OutputList list)
{
    std::vector<std::string> names;
    for (const auto& known : calsread::kOutputFormats) {
        if (list == OutputList::StreamIds && !known.streams)
            continue;
        std::string kind = std::string(known.name) + " (";
        for (const auto extension : known.extensions) {
            if (list == OutputList::Extensions)
                names.push_back(std::string(".").append(extension));
            // An open bracket at the end marks the first extension: "TIFF (" grows to "TIFF (.tif"
            // and then to "TIFF (.tif, .tiff", closed only where Kinds uses it.
            kind.append(kind.ends_with('(') ? "." : ", .").append(extension);
        }
        if (list == OutputList::BatchExtensions)
            names.push_back(std::string(".").append(known.extensions.front()));
        else if (list == OutputList::Kinds)
            names.push_back(kind + ")");
        else if (list != OutputList::Extensions)
            names.emplace_back(known.id);
    }
    std::string text;
    // Joins "tiff", "pbm" and "png" as "tiff, pbm or png". The test for the first comes before
    // that for the last, so a single name gets no "or".
    for (std::size_t i = 0; i < names.size(); ++i)
        text.append(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ").append(names[i]);
    return text;
}

int runExtract(const ExtractCommand& command, std::ostream& err, const std::atomic<bool>* stop)
{
    return runExtract(command, std::cout, err, stop);
}

int runExtract(const ExtractCommand& command, std::ostream& out, std::ostream& err,
    const std::atomic<bool>* stop)
{
    // A single extract takes its one input from command.input and reads no list, so these options
    // are refused rather than passed over in silence.
    if ((command.filesFrom || command.nullSeparated) && !command.join
        && command.outputDir.empty()) {
        err << "zbhost: " << (command.filesFrom ? "--files-from" : "--null")
            << " works with --join or a batch (-o DIR) only\n";
        return kExitMisuse;
    }
    // Join is looked at first, so with both join and outputDir set the inputs become one PDF and
    // the folder is not used.
    if (command.join)
        return runJoin(command, err, stop);
    if (!command.outputDir.empty())
        return runExtractBatch(command, out, err, stop);
    const std::string& input = command.input;
    const std::string& output = command.output;
    const bool toStdout = output == host::kStandardStream;
    std::optional<calsread::ImageFormat> format;
    if (command.format) {
        // A format asked for wins over the extension: "page.dat" with --format png is written as
        // PNG, and the output's name is not looked at.
        format = outputFormatOf(*command.format);
        if (!format) {
            report(err, output,
                "extract writes no format \"" + *command.format + "\": --format "
                    + outputList(OutputList::Ids));
            return kExitMisuse;
        }
    } else if (toStdout) {
        report(err, output,
            "the standard output has no extension to tell the format by: add --format "
                + outputList(OutputList::StreamIds));
        return kExitMisuse;
    } else {
        const std::string extension = extensionOf(output);
        format = outputFormatOf(extension);
        if (!format) {
            report(err, output,
                "cannot tell the output format from the extension \"" + extension
                    + "\": extract writes " + outputList(OutputList::Extensions));
            return kExitMisuse; // as an unknown output extension is for save
        }
    }
    // Comes after the format is settled, so that it holds for --format tiff, the one way to reach
    // it with the standard output.
    if (toStdout && *format == calsread::ImageFormat::Tiff) {
        report(err, output,
            "TIFF cannot go to the standard output: its writer must seek back to finish the "
            "directory; name a file, or use --format "
                + outputList(OutputList::StreamIds));
        return kExitMisuse;
    }
    if (toStdout && isatty(STDOUT_FILENO) == 1) {
        report(err, output, "will not write an image to a terminal; send it to a file or a pipe");
        return kExitMisuse;
    }
    const calsread::ExtractResult result = calsread::extract(
        input, output, *format, stop, command.maxPixels, nullptr, command.options);
    // Looked at before the result, so that an extract cut short by stop does not print an error of
    // its own; one that had just finished also returns kExitFailed once stop is set.
    if (stop != nullptr && *stop)
        return kExitFailed; // the interrupt watch says so, and ends by the signal
    if (!result.ok()) {
        // The message names the file at fault, which may be the input or the output.
        report(err, result.errorFile, result.error);
        return kExitFailed;
    }
    for (const auto& warning : result.warnings)
        report(err, input, "warning: " + warning);
    for (const auto& warning : result.outputWarnings)
        report(err, output, "warning: " + warning);
    // When the image itself goes to the standard output, a digest line on out would end up among
    // its bytes, so it goes to err.
    if (command.options.digest)
        (toStdout ? err : out) << result.pixelsSha256 << "  " << host::shownPath(output) << '\n';
    return kExitOk;
}

} // namespace zbhost
