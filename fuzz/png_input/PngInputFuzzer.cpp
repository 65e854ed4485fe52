// PNG input of zbhost (host::PngReader, over libpng): any bytes give a page whose rows all read,
// or a FileError that says what is wrong. The page is read without a threshold (a grey, colour
// or palette image of more than black and white is refused) and with one, and page 2 is asked
// for. Anything else that leaves the reader (another exception, a crash, a sanitizer report, a
// hang, an allocation beyond the fuzzer's limit) is a fault; a libpng error that jumped over
// one of the reader's objects would show as a leak or a use after free.
//
// The rows of a page are read only when zbhost would read them and the page is within the
// fuzzer's decoding budget (see ImageLimits.h): deflate data of a few kilobytes can hold a
// large image that decodes correctly and slowly.

#include "ImageLimits.h"
#include "MemoryFile.h"
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/PngReader.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void readPage(const std::string& path, std::uint32_t page, host::Threshold threshold)
{
    try {
        host::PngReader reader(std::make_unique<host::InputFile>(path), page, threshold);
        const host::PageInfo& info = reader.info();
        if (!fuzzlimits::zbhostReadsRows(info.width, info.height)
            || !fuzzlimits::withinDecodeBudget(info.width, info.height))
            return;
        std::vector<std::uint8_t> row(reader.rowBytes());
        for (std::uint32_t y = 0; y < info.height; ++y)
            reader.readRows(row.data(), 1);
    } catch (const host::FileError& e) {
        if (*e.what() == '\0') {
            std::fprintf(stderr, "png_input: a FileError without a message\n");
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemoryFile file;
    const std::string& path = file.hold(data, size);
    readPage(path, 1, {});
    readPage(path, 1, 50);
    readPage(path, 2, 50);
    return 0;
}
