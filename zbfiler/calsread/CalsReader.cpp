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

ExtractResult extract(const std::string& input, const std::string& output, ImageFormat format)
{
    ExtractResult result;
    const auto failed = [&result](const std::string& file, std::string error) {
        result.errorFile = file;
        result.error = std::move(error);
        return result;
    };
    CalsFile cals;
    if (!cals.open(input))
        return failed(input, cals.error());
    host::ReplacingFile file(output);
    if (file.fd() < 0)
        return failed(output, "cannot create: " + file.error());
    // The output is complete before it replaces anything: any fault below leaves no file.
    if (format == ImageFormat::Pbm) {
        PbmWriter pbm(file.fd());
        if (!pbm.begin(cals.header().width, cals.header().height))
            return failed(output, "cannot write: " + pbm.error());
        const auto decoded = cals.decode([&pbm](auto row) { return pbm.writeRow(row); });
        if (decoded == CalsFile::Decoded::Faulty)
            return failed(input, cals.error());
        if (decoded == CalsFile::Decoded::Stopped || !pbm.finish())
            return failed(output, "cannot write: " + pbm.error());
    } else {
        if (cals.decode() != CalsFile::Decoded::Complete)
            return failed(input, cals.error());
        std::string error;
        if (!writeTiffStrip(file.fd(), cals.header(), cals.codedData(), error))
            return failed(output, "cannot write: " + error);
    }
    if (!file.commit())
        return failed(output, "cannot write: " + file.error());
    result.warnings = cals.warnings();
    return result;
}

} // namespace calsread
