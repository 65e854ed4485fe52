// zbhost extract: the image of a CALS file as TIFF or PBM, chosen by the output's extension.

#include "Commands.h"

#include "FileNames.h"
#include "calsread/CalsReader.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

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
};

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
    err << "zbhost: " << file << ": " << text << '\n';
}

} // namespace

int runExtract(const std::string& input, const std::string& output, std::ostream& err,
    const std::atomic<bool>* stop)
{
    const std::string extension = extensionOf(output);
    const auto format = outputFormatOf(extension);
    if (!format) {
        report(err, output,
            "cannot tell the output format from the extension \"" + extension
                + "\": extract writes .tif, .tiff or .pbm");
        return kExitMisuse; // as an unknown output extension is for save
    }
    const calsread::ExtractResult result = calsread::extract(input, output, *format, stop);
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
