#pragma once
/// The zbhost commands that read CALS files: `check` and `extract`.
/// Messages go to `err` prefixed "zbhost:"; the result is the process exit status
/// (0 success, 1 a file failed, 2 misuse: an output extension extract cannot write).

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

/// Writes the image of CALS file `input` to `output`, by its extension: .tif/.tiff gets the G4
/// data unchanged as one strip with size, resolution and orientation; .pbm the decoded rows.
/// The input is validated as by runCheck; on any fault no output file is left.
int runExtract(const std::string& input, const std::string& output, std::ostream& err);

} // namespace calsread
