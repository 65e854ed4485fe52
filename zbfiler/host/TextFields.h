#pragma once
/// Values for a CALS header's free-text records (srcdocid, dstdocid, txtfilid, figid, srcgph,
/// doccls, notes), which the module writes NONE: what may stand there, and the records that
/// hold them.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace host {

/// Value by keyword (lower case, as the record has it); a record not named keeps the module's.
using TextFields = std::map<std::string, std::string, std::less<>>;

/// The keyword of the text record `name` names in any case, or nothing when it names none.
std::optional<std::string> textFieldKeyword(std::string_view name);

/// The most bytes a value of `keyword` may have: its record holds the keyword, ": ", the value
/// and at least one space.
std::size_t maxTextFieldLength(std::string_view keyword);

/// Why `value` cannot stand in the record of `keyword` as it is, or nothing when it can: 1 to
/// maxTextFieldLength bytes of printable ASCII (0x20 to 0x7E), no space at either end (a header
/// pads with spaces, so they would be lost).
std::optional<std::string> textFieldProblem(std::string_view keyword, std::string_view value);

/// The 128-byte record of `keyword` holding `value`, padded with spaces.
std::string textFieldRecord(std::string_view keyword, std::string_view value);

} // namespace host
