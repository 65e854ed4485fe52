// zbhost check: validates CALS files and says what each holds.

#include "Commands.h"

#include "calsread/CalsReader.h"

namespace zbhost {

namespace {

// One line to `out` for a valid file, else its first error to `err`.
bool checkOne(const std::string& path, std::ostream& out, std::ostream& err)
{
    const calsread::CheckResult result = calsread::check(path);
    // How to get a file that a strict reader takes from one that save reads.
    const std::string repair = "zbhost save " + path + " FIXED.cal";
    if (!result.valid) {
        err << "zbhost: " << path << ": " << result.error
            << (result.repairable
                       ? "; save and extract read it, and " + repair + " writes a valid copy"
                       : "")
            << '\n';
        return false;
    }
    for (const auto& warning : result.warnings)
        err << "zbhost: " << path << ": warning: " << warning << '\n';
    if (!result.warnings.empty())
        err << "zbhost: " << path << ": warning: " << repair
            << " writes a copy without these faults\n";
    const calsread::CalsHeader& h = result.header;
    out << path << ": CALS Type I, " << h.width << " x " << h.height << " pels, " << h.density
        << " dpi, rorient " << calsread::orientationText(h.orientation) << " (orientation "
        << h.orientation << "), " << result.dataBytes << " data bytes\n";
    return true;
}

} // namespace

int runCheck(const std::vector<std::string>& files, std::ostream& out, std::ostream& err)
{
    bool allValid = true;
    for (const auto& file : files)
        allValid = checkOne(file, out, err) && allValid;
    return allValid ? kExitOk : kExitFailed;
}

} // namespace zbhost
