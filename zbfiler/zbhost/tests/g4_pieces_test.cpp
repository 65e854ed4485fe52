// Pages whose Group 4 data once decoded differently as it was cut into pieces (the regression
// files of zbfiler/testing/data/): saved by the built zbhost, then checked and extracted, from the
// file and through a pipe, and the saved data decoded by the check's decoder in pieces of every
// cut. Every road gives the page back exactly.

#include "RunZbhost.h"
#include <zbfiler/host/G4StreamDecoder.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/Pieces.h>

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using fixtures::Bitmap;

namespace {

const char* const kPages[] = { "g4-pieces-1800x1800.pbm", "g4-pieces-607x2.pbm" };

std::string pagePath(const char* name) { return std::string(ZBFILER_TEST_DATA_DIR "/") + name; }

// A page saved as CALS by zbhost.
struct Saved {
    fixtures::TempDir dir;
    Bitmap page;
    std::string cal = dir / "page.cal";
    explicit Saved(const char* name)
    {
        const auto read = fixtures::readPbm(pagePath(name));
        if (!read)
            throw std::runtime_error(std::string("no PBM page in ") + name);
        page = *read;
        const RunResult saved = zbhost({ "save", pagePath(name), cal });
        if (saved.status != 0)
            throw std::runtime_error(saved.err);
    }
};

class G4RegressionPage : public testing::TestWithParam<const char*> { };

std::string pageName(const testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    name = name.substr(0, name.find('.'));
    for (auto& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Pages, G4RegressionPage, testing::ValuesIn(kPages), pageName);

} // namespace

// check and extract read the file in pieces of 64 KiB, and a pipe in what it hands over.
TEST_P(G4RegressionPage, SavedPageChecksAndExtractsExactly)
{
    const Saved s(GetParam());
    const RunResult checked = zbhost({ "check", s.cal });
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
    const RunResult piped = zbhost({ "check", "-" }, s.cal);
    EXPECT_EQ(piped.status, 0) << piped.err;

    const RunResult extracted = zbhost({ "extract", s.cal, s.dir / "out.pbm" });
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    const auto back = fixtures::readPbm(s.dir / "out.pbm");
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == s.page);
    const RunResult fromPipe = zbhost({ "extract", "-", s.dir / "piped.pbm" }, s.cal);
    ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
    const auto pipedBack = fixtures::readPbm(s.dir / "piped.pbm");
    ASSERT_TRUE(pipedBack);
    EXPECT_TRUE(*pipedBack == s.page);
}

// The saved file's Group 4 data through the check's decoder, in the pieces of every cut.
TEST_P(G4RegressionPage, SavedDataDecodesExactlyInAnyPieces)
{
    const Saved s(GetParam());
    const std::string g4 = fixtures::readFile(s.cal).substr(2048);
    for (const auto& cut : fixtures::kCuts) {
        SCOPED_TRACE(cut.name);
        Bitmap rows(s.page.width, s.page.height);
        std::uint32_t y = 0;
        host::G4StreamDecoder decoder(
            s.page.width, s.page.height, fixtures::pieces(g4, cut), [&](auto row) {
                std::copy(row.begin(), row.end(), rows.bits.begin() + y++ * rows.rowBytes());
                return true;
            });
        const auto verdict = decoder.run();
        EXPECT_EQ(verdict.state, host::G4StreamDecoder::State::Complete) << verdict.fault;
        rows.clearPadding();
        EXPECT_TRUE(rows == s.page);
    }
}
