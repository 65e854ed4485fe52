// Checking a CALS file, and extracting its image.

#include "CalsReader.h"

#include "CalsFile.h"
#include "FdSink.h"
#include "PbmWriter.h"
#include "PngWriter.h"
#include "TiffStripWriter.h"
#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/host/Descriptor.h>
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/G4Encoder.h>
#include <zbfiler/host/ImageInput.h>
#include <zbfiler/host/InputFile.h>
#include <zbfiler/host/InputFormat.h>
#include <zbfiler/host/NetpbmReader.h>
#include <zbfiler/host/PngReader.h>
#include <zbfiler/host/ReplacingFile.h>
#include <zbfiler/host/ShownPath.h>
#include <zbfiler/host/StandardStream.h>
#include <zbfiler/host/TemporaryFile.h>
#include <zbfiler/host/TextFields.h>
#include <zbfiler/host/TiffReader.h>
#include <zbfiler/pdf/ImagePdfWriter.h>
#include <zbfiler/pdf/PdfFormat.h>
#include <zbfiler/pixels/PageDigest.h>
#include <zbfiler/pixels/PixelDigest.h>
#include <zbfiler/pixels/UprightRows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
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
constexpr const char* kCodedDataUnwritten = "cannot write: the coded data could not be written";
constexpr const char* kNoPage = "cannot write: a PDF needs at least one page";

// Runs `write`, one step of writing the output, unless a step failed before: the message of a
// host::FileError it throws ("cannot write: ...") is kept in `error`, for the output it names.
// True when the step was done.
template <typename Write> bool writeStep(std::string& error, const Write& write)
{
    if (!error.empty())
        return false;
    try {
        write();
    } catch (const host::FileError& e) {
        error = e.what();
    }
    return error.empty();
}

pdf::ImagePage pdfPage(const CalsHeader& header)
{
    return { header.width, header.height, header.density, header.orientation };
}

// The document information of a PDF: the producer, then each of `fields` (those alike in every
// page) that is not NONE.
std::vector<pdf::InfoEntry> pdfInformation(const std::vector<TextField>& fields)
{
    std::vector<pdf::InfoEntry> info { { "Producer", kProducer } };
    for (const TextField& field : fields) {
        // The information dictionary holds printable ASCII; a lenient reading takes more.
        if (isNone(field.value) || !std::all_of(field.value.begin(), field.value.end(), [](char c) {
                return c >= 0x20 && c <= 0x7E;
            }))
            continue;
        info.push_back({ std::string(field.keyword), field.value });
    }
    return info;
}

// Keeps of `alike` the fields that stand, with the same value, in `fields` too.
void keepAlike(std::vector<TextField>& alike, const std::vector<TextField>& fields)
{
    std::erase_if(alike, [&](const TextField& field) {
        return std::none_of(fields.begin(), fields.end(), [&](const TextField& f) {
            return f.keyword == field.keyword && f.value == field.value;
        });
    });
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

// An unnamed scratch file in $TMPDIR, else /tmp, or -1.
int scratchFile()
{
    const char* tmp = std::getenv("TMPDIR");
    try {
        host::TemporaryFile temporary(
            tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", ".zbhost-verify-XXXXXX");
        return temporary.detach();
    } catch (const host::FileError&) {
        return -1;
    }
}

// The formats extract writes that verify reads back: the host's own, CALS aside, and PDF.
host::InputFormats writtenFormats()
{
    static constexpr const host::InputFormat* kFormats[]
        = { &host::kNetpbmFormat, &host::kPngFormat, &host::kTiffFormat, &pdf::kLoadedPdfFormat };
    return kFormats;
}

// Reads the file written at `fd` back with the reader of its format and holds the page it shows
// to `expected`, the digest of the rows written: what is wrong, or empty.
std::string verifyOutput(int fd, const std::string& expected)
{
    try {
        const auto image = host::openImage(
            "/proc/self/fd/" + std::to_string(fd), 1, host::ReadOptions {}, writtenFormats());
        const auto got = pixels::digestPage(*image, pixels::orientationCode(image->info()));
        if (got.sha256 != expected)
            return "--verify: the file written does not show the rows written (its pixels_sha256 "
                + got.sha256 + ", theirs " + expected + "); it is not kept";
    } catch (const std::exception& e) {
        return std::string("--verify: the file written does not read back: ") + e.what()
            + "; it is not kept";
    }
    return {};
}

// Copies the scratch file `from` to `to`, from its start: the system's reason on failure.
std::string copyOut(int from, int to)
{
    std::vector<std::uint8_t> buffer(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return host::systemMessage(errno);
        if (n == 0)
            return {};
        at += n;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return host::systemMessage(errno);
            done += w;
        }
    }
}

} // namespace

CheckResult check(const std::string& path, const CheckOptions& options)
{
    CheckResult result;
    CalsFile cals;
    // The standard input is read once: whether a lenient reading would repair it stays unsaid.
    const bool standardInput = path == host::kStandardStream;
    const std::string file = standardInput ? std::string(kStandardInputPath) : path;
    std::unique_ptr<pixels::PixelDigest> digest;
    std::unique_ptr<pixels::UprightRows> upright;
    std::string digestError;
    // The first fault a strict reading finds: the file is then not valid.
    std::string fault;
    try {
        cals.open(file);
    } catch (const host::FileError& e) {
        fault = e.what();
    }
    if (fault.empty() && options.digest) {
        const CalsHeader& h = cals.header();
        try {
            upright = std::make_unique<pixels::UprightRows>(h.width, h.height, h.orientation,
                host::kMaxHeldImageBytes,
                [&digest](const std::uint8_t* row) { digest->addRow(row); });
            digest = std::make_unique<pixels::PixelDigest>(upright->width(), upright->height());
        } catch (const host::FileError& e) {
            digestError = std::string("no digest: ") + e.what();
        }
    }
    CalsFile::RowSink rows;
    if (upright)
        rows = [&upright](std::span<const std::uint8_t> row) {
            upright->addRow(row.data());
            return true;
        };
    if (fault.empty() && digestError.empty()) {
        try {
            // The rows are all taken: nothing stops the decoding.
            result.valid = cals.decode(rows) == CalsFile::Decoded::Complete;
        } catch (const host::FileError& e) {
            fault = e.what();
        }
    }
    if (result.valid && upright) {
        upright->finish();
        result.pixelsSha256 = digest->hex();
    }
    std::vector<TextField> textFields = cals.header().textFields;
    if (!result.valid) {
        result.error = digestError.empty() ? fault : digestError;
        if (!standardInput && digestError.empty()) {
            CalsFile lenient;
            try {
                lenient.open(file, Reading::Lenient);
                textFields = lenient.header().textFields;
                result.repairable = lenient.decode() == CalsFile::Decoded::Complete;
            } catch (const host::FileError&) {
                // Not repairable; data that goes on past the stated rows still gives them.
                result.firstRowsSaved = lenient.moreRows() ? lenient.header().height : 0;
            }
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
    std::unique_ptr<host::ReplacingFile>* pending, const ExtractOptions& options)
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
    try {
        cals.open(input == host::kStandardStream ? kStandardInputPath : input, Reading::Lenient);
    } catch (const host::FileError& e) {
        return failed(input, e.what());
    }
    CalsHeader header = cals.header();
    if (const std::string tooMany = tooManyPixels(header, maxPixels); !tooMany.empty())
        return failed(input, tooMany);
    std::vector<std::string> notes;
    if (header.density == 0) {
        header.density = calsformat::kDefaultDensity;
        notes.push_back(missingDensity());
    }
    const bool keepsOrientation = format == ImageFormat::Tiff || format == ImageFormat::Pdf;
    if (!keepsOrientation && header.orientation != kUpright && !options.upright)
        notes.push_back("its rorient " + std::string(orientationText(header.orientation))
            + " is not kept: " + (format == ImageFormat::Png ? "PNG" : "PBM")
            + " has no orientation, and the rows are written as they are stored (extract to TIFF "
              "keeps it, and --upright turns the image upright)");

    // The image as the output records it: with --upright, turned so that its orientation is 0.
    CalsHeader written = header;
    std::optional<pixels::UprightRows> upright;
    std::vector<std::uint8_t> uprightRow;
    // The digest of the output as it looks: of the rows as they are written, turned by the
    // orientation the output records (PBM and PNG record none).
    std::unique_ptr<pixels::PixelDigest> digest;
    std::optional<pixels::UprightRows> digestRows;
    const bool digesting = options.digest || options.verify;
    // What the rows that the upright image gives go to, once the output is begun.
    std::function<bool(const std::uint8_t*)> uprightOut;
    try {
        if (options.upright) {
            upright.emplace(header.width, header.height, header.orientation,
                host::kMaxHeldImageBytes, [&](const std::uint8_t* row) {
                    if (digest)
                        digest->addRow(row);
                    if (uprightOut)
                        uprightOut(row);
                });
            written.width = upright->width();
            written.height = upright->height();
            written.orientation = kUpright;
            if (digesting)
                digest = std::make_unique<pixels::PixelDigest>(written.width, written.height);
        } else if (digesting) {
            const unsigned shown = keepsOrientation ? header.orientation : kUpright;
            digestRows.emplace(header.width, header.height, shown, host::kMaxHeldImageBytes,
                [&](const std::uint8_t* row) { digest->addRow(row); });
            digest
                = std::make_unique<pixels::PixelDigest>(digestRows->width(), digestRows->height());
        }
    } catch (const host::FileError& e) {
        return failed(input, e.what());
    }

    // The output is complete before it replaces anything: any fault below, or an interrupt,
    // leaves no file. The standard output takes what it gets; with --verify, a FIFO, a device
    // or the standard output gets the file once it is written and judged, from a scratch copy.
    std::unique_ptr<host::ReplacingFile> file;
    int fd = STDOUT_FILENO;
    if (output != host::kStandardStream) {
        try {
            file = std::make_unique<host::ReplacingFile>(output, stop);
        } catch (const host::FileError& e) {
            return failed(output, std::string("cannot create: ") + e.what());
        }
        if (format == ImageFormat::Tiff && file->direct() && ::lseek(file->fd(), 0, SEEK_CUR) < 0)
            return failed(output, kTiffIntoPipe);
        fd = file->fd();
    }
    const bool direct = !file || file->direct();
    int scratch = -1;
    if (options.verify && direct) {
        scratch = scratchFile();
        if (scratch < 0)
            return failed(output, "cannot make a scratch file for --verify in $TMPDIR");
    }
    const host::Descriptor scratchOwner(scratch);
    const int writeFd = scratch >= 0 ? scratch : fd;

    std::string writeError;
    CalsFile::Decoded decoded = CalsFile::Decoded::Stopped;
    // The stored rows: to the upright image, to the digest, and as they stand to `out`.
    const auto storedRow = [&](std::span<const std::uint8_t> row,
                               const std::function<bool(std::span<const std::uint8_t>)>& out) {
        if (upright) {
            upright->addRow(row.data());
            return writeError.empty() && !stopped();
        }
        if (digestRows)
            digestRows->addRow(row.data());
        if (out && !out(row))
            return false;
        return writeError.empty() && !stopped();
    };
    // After the last stored row: the upright image's held rows go out.
    const auto finishRows = [&] {
        if (upright)
            upright->finish();
        if (digestRows)
            digestRows->finish();
        return writeError.empty();
    };
    const std::size_t writtenRowBytes = pixels::rowBytes(written.width);
    // A write that fails ends the decoding; writeError says why.
    const auto writing = [&writeError](const auto& write) { return writeStep(writeError, write); };
    // Decodes the rows into `writer` (a PBM or PNG writer, which `begin` begins).
    const auto writeRows = [&](auto& writer, const auto& begin) {
        if (!writing(begin))
            return CalsFile::Decoded::Stopped;
        uprightOut = [&](const std::uint8_t* row) {
            return writing([&] { writer.writeRow({ row, writtenRowBytes }); });
        };
        auto outcome = cals.decode(
            [&](auto row) {
                return storedRow(row, [&](std::span<const std::uint8_t> r) {
                    return writing([&] { writer.writeRow(r); });
                });
            },
            [&](auto) { return !stopped(); });
        if (outcome == CalsFile::Decoded::Complete && !finishRows())
            outcome = CalsFile::Decoded::Stopped;
        if (outcome == CalsFile::Decoded::Complete)
            writing([&] { writer.finish(); });
        return outcome;
    };
    // Decodes the data and, with --upright, codes the upright rows anew into `append`; else
    // `append` takes the data as it stands, decoded on the way.
    const auto writeG4 = [&](const std::function<bool(std::span<const std::uint8_t>)>& append) {
        if (!upright) {
            return cals.decode(digestRows
                    ? CalsFile::RowSink([&](auto row) { return storedRow(row, {}); })
                    : CalsFile::RowSink {},
                [&](auto data) { return append(data) && !stopped(); });
        }
        host::G4Encoder encoder(
            written.width, written.height, [&](const std::uint8_t* data, std::size_t length) {
                return append({ data, length });
            });
        uprightOut = [&](const std::uint8_t* row) {
            if (writeError.empty() && !encoder.writeRows(row, 1) && writeError.empty())
                writeError = kCodedDataUnwritten;
            return writeError.empty();
        };
        auto outcome = cals.decode(
            [&](auto row) { return storedRow(row, {}); }, [&](auto) { return !stopped(); });
        if (outcome == CalsFile::Decoded::Complete && !finishRows())
            outcome = CalsFile::Decoded::Stopped;
        if (outcome == CalsFile::Decoded::Complete && !encoder.finish() && writeError.empty())
            writeError = kCodedDataUnwritten;
        return outcome;
    };
    // A host::FileError that no writing step keeps is the input's: it does not read, or its data
    // does not decode.
    try {
        if (format == ImageFormat::Pbm) {
            PbmWriter pbm(writeFd);
            decoded = writeRows(pbm, [&] { pbm.begin(written.width, written.height); });
        } else if (format == ImageFormat::Png) {
            PngWriter png(writeFd);
            decoded = writeRows(
                png, [&] { png.begin(written.width, written.height, written.density); });
        } else if (format == ImageFormat::Pdf) {
            // As for TIFF: the data goes out as it is read, and is decoded on the way.
            FdSink sink(writeFd);
            pdf::ImagePdfWriter pdf(sink);
            if (writing([&] { pdf.beginPage(pdfPage(written)); }))
                decoded
                    = writeG4([&](auto data) { return writing([&] { pdf.appendData(data); }); });
            if (decoded == CalsFile::Decoded::Complete)
                writing([&] {
                    pdf.endPage();
                    pdf.finish(pdfInformation(header.textFields));
                    sink.flush();
                });
        } else {
            // The data goes out as it is read, a piece at a time, and is decoded on the way.
            std::optional<TiffStripWriter> tiff;
            if (writing([&] { tiff.emplace(writeFd, written); }))
                decoded = writeG4([&](auto data) { return writing([&] { tiff->append(data); }); });
            if (decoded == CalsFile::Decoded::Complete)
                writing([&] { tiff->finish(); });
        }
    } catch (const host::FileError& e) {
        uprightOut = nullptr;
        return failed(input, e.what());
    }
    uprightOut = nullptr;
    if (!writeError.empty())
        return failed(output, writeError);
    if (decoded == CalsFile::Decoded::Stopped)
        return failed(output, "interrupted");
    if (digest)
        result.pixelsSha256 = digest->hex();
    if (options.verify) {
        // The output's bytes read back by the reader of its format, and held to the rows written.
        const std::string judged = verifyOutput(writeFd, result.pixelsSha256);
        if (!judged.empty())
            return failed(output, judged);
        if (scratch >= 0) {
            const std::string copyError = copyOut(scratch, fd);
            if (!copyError.empty())
                return failed(output, "cannot write: " + copyError);
        }
    }
    try {
        if (file && pending == nullptr)
            file->commit();
    } catch (const host::FileError& e) {
        return failed(output, std::string("cannot write: ") + e.what());
    }
    result.warnings = cals.warnings();
    result.warnings.insert(result.warnings.end(), notes.begin(), notes.end());
    if (file)
        result.outputWarnings = file->warnings();
    result.header = std::move(written); // as the output records it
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
        try {
            file.emplace(output, stop);
        } catch (const host::FileError& e) {
            result.failures.push_back({ output, std::string("cannot create: ") + e.what() });
            return result;
        }
        fd = file->fd();
    }
    FdSink sink(fd);
    pdf::ImagePdfWriter pdf(sink);
    // The text fields alike in every page so far, narrowed page by page: what the join holds of a
    // page is its cross-reference entries alone.
    std::vector<TextField> alike;
    std::string writeError;
    // Once one input failed, the others are only read, so that each that fails is named.
    for (const std::string& input : inputs) {
        if (stopped())
            break;
        CalsFile cals;
        try {
            cals.open(
                input == host::kStandardStream ? kStandardInputPath : input, Reading::Lenient);
        } catch (const host::FileError& e) {
            result.failures.push_back({ input, e.what() });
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
        if (writing)
            writeStep(writeError, [&] { pdf.beginPage(pdfPage(header)); });
        CalsFile::Decoded decoded = CalsFile::Decoded::Stopped;
        try {
            decoded = cals.decode({}, [&](auto data) {
                if (writing)
                    writeStep(writeError, [&] { pdf.appendData(data); });
                return writeError.empty() && !stopped();
            });
        } catch (const host::FileError& e) {
            result.failures.push_back({ input, e.what() });
            continue;
        }
        if (decoded == CalsFile::Decoded::Stopped)
            break;
        if (writing)
            writeStep(writeError, [&] { pdf.endPage(); });
        for (const auto& warning : cals.warnings())
            result.warnings.push_back({ input, warning });
        if (result.pages == 0)
            alike = std::move(header.textFields);
        else
            keepAlike(alike, header.textFields);
        ++result.pages;
    }
    if (!result.failures.empty())
        return result;
    if (writeError.empty() && !stopped()) {
        // No input gave a page, and a PDF needs one: none is written.
        if (result.pages == 0)
            writeError = kNoPage;
        writeStep(writeError, [&] {
            pdf.finish(pdfInformation(alike));
            sink.flush();
        });
    }
    if (!writeError.empty())
        result.failures.push_back({ output, writeError });
    else if (stopped())
        result.failures.push_back({ output, "interrupted" });
    else if (file) {
        try {
            file->commit();
            result.outputWarnings = file->warnings();
        } catch (const host::FileError& e) {
            result.failures.push_back({ output, std::string("cannot write: ") + e.what() });
        }
    }
    return result;
}

} // namespace calsread
