#pragma once
/// The host's writer interface: one object writes one image file on one host stream.
///
/// The slot order of the virtual operations and their default bodies are the binary contract
/// with the host. Do not reorder, insert or remove operations.

#include "ZbTags.h"

#include <cstdint>

/// Two 32-bit words returned by value.
struct ZbWordPair {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

class ZbFileWriter {
public:
    /// 1: the host destroys writers through it.
    virtual ~ZbFileWriter() = default;
    /// 2: opens the writer's stream; 1 on success.
    virtual int open(int mode) = 0;
    /// 3: finishes the file and closes the stream.
    virtual void close() = 0;
    /// 4
    virtual int isReady() { return 1; }
    /// 5
    virtual void flush() { }
    /// 6
    virtual int pageCount() { return 0; }
    /// 7
    virtual int lastError() { return 0; }
    /// 8
    virtual int selectPage(std::uint32_t /*page*/) { return 0; }
    /// 9
    virtual int setOption(std::uint32_t /*option*/, std::uint32_t /*value*/) { return 0; }
    /// 10
    virtual int getOption(std::uint32_t /*option*/, std::uint32_t /*parameter*/) { return 0; }
    /// 11: answers an attribute through `*result`; 1 if the tag is known.
    virtual int getTag(Tag /*tag*/, void** /*result*/) { return 0; }
    /// 12
    virtual int writeRows(std::uint32_t /*firstRow*/, std::uint32_t /*rowCount*/) { return 0; }
    /// 13: appends `length` bytes of coded image data; 1 on success. The first argument is unused.
    virtual int write(std::uint32_t /*ignored*/, const void* /*data*/, std::uint32_t /*length*/)
    {
        return 0;
    }
    /// 14: sets an attribute from the one 32-bit word at `value`; 1 if accepted.
    virtual int setTag(Tag /*tag*/, const std::uint32_t* /*value*/) { return 0; }
    /// 15
    virtual int supportsTag(std::uint32_t /*tag*/) { return 0; }
    /// 16
    virtual ZbWordPair maximumSize() { return {}; }
};
