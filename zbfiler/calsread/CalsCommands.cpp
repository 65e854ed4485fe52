// zbhost check and zbhost extract.

#include "CalsCommands.h"

#include "CalsFile.h"
#include "PbmWriter.h"
#include "PngWriter.h"
#include "TiffStripWriter.h"
#include "host/ReplacingFile.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace calsread {

namespace {

// The kinds part ways in runExtract: Pbm and Png are written from decoded rows, while Tiff takes
// the coded data as one strip and needs an output that can seek.
enum class OutputKind { Tiff, Pbm, Png };

struct OutputExtension {
    std::string_view extension;
    OutputKind kind;
};

// Serves both the output's extension and the --format word, so "tif" is a valid format too.
// Entries must be lower case and without the dot, because the lookup compares exactly and its
// callers lower their text first.
constexpr OutputExtension kOutputExtensions[] = {
    { "tif", OutputKind::Tiff },
    { "tiff", OutputKind::Tiff },
    { "pbm", OutputKind::Pbm },
    { "png", OutputKind::Png },
};

// The density written when a file read leniently has none.
constexpr std::uint32_t kDefaultDensity = 200;
// The orientation that PBM and PNG, which have none, show.
constexpr unsigned kUprightOrientation = 0;

// Gives the text after the last dot in lower case: "scan.v2.TIF" gives "tif". It is empty when
// there is no dot or nothing follows it.
std::string extensionOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: in "scans.v2/page" the dot is at 5 and
    // the slash at 8, so the file has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7f can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::optional<OutputKind> kindOfExtension(const std::string& extension)
{
    for (const auto& known : kOutputExtensions) {
        if (extension == known.extension)
            return known.kind;
    }
    return std::nullopt;
}

void report(std::ostream& err, const std::string& file, const std::string& text)
{
    err << "zbhost: " << file << ": " << text << '\n';
}

void reportWarnings(std::ostream& err, const std::string& file, const CalsFile& cals)
{
    for (const auto& warning : cals.warnings())
        report(err, file, "warning: " + warning);
}

// How to get a strict reader's file from one that a lenient reading takes.
std::string repairHint(const std::string& path) { return "zbhost save " + path + " FIXED.cal"; }

// True when `path` reads completely when read leniently, as save and extract read it.
bool leniencyReads(const std::string& path)
{
    // A fresh object, since a CalsFile decodes only once and the caller's was opened for a strict
    // reading.
    CalsFile lenient;
    return lenient.open(path, Reading::Lenient) && lenient.decode() == CalsFile::Decoded::Complete;
}

// Opens and fully decodes `path`; reports the first problem and returns false if it is invalid.
bool checkOne(const std::string& path, std::ostream& out, std::ostream& err)
{
    CalsFile cals;
    // Decoding without sinks only checks the data: no row is kept. It runs only when the header
    // was accepted.
    if (!cals.open(path) || cals.decode() != CalsFile::Decoded::Complete) {
        // The second, lenient reading only decides whether the message offers a repair; the file
        // counts as invalid either way.
        const bool repairable = leniencyReads(path);
        report(err, path,
            cals.problem()
                + (repairable ? "; save and extract read it, and " + repairHint(path)
                            + " writes a valid copy"
                              : ""));
        return false;
    }
    // Asked for after decoding, because a stream's length, and any warning about it, is known only
    // then.
    reportWarnings(err, path, cals);
    if (!cals.warnings().empty())
        report(err, path, "warning: " + repairHint(path) + " writes a copy without these faults");
    const CalsHeader& h = cals.header();
    out << path << ": CALS Type I, " << h.width << " x " << h.height << " pels, " << h.density
        << " dpi, rorient " << orientationText(h.orientation) << " (orientation " << h.orientation
        << "), " << cals.dataBytes() << " data bytes\n";
    return true;
}

} // namespace

int runCheck(const std::vector<std::string>& files, std::ostream& out, std::ostream& err)
{
    // In the loop the check stands left of &&, so later files are still checked and reported after
    // one has failed.
    bool allValid = true;
    for (const auto& file : files)
        allValid = checkOne(file, out, err) && allValid;
    return allValid ? 0 : 1;
}

// Misuse is settled first, with status 2, before the input is opened or an output created. From
// there on a fault gives 1.
int runExtract(const ExtractRequest& request, std::ostream& err)
{
    const std::string& input = request.input;
    const std::string& output = request.output;
    const bool toStdout = output == "-";
    std::optional<OutputKind> kind;
    // A stated format wins over the extension: "page.png" with --format pbm gets PBM data.
    if (request.format) {
        std::string format = *request.format;
        std::transform(format.begin(), format.end(), format.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        kind = kindOfExtension(format);
        if (!kind) {
            report(err, output,
                "extract writes no format \"" + *request.format + "\": --format tiff, pbm or png");
            return 2;
        }
    } else if (toStdout) {
        report(err, "-",
            "the standard output has no extension to tell the format by: add --format pbm or "
            "--format png");
        return 2;
    } else {
        kind = kindOfExtension(extensionOf(output));
        if (!kind) {
            report(err, output,
                "cannot tell the output format from the extension \"" + extensionOf(output)
                    + "\": extract writes .tif, .tiff, .pbm or .png");
            return 2; // misuse, as an unknown output extension is for save
        }
    }
    // `kind` is set here, as each branch above either found one or returned.
    if (toStdout && *kind == OutputKind::Tiff) {
        report(err, "-",
            "TIFF cannot go to the standard output: its writer must seek back to finish the "
            "directory; name a file, or use --format pbm or png");
        return 2;
    }
    if (toStdout && ::isatty(STDOUT_FILENO) == 1) {
        report(err, "-", "will not write an image to a terminal; send it to a file or a pipe");
        return 2;
    }
    // "-" reads the standard input, as a stream.
    CalsFile cals;
    // Only the path opened is replaced; messages still name the input "-".
    if (!cals.open(input == "-" ? "/dev/stdin" : input, Reading::Lenient)) {
        report(err, input, cals.problem());
        return 1;
    }
    // Held back until the output is complete, so a failed extract reports its fault without notes
    // on an image that was not written.
    std::vector<std::string> notes;
    // A copy, so that the density filled in below reaches the writers while `cals` keeps what was
    // read.
    CalsHeader header = cals.header();
    // 0 can only mean a missing rdensty: a record that states 0 is refused as a fault in either
    // reading.
    if (header.density == 0) {
        header.density = kDefaultDensity;
        notes.push_back(
            std::to_string(kDefaultDensity) + " dpi is written for the missing rdensty");
    }
    if (*kind != OutputKind::Tiff && header.orientation != kUprightOrientation)
        notes.push_back("its rorient " + std::string(orientationText(header.orientation))
            + " is not kept: " + (*kind == OutputKind::Png ? "PNG" : "PBM")
            + " has no orientation, and the rows are written as they are stored (extract to TIFF "
              "keeps it)");

    // The output is complete before it replaces anything: any fault below leaves no file.
    std::optional<host::ReplacingFile> file;
    // With the standard output `file` stays empty and nothing is committed; rows sent before a
    // fault cannot be taken back.
    int fd = STDOUT_FILENO;
    if (!toStdout) {
        file.emplace(output);
        if (file->fd() < 0) {
            report(err, output, "cannot create: " + file->error());
            return 1;
        }
        fd = file->fd();
    }
    // Shared by the PBM and PNG writers, whose types differ. `begun` is the result of the writer's
    // begin(), which has run by the time this body starts.
    const auto rows = [&](auto& writer, bool begun) {
        if (!begun) {
            report(err, output, "cannot write: " + writer.error());
            return false;
        }
        // A row the writer refuses stops the decoding, so Faulty is blamed on the input and
        // Stopped on the output.
        const auto decoded = cals.decode([&writer](auto row) { return writer.writeRow(row); });
        if (decoded == CalsFile::Decoded::Faulty) {
            report(err, input, cals.problem());
            return false;
        }
        // finish() is reached only when every row was decoded and accepted.
        if (decoded == CalsFile::Decoded::Stopped || !writer.finish()) {
            report(err, output, "cannot write: " + writer.error());
            return false;
        }
        return true;
    };
    if (*kind == OutputKind::Pbm) {
        PbmWriter pbm(fd);
        if (!rows(pbm, pbm.begin(header.width, header.height)))
            return 1;
    } else if (*kind == OutputKind::Png) {
        PngWriter png(fd);
        // Unlike PBM, PNG is also given the density, which may be the default filled in above.
        if (!rows(png, png.begin(header.width, header.height, header.density)))
            return 1;
    } else {
        // The strip is written from coded data, so this decoding serves only to prove that data
        // whole before any of it is written.
        if (cals.decode() != CalsFile::Decoded::Complete) {
            report(err, input, cals.problem());
            return 1;
        }
        std::string problem;
        if (!writeTiffStrip(fd, header, cals.codedData(), problem)) {
            report(err, output, "cannot write: " + problem);
            return 1;
        }
    }
    // The last step that can fail; returning earlier leaves the output uncommitted.
    if (file && !file->commit()) {
        report(err, output, "cannot write: " + file->error());
        return 1;
    }
    // Warnings do not change the exit status: the image was written.
    reportWarnings(err, input, cals);
    for (const auto& note : notes)
        report(err, input, "warning: " + note);
    return 0;
}

} // namespace calsread
