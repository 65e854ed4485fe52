// ImageMagick and GraphicsMagick as independent peers: the CALS files they write pass check and
// extract to the pixels they were given, and what extract writes they read to the same pixels.

#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/RunProgram.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <zbfiler/zbhost/Commands.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <sstream>

using namespace fixtures;

namespace {

std::string shellQuoted(const std::string& text)
{
    std::string q = "'";
    for (const char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Run {
    bool ok;
    std::string output; // stdout and stderr
};

Run capture(const std::string& command)
{
    const outside::Run ran = outside::run({ .args = { "sh", "-c", command }, .together = true });
    return { ran.status == 0, ran.out };
}

// Runs a command; its output is shown only when it fails.
bool run(const std::string& command)
{
    const Run result = capture(command);
    if (!result.ok)
        ADD_FAILURE() << command << "\n" << result.output;
    return result.ok;
}

bool saysItIs(const std::string& command, const std::string& name)
{
    return capture(command).output.find(name) != std::string::npos;
}

// Debian's ImageMagick 6 convert, else a convert that says it is ImageMagick: the first convert
// on PATH may be GraphicsMagick's or something else.
std::optional<std::string> imageMagick()
{
    if (auto im6 = outside::onPath("convert-im6.q16"))
        return im6;
    if (auto convert = outside::onPath("convert");
        convert && saysItIs(shellQuoted(*convert) + " -version", "ImageMagick"))
        return convert;
    return std::nullopt;
}

std::optional<std::string> graphicsMagick()
{
    if (auto gm = outside::onPath("gm");
        gm && saysItIs(shellQuoted(*gm) + " version", "GraphicsMagick"))
        return gm;
    return std::nullopt;
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome check(const std::string& file)
{
    std::ostringstream out, err;
    const int status = zbhost::runCheck({ file }, out, err);
    return { status, out.str(), err.str() };
}

// Every line of `err` is a warning.
bool onlyWarnings(const std::string& err)
{
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(": warning: ") == std::string::npos)
            return false;
    }
    return true;
}

// Small images of awkward widths: one pel, a whole byte, pad bits, a few hundred pels.
const std::pair<std::uint32_t, std::uint32_t> kSizes[]
    = { { 1, 1 }, { 8, 3 }, { 37, 23 }, { 300, 200 } };

TEST(ImageMagick, ItsCalsPassesCheckAndExtractsToThePixels)
{
    ZB_REQUIRE_PROGRAM(convert, imageMagick(), "ImageMagick (convert-im6.q16)");
    TempDir dir;
    for (const auto& [w, h] : kSizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const Bitmap image = framedDrawing(w, h);
        const std::string pbm = dir.write("in.pbm", pbmRaw(image));
        const std::string cals = dir / "im.cal";
        ASSERT_TRUE(
            run(shellQuoted(convert) + " " + shellQuoted(pbm) + " " + shellQuoted("CAL:" + cals)));

        const Outcome result = check(cals);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(onlyWarnings(result.err)) << result.err;
        EXPECT_NE(result.out.find(std::to_string(w) + " x " + std::to_string(h) + " pels"),
            std::string::npos)
            << result.out;

        std::ostringstream err;
        ASSERT_EQ(zbhost::runExtract(cals, dir / "out.pbm", err), 0) << err.str();
        const auto back = readPbm(dir / "out.pbm");
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bits, image.bits);
    }
}

TEST(ImageMagick, ReadsWhatExtractWritesToThePixels)
{
    ZB_REQUIRE_PROGRAM(convert, imageMagick(), "ImageMagick (convert-im6.q16)");
    TempDir dir;
    for (const auto& [w, h] : kSizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const Bitmap image = framedDrawing(w, h);
        const std::string g4 = encodeG4(image);
        const std::string cals = dir.write("in.cal", calsFile(CalsRecords(w, h), g4));
        for (const char* extracted : { "out.tif", "out.pbm" }) {
            std::ostringstream err;
            ASSERT_EQ(zbhost::runExtract(cals, dir / extracted, err), 0) << err.str();
            ASSERT_TRUE(run(shellQuoted(convert) + " " + shellQuoted(dir / extracted) + " "
                + shellQuoted("PBM:" + (dir / "back.pbm"))));
            const auto back = readPbm(dir / "back.pbm");
            ASSERT_TRUE(back) << extracted;
            EXPECT_EQ(back->bits, image.bits) << extracted;
        }
    }
}

// GraphicsMagick spells the doccls keyword "docls"; its files pass with a warning that says so.
TEST(GraphicsMagick, ItsCalsPassesCheckWithAWarningAndExtractsToThePixels)
{
    ZB_REQUIRE_PROGRAM(gm, graphicsMagick(), "GraphicsMagick (gm)");
    TempDir dir;
    const Bitmap image = framedDrawing(37, 23);
    const std::string pbm = dir.write("in.pbm", pbmRaw(image));
    const std::string cals = dir / "gm.cal";
    ASSERT_TRUE(
        run(shellQuoted(gm) + " convert " + shellQuoted(pbm) + " " + shellQuoted("CAL:" + cals)));

    const Outcome result = check(cals);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(onlyWarnings(result.err)) << result.err;
    std::ostringstream err;
    ASSERT_EQ(zbhost::runExtract(cals, dir / "out.pbm", err), 0) << err.str();
    const auto back = readPbm(dir / "out.pbm");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bits, image.bits);
}

} // namespace
