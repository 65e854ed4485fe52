#pragma once
/// The host's format analyzer interface: describes one file format and makes its writers.
///
/// The slot order of the virtual operations and their default bodies are the binary contract
/// with the host. Do not reorder, insert or remove operations.

#include "ZbFileWriter.h"
#include "ZbStream.h"
#include "ZbTags.h"

#include <cstdint>

class ZbFileAnalyzer {
public:
    /// 1: the host destroys analyzers through it.
    virtual ~ZbFileAnalyzer() = default;
    /// 2: how well `formatName` names this format; 0 for not at all. The first argument is unused.
    virtual int identify(std::uint32_t ignored, const char* formatName) = 0;
    /// 3
    virtual std::intptr_t formatInfo(std::uint32_t /*item*/) { return 0; }
    /// 4: a new writer on `stream`, owned by the caller; the stream stays the caller's.
    virtual ZbFileWriter* createWriter(ZbStream* /*stream*/) { return nullptr; }
    /// 5
    virtual const char* formatId() = 0;
    /// 6
    virtual int formatFlags() { return 0; }
    /// 7
    virtual const char* formatDescription() { return nullptr; }
    /// 8: a null-terminated array of extensions, lower case, without the dot.
    virtual const char* const* fileExtensions() { return nullptr; }
    /// 9
    virtual const char* copyrightNotice() { return nullptr; }
    /// 10: answers a format attribute through `*result`; 1 if the tag is known.
    virtual int queryTag(Tag /*tag*/, void** /*result*/) { return 0; }
    /// 11
    virtual int supportsDepth(std::uint32_t /*bitsPerSample*/, std::uint32_t /*samples*/)
    {
        return 0;
    }
    /// 12
    virtual int supportsSize(std::uint32_t /*width*/, std::uint32_t /*height*/) { return 0; }
    /// 13
    virtual int supportsCompression(std::uint32_t /*compression*/) { return 0; }
    /// 14
    virtual int supportsOrientation(std::uint32_t /*orientation*/) { return 0; }
};

/// The two functions that every module exports under these plain names.
extern "C" {
using ZbModuleIdentifyFn = const char* (*)(int which);
using ZbNewFileAnalyzerFn = ZbFileAnalyzer* (*)();
}
inline constexpr const char* kZbModuleIdentifySymbol = "moduleIdentify";
inline constexpr const char* kZbNewFileAnalyzerSymbol = "newZbFileAnalyzer";
