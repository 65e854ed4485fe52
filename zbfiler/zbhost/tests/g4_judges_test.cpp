// The Group 4 data of the files zbhost saves, decoded by decoders that are not libtiff (poppler,
// MuPDF, Ghostscript; libtiff codes it and every other round trip decodes it with libtiff too),
// gives back the input's pels: for a drawing, noise, blank and solid pages, one-pel and odd
// widths, and runs long enough to need the extended make-up codes.

#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/G4Judges.h>
#include <zbfiler/testing/OutsideProgram.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <span>

using fixtures::Bitmap;

namespace g4judges {
// Test names and messages name the decoder, not the bytes of the struct.
void PrintTo(const Judge& judge, std::ostream* out) { *out << judge.name; }
} // namespace g4judges

namespace {

constexpr std::size_t kCalsHeader = 2048; // sixteen records of 128 bytes before the data

// The project's sample drawing, read by the test support's PBM reader, not libtiff.
Bitmap sampleDrawing()
{
    auto image = fixtures::readPbm(ZBFILER_SAMPLE_DRAWING);
    if (!image)
        throw std::runtime_error(ZBFILER_SAMPLE_DRAWING ": not a binary PBM");
    return *image;
}

Bitmap noise(std::uint32_t width, std::uint32_t height)
{
    Bitmap b(width, height);
    std::mt19937 random(7);
    for (auto& byte : b.bits)
        byte = static_cast<std::uint8_t>(random());
    b.clearPadding();
    return b;
}

Bitmap solid(std::uint32_t width, std::uint32_t height, bool black)
{
    Bitmap b(width, height);
    if (black) {
        std::fill(b.bits.begin(), b.bits.end(), 0xFF);
        b.clearPadding();
    }
    return b;
}

// Rows whose runs pass 2560 pels, the longest make-up code, white and black, and rows that
// change at the far right only.
Bitmap longRuns()
{
    Bitmap b(6000, 6);
    for (std::uint32_t x = 0; x < 6000; ++x) {
        b.set(x, 0, x >= 2561);
        b.set(x, 1, x < 5183);
        b.set(x, 2, x >= 2560 && x < 2560 + 2624);
        b.set(x, 3, x == 5999);
        b.set(x, 5, x % 2 == 0 || x > 3000);
    }
    return b;
}

Bitmap oneWide()
{
    Bitmap b(1, 40);
    for (std::uint32_t y = 0; y < 40; ++y)
        b.set(0, y, y % 3 == 0 || y > 30);
    return b;
}

struct Kind {
    const char* name;
    std::function<Bitmap()> make;
};

const Kind kKinds[] = {
    { "the sample drawing", sampleDrawing },
    { "noise", [] { return noise(613, 97); } },
    { "all white", [] { return solid(640, 50, false); } },
    { "all black", [] { return solid(640, 50, true); } },
    { "one pel wide", oneWide },
    { "1729 wide", [] { return fixtures::drawing(1729, 211, 3); } },
    { "odd width", [] { return fixtures::drawing(37, 23, 5); } },
    { "runs over 2560", longRuns },
};

// The Group 4 data zbhost saves for `image`, CALS fill and all.
std::string savedG4(const Bitmap& image, const fixtures::TempDir& dir)
{
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(image));
    const RunResult saved = zbhost({ "save", dir / "in.pbm", dir / "out.cal" });
    if (saved.status != 0)
        throw std::runtime_error("zbhost save: " + saved.err);
    return fixtures::readFile(dir / "out.cal").substr(kCalsHeader);
}

std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    return { reinterpret_cast<const std::uint8_t*>(s.data()), s.size() };
}

// The first row where `got` and `want` differ, for a message that says where.
std::string firstDifference(const Bitmap& got, const Bitmap& want)
{
    for (std::uint32_t y = 0; y < want.height; ++y) {
        for (std::size_t i = 0; i < want.rowBytes(); ++i) {
            if (got.row(y)[i] != want.row(y)[i])
                return "row " + std::to_string(y) + ", pels from " + std::to_string(i * 8);
        }
    }
    return "none";
}

class G4Judge : public testing::TestWithParam<g4judges::Judge> { };

TEST_P(G4Judge, DecodesWhatZbhostSavesToTheInputsPels)
{
    const g4judges::Judge& judge = GetParam();
    ZB_REQUIRE_ON_PATH(program, judge.program);
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        fixtures::TempDir dir;
        const Bitmap image = kind.make();
        const std::string g4 = savedG4(image, dir);
        const g4judges::Decoded decoded
            = g4judges::decode(judge, bytesOf(g4), image.width, image.height);
        ASSERT_EQ(decoded.error, "");
        EXPECT_TRUE(decoded.image == image)
            << judge.name << " decodes it otherwise from " << firstDifference(decoded.image, image);
    }
}

INSTANTIATE_TEST_SUITE_P(NotLibtiff, G4Judge, testing::ValuesIn(g4judges::kJudges),
    [](const testing::TestParamInfo<g4judges::Judge>& info) {
        return std::string(info.param.name);
    });

} // namespace
