#include "CalsCommands.h"

namespace calsread {

int runCheck(const std::vector<std::string>&, std::ostream&, std::ostream& err)
{
    err << "zbhost: check is not built yet\n";
    return 1;
}

int runExtract(const std::string&, const std::string&, std::ostream& err)
{
    err << "zbhost: extract is not built yet\n";
    return 1;
}

} // namespace calsread
