// Differential: g4::Encoder against libtiff's Group 4 encoder on any page the input describes,
// widths 1 to 100000. The two streams must be the same bytes; our decoder must give the rows back.
// Any difference aborts.
//
// Input: three bytes of width, two of height, then for each row a byte that says what it is
// (the row above again, white, black, bytes of the input, runs whose lengths the input gives,
// or the row above with pels flipped), and what that kind of row needs. Past the end of the
// input every byte is 0: the rows repeat.

#include "FuzzInput.h"
#include "ImageLimits.h"
#include <zbfiler/g4/Decoder.h>
#include <zbfiler/g4/Encoder.h>
#include <zbfiler/g4libtiff/LibtiffEncoder.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kMaxWidth = 100000;

[[noreturn]] void fail(const char* what, std::uint32_t width, std::uint32_t height, std::size_t at)
{
    std::fprintf(stderr, "g4_encode: %s (%u x %u, at %zu)\n", what, width, height, at);
    std::abort();
}

void setRun(std::vector<std::uint8_t>& row, std::uint32_t from, std::uint32_t to)
{
    for (std::uint32_t x = from; x < to; ++x)
        row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
}

void makeRow(FuzzInput& in, std::vector<std::uint8_t>& row, std::uint32_t width)
{
    switch (in.byte() % 6) {
    case 0: // the row above again
        break;
    case 1:
        std::fill(row.begin(), row.end(), 0);
        break;
    case 2:
        std::fill(row.begin(), row.end(), 0xFF);
        break;
    case 3: // bytes of the input, the pad bits too
        for (auto& b : row)
            b = in.byte();
        break;
    case 4: { // runs of alternating colour, short or long as the input says
        std::fill(row.begin(), row.end(), 0);
        bool black = in.byte() & 1;
        for (std::uint32_t x = 0; x < width;) {
            const std::uint8_t b = in.byte();
            const std::uint32_t length
                = (b & 0x80) ? 1 + ((b & 0x7Fu) << 8 | in.byte()) : 1 + (b & 0x0Fu);
            const std::uint32_t end = std::min(width, x + length);
            if (black)
                setRun(row, x, end);
            black = !black;
            x = end;
        }
        break;
    }
    default: { // the row above with a few pels flipped: near edges, vertical modes
        const unsigned flips = in.byte() % 16;
        for (unsigned i = 0; i < flips; ++i) {
            const std::uint32_t x = in.bytes(3) % width;
            row[x / 8] = static_cast<std::uint8_t>(row[x / 8] ^ (0x80 >> (x % 8)));
        }
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint32_t width = 1 + in.bytes(3) % kMaxWidth;
    std::uint32_t height = 1 + in.bytes(2);
    height = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        height, std::max<std::uint64_t>(1, fuzzlimits::kMaxCodedPixels / width)));
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;

    std::string ours;
    std::string theirs;
    g4::Encoder encoder(width, [&ours](const std::uint8_t* d, std::size_t n) {
        ours.append(reinterpret_cast<const char*>(d), n);
        return true;
    });
    g4libtiff::LibtiffEncoder reference(
        width, height, [&theirs](const std::uint8_t* d, std::size_t n) {
            theirs.append(reinterpret_cast<const char*>(d), n);
            return true;
        });
    std::vector<std::uint8_t> rows(rowBytes * height);
    std::vector<std::uint8_t> row(rowBytes);
    for (std::uint32_t y = 0; y < height; ++y) {
        makeRow(in, row, width);
        std::copy(row.begin(), row.end(), rows.begin() + rowBytes * y);
        if (!encoder.encodeRow(row.data()))
            fail("our encoder refused a row", width, height, y);
        std::vector<std::uint8_t> scratch = row; // libtiff may write into the row
        if (!reference.writeRows(scratch.data(), 1))
            fail("libtiff refused a row", width, height, y);
    }
    if (!encoder.finish() || !reference.finish())
        fail("an encoder failed at the end", width, height, height);
    if (ours != theirs) {
        const auto at = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end()).first
            - ours.begin();
        fail("the encoders' bytes differ", width, height, static_cast<std::size_t>(at));
    }

    g4::Decoder decoder(width,
        g4::memorySource({ reinterpret_cast<const std::uint8_t*>(ours.data()), ours.size() }));
    const std::uint8_t lastMask
        = static_cast<std::uint8_t>(0xFF00 >> (width % 8 == 0 ? 8 : width % 8));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (const auto& decoded = decoder.decodeRow(row.data()); !decoded)
            fail(("our decoder refused our stream: " + decoded.text).c_str(), width, height, y);
        const std::uint8_t* given = rows.data() + rowBytes * y;
        if (std::memcmp(row.data(), given, rowBytes - 1) != 0
            || ((row[rowBytes - 1] ^ given[rowBytes - 1]) & lastMask) != 0)
            fail("our decoder gives another row", width, height, y);
    }
    return 0;
}
