// CALS input of zbhost: `check` (calsread::CalsFile, header and Group 4 data) and `extract` to
// PBM and to TIFF, on any bytes. Each gives a result or a clear error, and they agree: a file
// that checks extracts to both; extract, which also reads other writers' faults that check
// refuses, succeeds for both or for neither, and a failure leaves no file. An extracted TIFF
// holds the pixels of the extracted PBM. save's reader of CALS inputs, which reads as leniently
// as extract, and the check of what it copies take exactly the files that extract takes, and it
// copies no more than they hold; that copy is read in the pieces the input chooses (check and
// extract read 64 KiB at a time), and its check decodes the rows extract wrote, or fails with
// the words extract failed with.
// Anything else (another exception, a crash, a sanitizer report, a hang, an allocation beyond the
// fuzzer's limit) is a fault.
//
// A file whose header claims more pixels than the fuzzer's decoding budget (see ImageLimits.h)
// has its header checked, but is not decoded.
//
// Input: three bytes of the cut into pieces (FuzzCut.h), then the file.

#include "FuzzCut.h"
#include "FuzzInput.h"
#include "ImageLimits.h"
#include "MemoryFile.h"
#include <zbfiler/calsread/CalsFile.h>
#include <zbfiler/calsread/CalsInput.h>
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/G4StreamDecoder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/zbhost/Commands.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& detail = {})
{
    std::fprintf(stderr, "cals_input: %s\n%s\n", what.c_str(), detail.c_str());
    std::abort();
}

// The rows of a P4 file as extract writes it, pad bits clear.
std::string pbmRows(const std::string& pbm, std::uint32_t width, std::uint32_t height)
{
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    if (pbm.compare(0, header.size(), header) != 0)
        fail("the PBM extracted has not the header's size", pbm.substr(0, 40));
    return pbm.substr(header.size());
}

// The rows of the TIFF's one page decoded by libtiff, pad bits cleared.
std::string tiffRows(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    std::uint32_t w = 0, h = 0;
    if (!tiff || TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w) != 1
        || TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h) != 1 || w != width || h != height)
        fail("the TIFF extracted does not read back at the header's size");
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::string rows(rowBytes * height, '\0');
    const auto pad = static_cast<std::uint8_t>(width % 8 == 0 ? 0xFF : 0xFF << (8 - width % 8));
    for (std::uint32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(rows.data() + y * rowBytes);
        if (TIFFReadScanline(tiff.get(), row, y, 0) < 0)
            fail("the TIFF extracted does not decode at row " + std::to_string(y + 1));
        row[rowBytes - 1] &= pad;
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* fuzzData, std::size_t fuzzSize)
{
    static MemoryFile file;
    static const fixtures::TempDir out;
    // libtiff's own handlers would print what the round trip below reports; its failures fail.
    static const auto quiet = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)quiet;
    FuzzInput in(fuzzData, fuzzSize);
    fixtures::PieceSizes pieceSizes(fuzzCut(in));
    const std::uint8_t* const data = fuzzData + std::min(fuzzSize, kCutBytes);
    const std::size_t size = fuzzSize - std::min(fuzzSize, kCutBytes);
    const std::string& path = file.hold(data, size);

    calsread::CalsFile header;
    try {
        header.open(path, calsread::Reading::Lenient);
        if (!fuzzlimits::withinDecodeBudget(header.header().width, header.header().height))
            return 0;
    } catch (const host::FileError&) {
        // A header that does not read: check and extract must both say so, below.
    }

    std::ostringstream checkOut, checkErr, pbmErr, tiffErr;
    const int checked = zbhost::runCheck({ path }, checkOut, checkErr);
    const std::string pbm = out / "out.pbm", tif = out / "out.tif";
    const int toPbm = zbhost::runExtract(path, pbm, pbmErr);
    const int toTiff = zbhost::runExtract(path, tif, tiffErr);

    const std::string said = checkErr.str() + pbmErr.str() + tiffErr.str();
    if (toPbm != toTiff || (checked == 0 && toPbm != 0))
        fail("check and extract disagree: check " + std::to_string(checked) + ", to PBM "
                + std::to_string(toPbm) + ", to TIFF " + std::to_string(toTiff),
            said);
    if (checked != 0 && checkErr.str().rfind("zbhost: " + path + ": ", 0) != 0)
        fail("a failed check without its message", said);
    if (checked == 0 && checkOut.str().rfind(path + ": CALS Type I, ", 0) != 0)
        fail("a check without its line", checkOut.str());
    bool saveable = false;
    std::string copiedRows; // as the copy's check decoded them
    try {
        auto input = std::make_unique<host::InputFile>(path);
        auto cals = calsread::CalsInput::open(input, 1, { .dpi = {} });
        if (cals) {
            // What save does with it: the copy is checked as it goes. Each piece is read into a
            // block of its own size.
            std::unique_ptr<std::uint8_t[]> piece;
            std::uint64_t copied = 0;
            const auto pass = [&]() -> std::span<const std::uint8_t> {
                const std::size_t length = std::min(pieceSizes.next(), size + 1);
                piece.reset();
                piece = std::make_unique<std::uint8_t[]>(length);
                const std::size_t n = cals->readG4(piece.get(), length);
                copied += n;
                return { piece.get(), n };
            };
            const std::uint32_t width = cals->info().width;
            const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
            const auto pad
                = static_cast<std::uint8_t>(width % 8 == 0 ? 0xFF : 0xFF << (8 - width % 8));
            const auto keep = [&](std::span<const std::uint8_t> row) {
                copiedRows.append(reinterpret_cast<const char*>(row.data()), rowBytes - 1);
                copiedRows += static_cast<char>(row[rowBytes - 1] & pad);
                return true;
            };
            host::G4StreamDecoder copyCheck(width, cals->info().height, pass, keep);
            const auto verdict = copyCheck.run();
            saveable = verdict.state == host::G4StreamDecoder::State::Complete;
            // A fault in the data is the one extract met, whatever the pieces.
            if (verdict.state == host::G4StreamDecoder::State::Faulty && toPbm != 0
                && pbmErr.str().find(verdict.fault) == std::string::npos)
                fail("save's copy check fails otherwise than extract", verdict.fault + "\n" + said);
            while (!pass().empty()) { }
            if (copied + 2048 > size)
                fail("save's CALS reader copies more than the file holds");
        }
    } catch (const host::FileError&) {
    }
    if (saveable != (toPbm == 0) && size >= 9)
        fail(std::string("save's CALS reader and extract disagree: save ")
                + (saveable ? "takes" : "refuses") + " the file",
            said);
    if (toPbm != 0) {
        if (!out.empty())
            fail("a failed extract left a file behind", said);
        if (pbmErr.str().empty() || tiffErr.str().empty())
            fail("a failure without its message", said);
        return 0;
    }
    const auto& h = header.header();
    const std::string rows = pbmRows(fixtures::readFile(pbm), h.width, h.height);
    if (rows != tiffRows(tif, h.width, h.height))
        fail("the PBM and the TIFF extracted differ");
    if (saveable && copiedRows != rows)
        fail("the rows of save's copy check differ from those extracted");
    out.clear();
    return 0;
}
