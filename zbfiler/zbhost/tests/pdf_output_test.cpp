// CALS files extracted to PDF, one file a PDF and many joined into one: the Group 4 data copied
// unchanged, judged by qpdf, poppler and MuPDF, which share no code with zbhost's writer.

#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/RunProgram.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>

namespace {

// Keeps the file beside the parts it was made of, so that a test can damage a known place in it,
// compare what comes out with what went in, and compare a drawn page with the picture.
struct Sheet {
    std::string file; // the CALS file's bytes
    std::string g4; // its Group 4 data
    std::string data; // all that follows its header: the data and its record fill
    // The pels as they were encoded, before the header's orientation turns them; a page drawn from
    // the PDF is compared with fixtures::upright of this.
    fixtures::Bitmap image;
};

// A CALS file of `image` at `rdensty`, as another tool writes it: the records built one by one,
// the data then filled to a whole record.
Sheet sheet(const fixtures::Bitmap& image, const std::string& rdensty = "0300",
    const std::string& rorient = "000,270")
{
    Sheet s;
    s.image = image;
    s.g4 = fixtures::encodeG4(image);
    s.file = fixtures::calsFile(
        fixtures::CalsRecords(image.width, image.height, rdensty, rorient), s.g4);
    // Cut from the finished file, not taken from g4, so that it holds the record fill too; it
    // therefore has to come after file is built.
    s.data = s.file.substr(fixtures::kCalsHeaderSize);
    return s;
}

// Runs an outside program and gives back what it printed. A failure is noted with EXPECT, since
// ASSERT cannot stand in a function that returns a value: the caller goes on, and its own checks
// of the output may then fail as well.
std::string judged(const std::vector<std::string>& args)
{
    const outside::Run ran = outside::run({ .args = args, .together = true });
    EXPECT_EQ(ran.status, 0) << outside::commandLine(args) << "\n" << ran.out;
    return ran.out;
}

TEST(ExtractToPdf, CopiesTheGroup4DataAndEachJudgeReadsThePage)
{
    // These lines bring into scope the names that start the argument lists below, so they stand
    // before the first use.
    ZB_REQUIRE_ON_PATH(qpdf, "qpdf");
    ZB_REQUIRE_ON_PATH(pdfimages, "pdfimages");
    ZB_REQUIRE_ON_PATH(mutool, "mutool");
    const fixtures::TempDir dir;
    // The sides differ, so a page left unturned is caught by its size alone, and 301 is no
    // multiple of 8 (37 bytes and 5 pels), so each row ends inside a byte.
    const Sheet s = sheet(fixtures::drawing(301, 187), "0300", "090,270"); // code 5: turned
    const std::string in = dir.write("in.cal", s.file);
    const RunResult run = zbhost({ "extract", in, dir / "out.pdf" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    EXPECT_NE(
        judged({ qpdf, "--check", dir / "out.pdf" }).find("No syntax or stream encoding errors"),
        std::string::npos);
    // The image's data is the file's, byte for byte, its record fill with it as a TIFF's strip
    // has it: a decoder stops at the end of the Group 4 data, and a save of the PDF then gives
    // the CALS file back.
    judged({ pdfimages, "-ccitt", dir / "out.pdf", dir / "image" });
    // Compared inside EXPECT_TRUE, which keeps the binary data out of the failure message.
    EXPECT_TRUE(fixtures::readFile(dir / "image-000.ccitt") == s.data)
        << "the Group 4 data changed";
    // pdfimages writes this file beside the data: -4 stands for Group 4 and -X for the row width.
    // The width is the stored 301, not the 187 of the turned page, because the data itself is not
    // turned.
    const std::string params = fixtures::readFile(dir / "image-000.params");
    EXPECT_NE(params.find("-4"), std::string::npos) << params;
    EXPECT_NE(params.find("-X 301"), std::string::npos) << params;
    std::istringstream list(judged({ pdfimages, "-list", dir / "out.pdf" }));
    std::string line;
    // Two heading lines come first in the list, so the third line read is the first image.
    for (int i = 0; i < 3; ++i)
        std::getline(list, line);
    EXPECT_NE(line.find("ccitt"), std::string::npos) << line;
    // pdfimages works the density out from the size at which the page draws the image, so this
    // checks the placing too: 301 pels at 300 dpi take 72.24 points.
    EXPECT_NE(line.find("  300   300"), std::string::npos) << line;
    // Upright, at the header's density: 187 x 301 pels on the page.
    judged({ mutool, "draw", "-q", "-A", "0", "-r", "300", "-o", dir / "page.pbm", dir / "out.pdf",
        "1" });
    // Drawn without antialiasing (-A 0) and at the sheet's own density, a pel of the image is a
    // pel of the page, so the two can be compared exactly.
    const auto page = fixtures::readPbm(dir / "page.pbm");
    ASSERT_TRUE(page);
    EXPECT_TRUE(*page == fixtures::upright(s.image, 5));
}

TEST(ExtractToPdf, TheHeadersTextFieldsAndTheProducerAreTheDocumentInformation)
{
    ZB_REQUIRE_ON_PATH(mutool, "mutool");
    const fixtures::TempDir dir;
    const fixtures::Bitmap image = fixtures::framedDrawing(64, 32);
    fixtures::CalsRecords records(64, 32);
    records.records[0] = "srcdocid: DWG-4711 (rev. B)";
    records.records[5] = "doccls: UNCLASSIFIED";
    const std::string in
        = dir.write("in.cal", fixtures::calsFile(records, fixtures::encodeG4(image)));
    ASSERT_EQ(zbhost({ "extract", in, dir / "out.pdf" }).status, 0);
    const std::string info = judged({ mutool, "show", dir / "out.pdf", "trailer/Info" });
    // Parentheses delimit a string in PDF, so those in the value come out with a backslash before
    // them.
    EXPECT_NE(info.find("/srcdocid (DWG-4711 \\(rev. B\\))"), std::string::npos) << info;
    EXPECT_NE(info.find("/doccls (UNCLASSIFIED)"), std::string::npos) << info;
    // Only the major version is matched: a new minor version passes, a new major one needs this
    // line changed.
    EXPECT_NE(info.find("/Producer (zbhost 8."), std::string::npos) << info;
    EXPECT_EQ(info.find("/notes"), std::string::npos) << info; // NONE stays out
}

TEST(ExtractToPdf, GoesToAPipeAsToAFileAndDamagedDataGivesNone)
{
    const fixtures::TempDir dir;
    const Sheet s = sheet(fixtures::drawing(200, 120));
    const std::string in = dir.write("in.cal", s.file);
    ASSERT_EQ(zbhost({ "extract", in, dir / "file.pdf" }).status, 0);
    const RunResult piped = zbhost({ "extract", "--format", "pdf", in, "-" });
    ASSERT_EQ(piped.status, 0) << piped.err;
    // Equal bytes from two runs also mean that nothing in the PDF may depend on the output's name
    // or the time of writing.
    EXPECT_TRUE(piped.out == fixtures::readFile(dir / "file.pdf"));

    // A code broken in the middle of the data.
    std::string broken = s.file;
    // The offset is taken from g4, not data, so the changed byte lies in the coded data and never
    // in the record fill. The XOR flips four bits and leaves the length and the header as they
    // were.
    broken[fixtures::kCalsHeaderSize + s.g4.size() / 2] ^= 0x5A;
    const std::string bad = dir.write("bad.cal", broken);
    const RunResult failed = zbhost({ "extract", bad, dir / "bad.pdf" });
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(contains(failed.err, "G4 decoding fails")) << failed.err;
    EXPECT_FALSE(fixtures::exists(dir / "bad.pdf"));
}

TEST(ExtractJoin, APageForEachFileInTheOrderGivenAFoldersInPathOrder)
{
    ZB_REQUIRE_ON_PATH(qpdf, "qpdf");
    ZB_REQUIRE_ON_PATH(pdfimages, "pdfimages");
    const fixtures::TempDir dir;
    const std::string sheets = dir.folder("sheets");
    // The four sheets differ in size, so no page can pass for another.
    const Sheet a = sheet(fixtures::drawing(100, 50, 1)), b = sheet(fixtures::drawing(120, 60, 2)),
                c = sheet(fixtures::drawing(140, 70, 3)),
                first = sheet(fixtures::drawing(90, 40, 4));
    // Written before a.cal, so that the order of writing is not the path order the test expects.
    dir.write("sheets/b.cal", b.file);
    dir.write("sheets/a.cal", a.file);
    dir.folder("sheets/z");
    dir.write("sheets/z/c.CG4", c.file);
    dir.write("sheets/index.txt", "not a drawing\n"); // a folder's other files are passed over
    const std::string named = dir.write("first.cal", first.file);
    const RunResult run = zbhost({ "extract", "--join", dir / "set.pdf", named, sheets });
    ASSERT_EQ(run.status, 0) << run.err;
    judged({ qpdf, "--check", dir / "set.pdf" });
    judged({ pdfimages, "-ccitt", dir / "set.pdf", dir / "page" });
    const Sheet* order[] = { &first, &a, &b, &c };
    for (int i = 0; i < 4; ++i) {
        // pdfimages counts images from 000 through the whole document; with one image to a page,
        // image 2 is page 3, here b.cal.
        const std::string name = dir / ("page-00" + std::to_string(i) + ".ccitt");
        EXPECT_TRUE(fixtures::readFile(name) == order[i]->data) << "page " << i + 1;
    }
}

TEST(ExtractJoin, TheDocumentInformationHoldsTheTextFieldsAlikeInEveryFile)
{
    ZB_REQUIRE_ON_PATH(mutool, "mutool");
    const fixtures::TempDir dir;
    const fixtures::Bitmap image = fixtures::framedDrawing(64, 32);
    // Each file's srcdocid, figid, doccls and notes: doccls stands alike in all; srcdocid differs
    // in the middle file, notes in the last only, figid is NONE in the first and alike after it.
    const std::array<std::array<const char*, 4>, 3> files { {
        { "srcdocid: DWG-1", "figid: NONE", "doccls: UNCLASSIFIED", "notes: SHEET" },
        { "srcdocid: DWG-2", "figid: F-7", "doccls: UNCLASSIFIED", "notes: SHEET" },
        { "srcdocid: DWG-1", "figid: F-7", "doccls: UNCLASSIFIED", "notes: LAST" },
    } };
    std::vector<std::string> args { "extract", "--join", dir / "set.pdf" };
    for (std::size_t i = 0; i < files.size(); ++i) {
        fixtures::CalsRecords records(64, 32);
        records.records[0] = files[i][0];
        records.records[3] = files[i][1];
        records.records[5] = files[i][2];
        records.records[10] = files[i][3];
        args.push_back(dir.write("sheet" + std::to_string(i) + ".cal",
            fixtures::calsFile(records, fixtures::encodeG4(image))));
    }
    const RunResult run = zbhost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string info = judged({ mutool, "show", dir / "set.pdf", "trailer/Info" });
    EXPECT_NE(info.find("/doccls (UNCLASSIFIED)"), std::string::npos) << info;
    EXPECT_NE(info.find("/Producer (zbhost 8."), std::string::npos) << info;
    // A field is kept only if all the files agree. The first and last srcdocid are equal, so
    // comparing just those two would wrongly keep it; figid shows that NONE counts as a differing
    // value, not as a gap the other files fill.
    for (const char* other : { "/srcdocid", "/figid", "/notes" })
        EXPECT_EQ(info.find(other), std::string::npos) << other << " in " << info;
}

TEST(ExtractJoin, AFileThatIsNoCalsOrIsDamagedFailsTheJoinAndEachIsNamed)
{
    const fixtures::TempDir dir;
    const std::string good = dir.write("good.cal", sheet(fixtures::drawing(80, 40)).file);
    const std::string text = dir.write("notes.txt", "not a drawing\n");
    std::string broken = sheet(fixtures::drawing(80, 40)).file;
    // The header stays whole, so the file still starts as a CALS file, but its data ends after ten
    // bytes.
    broken.resize(fixtures::kCalsHeaderSize + 10);
    const std::string cut = dir.write("cut.cal", broken);
    const std::string list = dir.write("list", good + "\n" + text + "\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> named;
    };
    // The first case has two bad files, and both must be named: the run may not stop at the first.
    // The second shows that a file given in a list fails the join, though the same kind of file
    // found in a folder is passed over.
    const Case cases[] = {
        { "named", { "extract", "--join", dir / "out.pdf", good, text, cut }, { text, cut } },
        { "listed", { "extract", "--join", dir / "out.pdf", "--files-from", list }, { text } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = zbhost(c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        for (const std::string& file : c.named)
            EXPECT_TRUE(contains(run.err, "zbhost: " + file + ": ")) << run.err;
        EXPECT_TRUE(contains(run.err, "out.pdf: not written")) << run.err;
        EXPECT_FALSE(fixtures::exists(dir / "out.pdf"));
    }
}

TEST(ExtractJoin, NoCalsFileToJoinWritesNoneAndSaysSo)
{
    const fixtures::TempDir dir;
    std::filesystem::create_directory(dir / "empty");
    std::filesystem::create_directory(dir / "notes");
    dir.write("notes/readme.txt", "not a drawing\n");
    for (const char* folder : { "empty", "notes" }) {
        SCOPED_TRACE(folder);
        const RunResult run = zbhost({ "extract", "--join", dir / "out.pdf", dir / folder });
        EXPECT_EQ(run.status, 1) << run.err;
        // The whole message is compared, so the passed-over readme.txt may not be mentioned
        // either. The path's / binds tighter than +, so it needs no parentheses.
        EXPECT_EQ(run.err,
            "zbhost: " + dir / "out.pdf" + ": not written: no CALS file was found to join\n");
        EXPECT_FALSE(fixtures::exists(dir / "out.pdf"));
    }
}

TEST(ExtractJoin, OptionsThatDoNotGoWithIt)
{
    const fixtures::TempDir dir;
    const std::string good = dir.write("good.cal", sheet(fixtures::drawing(80, 40)).file);
    for (const auto& args :
        std::vector<std::vector<std::string>> { { "extract", "--join", dir / "out.tif", good },
            { "extract", "--join", dir / "out.pdf", "--format", "pdf", good },
            { "extract", "--files-from", dir / "list", good, dir / "x.pdf" },
            { "extract", "--join", dir / "out.pdf" } }) {
        const RunResult run = zbhost(args);
        // Status 2 is for a command line that is refused, apart from the 1 of a run that fails on
        // its files. The shortest list has three arguments, so args[2] exists in each.
        EXPECT_EQ(run.status, 2) << args[2] << ": " << run.err;
        EXPECT_FALSE(fixtures::exists(dir / "out.pdf"));
    }
}

} // namespace
