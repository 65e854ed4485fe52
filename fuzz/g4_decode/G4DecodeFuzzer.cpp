// Differential: g4::Decoder against libtiff's Group 4 decoder on any bytes, libtiff asked for
// exactly the stated rows. Where both take every row, the rows are the same; where libtiff fails
// or warns on one of those rows, ours refuses too; the rows both decode before a fault are the
// same. Any difference aborts.
//
// Input: three bytes of width (1 to 100000), two of height, then the Group 4 data. A page over
// the decoding budget (ImageLimits.h) has its height cut down to fit.

#include "FuzzInput.h"
#include "ImageLimits.h"
#include "LibtiffDecoder.h"
#include "g4/Decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kMaxWidth = 100000;
constexpr std::size_t kHeaderBytes = 5;

[[noreturn]] void fail(
    const char* what, std::uint32_t width, std::uint32_t height, std::uint32_t row)
{
    std::fprintf(stderr, "g4_decode: %s (%u x %u, row %u)\n", what, width, height, row + 1);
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
    const std::span<const std::uint8_t> coded(data + std::min(size, kHeaderBytes), data + size);
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;

    const auto theirs = g4ref::libtiffDecode(coded, width, height);

    g4::Decoder decoder(width, g4::memorySource(coded));
    std::vector<std::uint8_t> row(rowBytes);
    std::uint32_t good = 0;
    while (good < height && decoder.decodeRow(row.data())) {
        if (good < theirs.goodRows
            && std::memcmp(row.data(), theirs.rows.data() + rowBytes * good, rowBytes) != 0)
            fail("a row differs from libtiff's", width, height, good);
        ++good;
    }
    if (good < height && decoder.error().empty())
        fail("our decoder refused without saying why", width, height, good);
    if (!theirs.ok && good == height)
        fail(("libtiff refused a row that ours took: " + theirs.problem).c_str(), width, height,
            theirs.goodRows);
    return 0;
}
