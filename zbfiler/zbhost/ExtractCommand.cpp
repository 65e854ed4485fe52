// zbhost extract: the image of a CALS file as TIFF, PBM, PNG or PDF, chosen by --format or the
// output's extension; or CALS files joined into one PDF.

#include "Commands.h"

#include "BatchInputs.h"
#include "FileNames.h"
#include <zbfiler/calsread/CalsReader.h>
#include <zbfiler/host/ShownPath.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace zbhost {

namespace {

struct OutputExtension {
    std::string_view extension; // lower case
    calsread::ImageFormat format;
};

constexpr OutputExtension kOutputExtensions[] = {
    { "tif", calsread::ImageFormat::Tiff },
    { "tiff", calsread::ImageFormat::Tiff },
    { "pbm", calsread::ImageFormat::Pbm },
    { "png", calsread::ImageFormat::Png },
    { "pdf", calsread::ImageFormat::Pdf },
};

constexpr const char* kStandardStream = "-";

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<calsread::ImageFormat> outputFormatOf(const std::string& extension)
{
    const std::string wanted = lowerCase(extension);
    for (const auto& known : kOutputExtensions) {
        if (wanted == known.extension)
            return known.format;
    }
    return std::nullopt;
}

void report(std::ostream& err, const std::string& file, const std::string& text)
{
    err << "zbhost: " << host::shownPath(file) << ": " << text << '\n';
}

// extract --join: the inputs, folders walked and the list read, each a page of one PDF.
int runJoin(const ExtractCommand& command, std::ostream& err, const std::atomic<bool>* stop)
{
    const std::string& output = *command.join;
    if (extensionOf(output).empty()
        || outputFormatOf(extensionOf(output)) != calsread::ImageFormat::Pdf) {
        if (output != kStandardStream) {
            report(err, output,
                "--join writes a PDF: name the output .pdf, or - for the standard output");
            return kExitMisuse;
        }
    }
    if (output == kStandardStream && isatty(STDOUT_FILENO) == 1) {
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
    options.listDelimiter = command.nullSeparated ? '\0' : '\n';
    options.selection = kCalsInputs;
    options.listNamesInputs = true;
    options.stop = stop;
    BatchInputs batch(std::move(options));
    std::string error;
    if (!batch.open(error)) {
        err << "zbhost: " << error << '\n';
        return kExitFailed;
    }
    // The pages are known before the PDF is begun; a list is read to its end first.
    std::vector<std::string> inputs;
    std::vector<calsread::FileMessage> refused;
    while (auto input = batch.next()) {
        if (!input->ignored.empty())
            continue; // a file of a folder that is no CALS file
        if (!input->failure.empty())
            refused.push_back(
                { input->path, input->failure + (input->hint.empty() ? "" : "; " + input->hint) });
        else
            inputs.push_back(input->path);
    }
    if (!batch.listError().empty()) {
        err << "zbhost: " << batch.listError() << '\n';
        return kExitFailed;
    }
    calsread::JoinResult result;
    if (refused.empty())
        result = calsread::extractJoined(inputs, output, stop, command.maxPixels);
    if (stop != nullptr && *stop)
        return kExitFailed; // the interrupt watch says so, and ends by the signal
    result.failures.insert(result.failures.begin(), refused.begin(), refused.end());
    for (const auto& warning : result.warnings)
        report(err, warning.file, "warning: " + warning.text);
    if (!result.ok()) {
        for (const auto& failure : result.failures)
            report(err, failure.file, failure.text);
        report(err, output,
            "not written: each file joined must be a CALS file that reads ("
                + std::to_string(result.failures.size())
                + (result.failures.size() == 1 ? " did not)" : " did not)"));
        return kExitFailed;
    }
    if (inputs.empty()) {
        report(err, output, "not written: no CALS file was found to join");
        return kExitFailed;
    }
    for (const auto& warning : result.outputWarnings)
        report(err, output, "warning: " + warning);
    return kExitOk;
}

} // namespace

int runExtract(const ExtractCommand& command, std::ostream& err, const std::atomic<bool>* stop)
{
    if (command.join)
        return runJoin(command, err, stop);
    const std::string& input = command.input;
    const std::string& output = command.output;
    const bool toStdout = output == kStandardStream;
    std::optional<calsread::ImageFormat> format;
    if (command.format) {
        format = outputFormatOf(*command.format);
        if (!format) {
            report(err, output,
                "extract writes no format \"" + *command.format
                    + "\": --format tiff, pbm, png or pdf");
            return kExitMisuse;
        }
    } else if (toStdout) {
        report(err, output,
            "the standard output has no extension to tell the format by: add --format pbm, png "
            "or pdf");
        return kExitMisuse;
    } else {
        const std::string extension = extensionOf(output);
        format = outputFormatOf(extension);
        if (!format) {
            report(err, output,
                "cannot tell the output format from the extension \"" + extension
                    + "\": extract writes .tif, .tiff, .pbm, .png or .pdf");
            return kExitMisuse; // as an unknown output extension is for save
        }
    }
    if (toStdout && *format == calsread::ImageFormat::Tiff) {
        report(err, output,
            "TIFF cannot go to the standard output: its writer must seek back to finish the "
            "directory; name a file, or use --format pbm or png");
        return kExitMisuse;
    }
    if (toStdout && isatty(STDOUT_FILENO) == 1) {
        report(err, output, "will not write an image to a terminal; send it to a file or a pipe");
        return kExitMisuse;
    }
    const calsread::ExtractResult result
        = calsread::extract(input, output, *format, stop, command.maxPixels);
    if (stop != nullptr && *stop)
        return kExitFailed; // the interrupt watch says so, and ends by the signal
    if (!result.ok()) {
        report(err, result.errorFile, result.error);
        return kExitFailed;
    }
    for (const auto& warning : result.warnings)
        report(err, input, "warning: " + warning);
    for (const auto& warning : result.outputWarnings)
        report(err, output, "warning: " + warning);
    return kExitOk;
}

} // namespace zbhost
