// Netpbm input of zbhost (host::NetpbmReader: PBM, PGM, PPM, PAM): any bytes give a page whose rows
// all read, or a FileError that says what is wrong. Page 1 is read, then page 2, which skips page
// 1's raster first; each without a threshold (a grey or colour page is refused) and with one.
// Anything else that leaves the reader (another exception, a crash, a sanitizer report, a hang,
// an allocation beyond the fuzzer's limit) is a fault.
//
// Every row is read, one at a time, as long as zbhost would read them at all (see ImageLimits.h):
// reading a PBM costs at least a bit of input a pixel, so no other limit is needed.

#include "ImageLimits.h"
#include "MemoryFile.h"
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/NetpbmReader.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void readPage(const std::string& path, std::uint32_t page, host::Threshold threshold)
{
    try {
        host::NetpbmReader reader(std::make_unique<host::InputFile>(path), page, threshold);
        const host::PageInfo& info = reader.info();
        if (!fuzzlimits::zbhostReadsRows(info.width, info.height))
            return;
        std::vector<std::uint8_t> row(reader.rowBytes());
        for (std::uint32_t y = 0; y < info.height; ++y)
            reader.readRows(row.data(), 1);
    } catch (const host::FileError& e) {
        if (*e.what() == '\0') {
            std::fprintf(stderr, "netpbm_input: a FileError without a message\n");
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemoryFile file;
    const std::string& path = file.hold(data, size);
    for (const host::Threshold threshold : { host::Threshold {}, host::Threshold { 50 } }) {
        readPage(path, 1, threshold);
        readPage(path, 2, threshold);
    }
    return 0;
}
