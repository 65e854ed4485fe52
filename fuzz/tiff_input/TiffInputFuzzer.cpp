// TIFF input of zbhost (host::TiffReader): any bytes give a page whose rows all decode (a grey,
// colour or palette one at a threshold of 50 %), or a FileError that says what is wrong. Page 1
// is read, then page 2. Where the page's own
// Group 4 strip can go through as it stands, it is read as zbhost copies it, and the rows are
// decoded as well, as `--reencode` does. Anything else that leaves the reader (another
// exception, a crash, a sanitizer report, a hang, an allocation beyond the fuzzer's limit) is
// a fault.
//
// The rows of a page are read only when zbhost would read them and the page is within the
// fuzzer's decoding budget (see ImageLimits.h).

#include "ImageLimits.h"
#include "MemoryFile.h"
#include "host/FileError.h"
#include "host/TiffReader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kBlockRows = 16; // rows read at a time
constexpr std::size_t kPieceSize = 4096; // bytes of the Group 4 strip read at a time

void readPage(const std::string& path, std::uint32_t page)
{
    try {
        // With a threshold, so that greyscale, colour and palette pages are read too.
        host::TiffReader reader(std::make_unique<host::InputFile>(path), page, 50);
        const host::PageInfo& info = reader.info();
        if (!fuzzlimits::zbhostReadsRows(info.width, info.height)
            || !fuzzlimits::withinDecodeBudget(info.width, info.height))
            return;
        if (reader.hasG4Data()) {
            std::vector<std::uint8_t> piece(kPieceSize);
            while (reader.readG4(piece.data(), piece.size()) != 0) { }
        }
        std::vector<std::uint8_t> rows(reader.rowBytes() * kBlockRows);
        for (std::uint32_t y = 0; y < info.height; y += kBlockRows)
            reader.readRows(rows.data(), std::min(kBlockRows, info.height - y));
    } catch (const host::FileError& e) {
        if (*e.what() == '\0') {
            std::fprintf(stderr, "tiff_input: a FileError without a message\n");
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemoryFile file;
    const std::string& path = file.hold(data, size);
    readPage(path, 1);
    readPage(path, 2);
    return 0;
}
