// PDF as an input of save, end to end: CALS to PDF (extract) and back (save) byte for byte, the
// Group 4 TIFFs that tiff2pdf and img2pdf make into PDF saved with their strip copied, pages,
// the invisible text layer, pages that are not one image (and the command that rasterises
// them), and PDFs met in a walk.

#include "RunZbhost.h"
#include <zbfiler/pdf/tests/PdfFixtures.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string withPath(const std::string& text, const fixtures::TempDir& dir)
{
    std::string out = text;
    for (std::size_t at; (at = out.find(dir.path() + "/")) != std::string::npos;)
        out.erase(at, dir.path().size() + 1);
    return out;
}

// The Group 4 data of a CALS file: what follows its 2048-byte header, without the zero bytes
// that pad it to a record.
std::string calsData(const std::string& path)
{
    std::string data = fixtures::readFile(path).substr(2048);
    while (!data.empty() && data.back() == '\0')
        data.pop_back();
    return data;
}

// The one strip of a TIFF file as it is stored.
std::string tiffStrip(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr)
        return {};
    std::string strip(TIFFRawStripSize(tiff, 0), '\0');
    const tmsize_t got = TIFFReadRawStrip(tiff, 0, strip.data(), strip.size());
    TIFFClose(tiff);
    strip.resize(got < 0 ? 0 : got);
    return strip;
}

// A CALS file of a drawing, saved by zbhost at `dpi` and `orientation`.
std::string savedCals(const fixtures::TempDir& dir, const std::string& name, unsigned dpi,
    unsigned orientation, std::uint32_t width = 203, std::uint32_t height = 117)
{
    const std::string pbm
        = dir.write(name + ".pbm", fixtures::pbmRaw(fixtures::drawing(width, height)));
    const RunResult saved = zbhost({ "save", "--dpi", std::to_string(dpi), "--orientation",
        std::to_string(orientation), pbm, dir / (name + ".cal") });
    EXPECT_EQ(saved.status, 0) << saved.err;
    return dir / (name + ".cal");
}

struct RoundTrip {
    unsigned orientation;
    unsigned dpi;
};

std::string PrintToString(const RoundTrip& c)
{
    return "orientation" + std::to_string(c.orientation) + "_" + std::to_string(c.dpi) + "dpi";
}

class PdfRoundTrip : public testing::TestWithParam<RoundTrip> { };

TEST_P(PdfRoundTrip, CalsToPdfAndBackIsTheSameFile)
{
    const fixtures::TempDir dir;
    const std::string cals = savedCals(dir, "in", GetParam().dpi, GetParam().orientation);
    const RunResult extracted = zbhost({ "extract", cals, dir / "in.pdf" });
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    const RunResult saved = zbhost({ "save", dir / "in.pdf", dir / "back.cal" });
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_TRUE(contains(saved.out, "Group 4 data copied from the input")) << saved.out;
    EXPECT_EQ(saved.err, "");
    EXPECT_EQ(fixtures::readFile(dir / "back.cal"), fixtures::readFile(cals));
}

std::vector<RoundTrip> roundTrips()
{
    std::vector<RoundTrip> all;
    for (unsigned orientation = 0; orientation < 8; ++orientation)
        for (unsigned dpi : { 72u, 200u, 300u, 1200u })
            all.push_back({ orientation, dpi });
    return all;
}

INSTANTIATE_TEST_SUITE_P(PdfInput, PdfRoundTrip, testing::ValuesIn(roundTrips()),
    [](const auto& info) { return PrintToString(info.param); });

// The header's text fields go into the PDF's document information and come back from it.
TEST(PdfInput, TextFieldsComeBackFromThePdf)
{
    const fixtures::TempDir dir;
    const std::string pbm = dir.write("in.pbm", fixtures::pbmRaw(fixtures::drawing(64, 40)));
    const RunResult saved = zbhost({ "save", "--field", "srcdocid=DRW-1234", "--field",
        "notes=Sheet 2 of 9", pbm, dir / "in.cal" });
    ASSERT_EQ(saved.status, 0) << saved.err;
    ASSERT_EQ(zbhost({ "extract", dir / "in.cal", dir / "in.pdf" }).status, 0);
    const RunResult back = zbhost({ "save", dir / "in.pdf", dir / "back.cal" });
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(fixtures::readFile(dir / "back.cal"), fixtures::readFile(dir / "in.cal"));
}

// tiff2pdf writes the filter and its parameters as names and dictionaries, img2pdf as one-element
// arrays: either way the strip is the CALS file's Group 4 data, byte for byte.
TEST(PdfInput, AGroup4TiffMadeIntoPdfSavesWithItsStripCopied)
{
    ZB_REQUIRE_ON_PATH(tiff2pdf, "tiff2pdf");
    ZB_REQUIRE_ON_PATH(img2pdf, "img2pdf");
    const fixtures::TempDir dir;
    const std::string cals = savedCals(dir, "sheet", 300, 0, 1000, 700);
    ASSERT_EQ(zbhost({ "extract", cals, dir / "sheet.tif" }).status, 0);
    const std::string strip = tiffStrip(dir / "sheet.tif");
    ASSERT_FALSE(strip.empty());
    struct Maker {
        const char* name;
        std::vector<std::string> args;
    };
    const Maker makers[] = {
        { "tiff2pdf", { *tiff2pdfFound, "-o", dir / "tiff2pdf.pdf", dir / "sheet.tif" } },
        { "img2pdf", { *img2pdfFound, "-o", dir / "img2pdf.pdf", dir / "sheet.tif" } },
    };
    for (const Maker& maker : makers) {
        SCOPED_TRACE(maker.name);
        std::vector<std::string> args(maker.args.begin() + 1, maker.args.end());
        const RunResult made = runProgram(maker.args[0], args);
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string out = dir / (std::string(maker.name) + ".cal");
        const RunResult saved = zbhost({ "save", dir / (std::string(maker.name) + ".pdf"), out });
        ASSERT_EQ(saved.status, 0) << saved.err;
        EXPECT_TRUE(contains(saved.out, "1000 x 700, 300 dpi")) << saved.out;
        EXPECT_TRUE(contains(saved.out, "Group 4 data copied from the input")) << saved.out;
        EXPECT_EQ(calsData(out), strip);
    }
}

TEST(PdfInput, AScanWithAnInvisibleTextLayerSavesWithAWarning)
{
    const fixtures::TempDir dir;
    const std::string cals = savedCals(dir, "scan", 72, 0, 40, 24);
    const std::string g4 = fixtures::readFile(cals).substr(2048);
    const std::string pdf = dir.write("scan.pdf",
        pdffixtures::contentPdf("q 40 0 0 24 0 0 cm BI /W 40 /H 24 /CS /G /BPC 1 /F [/AHx /CCF] "
                                "/DP [null << /K -1 /Columns 40 >>] ID "
                + pdffixtures::asciiHex(g4)
                + " EI Q BT 3 Tr /F1 12 Tf 1 0 0 1 2 2 Tm (OCR words) Tj ET",
            40, 24));
    const RunResult saved = zbhost({ "save", pdf, dir / "scan-back.cal" });
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(withPath(saved.err, dir),
        "zbhost: scan.pdf: warning: its invisible text layer (as OCR programs add) is not kept\n");
    EXPECT_EQ(fixtures::readFile(dir / "scan-back.cal"), fixtures::readFile(cals));
}

TEST(PdfInput, PagesAreSavedAsTheOtherInputsPages)
{
    const fixtures::TempDir dir;
    const std::string a = savedCals(dir, "a", 200, 0, 64, 40);
    const std::string b = savedCals(dir, "b", 300, 5, 48, 72);
    ASSERT_EQ(zbhost({ "extract", "--join", dir / "two.pdf", a, b }).status, 0);

    const RunResult first = zbhost({ "save", dir / "two.pdf", dir / "first.cal" });
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(withPath(first.err, dir),
        "zbhost: two.pdf: warning: has 2 pages: only page 1 is saved, 1 left out (--page N or "
        "--all-pages saves them)\n");
    EXPECT_EQ(fixtures::readFile(dir / "first.cal"), fixtures::readFile(a));

    const RunResult second = zbhost({ "save", "--page", "2", dir / "two.pdf", dir / "second.cal" });
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(fixtures::readFile(dir / "second.cal"), fixtures::readFile(b));

    const RunResult all = zbhost({ "save", "--all-pages", dir / "two.pdf", dir / "page.cal" });
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(fixtures::readFile(dir / "page-1.cal"), fixtures::readFile(a));
    EXPECT_EQ(fixtures::readFile(dir / "page-2.cal"), fixtures::readFile(b));

    const RunResult third = zbhost({ "save", "--page", "3", dir / "two.pdf", dir / "third.cal" });
    EXPECT_EQ(third.status, 1);
    EXPECT_TRUE(contains(third.err, "has 2 pages")) << third.err;
}

// A page of vector paths and text: refused, naming a command that rasterises it with poppler and
// pipes it into zbhost, which, run as printed, saves it.
TEST(PdfInput, APageThatIsNotOneImageIsRefusedWithACommandThatRasterisesIt)
{
    ZB_REQUIRE_ON_PATH(pdftoppm, "pdftoppm");
    const fixtures::TempDir dir;
    const std::string name = "it's a drawing.pdf"; // a name the shell must have quoted
    const std::string pdf = dir.write(
        name, pdffixtures::contentPdf("4 w 10 10 m 90 50 l S 10 50 m 90 10 l S", 100, 60));
    const RunResult refused = zbhostIn(dir.path(), { "save", name, "out.cal" });
    EXPECT_EQ(refused.status, 1);
    const std::string command = "pdftoppm -f 1 -l 1 -r 300 -mono 'it'\\''s a drawing.pdf' | "
                                "zbhost save --dpi 300 - out.cal";
    EXPECT_EQ(refused.err,
        "zbhost: it's a drawing.pdf: page 1 is not one image: it draws vector paths (S); to save "
        "it as an image, rasterise it: "
            + command + "\n");
    EXPECT_FALSE(fixtures::exists(dir / "out.cal"));

    // Run as printed, with the zbhost under test first on PATH.
    const std::string bin = std::string(ZBHOST_PATH).substr(0, std::string(ZBHOST_PATH).rfind('/'));
    const RunResult rasterised = runProgram("sh",
        { "-c", "PATH=\"$1:$PATH\"; eval \"$2\"", "sh", bin,
            refused.err.substr(refused.err.find("pdftoppm"), command.size()) },
        "/dev/null", dir.path());
    ASSERT_EQ(rasterised.status, 0) << rasterised.err;
    EXPECT_TRUE(contains(rasterised.out, "417 x 250, 300 dpi")) << rasterised.out;
    const RunResult checked = zbhost({ "check", dir / "out.cal" });
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

// In a walk or a list, a PDF none of whose pages is one image is passed over with the reason; a
// damaged PDF fails; a PDF named on the command line that is no image fails.
TEST(PdfInput, PdfsOfNoImageArePassedOverInAWalkAndFailWhenNamed)
{
    const fixtures::TempDir dir;
    dir.folder("in");
    dir.folder("out");
    const std::string cals = savedCals(dir, "good", 200, 0, 64, 40);
    ASSERT_EQ(zbhost({ "extract", cals, dir / "in/good.pdf" }).status, 0);
    dir.write("in/drawn.pdf", pdffixtures::contentPdf("10 10 m 90 50 l S", 100, 60));
    const std::string good = fixtures::readFile(dir / "in/good.pdf");
    dir.write("in/damaged.pdf", good.substr(0, good.size() / 2));

    const RunResult walked
        = zbhost({ "save", "-o", dir / "out", "--report", dir / "report.jsonl", dir / "in" });
    EXPECT_EQ(walked.status, 1);
    EXPECT_TRUE(contains(walked.out, "saved 1 of 2 files")) << walked.out;
    EXPECT_TRUE(contains(walked.out, "1 other file passed over")) << walked.out;
    EXPECT_TRUE(contains(walked.err, "in/damaged.pdf: ")) << walked.err;
    EXPECT_EQ(fixtures::readFile(dir / "out/good.cal"), fixtures::readFile(cals));
    const std::string report = fixtures::readFile(dir / "report.jsonl");
    EXPECT_TRUE(contains(report,
        "\"status\":\"ignored\",\"warnings\":[],\"message\":\"a PDF none of whose pages is one "
        "image (page 1: it draws vector paths (S))\""))
        << report;
    EXPECT_TRUE(contains(report, "damaged.cal\",\"status\":\"failed\"")) << report;

    dir.write("list", dir / "in/drawn.pdf\n");
    const RunResult listed
        = zbhost({ "save", "-o", dir / "out", "--files-from", dir / "list", "--update" });
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(contains(listed.out, "1 other file passed over")) << listed.out;

    const RunResult named = zbhost({ "save", dir / "in/drawn.pdf", dir / "drawn.cal" });
    EXPECT_EQ(named.status, 1);
    EXPECT_TRUE(contains(named.err, "page 1 is not one image")) << named.err;
}

} // namespace

// PDF input, libqpdf and what it needs, is loaded by a run that reads a PDF and by no other, as
// the dynamic loader itself tells the files it loads (LD_DEBUG=files): a walk's PDF too, which
// it opens to see whether any page is one image, and extract's PDF read back by --verify.
TEST(PdfInput, LibqpdfIsLoadedOnlyByARunThatReadsAPdf)
{
    const fixtures::TempDir dir;
    const std::string cals = savedCals(dir, "in", 200, 0);
    ASSERT_EQ(zbhost({ "extract", cals, dir / "in.pdf" }).status, 0);
    for (const char* folder : { "pbms", "pdfs", "pbms-out", "pdfs-out" })
        std::filesystem::create_directories(dir / folder);
    fixtures::writeFile(dir / "pbms/a.pbm", "P1\n2 1\n1 0\n");
    std::filesystem::copy_file(dir / "in.pdf", dir / "pdfs/a.pdf");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool loads;
    };
    const Case cases[] = {
        { "--version", { "--version" }, false },
        { "check of CALS", { "check", cals }, false },
        { "save of PBM", { "save", dir / "pbms/a.pbm", dir / "pbm.cal" }, false },
        { "walk of PBMs", { "save", "-o", dir / "pbms-out", dir / "pbms" }, false },
        { "extract to PDF", { "extract", cals, dir / "out.pdf" }, false },
        { "extract to PDF read back", { "extract", "--verify", cals, dir / "verified.pdf" }, true },
        { "save of PDF", { "save", dir / "in.pdf", dir / "pdf.cal" }, true },
        { "walk of PDFs", { "save", "-o", dir / "pdfs-out", dir / "pdfs" }, true },
    };
    for (const Case& c : cases) {
        outside::Launch launch = zbhostLaunch(c.args);
        launch.environment["LD_DEBUG"] = "files";
        const RunResult run = outside::run(std::move(launch));
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
        EXPECT_EQ(contains(run.err, "file=libqpdf.so"), c.loads) << c.name << "\n" << run.err;
        EXPECT_EQ(contains(run.err, "/lib/zbhost/zbhost-pdfinput.so"), c.loads) << c.name;
    }
}
