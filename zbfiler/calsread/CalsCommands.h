#pragma once
/// The zbhost commands that read CALS files: `check` and `extract`.
/// Messages go to `err` prefixed "zbhost:"; the result is the process exit status
/// (0 success, 1 a file failed, 2 misuse: an output extension extract cannot write).

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace calsread {

/// Validates each file as a strict reader would and prints one line a file to `out` (size,
/// density, orientation, data bytes), or the file's first problem to `err`; 1 if any is invalid.
/// Strict means: at least the 2048-byte header and one data byte; every header record printable
/// ASCII (a NUL or any other byte is a fault); the eleven keywords in order, each in lower case
/// at the start of its record with its colon; rtype exactly 1; rorient one of the eight texts;
/// rpelcnt two numbers of 1 to 6 digits, neither 0; rdensty 1 to 4 digits, not 0; the G4 data
/// decoding by libtiff without error or warning to exactly rpelcnt's rows. Taken as writers
/// differ, with a warning where noted: any spaces between colon and value, numbers without
/// leading zeros, a length that is no whole number of records (warning), GraphicsMagick's
/// "docls:" for "doccls:" (warning), data beyond what G4 can use (warning, ignored).
int runCheck(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);

struct ExtractRequest {
    std::string input;
    std::string output; // "-" for the standard output
    std::optional<std::string> format; // tiff, pbm or png; else by the output's extension
};

/// Writes the image of CALS file `input` to `output`, by the format asked for or the output's
/// extension: .tif/.tiff gets the G4 data unchanged as one strip with size, resolution and
/// orientation; .pbm the decoded rows; .png the decoded rows as 1-bit greyscale with the density
/// in pHYs. "-" writes PBM or PNG to the standard output (TIFF must seek, and goes to files
/// only). The input is read leniently (keywords in any case, a missing rdensty, ImageMagick's
/// rotated rorient texts, each with a warning) and its data decoded in full; on any fault no
/// output file is left.
int runExtract(const ExtractRequest& request, std::ostream& err);
inline int runExtract(const std::string& input, const std::string& output, std::ostream& err)
{
    return runExtract(ExtractRequest { input, output, {} }, err);
}

} // namespace calsread
