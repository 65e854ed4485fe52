// save and extract --verify, --upright and --digest: an output read back before it is kept, a
// coder made wrong on purpose caught by it, and images stored upright that look as they did.

#include "JsonLines.h"
#include "RunZbhost.h"

#include <zbfiler/g4/Encoder.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/FifoReader.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#ifndef WRONG_CODER_DIR
#error "WRONG_CODER_DIR must name the folder of the module that codes wrong"
#endif

namespace {

std::string digestOf(const std::string& file)
{
    const auto run = zbhost({ "digest", file });
    EXPECT_EQ(run.status, 0) << file << ": " << run.err;
    return run.out.substr(0, 64);
}

// The stored rows that orientation `code` shows as `page` (codes 5 and 6 undo each other).
fixtures::Bitmap storedFor(const fixtures::Bitmap& page, unsigned code)
{
    return fixtures::upright(page, code == 5 ? 6 : code == 6 ? 5 : code);
}

struct PlantedCase {
    const char* name;
    bool tiff; // a G4 TIFF, whose strip is copied; else a PBM, coded
};

class PlantedDifference : public testing::TestWithParam<PlantedCase> { };

TEST_P(PlantedDifference, IsCaughtBeforeTheFileIsKept)
{
    const fixtures::TempDir dir;
    const fixtures::Bitmap page = fixtures::framedDrawing(61, 40);
    const std::string input = GetParam().tiff ? dir.write("in.tif", fixtures::tiffFile({ page }))
                                              : dir.write("in.pbm", fixtures::pbmRaw(page));
    // Without --verify the wrong coder's file is saved, and a pel is not what it was.
    const std::string unchecked = dir / "unchecked.cal";
    ASSERT_EQ(zbhost({ "--modules", WRONG_CODER_DIR, "save", input, unchecked }).status, 0);
    EXPECT_NE(digestOf(unchecked), digestOf(input));
    fixtures::Bitmap wrong = page;
    wrong.set(0, 0, !page.pixel(0, 0));
    EXPECT_EQ(digestOf(unchecked), digestOf(dir.write("wrong.pbm", fixtures::pbmRaw(wrong))));

    // With it, the save fails and the old file stays.
    const std::string output = dir.write("out.cal", "the old file");
    const auto run = zbhost({ "--modules", WRONG_CODER_DIR, "save", "--verify", input, output });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "--verify: the file written does not show the rows written"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "it is not kept")) << run.err;
    EXPECT_EQ(fixtures::readFile(output), "the old file");
    // Into the standard output it goes out, and fails after the fact.
    const std::string sink = dir / "stdout.cal";
    const auto piped = runProgram("sh",
        { "-c",
            std::string(ZBHOST_PATH) + " --modules " + WRONG_CODER_DIR
                + " save --verify --format CALS1 " + input + " - >" + sink });
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(contains(piped.err, "what went out is all its reader got")) << piped.err;

    // The right coder passes the same checks.
    const auto right = zbhost({ "save", "--verify", "--digest", input, output });
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_TRUE(contains(right.out, ", pixels_sha256 " + digestOf(input) + "\n")) << right.out;
    EXPECT_EQ(digestOf(output), digestOf(input));
}

INSTANTIATE_TEST_SUITE_P(, PlantedDifference,
    testing::Values(PlantedCase { "Coded", false }, PlantedCase { "Copied", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Verify, IntoAFifoTheFileGoesOutWhole)
{
    const fixtures::TempDir dir;
    const fixtures::Bitmap page = fixtures::drawing(40, 30);
    const std::string input = dir.write("in.pbm", fixtures::pbmRaw(page));
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        fixtures::FifoReader reader(fifo);
        const auto run = zbhost({ "save", "--verify", "--format", "CALS1", input, fifo });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(digestOf(dir.write("got.cal", reader.take())), digestOf(input));
    }
    const std::string cals = dir / "page.cal";
    ASSERT_EQ(zbhost({ "save", input, cals }).status, 0);
    for (const char* format : { "pbm", "png", "pdf" }) {
        fixtures::FifoReader reader(fifo);
        const auto run = zbhost({ "extract", "--verify", "--format", format, cals, fifo });
        EXPECT_EQ(run.status, 0) << format << ": " << run.err;
        EXPECT_EQ(digestOf(dir.write(std::string("got.") + format, reader.take())), digestOf(input))
            << format;
    }
}

TEST(Upright, EachOrientationIsStoredAsCodeZeroAndLooksAsItDid)
{
    const fixtures::TempDir dir;
    const fixtures::Bitmap page = fixtures::framedDrawing(53, 31);
    const std::string expected = digestOf(dir.write("page.pbm", fixtures::pbmRaw(page)));
    for (unsigned code = 0; code < 8; ++code) {
        const std::string name = "c" + std::to_string(code);
        const std::string stored
            = dir.write(name + ".pbm", fixtures::pbmRaw(storedFor(page, code)));
        const std::string cals = dir / (name + ".cal");
        ASSERT_EQ(
            zbhost({ "save", "--orientation", std::to_string(code), stored, cals }).status, 0);
        ASSERT_EQ(digestOf(cals), expected) << code;

        // save: orientation 0, the data coded anew, even from a CALS file it could copy.
        const std::string saved = dir / (name + "-up.cal");
        const auto save = zbhost({ "save", "--upright", "--verify", "--digest", cals, saved });
        ASSERT_EQ(save.status, 0) << save.err;
        EXPECT_TRUE(contains(save.out, "orientation 0, ")) << save.out;
        EXPECT_TRUE(contains(save.out, "coded in Group 4, pixels_sha256 " + expected)) << save.out;
        const auto checked = json::parse(zbhost({ "check", "--json", saved }).out);
        EXPECT_EQ(checked["header"]["rorient"].get<std::string>(), "000,270");
        EXPECT_EQ(digestOf(saved), expected) << code;

        // extract: every format, the orientation 0 or none; PBM is the canonical form itself.
        for (const char* format : { "pbm", "png", "tif", "pdf" }) {
            const std::string out = dir / (name + "." + format);
            const auto run = zbhost({ "extract", "--upright", "--verify", "--digest", cals, out });
            ASSERT_EQ(run.status, 0) << code << " " << format << ": " << run.err;
            EXPECT_FALSE(contains(run.err, "is not kept")) << run.err;
            EXPECT_EQ(run.out, expected + "  " + out + "\n");
            EXPECT_EQ(digestOf(out), expected) << code << " " << format;
        }
        EXPECT_EQ(fixtures::readFile(dir / (name + ".pbm")), fixtures::pbmRaw(page)) << code;
    }
}

TEST(Upright, AnImageOverTheLimitIsRefusedWithAMessage)
{
    // 100000 x 6000 white pels, 75 MB as rows, a few kilobytes of Group 4 data, stored bottom
    // row first (code 2).
    const fixtures::TempDir dir;
    const std::uint32_t width = 100000, height = 6000;
    std::string data;
    g4::Encoder encoder(width, [&](const std::uint8_t* piece, std::size_t n) {
        data.append(reinterpret_cast<const char*>(piece), n);
        return true;
    });
    const std::vector<std::uint8_t> white((width + 7) / 8);
    for (std::uint32_t y = 0; y < height; ++y)
        encoder.encodeRow(white.data());
    encoder.finish();
    fixtures::CalsValues values;
    values.rorient = "000,090";
    values.rpelcnt = fixtures::pelCount(width, height);
    const std::string cals
        = dir.write("big.cal", fixtures::calsFile(fixtures::CalsRecords(values), data));
    for (const auto& args : std::vector<std::vector<std::string>> {
             { "save", "--upright", cals, dir / "out.cal" },
             { "extract", "--upright", cals, dir / "out.pbm" },
             { "digest", cals },
         }) {
        const auto run = zbhost(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_TRUE(contains(run.err, "over the 64 MiB that is held"))
            << args[0] << ": " << run.err;
    }
    EXPECT_FALSE(fixtures::exists(dir / "out.cal"));
    EXPECT_FALSE(fixtures::exists(dir / "out.pbm"));
    // As stored, it saves, as ever.
    EXPECT_EQ(zbhost({ "save", cals, dir / "out.cal" }).status, 0);
}

TEST(SaveDigest, GoesIntoTheReportRows)
{
    const fixtures::TempDir dir;
    const std::string in = dir.folder("in");
    const std::string a = dir.write("in/a.pbm", fixtures::pbmRaw(fixtures::drawing(30, 20, 1)));
    const std::string b
        = dir.write("in/b.tif", fixtures::tiffFile({ fixtures::drawing(30, 20, 2) }));
    const std::string out = dir.folder("out");
    const auto run = zbhost({ "save", "--digest", "--verify", "-o", out, "--report", "-", in });
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = json::parseLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const auto& line : lines) {
        const std::string input = line["input"].get<std::string>();
        EXPECT_EQ(line["pixels_sha256"].get<std::string>(), digestOf(input)) << input;
        EXPECT_EQ(digestOf(line["output"].get<std::string>()), digestOf(input)) << input;
    }
}

TEST(ExtractBatch, UprightOutputsAreCodedAnewAndReportedWithTheirDigest)
{
    const fixtures::TempDir dir;
    const fixtures::Bitmap page = fixtures::framedDrawing(33, 21);
    const std::string stored = dir.write("stored.pbm", fixtures::pbmRaw(storedFor(page, 6)));
    const std::string in = dir.folder("in");
    ASSERT_EQ(zbhost({ "save", "--orientation", "6", stored, in + "/a.cal" }).status, 0);
    const std::string out = dir.folder("out");
    const auto run = zbhost({ "extract", "-o", out, "--format", "tiff", "--upright", "--digest",
        "--verify", "--report", "-", in });
    EXPECT_EQ(run.status, 0) << run.err;
    const auto line = json::parse(run.out.substr(0, run.out.find('\n')));
    EXPECT_EQ(line["orientation"].get<double>(), 0) << run.out;
    EXPECT_EQ(line["width"].get<double>(), 33) << run.out;
    EXPECT_EQ(line["data"].get<std::string>(), "coded") << run.out;
    const std::string expected = digestOf(dir.write("page.pbm", fixtures::pbmRaw(page)));
    EXPECT_EQ(line["pixels_sha256"].get<std::string>(), expected);
    EXPECT_EQ(digestOf(line["output"].get<std::string>()), expected);
}

TEST(InPlaceVerify, ARewriteThatDoesNotReadBackLeavesTheFileAsItWas)
{
    const fixtures::TempDir dir;
    const fixtures::Bitmap page = fixtures::drawing(48, 20);
    // Not padded to whole records, so that a rewrite is not the same bytes.
    const std::string bytes = fixtures::calsFile(fixtures::CalsRecords([] {
        fixtures::CalsValues values;
        values.rpelcnt = fixtures::pelCount(48, 20);
        return values;
    }()),
        fixtures::encodeG4(page), false);
    const std::string file = dir.write("page.cal", bytes);
    const auto wrong
        = zbhost({ "--modules", WRONG_CODER_DIR, "save", "--in-place", "--verify", file });
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(contains(wrong.err, "--verify: the file written does not show the rows written"))
        << wrong.err;
    EXPECT_EQ(fixtures::readFile(file), bytes);

    const auto right
        = zbhost({ "save", "--in-place", "--verify", "--digest", "--report", "-", file });
    EXPECT_EQ(right.status, 0) << right.err;
    const auto line = json::parse(right.out.substr(0, right.out.find('\n')));
    EXPECT_EQ(line["pixels_sha256"].get<std::string>(),
        digestOf(dir.write("page.pbm", fixtures::pbmRaw(page))))
        << right.out;
    EXPECT_NE(fixtures::readFile(file), bytes);
}

} // namespace
