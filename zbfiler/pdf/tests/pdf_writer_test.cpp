// The image-page PDF writer, judged by programs that share no code with it: qpdf's structure
// check, poppler's image list, and the pages rendered by MuPDF, Ghostscript and poppler.

#include <zbfiler/pdf/ImagePdfWriter.h>

#include <zbfiler/g4/Encoder.h>
#include <zbfiler/host/FileError.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/RunProgram.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

// Drawn bitmaps are coded as G4 and written to PDFs in memory, and outside programs then read the
// files back. g4Of makes the data, writePdf takes the writer through beginPage, appendData and
// endPage for each page with one finish at the end, and judge runs a program and passes on its
// output for the test to search. The remaining tests need no outside program: they drive the
// writer into a full sink, past its size limit or out of turn, and look at which exception comes
// back.
class MemorySink : public pdf::ByteSink {
public:
    void write(std::span<const std::uint8_t> bytes) override
    {
        // The check comes before anything is kept, so a refused write leaves both data and room as
        // they were: with room 20, a write of 21 bytes adds nothing.
        if (bytes.size() > room)
            throw host::FileError("the sink is full");
        room -= bytes.size();
        data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    std::string data;
    // The largest std::size_t, in effect no limit unless a test lowers it.
    std::size_t room = std::size_t(-1);
};

// Counts the bytes and keeps none.
class CountingSink : public pdf::ByteSink {
public:
    void write(std::span<const std::uint8_t> bytes) override { count += bytes.size(); }

    // 64 bits, as the count has to pass 9999999999.
    std::uint64_t count = 0;
};

std::vector<std::uint8_t> g4Of(const fixtures::Bitmap& image)
{
    std::vector<std::uint8_t> coded;
    g4::Encoder encoder(image.width, [&](const std::uint8_t* data, std::size_t length) {
        coded.insert(coded.end(), data, data + length);
        return true;
    });
    for (std::uint32_t y = 0; y < image.height; ++y)
        encoder.encodeRow(image.row(y));
    // The result is complete only after this call, since the encoder may hand over bytes until
    // then.
    encoder.finish();
    return coded;
}

// Each page's data goes out in steps of 5 bytes, the last one cut to what is left: 12 bytes go as
// 5, 5 and 2.
std::string writePdf(const std::vector<std::pair<pdf::ImagePage, fixtures::Bitmap>>& pages,
    const std::vector<pdf::InfoEntry>& info)
{
    MemorySink sink;
    pdf::ImagePdfWriter writer(sink);
    for (const auto& [page, image] : pages) {
        const std::vector<std::uint8_t> g4 = g4Of(image);
        writer.beginPage(page);
        // In pieces, as a CALS file's data comes.
        for (std::size_t at = 0; at < g4.size(); at += 5)
            writer.appendData(std::span(g4).subspan(at, std::min<std::size_t>(5, g4.size() - at)));
        writer.endPage();
    }
    writer.finish(info);
    // The writer's own count must match what the sink received. A mismatch marks the test as
    // failed, but the PDF is still returned.
    EXPECT_EQ(writer.size(), sink.data.size());
    return sink.data;
}

// Runs a judge; its output, or a test failure when it fails or complains.
std::string judge(const std::vector<std::string>& args)
{
    const outside::Run ran = outside::run({ .args = args, .together = true });
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // The test therefore goes on with whatever output there was.
    EXPECT_EQ(ran.status, 0) << outside::commandLine(args) << "\n" << ran.out;
    return ran.out;
}

class Orientation : public testing::TestWithParam<unsigned> { };

TEST_P(Orientation, EveryJudgeSeesTheUprightPageAtItsDensity)
{
    ZB_REQUIRE_ON_PATH(qpdf, "qpdf");
    ZB_REQUIRE_ON_PATH(pdfimages, "pdfimages");
    ZB_REQUIRE_ON_PATH(mutool, "mutool");
    ZB_REQUIRE_ON_PATH(gs, "gs");
    ZB_REQUIRE_ON_PATH(pdftoppm, "pdftoppm");
    const unsigned code = GetParam();
    // The sides differ, so a page turned wrongly by a quarter shows in its size, and neither is a
    // multiple of 8, so the last byte of each row is only partly used.
    const fixtures::Bitmap stored = fixtures::framedDrawing(37, 23);
    const fixtures::Bitmap expected = fixtures::upright(stored, code);
    const fixtures::TempDir dir;
    const std::string file
        = dir.write("page.pdf", writePdf({ { { 37, 23, 100, code }, stored } }, {}));

    const std::string checked = judge({ qpdf, "--check", file });
    EXPECT_NE(checked.find("No syntax or stream encoding errors found"), std::string::npos)
        << checked;
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi ...
    std::istringstream list(judge({ pdfimages, "-list", file }));
    std::string line;
    // The listing opens with the column names and a line of dashes; the third read leaves the
    // first image's row in `line`.
    std::getline(list, line);
    std::getline(list, line);
    std::getline(list, line);
    std::istringstream row(line);
    std::string pageNo, num, type, width, height, color, comp, bpc, enc, interp, object, id, xppi,
        yppi;
    row >> pageNo >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp
        >> object >> id >> xppi >> yppi;
    // The same for all eight codes: the image stays 37 x 23 as stored, even where the page is
    // turned on its side.
    EXPECT_EQ(width + " " + height + " " + enc + " " + bpc, "37 23 ccitt 1") << line;
    EXPECT_EQ(xppi + " " + yppi, "100 100") << line;

    const std::string mu = dir / "mu.pbm", ghost = dir / "gs.pbm";
    // At 100 dpi one rendered pixel is one pel of the page, and -A 0 turns anti-aliasing off, so
    // the result can be compared pel for pel.
    judge({ mutool, "draw", "-q", "-A", "0", "-r", "100", "-o", mu, file, "1" });
    judge({ gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r100",
        "-sOutputFile=" + ghost, file });
    for (const std::string& rendered : { mu, ghost }) {
        const std::optional<fixtures::Bitmap> image = fixtures::readPbm(rendered);
        // Has to stop the test, as the next line dereferences the optional.
        ASSERT_TRUE(image) << rendered;
        EXPECT_TRUE(*image == expected) << rendered << " differs from the upright page";
    }
    // poppler smooths a 1-bit image drawn at 1:1: at four times the density, each pel's centre.
    judge({ pdftoppm, "-mono", "-r", "400", file, dir / "poppler" });
    // pdftoppm adds the page number and the extension to the name it is given.
    const std::optional<fixtures::Bitmap> fine = fixtures::readPbm(dir / "poppler-1.pbm");
    ASSERT_TRUE(fine);
    // Both sizes are asserted before sampling, which keeps the reads below inside the bitmap.
    ASSERT_EQ(fine->width, expected.width * 4);
    ASSERT_EQ(fine->height, expected.height * 4);
    fixtures::Bitmap sampled(expected.width, expected.height);
    // Pel x covers the fine columns 4x to 4x + 3, and 4x + 2 lies just past their middle, away
    // from the smoothed edges: pel 3 covers 12 to 15 and is read at 14. Rows go the same way.
    for (std::uint32_t y = 0; y < expected.height; ++y)
        for (std::uint32_t x = 0; x < expected.width; ++x)
            sampled.set(x, y, fine->pixel(4 * x + 2, 4 * y + 2));
    EXPECT_TRUE(sampled == expected) << "poppler's page differs from the upright page";
}

// The end of testing::Range is left out, so the codes are 0 to 7.
INSTANTIATE_TEST_SUITE_P(Codes, Orientation, testing::Range(0u, 8u));

TEST(PdfWriter, ManyPagesEachAtItsSizeWithTheInformationDictionary)
{
    ZB_REQUIRE_ON_PATH(qpdf, "qpdf");
    ZB_REQUIRE_ON_PATH(mutool, "mutool");
    const fixtures::TempDir dir;
    const std::string file = dir.write("pages.pdf",
        writePdf({ { { 300, 200, 200, 0 }, fixtures::drawing(300, 200) },
                     { { 300, 200, 400, 5 }, fixtures::drawing(300, 200, 2) },
                     { { 8, 1, 1, 1 }, fixtures::framedDrawing(8, 1) } },
            { { "Producer", "zbhost 8" }, { "srcdocid", "DWG (rev. A) \\ 12" } }));
    judge({ qpdf, "--check", file });
    // Boxes are in points, 72 to the inch. The first page is 300 / 200 * 72 = 108 by 200 / 200 *
    // 72 = 72. The second is 54 by 36 as stored, and code 5 swaps the sides to 36 by 54. The third
    // is 8 * 72 = 576 by 72.
    const std::string boxes = judge({ mutool, "pages", file });
    // 300 x 200 at 200 dpi; the same turned, at 400; 8 x 1 at 1 dpi.
    for (const char* box : { "r=\"108\" t=\"72\"", "r=\"36\" t=\"54\"", "r=\"576\" t=\"72\"" })
        EXPECT_NE(boxes.find(box), std::string::npos) << box << " in\n" << boxes;
    const std::string info = judge({ mutool, "show", file, "trailer/Info" });
    EXPECT_NE(info.find("/Producer (zbhost 8)"), std::string::npos) << info;
    // In a PDF literal string the writer puts a backslash before each parenthesis and backslash of
    // the value, so the single backslash before 12 comes out as two.
    EXPECT_NE(info.find("/srcdocid (DWG \\(rev. A\\) \\\\ 12)"), std::string::npos) << info;
}

TEST(PdfWriter, AFailingSinkStopsItAndItSaysWhy)
{
    const fixtures::Bitmap image = fixtures::drawing(64, 64);
    const std::vector<std::uint8_t> g4 = g4Of(image);
    // Full at the file's header, in the image's dictionary, in its data.
    for (const std::size_t room : { std::size_t(0), std::size_t(20), std::size_t(400) }) {
        MemorySink sink;
        sink.room = room;
        pdf::ImagePdfWriter writer(sink);
        // The whole sequence is inside the try, since the call that meets the full sink depends on
        // `room`.
        try {
            writer.beginPage({ 64, 64, 200, 0 });
            writer.appendData(g4);
            writer.endPage();
            writer.finish({});
            ADD_FAILURE() << room << ": the PDF was written";
        } catch (const host::FileError& e) {
            // The sink's exception must reach the caller with its message unchanged.
            EXPECT_STREQ(e.what(), "the sink is full") << room;
        }
        // The refused write must not be counted, or the two sizes would differ.
        EXPECT_EQ(writer.size(), sink.data.size()) << room;
        // The PDF is unfinished for good.
        EXPECT_THROW(writer.appendData(g4), std::logic_error) << room;
        // A full sink throws host::FileError; std::logic_error is the writer's own refusal of a
        // call after a failure.
        EXPECT_THROW(writer.finish({}), std::logic_error) << room;
    }
}

TEST(PdfWriter, APdfPastTheCrossReferenceTableIsRefused)
{
    CountingSink sink;
    pdf::ImagePdfWriter writer(sink);
    writer.beginPage({ 64, 64, 200, 0 });
    // Ten-digit offsets reach 9999999999 bytes: data past it leaves no room for the next object.
    const std::vector<std::uint8_t> piece(std::size_t { 1 } << 24);
    // Each piece is 16777216 bytes, so it takes about 597 of them to pass the limit. The appends
    // stand outside the try: the error is expected from endPage.
    while (sink.count <= 9999999999)
        writer.appendData(piece);
    try {
        writer.endPage();
        ADD_FAILURE() << "the page was ended";
    } catch (const host::FileError& e) {
        EXPECT_STREQ(e.what(),
            "cannot write: the PDF is too large for its cross-reference table (over 9999999999 "
            "bytes)");
    }
    EXPECT_THROW(writer.finish({}), std::logic_error);
}

TEST(PdfWriter, CallsOutOfTurnAreRefused)
{
    MemorySink sink;
    pdf::ImagePdfWriter writer(sink);
    EXPECT_THROW(writer.finish({}), std::logic_error); // no page
    // Each group of cases gets a new writer, so that an earlier refusal cannot be the cause of a
    // later one.
    pdf::ImagePdfWriter second(sink);
    EXPECT_THROW(second.beginPage({ 10, 10, 0, 0 }), std::invalid_argument); // no density
    EXPECT_THROW(second.beginPage({ 10, 10, 200, 8 }), std::invalid_argument); // no such code
    pdf::ImagePdfWriter third(sink);
    // Empty data is refused too: what counts is that no page is open, not the length.
    EXPECT_THROW(third.appendData({}), std::logic_error);
    EXPECT_THROW(third.endPage(), std::logic_error);
    pdf::ImagePdfWriter fourth(sink);
    fourth.beginPage({ 10, 10, 200, 0 });
    // While a page is open, neither another page nor the end of the file is accepted.
    EXPECT_THROW(fourth.beginPage({ 10, 10, 200, 0 }), std::logic_error);
    EXPECT_THROW(fourth.finish({}), std::logic_error);
    EXPECT_FALSE(sink.data.empty()); // the fourth's header and image went out
}

} // namespace
