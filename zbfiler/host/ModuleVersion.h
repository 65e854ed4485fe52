#pragma once
/// The version record that a loaded module carries as an ELF note (hostapi/ZbVersionNote.h),
/// read from the module's PT_NOTE segments in memory with dl_iterate_phdr.

#include <string>
#include <utility>
#include <vector>

namespace host {

/// "Key=Value" entries in the order the module gives them; empty when it has no record.
using VersionRecord = std::vector<std::pair<std::string, std::string>>;

/// The record of the loaded object that holds the code or data at `address`.
VersionRecord readVersionNote(const void* address);

/// The value of `key`, or "".
std::string versionValue(const VersionRecord& record, const std::string& key);

} // namespace host
