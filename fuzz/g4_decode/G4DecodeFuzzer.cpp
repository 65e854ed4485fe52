// Differential: g4::Decoder against libtiff's Group 4 decoder on any bytes, libtiff asked for
// exactly the stated rows. Where both take every row, the rows are the same; where libtiff fails
// or warns on one of those rows, ours refuses too; the rows both decode before a fault are the
// same. Ours is handed the data in the pieces the input chooses, and must read it exactly as it
// reads the data in one piece: the same rows, the same fault in the same words. Any difference
// aborts.
//
// Input: three bytes of width (1 to 100000), two of height, three of the cut into pieces
// (FuzzCut.h), then the Group 4 data. A page over the decoding budget (ImageLimits.h) has its
// height cut down to fit.

#include "FuzzCut.h"
#include "FuzzInput.h"
#include "ImageLimits.h"
#include <zbfiler/g4/Decoder.h>
#include <zbfiler/g4libtiff/LibtiffDecoder.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kMaxWidth = 100000;
constexpr std::size_t kHeaderBytes = 5 + kCutBytes;

const char* cutName = "";

[[noreturn]] void fail(
    const char* what, std::uint32_t width, std::uint32_t height, std::uint32_t row)
{
    std::fprintf(
        stderr, "g4_decode: %s (%u x %u, row %u, cut %s)\n", what, width, height, row + 1, cutName);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint32_t width = 1 + in.bytes(3) % kMaxWidth;
    std::uint32_t height = 1 + in.bytes(2);
    height = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        height, std::max<std::uint64_t>(1, fuzzlimits::kMaxCodedPixels / width)));
    const fixtures::Cut cut = fuzzCut(in);
    cutName = cut.name;
    const std::span<const std::uint8_t> coded(data + std::min(size, kHeaderBytes), data + size);
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;

    const auto theirs = g4libtiff::libtiffDecode(coded, width, height);

    g4::Decoder decoder(width, fixtures::pieces(coded, cut));
    g4::Decoder whole(width, g4::memorySource(coded));
    std::vector<std::uint8_t> row(rowBytes), wholeRow(rowBytes);
    std::uint32_t good = 0;
    g4::Decoder::RowResult found, wholeFound; // of the last row decoded, or of its fault
    for (; good < height; ++good) {
        found = decoder.decodeRow(row.data());
        wholeFound = whole.decodeRow(wholeRow.data());
        const bool took = static_cast<bool>(found);
        if (took != static_cast<bool>(wholeFound) || (took && row != wholeRow))
            fail("the data in pieces decodes otherwise than in one", width, height, good);
        if (found.row != good + 1)
            fail("the decoder names another row than the one it decoded", width, height, good);
        if (!took)
            break;
        if (good < theirs.goodRows
            && std::memcmp(row.data(), theirs.rows.data() + rowBytes * good, rowBytes) != 0)
            fail("a row differs from libtiff's", width, height, good);
    }
    if (good < height && found.text.empty())
        fail("our decoder refused without saying why", width, height, good);
    if (found.fault != wholeFound.fault || found.text != wholeFound.text)
        fail(("the data in pieces fails otherwise than in one: " + found.text + ", not "
                 + wholeFound.text)
                 .c_str(),
            width, height, good);
    if (!theirs.ok && good == height)
        fail(("libtiff refused a row that ours took: " + theirs.problem).c_str(), width, height,
            theirs.goodRows);
    return 0;
}
