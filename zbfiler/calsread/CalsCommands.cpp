// zbhost check and zbhost extract.

#include "CalsCommands.h"

#include "CalsFile.h"
#include "PbmWriter.h"
#include "TiffStripWriter.h"
#include "host/ReplacingFile.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace calsread {

namespace {

enum class OutputKind { Tiff, Pbm };

struct OutputExtension {
    std::string_view extension;
    OutputKind kind;
};

constexpr OutputExtension kOutputExtensions[] = {
    { "tif", OutputKind::Tiff },
    { "tiff", OutputKind::Tiff },
    { "pbm", OutputKind::Pbm },
};

std::string extensionOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::optional<OutputKind> outputKindOf(const std::string& path)
{
    const std::string extension = extensionOf(path);
    for (const auto& known : kOutputExtensions) {
        if (extension == known.extension)
            return known.kind;
    }
    return std::nullopt;
}

constexpr const char* kTiffIntoPipe
    = "cannot write a TIFF into a pipe, as TIFF writing goes back in the file; extract to a .pbm, "
      "or to a file";

void report(std::ostream& err, const std::string& file, const std::string& text)
{
    err << "zbhost: " << file << ": " << text << '\n';
}

void reportWarnings(std::ostream& err, const std::string& file, const CalsFile& cals)
{
    for (const auto& warning : cals.warnings())
        report(err, file, "warning: " + warning);
}

// Opens and fully decodes `path`; reports the first problem and returns false if it is invalid.
bool checkOne(const std::string& path, std::ostream& out, std::ostream& err)
{
    CalsFile cals;
    if (!cals.open(path) || cals.decode() != CalsFile::Decoded::Complete) {
        report(err, path, cals.problem());
        return false;
    }
    reportWarnings(err, path, cals);
    const CalsHeader& h = cals.header();
    out << path << ": CALS Type I, " << h.width << " x " << h.height << " pels, " << h.density
        << " dpi, rorient " << orientationText(h.orientation) << " (orientation " << h.orientation
        << "), " << cals.dataBytes() << " data bytes\n";
    return true;
}

} // namespace

int runCheck(const std::vector<std::string>& files, std::ostream& out, std::ostream& err)
{
    bool allValid = true;
    for (const auto& file : files)
        allValid = checkOne(file, out, err) && allValid;
    return allValid ? 0 : 1;
}

int runExtract(const std::string& input, const std::string& output, std::ostream& err)
{
    const auto kind = outputKindOf(output);
    if (!kind) {
        report(err, output,
            "cannot tell the output format from the extension \"" + extensionOf(output)
                + "\": extract writes .tif, .tiff or .pbm");
        return 2; // misuse, as an unknown output extension is for save
    }
    // libtiff goes back in the file it writes: into a pipe it would make a wrong file.
    struct stat st { };
    if (*kind == OutputKind::Tiff && ::stat(output.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        report(err, output, kTiffIntoPipe);
        return 1;
    }
    CalsFile cals;
    if (!cals.open(input)) {
        report(err, input, cals.problem());
        return 1;
    }
    host::ReplacingFile file(output);
    if (file.fd() < 0) {
        report(err, output, "cannot create: " + file.error());
        return 1;
    }
    if (*kind == OutputKind::Tiff && file.direct() && ::lseek(file.fd(), 0, SEEK_CUR) < 0) {
        report(err, output, kTiffIntoPipe);
        return 1;
    }
    // The output is complete before it replaces anything: any fault below leaves no file.
    if (*kind == OutputKind::Pbm) {
        PbmWriter pbm(file.fd());
        if (!pbm.begin(cals.header().width, cals.header().height)) {
            report(err, output, "cannot write: " + pbm.error());
            return 1;
        }
        const auto decoded = cals.decode([&pbm](auto row) { return pbm.writeRow(row); });
        if (decoded == CalsFile::Decoded::Faulty) {
            report(err, input, cals.problem());
            return 1;
        }
        if (decoded == CalsFile::Decoded::Stopped || !pbm.finish()) {
            report(err, output, "cannot write: " + pbm.error());
            return 1;
        }
    } else {
        if (cals.decode() != CalsFile::Decoded::Complete) {
            report(err, input, cals.problem());
            return 1;
        }
        std::string problem;
        if (!writeTiffStrip(file.fd(), cals.header(), cals.codedData(), problem)) {
            report(err, output, "cannot write: " + problem);
            return 1;
        }
    }
    if (!file.commit()) {
        report(err, output, "cannot write: " + file.error());
        return 1;
    }
    reportWarnings(err, input, cals);
    for (const auto& warning : file.warnings())
        report(err, output, "warning: " + warning);
    return 0;
}

} // namespace calsread
