// zbhost extract: the image of a CALS file as TIFF, PBM or PNG, chosen by --format or the
// output's extension.

#include "Commands.h"

#include "FileNames.h"
#include "calsread/CalsReader.h"
#include "host/ShownPath.h"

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

} // namespace

int runExtract(const ExtractCommand& command, std::ostream& err, const std::atomic<bool>* stop)
{
    const std::string& input = command.input;
    const std::string& output = command.output;
    const bool toStdout = output == kStandardStream;
    std::optional<calsread::ImageFormat> format;
    if (command.format) {
        format = outputFormatOf(*command.format);
        if (!format) {
            report(err, output,
                "extract writes no format \"" + *command.format + "\": --format tiff, pbm or png");
            return kExitMisuse;
        }
    } else if (toStdout) {
        report(err, output,
            "the standard output has no extension to tell the format by: add --format pbm or "
            "--format png");
        return kExitMisuse;
    } else {
        const std::string extension = extensionOf(output);
        format = outputFormatOf(extension);
        if (!format) {
            report(err, output,
                "cannot tell the output format from the extension \"" + extension
                    + "\": extract writes .tif, .tiff, .pbm or .png");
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
