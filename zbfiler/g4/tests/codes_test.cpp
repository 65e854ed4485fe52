// The code tables: well formed as written, and every code read by libtiff as the run or mode the
// table says.

#include <zbfiler/g4/Codes.h>
#include <zbfiler/g4/Decoder.h>
#include <zbfiler/g4/Encoder.h>
#include <zbfiler/g4libtiff/LibtiffDecoder.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Pieces.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

using fixtures::Bitmap;

namespace {

std::string encode(const Bitmap& b)
{
    std::string out;
    g4::Encoder encoder(b.width, [&out](const std::uint8_t* data, std::size_t n) {
        out.append(reinterpret_cast<const char*>(data), n);
        return true;
    });
    for (std::uint32_t y = 0; y < b.height; ++y)
        encoder.encodeRow(&b.bits[y * b.rowBytes()]);
    encoder.finish();
    return out;
}

std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    return { reinterpret_cast<const std::uint8_t*>(s.data()), s.size() };
}

// libtiff decodes our coding of `b` back to `b`, and our decoder does too, the data handed over
// in the pieces `cut` makes.
void expectRoundTrip(const Bitmap& b, const std::string& name, fixtures::Cut cut)
{
    const std::string data = encode(b);
    const auto theirs = g4libtiff::libtiffDecode(bytesOf(data), b.width, b.height);
    ASSERT_TRUE(theirs.ok) << name << ": " << theirs.problem;
    EXPECT_TRUE(theirs.rows == b.bits) << name;
    g4::Decoder ours(b.width, fixtures::pieces(data, cut));
    Bitmap back(b.width, b.height);
    for (std::uint32_t y = 0; y < b.height; ++y) {
        const auto& decoded = ours.decodeRow(&back.bits[y * back.rowBytes()]);
        ASSERT_TRUE(decoded) << name << ": " << decoded.text;
    }
    EXPECT_TRUE(back == b) << name;
}

struct Context {
    const char* name;
    std::vector<std::string_view> codes;
};

std::vector<std::string_view> bitsOf(std::initializer_list<std::span<const g4::CodeWord>> tables)
{
    std::vector<std::string_view> all;
    for (const auto& t : tables)
        for (const auto& c : t)
            all.push_back(c.bits);
    return all;
}

} // namespace

TEST(G4Codes, EachSetIsPrefixFreeAndCoversItsRuns)
{
    std::vector<std::string_view> modes;
    for (const auto& m : g4::kModeCodes)
        modes.push_back(m.bits);
    modes.push_back(g4::kExtension);
    auto white = bitsOf({ g4::kWhiteTerminating, g4::kWhiteMakeUp, g4::kExtendedMakeUp });
    white.push_back(g4::kEndOfLine);
    auto black = bitsOf({ g4::kBlackTerminating, g4::kBlackMakeUp, g4::kExtendedMakeUp });
    black.push_back(g4::kEndOfLine);
    // A code that began another of the set could not be told from it.
    for (const Context& set :
        { Context { "mode", modes }, Context { "white", white }, Context { "black", black } }) {
        for (const auto& a : set.codes) {
            EXPECT_TRUE(a.find_first_not_of("01") == std::string_view::npos) << a;
            for (const auto& b : set.codes) {
                if (&a != &b) {
                    EXPECT_FALSE(b.starts_with(a)) << set.name << ": " << a << " begins " << b;
                }
            }
        }
    }
    for (const auto* table : { &g4::kWhiteTerminating, &g4::kBlackTerminating }) {
        for (std::size_t i = 0; i < 64; ++i)
            EXPECT_EQ((*table)[i].run, i);
    }
    for (const auto* table : { &g4::kWhiteMakeUp, &g4::kBlackMakeUp }) {
        for (std::size_t i = 0; i < std::size(*table); ++i)
            EXPECT_EQ((*table)[i].run, 64 * (i + 1));
    }
    for (std::size_t i = 0; i < std::size(g4::kExtendedMakeUp); ++i)
        EXPECT_EQ(g4::kExtendedMakeUp[i].run, 1792 + 64 * i);
}

// The codes read back whatever the pieces the data comes in.
class G4CodesRead : public testing::TestWithParam<fixtures::Cut> { };

INSTANTIATE_TEST_SUITE_P(
    Cuts, G4CodesRead, testing::ValuesIn(fixtures::kCuts), fixtures::CutName {});

// Each run of 0 to 2623 pels takes a different pair of make-up and terminating codes; past that,
// several make-up codes of 2560.
TEST_P(G4CodesRead, EveryRunCodeReadsAsItsRun)
{
    std::vector<std::uint32_t> runs;
    for (std::uint32_t r = 0; r < 2624; ++r)
        runs.push_back(r);
    for (const std::uint32_t r : { 2624u, 5119u, 5120u, 5184u, 7777u })
        runs.push_back(r);
    for (const std::uint32_t r : runs) {
        // Horizontal mode on the first row (b1 lies at the width, far from a1): white then black.
        Bitmap white(r + 1 + 10, 1);
        white.set(r, 0, true);
        expectRoundTrip(white, "white run " + std::to_string(r), GetParam());
        if (r == 0)
            continue;
        Bitmap black(5 + r + 10, 1);
        for (std::uint32_t x = 5; x < 5 + r; ++x)
            black.set(x, 0, true);
        expectRoundTrip(black, "black run " + std::to_string(r), GetParam());
    }
}

TEST_P(G4CodesRead, EveryModeCodeReadsAsItsMode)
{
    // An edge of the second row d pels from the first's: vertical codes for |d| <= 3, horizontal
    // beyond; and a black run above white, which the second row passes.
    for (int d = -5; d <= 5; ++d) {
        Bitmap b(40, 2);
        for (std::uint32_t x = 10; x < 20; ++x)
            b.set(x, 0, true);
        for (int x = 10 + d; x < 20 - d; ++x)
            b.set(static_cast<std::uint32_t>(x), 1, true);
        expectRoundTrip(b, "edges moved by " + std::to_string(d), GetParam());
    }
    Bitmap pass(40, 2);
    for (std::uint32_t x = 5; x < 8; ++x)
        pass.set(x, 0, true);
    pass.set(30, 1, true);
    expectRoundTrip(pass, "pass", GetParam());
}
