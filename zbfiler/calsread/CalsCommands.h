#pragma once
/// The zbhost commands that read CALS files: `check` and `extract`.
/// Messages go to `err` prefixed "zbhost:"; the result is the process exit status
/// (0 success, 1 a file failed).

#include <ostream>
#include <string>
#include <vector>

namespace calsread {

/// Validates each file as a strict reader would and prints one line a file to `out`.
int runCheck(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);

/// Writes the image of CALS file `input` to `output`, as TIFF or PBM by its extension.
int runExtract(const std::string& input, const std::string& output, std::ostream& err);

} // namespace calsread
