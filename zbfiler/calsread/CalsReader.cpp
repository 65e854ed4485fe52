// Checking a CALS file, and extracting its image.

#include "CalsReader.h"

#include "CalsFile.h"
#include "PbmWriter.h"
#include "TiffStripWriter.h"
#include "host/ReplacingFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace calsread {

namespace {

constexpr const char* kTiffIntoPipe
    = "cannot write a TIFF into a pipe, as TIFF writing goes back in the file; extract to a .pbm, "
      "or to a file";

} // namespace

CheckResult check(const std::string& path)
{
    CheckResult result;
    CalsFile cals;
    result.valid = cals.open(path) && cals.decode() == CalsFile::Decoded::Complete;
    if (!result.valid)
        result.error = cals.error();
    result.warnings = cals.warnings();
    result.header = cals.header();
    result.dataBytes = cals.dataBytes();
    return result;
}

ExtractResult extract(const std::string& input, const std::string& output, ImageFormat format,
    const std::atomic<bool>* stop)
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
    if (!cals.open(input))
        return failed(input, cals.error());
    host::ReplacingFile file(output, stop);
    if (file.fd() < 0)
        return failed(output, "cannot create: " + file.error());
    if (format == ImageFormat::Tiff && file.direct() && ::lseek(file.fd(), 0, SEEK_CUR) < 0)
        return failed(output, kTiffIntoPipe);
    // The output is complete before it replaces anything: any fault below, or an interrupt,
    // leaves no file.
    std::string writeError;
    CalsFile::Decoded decoded;
    if (format == ImageFormat::Pbm) {
        PbmWriter pbm(file.fd());
        if (!pbm.begin(cals.header().width, cals.header().height))
            return failed(output, "cannot write: " + pbm.error());
        decoded = cals.decode(
            [&](auto row) {
                if (!pbm.writeRow(row))
                    writeError = pbm.error();
                return writeError.empty() && !stopped();
            },
            [&](auto) { return !stopped(); });
        if (decoded == CalsFile::Decoded::Complete && !pbm.finish())
            writeError = pbm.error();
    } else {
        // The data goes out as it is read, a piece at a time, and is decoded on the way.
        TiffStripWriter tiff(file.fd(), cals.header());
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
    if (!file.commit())
        return failed(output, "cannot write: " + file.error());
    result.warnings = cals.warnings();
    result.outputWarnings = file.warnings();
    return result;
}

} // namespace calsread
