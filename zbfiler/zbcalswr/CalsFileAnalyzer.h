#pragma once
/// Describes the CALS Type I format to the host and makes its writers. Stateless.

#include <zbfiler/hostapi/ZbFileAnalyzer.h>

class CalsFileAnalyzer final : public ZbFileAnalyzer {
public:
    ~CalsFileAnalyzer() override = default;

    int identify(std::uint32_t ignored, const char* formatName) override;
    /// A new writer on `stream`, owned by the caller; null for a null stream or no memory.
    ZbFileWriter* createWriter(ZbStream* stream) override;
    const char* formatId() override;
    const char* formatDescription() override;
    const char* const* fileExtensions() override;
    const char* copyrightNotice() override;
    int queryTag(Tag tag, void** result) override;
};
