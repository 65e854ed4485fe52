// Checking a CALS file, and extracting its image.

#include "CalsReader.h"

#include "CalsFile.h"
#include "PbmWriter.h"
#include "TiffStripWriter.h"
#include "host/ReplacingFile.h"

namespace calsread {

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
    CalsFile cals;
    if (!cals.open(input))
        return failed(input, cals.error());
    host::ReplacingFile file(output);
    if (file.fd() < 0)
        return failed(output, "cannot create: " + file.error());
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
    return result;
}

} // namespace calsread
