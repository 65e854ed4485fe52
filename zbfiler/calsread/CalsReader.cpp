// Checking a CALS file, and extracting its image.

#include "CalsReader.h"

#include "CalsFile.h"
#include "FdSink.h"
#include "PbmWriter.h"
#include "PngWriter.h"
#include "TiffStripWriter.h"
#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/host/ReplacingFile.h>
#include <zbfiler/host/ShownPath.h>
#include <zbfiler/host/StandardStream.h>
#include <zbfiler/host/TextFields.h>
#include <zbfiler/pdf/ImagePdfWriter.h>

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace calsread {

namespace {

constexpr const char* kStandardInputPath = "/dev/stdin";
// The orientation of PBM and PNG, which record none.
constexpr unsigned kUpright = 0;
constexpr const char* kTiffIntoPipe
    = "cannot write a TIFF into a pipe, as TIFF writing goes back in the file; extract to a .pbm, "
      "or to a file";

// Names the program that wrote a PDF.
constexpr const char* kProducer = "zbhost " ZBFILER_VERSION;

pdf::ImagePage pdfPage(const CalsHeader& header)
{
    return { header.width, header.height, header.density, header.orientation };
}

// The document information of a PDF of pages of `headers`: the producer, then each text field
// that is not NONE and stands alike in every header.
std::vector<pdf::InfoEntry> pdfInformation(const std::vector<std::vector<TextField>>& headers)
{
    std::vector<pdf::InfoEntry> info { { "Producer", kProducer } };
    if (headers.empty())
        return info;
    for (const TextField& field : headers.front()) {
        // The information dictionary holds printable ASCII; a lenient reading takes more.
        if (isNone(field.value) || !std::all_of(field.value.begin(), field.value.end(), [](char c) {
                return c >= 0x20 && c <= 0x7E;
            }))
            continue;
        bool alike = true;
        for (const auto& other : headers) {
            const auto same = std::find_if(other.begin(), other.end(), [&](const TextField& f) {
                return f.keyword == field.keyword && f.value == field.value;
            });
            alike = alike && same != other.end();
        }
        if (alike)
            info.push_back({ std::string(field.keyword), field.value });
    }
    return info;
}

std::string tooManyPixels(const CalsHeader& header, std::uint64_t maxPixels)
{
    const std::uint64_t pixels = std::uint64_t { header.width } * header.height;
    if (pixels <= maxPixels)
        return {};
    return "is an image of " + std::to_string(header.width) + " x " + std::to_string(header.height)
        + " = " + std::to_string(pixels) + " pixels, more than the " + std::to_string(maxPixels)
        + " of --max-pixels; a larger --max-pixels N extracts it";
}

const char* missingDensity()
{
    static const std::string text
        = std::to_string(calsformat::kDefaultDensity) + " dpi is written for the missing rdensty";
    return text.c_str();
}

} // namespace

CheckResult check(const std::string& path)
{
    CheckResult result;
    CalsFile cals;
    // The standard input is read once: whether a lenient reading would repair it stays unsaid.
    const bool standardInput = path == host::kStandardStream;
    const std::string file = standardInput ? std::string(kStandardInputPath) : path;
    result.valid = cals.open(file) && cals.decode() == CalsFile::Decoded::Complete;
    std::vector<TextField> textFields = cals.header().textFields;
    if (!result.valid) {
        result.error = cals.error();
        CalsFile lenient;
        if (!standardInput && lenient.open(file, Reading::Lenient)) {
            result.repairable = lenient.decode() == CalsFile::Decoded::Complete;
            result.firstRowsSaved = lenient.moreRows() ? lenient.header().height : 0;
            textFields = lenient.header().textFields;
        }
    }
    result.warnings = cals.warnings();
    // A value save could not carry over: the user learns which, and how a copy is written.
    for (const TextField& field : textFields) {
        const auto problem = isNone(field.value)
            ? std::nullopt
            : host::textFieldProblem(field.keyword, field.value);
        if (!problem)
            continue;
        result.warnings.push_back(std::string(field.keyword) + " \"" + host::shownPath(field.value)
            + "\" " + *problem + ": save cannot carry it over as it stands");
        result.unwritableFields.emplace_back(field.keyword);
    }
    result.header = cals.header();
    const auto headerBytes = cals.headerBytes();
    result.headerBytes.assign(headerBytes.begin(), headerBytes.end());
    result.dataBytes = cals.dataBytes();
    return result;
}

ExtractResult extract(const std::string& input, const std::string& output, ImageFormat format,
    const std::atomic<bool>* stop, std::uint64_t maxPixels,
    std::unique_ptr<host::ReplacingFile>* pending)
{
    ExtractResult result;
    const auto failed = [&result](const std::string& file, std::string error) {
        result.errorFile = file;
        result.error = std::move(error);
        return result;
    };
    const auto stopped
        = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    // libtiff goes back in the file it writes: into a pipe it would make a wrong file.
    struct stat st { };
    if (format == ImageFormat::Tiff && ::stat(output.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        return failed(output, kTiffIntoPipe);
    CalsFile cals;
    if (!cals.open(input == host::kStandardStream ? kStandardInputPath : input, Reading::Lenient))
        return failed(input, cals.error());
    CalsHeader header = cals.header();
    if (const std::string tooMany = tooManyPixels(header, maxPixels); !tooMany.empty())
        return failed(input, tooMany);
    std::vector<std::string> notes;
    if (header.density == 0) {
        header.density = calsformat::kDefaultDensity;
        notes.push_back(missingDensity());
    }
    const bool keepsOrientation = format == ImageFormat::Tiff || format == ImageFormat::Pdf;
    if (!keepsOrientation && header.orientation != kUpright)
        notes.push_back("its rorient " + std::string(orientationText(header.orientation))
            + " is not kept: " + (format == ImageFormat::Png ? "PNG" : "PBM")
            + " has no orientation, and the rows are written as they are stored (extract to TIFF "
              "keeps it)");

    // The output is complete before it replaces anything: any fault below, or an interrupt,
    // leaves no file. The standard output takes what it gets.
    std::unique_ptr<host::ReplacingFile> file;
    int fd = STDOUT_FILENO;
    if (output != host::kStandardStream) {
        file = std::make_unique<host::ReplacingFile>(output, stop);
        if (file->fd() < 0)
            return failed(output, "cannot create: " + file->error());
        if (format == ImageFormat::Tiff && file->direct() && ::lseek(file->fd(), 0, SEEK_CUR) < 0)
            return failed(output, kTiffIntoPipe);
        fd = file->fd();
    }
    std::string writeError;
    CalsFile::Decoded decoded;
    // Decodes the rows into `writer` (a PBM or PNG writer whose begin() gave `begun`).
    const auto writeRows = [&](auto& writer, bool begun) {
        if (!begun) {
            writeError = writer.error();
            return CalsFile::Decoded::Stopped;
        }
        const auto outcome = cals.decode(
            [&](auto row) {
                if (!writer.writeRow(row))
                    writeError = writer.error();
                return writeError.empty() && !stopped();
            },
            [&](auto) { return !stopped(); });
        if (outcome == CalsFile::Decoded::Complete && !writer.finish())
            writeError = writer.error();
        return outcome;
    };
    if (format == ImageFormat::Pbm) {
        PbmWriter pbm(fd);
        decoded = writeRows(pbm, pbm.begin(header.width, header.height));
    } else if (format == ImageFormat::Png) {
        PngWriter png(fd);
        decoded = writeRows(png, png.begin(header.width, header.height, header.density));
    } else if (format == ImageFormat::Pdf) {
        // As for TIFF: the data goes out as it is read, and is decoded on the way.
        FdSink sink(fd);
        pdf::ImagePdfWriter pdf(sink);
        if (pdf.beginPage(pdfPage(header))) {
            decoded = cals.decode({}, [&](auto data) {
                if (!pdf.appendData(data))
                    writeError = pdf.error();
                return writeError.empty() && !stopped();
            });
        } else {
            writeError = pdf.error();
            decoded = CalsFile::Decoded::Stopped;
        }
        if (decoded == CalsFile::Decoded::Complete
            && !(
                pdf.endPage() && pdf.finish(pdfInformation({ header.textFields })) && sink.flush()))
            writeError = pdf.error().empty() ? sink.error() : pdf.error();
    } else {
        // The data goes out as it is read, a piece at a time, and is decoded on the way.
        TiffStripWriter tiff(fd, header);
        decoded = cals.decode({}, [&](auto data) {
            if (!tiff.append(data))
                writeError = tiff.error();
            return writeError.empty() && !stopped();
        });
        if (decoded == CalsFile::Decoded::Complete && !tiff.finish())
            writeError = tiff.error();
    }
    if (decoded == CalsFile::Decoded::Faulty)
        return failed(input, cals.error());
    if (!writeError.empty())
        return failed(output, "cannot write: " + writeError);
    if (decoded == CalsFile::Decoded::Stopped)
        return failed(output, "interrupted");
    if (file && pending == nullptr && !file->commit())
        return failed(output, "cannot write: " + file->error());
    result.warnings = cals.warnings();
    result.warnings.insert(result.warnings.end(), notes.begin(), notes.end());
    if (file)
        result.outputWarnings = file->warnings();
    result.header = std::move(header);
    if (pending != nullptr)
        *pending = std::move(file);
    return result;
}

JoinResult extractJoined(const std::vector<std::string>& inputs, const std::string& output,
    const std::atomic<bool>* stop, std::uint64_t maxPixels)
{
    JoinResult result;
    const auto stopped
        = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    std::optional<host::ReplacingFile> file;
    int fd = STDOUT_FILENO;
    if (output != host::kStandardStream) {
        file.emplace(output, stop);
        if (file->fd() < 0) {
            result.failures.push_back({ output, "cannot create: " + file->error() });
            return result;
        }
        fd = file->fd();
    }
    FdSink sink(fd);
    pdf::ImagePdfWriter pdf(sink);
    std::vector<std::vector<TextField>> fields;
    std::string writeError;
    // Once one input failed, the others are only read, so that each that fails is named.
    for (const std::string& input : inputs) {
        if (stopped())
            break;
        CalsFile cals;
        if (!cals.open(
                input == host::kStandardStream ? kStandardInputPath : input, Reading::Lenient)) {
            result.failures.push_back({ input, cals.error() });
            continue;
        }
        CalsHeader header = cals.header();
        if (const std::string tooMany = tooManyPixels(header, maxPixels); !tooMany.empty()) {
            result.failures.push_back({ input, tooMany });
            continue;
        }
        if (header.density == 0) {
            header.density = calsformat::kDefaultDensity;
            result.warnings.push_back({ input, missingDensity() });
        }
        const bool writing = result.failures.empty() && writeError.empty();
        if (writing && !pdf.beginPage(pdfPage(header)))
            writeError = pdf.error();
        const auto decoded = cals.decode({}, [&](auto data) {
            if (writing && writeError.empty() && !pdf.appendData(data))
                writeError = pdf.error();
            return writeError.empty() && !stopped();
        });
        if (decoded == CalsFile::Decoded::Faulty) {
            result.failures.push_back({ input, cals.error() });
            continue;
        }
        if (decoded == CalsFile::Decoded::Stopped)
            break;
        if (writing && !pdf.endPage())
            writeError = pdf.error();
        for (const auto& warning : cals.warnings())
            result.warnings.push_back({ input, warning });
        fields.push_back(header.textFields);
        ++result.pages;
    }
    if (!result.failures.empty())
        return result;
    if (writeError.empty() && !stopped() && !(pdf.finish(pdfInformation(fields)) && sink.flush()))
        writeError = pdf.error().empty() ? sink.error() : pdf.error();
    if (!writeError.empty())
        result.failures.push_back({ output, "cannot write: " + writeError });
    else if (stopped())
        result.failures.push_back({ output, "interrupted" });
    else if (file && !file->commit())
        result.failures.push_back({ output, "cannot write: " + file->error() });
    else if (file)
        result.outputWarnings = file->warnings();
    return result;
}

} // namespace calsread
