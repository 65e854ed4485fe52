#pragma once
/// The values of `save --field NAME=VALUE`, judged before any file is read.

#include <zbfiler/host/TextFields.h>

#include <string>
#include <vector>

namespace zbhost {

/// Puts each NAME=VALUE of `given` into `fields` under its record's keyword (NAME in any case):
/// "" when all are good, else the misuse in words, naming the field and the rule it breaks (no
/// '=', a name of no text record, a name given twice, a value that cannot stand in its record).
/// NONE stays NONE: it leaves the module's NONE.
std::string parseFieldArguments(const std::vector<std::string>& given, host::TextFields& fields);

} // namespace zbhost
