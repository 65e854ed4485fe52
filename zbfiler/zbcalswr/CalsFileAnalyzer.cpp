#include "CalsFileAnalyzer.h"

#include "CalsFileWriter.h"
#include "CompressionNames.h"

#include <cstring>
#include <new>

namespace {

constexpr char kFormatId[] = "CALS1";
// The engine's expected text, word for word: it lists and matches the CALS module by this
// description, which says "Reader" although the module writes, and must not be corrected.
constexpr char kDescription[] = "CALS MIL-R-28002A Type I Reader";
constexpr const char* kExtensions[] = { "rst", "gp4", "mil", "cal", "cg4", nullptr };
constexpr char kCopyright[] = "Copyright (c) 2026 The zbfiler developers. All rights reserved.";

constexpr int kExactMatch = 2;

} // namespace

int CalsFileAnalyzer::identify(std::uint32_t /*ignored*/, const char* formatName)
{
    if (formatName == nullptr)
        return 0;
    return std::strcmp(formatName, kFormatId) == 0 ? kExactMatch : 0;
}

ZbFileWriter* CalsFileAnalyzer::createWriter(ZbStream* stream)
{
    if (stream == nullptr)
        return nullptr;
    return new (std::nothrow) CalsFileWriter(stream);
}

const char* CalsFileAnalyzer::formatId() { return kFormatId; }

const char* CalsFileAnalyzer::formatDescription() { return kDescription; }

const char* const* CalsFileAnalyzer::fileExtensions() { return kExtensions; }

const char* CalsFileAnalyzer::copyrightNotice() { return kCopyright; }

int CalsFileAnalyzer::queryTag(Tag tag, void** result)
{
    if (tag != tag::Compression || result == nullptr)
        return 0;
    *result = const_cast<const char**>(kCompressionNames);
    return 1;
}
