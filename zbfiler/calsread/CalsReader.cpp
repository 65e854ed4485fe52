// Checking a CALS file, and extracting its image.

#include "CalsReader.h"

#include "CalsFile.h"
#include "PbmWriter.h"
#include "PngWriter.h"
#include "TiffStripWriter.h"
#include "host/ReplacingFile.h"

#include <optional>
#include <unistd.h>

namespace calsread {

namespace {

constexpr const char* kStandardStream = "-";
constexpr const char* kStandardInputPath = "/dev/stdin";
// The density written when a file read leniently has none.
constexpr std::uint32_t kDefaultDensity = 200;
// The orientation of PBM and PNG, which record none.
constexpr unsigned kUpright = 0;

} // namespace

CheckResult check(const std::string& path)
{
    CheckResult result;
    CalsFile cals;
    result.valid = cals.open(path) && cals.decode() == CalsFile::Decoded::Complete;
    if (!result.valid) {
        result.error = cals.error();
        CalsFile lenient;
        result.repairable = lenient.open(path, Reading::Lenient)
            && lenient.decode() == CalsFile::Decoded::Complete;
    }
    result.warnings = cals.warnings();
    result.header = cals.header();
    result.dataBytes = cals.dataBytes();
    return result;
}

ExtractResult extract(const std::string& input, const std::string& output, ImageFormat format)
{
    ExtractResult result;
    const auto failed = [&result](const std::string& file, std::string error) {
        result.errorFile = file;
        result.error = std::move(error);
        return result;
    };
    CalsFile cals;
    if (!cals.open(input == kStandardStream ? kStandardInputPath : input, Reading::Lenient))
        return failed(input, cals.error());
    CalsHeader header = cals.header();
    std::vector<std::string> notes;
    if (header.density == 0) {
        header.density = kDefaultDensity;
        notes.push_back(
            std::to_string(kDefaultDensity) + " dpi is written for the missing rdensty");
    }
    if (format != ImageFormat::Tiff && header.orientation != kUpright)
        notes.push_back("its rorient " + std::string(orientationText(header.orientation))
            + " is not kept: " + (format == ImageFormat::Png ? "PNG" : "PBM")
            + " has no orientation, and the rows are written as they are stored (extract to TIFF "
              "keeps it)");

    // The output is complete before it replaces anything: any fault below leaves no file.
    std::optional<host::ReplacingFile> file;
    int fd = STDOUT_FILENO;
    if (output != kStandardStream) {
        file.emplace(output);
        if (file->fd() < 0)
            return failed(output, "cannot create: " + file->error());
        fd = file->fd();
    }
    // Decodes the rows into `writer`, whose begin() gave `begun`; the error, or "".
    const auto writeRows = [&](auto& writer, bool begun) -> std::optional<ExtractResult> {
        if (!begun)
            return failed(output, "cannot write: " + writer.error());
        const auto decoded = cals.decode([&writer](auto row) { return writer.writeRow(row); });
        if (decoded == CalsFile::Decoded::Faulty)
            return failed(input, cals.error());
        if (decoded == CalsFile::Decoded::Stopped || !writer.finish())
            return failed(output, "cannot write: " + writer.error());
        return std::nullopt;
    };
    if (format == ImageFormat::Pbm) {
        PbmWriter pbm(fd);
        if (auto error = writeRows(pbm, pbm.begin(header.width, header.height)))
            return *error;
    } else if (format == ImageFormat::Png) {
        PngWriter png(fd);
        if (auto error = writeRows(png, png.begin(header.width, header.height, header.density)))
            return *error;
    } else {
        if (cals.decode() != CalsFile::Decoded::Complete)
            return failed(input, cals.error());
        std::string error;
        if (!writeTiffStrip(fd, header, cals.codedData(), error))
            return failed(output, "cannot write: " + error);
    }
    if (file && !file->commit())
        return failed(output, "cannot write: " + file->error());
    result.warnings = cals.warnings();
    result.warnings.insert(result.warnings.end(), notes.begin(), notes.end());
    return result;
}

} // namespace calsread
