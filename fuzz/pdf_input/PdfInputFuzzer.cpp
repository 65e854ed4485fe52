// PDF input of zbhost (pdf::PdfReader): any bytes give a page whose rows all decode (a grey,
// colour or palette one at a threshold of 50 %), or a host::FileError that says what is wrong.
// Pages 1 and 2 are read. Where the page's Group 4 data can be copied as it stands, it is read
// as zbhost copies it, through the check that decodes it on the way, and the rows are decoded as
// well, as `--reencode` does: data the check accepts must decode, to the same rows. The
// information dictionary's text is read too. Anything else that leaves the reader (another
// exception, a crash, a sanitizer report, a hang, an allocation beyond the fuzzer's limit) is a
// fault.
//
// The rows of a page are read only when zbhost would read them and the page is within the
// fuzzer's decoding budget (see ImageLimits.h).

#include "ImageLimits.h"
#include "MemoryFile.h"
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/G4StreamDecoder.h>
#include <zbfiler/pdf/PdfReader.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace {

constexpr std::uint32_t kBlockRows = 16; // rows read at a time
constexpr std::size_t kPieceSize = 4096; // bytes of the Group 4 data read at a time

void readPage(const std::string& path, std::uint32_t page)
{
    try {
        pdf::PdfReader reader(std::make_unique<host::InputFile>(path), page, 50);
        reader.textFields();
        reader.pageCount();
        const host::PageInfo& info = reader.info();
        if (!fuzzlimits::zbhostReadsRows(info.width, info.height)
            || !fuzzlimits::withinDecodeBudget(info.width, info.height))
            return;
        bool accepted = false;
        std::vector<std::uint8_t> checked;
        if (reader.hasG4Data()) {
            std::vector<std::uint8_t> piece(kPieceSize);
            host::G4StreamDecoder check(
                info.width, info.height,
                [&]() -> std::span<const std::uint8_t> {
                    return { piece.data(), reader.readG4(piece.data(), piece.size()) };
                },
                [&](auto row) {
                    checked.insert(checked.end(), row.begin(), row.end());
                    return true;
                });
            using State = host::G4StreamDecoder::State;
            const State state = check.run().state;
            accepted = state == State::Complete || state == State::MoreRows;
        }
        const std::size_t rowBytes = reader.rowBytes();
        std::vector<std::uint8_t> rows(rowBytes * kBlockRows);
        try {
            for (std::uint32_t y = 0; y < info.height; y += kBlockRows) {
                const std::uint32_t count = std::min(kBlockRows, info.height - y);
                reader.readRows(rows.data(), count);
                for (std::size_t i = 0; accepted && i < count * rowBytes; ++i) {
                    // Bits past the width are of no account.
                    const bool last = i % rowBytes == rowBytes - 1;
                    const unsigned used = info.width % 8 == 0 ? 8 : info.width % 8;
                    const auto mask = static_cast<std::uint8_t>(last ? 0xFF00u >> used : 0xFFu);
                    if (((rows[i] ^ checked[y * rowBytes + i]) & mask) != 0) {
                        std::fprintf(stderr, "pdf_input: the checked data's row %u differs\n",
                            static_cast<unsigned>(y + i / rowBytes + 1));
                        std::abort();
                    }
                }
            }
        } catch (const host::FileError&) {
            if (accepted) {
                std::fprintf(stderr, "pdf_input: checked Group 4 data whose rows do not decode\n");
                std::abort();
            }
            throw;
        }
        reader.warnings();
    } catch (const host::FileError& e) {
        if (*e.what() == '\0') {
            std::fprintf(stderr, "pdf_input: a FileError without a message\n");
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
