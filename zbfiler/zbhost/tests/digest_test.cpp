// zbhost digest: one drawing in every format and orientation has one digest, that of its PBM.

#include "RunZbhost.h"

#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/tiff/GreyFixtures.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <gtest/gtest.h>

namespace {

// The stored rows that orientation `code` shows as `page`: each code's turn undone. Codes 5 and
// 6 turn a quarter each way; every other code is its own inverse.
fixtures::Bitmap storedFor(const fixtures::Bitmap& page, unsigned code)
{
    // If code 5 shows the stored rows as page, those rows are page turned by code 6: showing them
    // undoes that turn.
    const unsigned inverse = code == 5 ? 6 : code == 6 ? 5 : code;
    return fixtures::upright(page, inverse);
}

// The digest of the first line of `digest`'s output.
std::string hexOf(const RunResult& run) { return run.out.substr(0, run.out.find(' ')); }

std::string sha256sum(const std::string& path)
{
    // The expected digest comes from an outside program, so it does not rest on zbhost's own
    // hashing. A SHA-256 is 32 bytes, printed as 64 hex digits before the file name.
    const auto run = runProgram("sha256sum", { path });
    return run.out.substr(0, 64);
}

// A PNG of `page`, 1-bit grey, which is black and white as it stands.
std::string pngOf(const fixtures::Bitmap& page)
{
    fixtures::Samples samples;
    // Samples go row by row. In 1-bit grey 0 is black, so a set pixel is written as 0, the reverse
    // of PBM's 1 for black.
    for (std::uint32_t y = 0; y < page.height; ++y)
        for (std::uint32_t x = 0; x < page.width; ++x)
            samples.push_back(page.pixel(x, y) ? 0 : 1);
    fixtures::PngOptions options;
    options.bitDepth = 1;
    return fixtures::pngFile(page.width, page.height, options, samples);
}

TEST(Digest, OneDrawingHasOneDigestInEveryFormatAndOrientation)
{
    ZB_REQUIRE_ON_PATH(sha256sumProgram, "sha256sum");
    const fixtures::TempDir dir;
    // A row of 203 pixels fills 25 bytes and 3 bits of another, so padding bits come into play;
    // unequal sides make a quarter turn left undone show in the size.
    const fixtures::Bitmap page = fixtures::framedDrawing(203, 117); // not square, odd width
    const std::string pbm = dir.write("page.pbm", fixtures::pbmRaw(page));
    // The digest is that of the raw PBM file's bytes, header and all, whatever format the page is
    // read from.
    const std::string expected = sha256sum(pbm);
    std::vector<std::string> files = { pbm, dir.write("page.png", pngOf(page)),
        dir.write("page.tif", fixtures::tiffFile({ page })) };
    for (unsigned code = 0; code < 8; ++code) {
        const std::string name = "stored-" + std::to_string(code);
        // The rows are laid out turned and saved with the code that turns them back, so each .cal
        // file and each file extracted from it must digest as the upright page.
        const std::string stored
            = dir.write(name + ".pbm", fixtures::pbmRaw(storedFor(page, code)));
        const std::string cals = dir / (name + ".cal");
        ASSERT_EQ(
            zbhost({ "save", "--orientation", std::to_string(code), stored, cals }).status, 0);
        files.push_back(cals);
        // The TIFF of each orientation, its Group 4 strip copied with its Orientation.
        const std::string tiff = dir / (name + ".tif");
        ASSERT_EQ(zbhost({ "extract", cals, tiff }).status, 0);
        files.push_back(tiff);
        const std::string pdf = dir / (name + ".pdf");
        ASSERT_EQ(zbhost({ "extract", cals, pdf }).status, 0);
        files.push_back(pdf);
    }
    for (const auto& file : files) {
        const auto run = zbhost({ "digest", file });
        EXPECT_EQ(run.status, 0) << file << ": " << run.err;
        EXPECT_EQ(run.out, expected + "  " + file + "\n") << file;
    }
    // All at once, and as JSON.
    std::vector<std::string> args = { "digest", "--json", "-j", "4" };
    args.insert(args.end(), files.begin(), files.end());
    const auto all = zbhost(args);
    EXPECT_EQ(all.status, 0) << all.err;
    // Three files, and three more for each of eight codes, make 27 with one line each; the order
    // of the lines is not looked at here.
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), std::ptrdiff_t(files.size()));
    EXPECT_TRUE(contains(all.out, "\"width\":203,\"height\":117,\"pixels_sha256\":\"" + expected))
        << all.out;
}

TEST(Digest, PagesOfAFileEachHaveALineAndUnreadableFilesFail)
{
    const fixtures::TempDir dir;
    const fixtures::Bitmap a = fixtures::drawing(40, 30, 1), b = fixtures::drawing(40, 30, 2);
    const std::string tiff = dir.write("two.tif", fixtures::tiffFile({ a, b }));
    const std::string pa = dir.write("a.pbm", fixtures::pbmRaw(a));
    const std::string pb = dir.write("b.pbm", fixtures::pbmRaw(b));
    const auto pages = zbhost({ "digest", "--all-pages", tiff });
    EXPECT_EQ(pages.status, 0) << pages.err;
    // Each page's digest must equal that of the same drawing alone in a PBM, and pages are
    // numbered from 1.
    EXPECT_EQ(pages.out,
        hexOf(zbhost({ "digest", pa })) + "  " + tiff + " page 1\n"
            + hexOf(zbhost({ "digest", pb })) + "  " + tiff + " page 2\n");
    EXPECT_EQ(hexOf(zbhost({ "digest", "--page", "2", tiff })), hexOf(zbhost({ "digest", pb })));
    const auto json = zbhost({ "digest", "--json", "--all-pages", tiff });
    EXPECT_TRUE(contains(json.out, "{\"file\":\"" + tiff + "\",\"page\":2,\"width\":40"))
        << json.out;

    const std::string text = dir.write("notes.txt", "no image here\n");
    // One unreadable file makes the status 1, yet the good file beside it still gets its line.
    const auto bad = zbhost({ "digest", pa, text });
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.err, "zbhost: " + text + ": is not an image file")) << bad.err;
    EXPECT_TRUE(contains(bad.out, "  " + pa + "\n")) << bad.out;
    // A greyscale image needs --threshold, as save does.
    const std::string grey
        = dir.write("grey.pgm", fixtures::netpbmFile("P5", 2, 1, 255, { 0, 200 }));
    EXPECT_EQ(zbhost({ "digest", grey }).status, 1);
    const auto greyRun = zbhost({ "digest", "--threshold", "50", grey });
    EXPECT_EQ(greyRun.status, 0) << greyRun.err;
    // With this threshold the sample 0 turns black and 200 white, so the PBM to match has only its
    // first pixel set.
    fixtures::Bitmap made(2, 1);
    made.set(0, 0);
    EXPECT_EQ(
        hexOf(greyRun), hexOf(zbhost({ "digest", dir.write("g.pbm", fixtures::pbmRaw(made)) })));
}

TEST(Digest, AFolderIsWalkedAsSaveWalksIt)
{
    const fixtures::TempDir dir;
    const std::string tree = dir.folder("tree");
    dir.write("tree/a.pbm", fixtures::pbmRaw(fixtures::drawing(9, 9)));
    dir.write("tree/readme.txt", "text");
    const auto run = zbhost({ "digest", tree });
    EXPECT_EQ(run.status, 0) << run.err;
    // 64 hex digits, two spaces, the path and a newline: the exact length leaves no room for a
    // line about readme.txt, which is passed over without failing the run.
    EXPECT_EQ(run.out.size(), 64 + 2 + (tree + "/a.pbm").size() + 1) << run.out;
}

} // namespace
