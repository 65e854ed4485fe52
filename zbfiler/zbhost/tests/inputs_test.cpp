// Greyscale, colour, palette and other bi-level inputs saved by the built zbhost: the pixels
// of the CALS file it writes, extracted to PBM, against pixels this test works out from the
// rule itself (black where grey * 100 < N * M; colour to grey as (299 R + 587 G + 114 B + 500)
// / 1000; alpha composited on white first, each colour, then grey).

#include "RunZbhost.h"
#include <zbfiler/host/ImageInput.h>
#include <zbfiler/testing/tiff/GreyFixtures.h>

#include <gtest/gtest.h>
#include <optional>
#include <tiffio.h>

using fixtures::Samples;

namespace {

// The pixels of a saved CALS file as a string of rows, "1" for black, rows parted by "/".
std::string savedPixels(const fixtures::TempDir& dir, const std::string& input,
    std::optional<unsigned> threshold, std::string& failure)
{
    // Options first, then input and output. Without a threshold the option is left out altogether,
    // which is how inputs already black and white are saved.
    std::vector<std::string> args = { "save" };
    if (threshold)
        args.insert(args.end(), { "--threshold", std::to_string(*threshold) });
    args.insert(args.end(), { dir / input, dir / "out.cal" });
    const RunResult save = zbhost(args);
    // Hands the program's stderr back through `failure` and returns no pixels. No expected string
    // is empty, so the caller's comparison fails and prints the reason. Returning here also keeps
    // an out.cal left by an earlier case from being read.
    if (save.status != 0) {
        failure = save.err;
        return {};
    }
    const RunResult extract = zbhost({ "extract", dir / "out.cal", dir / "out.pbm" });
    if (extract.status != 0) {
        failure = extract.err;
        return {};
    }
    // A P4 file as zbhost's extract writes it: "P4\nW H\n", then the rows.
    const std::string pbm = fixtures::readFile(dir / "out.pbm");
    // Past "P4\n". stoul then puts into `at` the count of characters it read, counted from the
    // substring, so 3 is added to make it a place in the file again. For "P4\n37 19\n": "37" gives
    // 2, then 5, the space; " 19" uses 3, the space included; 5 + 3 + 1 = 9 is the first byte of
    // the rows.
    std::size_t at = 3;
    const std::uint32_t width = std::stoul(pbm.substr(at), &at);
    at += 3;
    std::size_t used = 0;
    const std::uint32_t height = std::stoul(pbm.substr(at), &used);
    at += used + 1;
    // Rows are padded to whole bytes: 37 pixels take 5 bytes, the last 3 bits unused.
    const std::size_t rowBytes = (width + 7) / 8;
    std::string pixels;
    // The leftmost pixel is the highest bit of its byte, and a set bit is black in P4. Pixel 10 is
    // in byte 1, shifted down by 7 - 2 = 5. The padding bits are not read, since x stops at the
    // width.
    for (std::uint32_t y = 0; y < height; ++y) {
        if (y > 0)
            pixels += '/';
        for (std::uint32_t x = 0; x < width; ++x)
            pixels += (pbm[at + y * rowBytes + x / 8] >> (7 - x % 8)) & 1 ? '1' : '0';
    }
    return pixels;
}

// The same pixels as the host's reader gives its rows, with no Group 4 coding between: a second
// judge, apart from libtiff, which both codes zbhost's output and decodes it for extract.
std::string readerPixels(const std::string& path, std::optional<unsigned> threshold)
{
    try {
        // Calls the reader directly, in the test's own process, with the same threshold as the
        // command line gets.
        const auto image = host::openImage(path, 1, threshold);
        const std::uint32_t width = image->info().width, height = image->info().height;
        // The buffer's size comes from the image itself, and one row is read into it over and
        // over; each must be turned into characters before the next call replaces it.
        std::vector<std::uint8_t> row(image->rowBytes());
        std::string pixels;
        for (std::uint32_t y = 0; y < height; ++y) {
            image->readRows(row.data(), 1);
            if (y > 0)
                pixels += '/';
            // The same bit order and the same sense as P4, 1 for black, so the result can be
            // compared with the same expected string as savedPixels.
            for (std::uint32_t x = 0; x < width; ++x)
                pixels += (row[x / 8] >> (7 - x % 8)) & 1 ? '1' : '0';
        }
        return pixels;
    } catch (const std::exception& e) {
        // The message is returned in place of the pixels: it cannot equal a string of 0, 1 and
        // "/", so the comparison fails and shows what went wrong.
        return e.what();
    }
}

std::string tiffOf(const fixtures::TempDir& dir, std::uint32_t width, std::uint32_t height,
    const fixtures::SampleTiffOptions& options, const Samples& samples)
{
    // The fixture writes to a path, so the file is made on disk and read back. Each call
    // overwrites made.tif, which is harmless because the caller holds the bytes; the name is kept
    // apart from the "in." files that the tests write.
    fixtures::writeSampleTiff(dir / "made.tif", width, height, options, samples);
    return fixtures::readFile(dir / "made.tif");
}

// One image and the pixels it must give. The file is held as bytes, so the whole table can be
// built before any case is run.
struct PixelCase {
    // Printed when a case fails, so it says what the numbers in the row are meant to show.
    std::string name;
    // Makes the name of the input, "in." and this, when the case is run.
    std::string extension;
    std::string file;
    // Nothing here means that --threshold is not given, as for the images that are black and white
    // already.
    std::optional<unsigned> threshold;
    std::string expected; // "1" black, "0" white, for the pixels in order
};

} // namespace

// Runs each image through both judges, the saved file and the reader's rows, against one string
// worked out by hand. Most rows put a value on each side of the limit, so that a shift of one, or
// a < turned into <=, changes the answer.
TEST(Inputs, ThresholdCasesGiveThePixelsOfTheRule)
{
    fixtures::TempDir dir;
    using fixtures::netpbmFile, fixtures::pamFile, fixtures::pngFile;
    const Samples edge8 = { 0, 127, 128, 255 }; // 127 * 100 < 50 * 255 = 12750 <= 128 * 100
    // Red is (299 * 255 + 500) / 1000 = 76, green 150 and blue 29. At 50 % the limit is 12750, so
    // 7600 and 2900 are black, 15000 and the grey's 12800 white: "1010".
    const Samples rgb = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128 }; // Y 76, 150, 29, 128
    // 0 over alpha 8 is 247, 20 over it 248: Y 248 is white at 97 % (24800 >= 24735); grey first
    // (Y 12, composited 247) would be black. Then an opaque black.
    const Samples alphaFirst = { 0, 20, 0, 8, 0, 0, 0, 255 };
    // Grey and alpha: 0 over 128 is 127, black; 0 over 127 is 128, white; transparent is white.
    const Samples greyAlpha = { 0, 128, 0, 127, 255, 0, 0, 0 };

    // The limit is N * M in each format's own scale. At maxval 65535 and 50 % it is 3276750: 32767
    // gives 3276700, black, and 32768 gives 3276800, white. Of 15, 7 gives 700 against 750; of 3,
    // 1 gives 100 against 150. Red gives 7600, under 7650 at 30 % and over 7395 at 29 %. For
    // MinIsWhite the sample is turned round first: 127 counts as 128, white, and 128 as 127,
    // black, so the row expects "0011".
    const PixelCase cases[] = {
        { "PGM raw, 127 and 128 at 50 %", "pgm", netpbmFile("P5", 4, 1, 255, edge8), 50, "1100" },
        { "PGM plain", "pgm", netpbmFile("P2", 4, 1, 255, edge8), 50, "1100" },
        { "PAM GRAYSCALE", "pam", pamFile(4, 1, 1, 255, "GRAYSCALE", edge8), 50, "1100" },
        { "PAM without TUPLTYPE, depth 1", "pam", pamFile(4, 1, 1, 255, "", edge8), 50, "1100" },
        { "PNG 8-bit grey", "png", pngFile(4, 1, {}, edge8), 50, "1100" },
        { "TIFF 8-bit grey", "tif", tiffOf(dir, 4, 1, {}, edge8), 50, "1100" },
        { "TIFF 8-bit MinIsWhite: 0 is white", "tif",
            tiffOf(dir, 4, 1, { .photometric = PHOTOMETRIC_MINISWHITE }, edge8), 50, "0011" },
        { "1 %: 2 black, 3 white (300 >= 255)", "pgm",
            netpbmFile("P5", 4, 1, 255, { 0, 2, 3, 255 }), 1, "1100" },
        { "99 %: 252 black, 253 white (25300 >= 25245)", "pgm",
            netpbmFile("P5", 4, 1, 255, { 252, 253, 0, 255 }), 99, "1010" },
        { "maxval 1000: 499 black, 500 white", "pgm", netpbmFile("P5", 2, 1, 1000, { 499, 500 }),
            50, "10" },
        { "PGM maxval 65535", "pgm", netpbmFile("P5", 2, 1, 65535, { 32767, 32768 }), 50, "10" },
        { "PNG 16-bit grey", "png", pngFile(2, 1, { .bitDepth = 16 }, { 32767, 32768 }), 50, "10" },
        { "TIFF 16-bit grey", "tif", tiffOf(dir, 2, 1, { .bitsPerSample = 16 }, { 32767, 32768 }),
            50, "10" },
        { "PNG 4-bit grey: 7 of 15 black, 8 white", "png",
            pngFile(2, 1, { .bitDepth = 4 }, { 7, 8 }), 50, "10" },
        { "PNG 2-bit grey: 1 of 3 black, 2 white", "png",
            pngFile(2, 1, { .bitDepth = 2 }, { 1, 2 }), 50, "10" },
        { "TIFF 4-bit grey", "tif", tiffOf(dir, 2, 1, { .bitsPerSample = 4 }, { 7, 8 }), 50, "10" },
        { "PPM red, green, blue, grey 128", "ppm", netpbmFile("P6", 4, 1, 255, rgb), 50, "1010" },
        { "PPM plain", "ppm", netpbmFile("P3", 4, 1, 255, rgb), 50, "1010" },
        { "PNG RGB", "png", pngFile(4, 1, { .colourType = 2 }, rgb), 50, "1010" },
        { "TIFF RGB", "tif",
            tiffOf(dir, 4, 1, { .samplesPerPixel = 3, .photometric = PHOTOMETRIC_RGB }, rgb), 50,
            "1010" },
        { "red (Y 76) at 30 %: black", "ppm", netpbmFile("P6", 1, 1, 255, { 255, 0, 0 }), 30, "1" },
        { "red (Y 76) at 29 %: white", "ppm", netpbmFile("P6", 1, 1, 255, { 255, 0, 0 }), 29, "0" },
        { "PAM RGB_ALPHA: alpha on each colour, then grey", "pam",
            pamFile(2, 1, 4, 255, "RGB_ALPHA", alphaFirst), 97, "01" },
        { "PNG RGB and alpha", "png", pngFile(2, 1, { .colourType = 6 }, alphaFirst), 97, "01" },
        { "TIFF RGB and unassociated alpha", "tif",
            tiffOf(dir, 2, 1,
                { .samplesPerPixel = 4,
                    .photometric = PHOTOMETRIC_RGB,
                    .extraSample = EXTRASAMPLE_UNASSALPHA },
                alphaFirst),
            97, "01" },
        { "PAM GRAYSCALE_ALPHA", "pam", pamFile(4, 1, 2, 255, "GRAYSCALE_ALPHA", greyAlpha), 50,
            "1000" },
        { "PNG grey and alpha", "png", pngFile(4, 1, { .colourType = 4 }, greyAlpha), 50, "1000" },
        { "TIFF grey and unassociated alpha", "tif",
            tiffOf(dir, 4, 1, { .samplesPerPixel = 2, .extraSample = EXTRASAMPLE_UNASSALPHA },
                greyAlpha),
            50, "1000" },
        // Premultiplied: v + M - a. 0 over 128 is 127, 100 over 128 is 227, nothing is white.
        { "TIFF grey and associated alpha", "tif",
            tiffOf(dir, 3, 1, { .samplesPerPixel = 2, .extraSample = EXTRASAMPLE_ASSOCALPHA },
                { 0, 128, 100, 128, 0, 0 }),
            50, "100" },
        { "PNG palette of red and green", "png",
            pngFile(
                2, 1, { .colourType = 3, .palette = { { 255, 0, 0 }, { 0, 255, 0 } } }, { 0, 1 }),
            50, "10" },
        { "TIFF palette of red and green", "tif",
            tiffOf(dir, 2, 1,
                { .photometric = PHOTOMETRIC_PALETTE,
                    .colourMap = { { 65535, 0, 0 }, { 0, 65535, 0 } } },
                { 0, 1 }),
            50, "10" },
        { "TIFF palette of 8-bit values: 200 of 255 is light", "tif",
            tiffOf(dir, 2, 1,
                { .photometric = PHOTOMETRIC_PALETTE,
                    .colourMap = { { 0, 0, 0 }, { 200, 200, 200 } } },
                { 0, 1 }),
            50, "10" },
        { "PNG grey, 0 the transparent colour", "png",
            pngFile(2, 1, { .trns = std::string(2, '\0') }, { 0, 10 }), 50, "01" },
        { "PNG RGB, black the transparent colour", "png",
            pngFile(2, 1, { .colourType = 2, .trns = std::string(6, '\0') }, { 0, 0, 0, 0, 0, 1 }),
            50, "01" },

        // Black and white already: no threshold needed.
        { "PNG 1-bit grey: 0 is black", "png", pngFile(3, 1, { .bitDepth = 1 }, { 0, 1, 0 }), {},
            "101" },
        { "PNG 1-bit grey, black transparent", "png",
            pngFile(2, 1, { .bitDepth = 1, .trns = std::string(2, '\0') }, { 0, 1 }), {}, "00" },
        { "PNG 1-bit palette of white and black", "png",
            pngFile(3, 1,
                { .bitDepth = 1, .colourType = 3, .palette = { { 255, 255, 255 }, { 0, 0, 0 } } },
                { 0, 1, 1 }),
            {}, "011" },
        { "PNG palette of black and a transparent black", "png",
            pngFile(2, 1,
                { .colourType = 3,
                    .palette = { { 0, 0, 0 }, { 0, 0, 0 } },
                    .trns = std::string("\xFF\x00", 2) },
                { 0, 1 }),
            {}, "10" },
        { "PAM BLACKANDWHITE: 0 is black", "pam", pamFile(3, 1, 1, 1, "BLACKANDWHITE", { 0, 1, 0 }),
            {}, "101" },
        { "PAM BLACKANDWHITE_ALPHA: transparent is white", "pam",
            pamFile(4, 1, 2, 1, "BLACKANDWHITE_ALPHA", { 0, 1, 0, 0, 1, 1, 1, 0 }), {}, "1000" },
        { "PGM of maxval 1", "pgm", netpbmFile("P5", 2, 1, 1, { 0, 1 }), {}, "10" },
        { "TIFF 1-bit palette of black and white", "tif",
            tiffOf(dir, 3, 1,
                { .bitsPerSample = 1,
                    .photometric = PHOTOMETRIC_PALETTE,
                    .colourMap = { { 0, 0, 0 }, { 65535, 65535, 65535 } } },
                { 0, 1, 0 }),
            {}, "101" },
        { "TIFF 1-bit palette of black and white in Group 4: decoded, not copied", "tif",
            tiffOf(dir, 3, 1,
                { .bitsPerSample = 1,
                    .photometric = PHOTOMETRIC_PALETTE,
                    .colourMap = { { 0, 0, 0 }, { 65535, 65535, 65535 } },
                    .compression = COMPRESSION_CCITTFAX4 },
                { 0, 1, 0 }),
            {}, "101" },
        // A ColorMap of 8-bit values (all under 256) is taken as 8-bit, and 8 bits scaled by
        // 256 (Pillow's white is 65280) by each entry's high bytes.
        { "TIFF 1-bit palette of black and 65280 white", "tif",
            tiffOf(dir, 3, 1,
                { .bitsPerSample = 1,
                    .photometric = PHOTOMETRIC_PALETTE,
                    .colourMap = { { 0, 0, 0 }, { 65280, 65280, 65280 } } },
                { 0, 1, 0 }),
            {}, "101" },
        { "TIFF palette of 255 for black and 0 for white", "tif",
            tiffOf(dir, 3, 1,
                { .photometric = PHOTOMETRIC_PALETTE,
                    .colourMap = { { 255, 255, 255 }, { 0, 0, 0 } } },
                { 0, 1, 1 }),
            {}, "011" },
        { "TIFF palette whose high bytes are 0 and 255", "tif",
            tiffOf(dir, 3, 1,
                { .bitsPerSample = 1,
                    .photometric = PHOTOMETRIC_PALETTE,
                    .colourMap = { { 255, 17, 0 }, { 65280, 65535, 65400 } } },
                { 0, 1, 0 }),
            {}, "101" },
        { "TIFF 1-bit grey and alpha", "tif",
            tiffOf(dir, 3, 1,
                { .bitsPerSample = 1, .samplesPerPixel = 2, .extraSample = EXTRASAMPLE_UNASSALPHA },
                { 0, 1, 0, 0, 1, 1 }),
            {}, "100" },
    };
    // Each case writes its input over the last one of that extension and saves over the same
    // out.cal, so the order of the rows does not matter.
    for (const auto& c : cases) {
        const std::string input = "in." + c.extension;
        fixtures::writeFile(dir / input, c.file);
        std::string failure;
        // The failure text is streamed after the call that fills it, so a refused image shows the
        // program's own message beside the case's name.
        EXPECT_EQ(savedPixels(dir, input, c.threshold, failure), c.expected)
            << c.name << ": " << failure;
        // With both judges at hand a failure can be placed: if only the check above fails, the
        // fault lies after the reader, in coding, writing or extracting.
        EXPECT_EQ(readerPixels(dir / input, c.threshold), c.expected) << c.name;
    }
}

// One image in many containers, depths and layouts must give one result. The expected pixels are
// worked out from the grey values alone, so a form that mixes up tiles, passes or channels stands
// out.
TEST(Inputs, EveryFormOfOneGreyImageGivesTheSamePixels)
{
    // A grey ramp in both directions across tiles and rows that end inside a byte.
    constexpr std::uint32_t w = 37, h = 19;
    // The first two are sized here and filled by index; the other two start empty and grow pixel
    // by pixel, so the loops must run in row order.
    Samples grey(w * h), grey16(w * h), rgb, greyAlpha;
    std::string expected;
    for (std::uint32_t y = 0; y < h; ++y) {
        if (y > 0)
            expected += '/';
        for (std::uint32_t x = 0; x < w; ++x) {
            // Steps of 7 across and 13 down, wrapped at 256, so neighbouring rows and columns
            // differ and a tile or row put in the wrong place shows. The last pixel, x 36 and y
            // 18, is 486 % 256 = 230.
            const std::uint16_t v = static_cast<std::uint16_t>((x * 7 + y * 13) % 256);
            grey[y * w + x] = v;
            // 255 * 257 = 65535, so this scaling is exact: value and limit both grow 257 times,
            // and each pixel falls on the same side as in 8 bits.
            grey16[y * w + x] = static_cast<std::uint16_t>(v * 257);
            // Equal channels keep their grey: the weights add up to 1000, so (1000 v + 500) / 1000
            // is v again.
            rgb.insert(rgb.end(), { v, v, v });
            // 255 is opaque, so compositing on white must leave the value as it is.
            greyAlpha.insert(greyAlpha.end(), { v, 255 });
            // The limit is 10200: 101 gives 10100 and is black, 102 gives exactly 10200 and is
            // white. The 40 must match the threshold passed in the loop at the end of the test.
            expected += v * 100 < 40 * 255 ? '1' : '0';
        }
    }
    fixtures::TempDir dir;
    using fixtures::netpbmFile, fixtures::pngFile;
    // 37 x 19 in tiles of 16 takes 3 across and 2 down, with the right and bottom ones only partly
    // filled: the reader has to cut them off at the image's edge.
    const struct {
        std::string name;
        std::string extension;
        std::string file;
    } forms[] = {
        { "PGM", "pgm", netpbmFile("P5", w, h, 255, grey) },
        { "plain PGM", "pgm", netpbmFile("P2", w, h, 255, grey) },
        { "16-bit PGM", "pgm", netpbmFile("P5", w, h, 65535, grey16) },
        { "PPM", "ppm", netpbmFile("P6", w, h, 255, rgb) },
        { "PAM GRAYSCALE_ALPHA", "pam",
            fixtures::pamFile(w, h, 2, 255, "GRAYSCALE_ALPHA", greyAlpha) },
        { "PNG", "png", pngFile(w, h, {}, grey) },
        { "interlaced PNG", "png", pngFile(w, h, { .interlaced = true }, grey) },
        { "16-bit interlaced PNG", "png",
            pngFile(w, h, { .bitDepth = 16, .interlaced = true }, grey16) },
        { "RGB PNG", "png", pngFile(w, h, { .colourType = 2 }, rgb) },
        { "TIFF", "tif", tiffOf(dir, w, h, {}, grey) },
        { "TIFF of 16 x 16 tiles", "tif", tiffOf(dir, w, h, { .tileSize = 16 }, grey) },
        { "16-bit RGB TIFF of tiles", "tif",
            tiffOf(dir, w, h,
                { .bitsPerSample = 16,
                    .samplesPerPixel = 3,
                    .photometric = PHOTOMETRIC_RGB,
                    .tileSize = 16 },
                [&] {
                    // Each 16-bit grey three times over, as interleaved red, green and blue.
                    Samples s;
                    for (const auto v : grey16)
                        s.insert(s.end(), { v, v, v });
                    return s;
                }()) },
    };
    // Nothing but the file changes between the rounds: the same threshold and the same expected
    // string serve for each form.
    for (const auto& form : forms) {
        const std::string input = "in." + form.extension;
        fixtures::writeFile(dir / input, form.file);
        std::string failure;
        EXPECT_EQ(savedPixels(dir, input, 40, failure), expected) << form.name << ": " << failure;
        EXPECT_EQ(readerPixels(dir / input, 40), expected) << form.name;
    }
}

// The refusal has to name the image's kind exactly, with its format, depth or maxval, and alpha
// where the wording has it, and must leave no output behind.
TEST(Inputs, WithoutAThresholdAGreyOrColourImageIsRefusedByItsKind)
{
    fixtures::TempDir dir;
    using fixtures::netpbmFile, fixtures::pngFile;
    // The samples are mostly plain black, so it is the kind that is refused and not the pixels.
    // The 1-bit palettes mark the border with the accepted ones above: an alpha of 0x80 is neither
    // opaque nor transparent, and 65280, 65280, 0 is yellow, not white.
    const struct {
        std::string extension;
        std::string file;
        std::string kind;
    } cases[] = {
        { "pgm", netpbmFile("P5", 2, 1, 255, { 0, 0 }), "a greyscale PGM image of maxval 255" },
        { "ppm", netpbmFile("P3", 1, 1, 7, { 0, 0, 0 }), "a colour PPM image of maxval 7" },
        { "pam", fixtures::pamFile(1, 1, 4, 255, "RGB_ALPHA", { 0, 0, 0, 0 }),
            "a PAM image of TUPLTYPE RGB_ALPHA and maxval 255" },
        { "png", pngFile(1, 1, {}, { 0 }), "an 8-bit greyscale PNG image" },
        { "png", pngFile(1, 1, { .bitDepth = 2 }, { 0 }), "a 2-bit greyscale PNG image" },
        { "png", pngFile(1, 1, { .bitDepth = 16, .colourType = 6 }, { 0, 0, 0, 0 }),
            "a 16-bit RGB PNG image with alpha" },
        { "png", pngFile(1, 1, { .colourType = 3, .palette = { { 0, 0, 0 }, { 9, 9, 9 } } }, { 0 }),
            "an 8-bit palette PNG image" },
        { "png",
            pngFile(1, 1,
                { .bitDepth = 1, .colourType = 3, .palette = { { 0, 0, 0 } }, .trns = "\x80" },
                { 0 }),
            "a 1-bit palette PNG image with alpha" },
        { "tif", tiffOf(dir, 1, 1, {}, { 0 }), "an 8-bit greyscale TIFF image" },
        { "tif",
            tiffOf(dir, 1, 1,
                { .samplesPerPixel = 4,
                    .photometric = PHOTOMETRIC_RGB,
                    .extraSample = EXTRASAMPLE_ASSOCALPHA },
                { 0, 0, 0, 0 }),
            "an 8-bit RGB TIFF image with alpha" },
        { "tif",
            tiffOf(dir, 1, 1,
                { .bitsPerSample = 4,
                    .photometric = PHOTOMETRIC_PALETTE,
                    .colourMap = { { 0, 0, 0 }, { 65535, 0, 0 } } },
                { 0 }),
            "a 4-bit palette TIFF image" },
        { "tif",
            tiffOf(dir, 1, 1,
                { .bitsPerSample = 1,
                    .photometric = PHOTOMETRIC_PALETTE,
                    .colourMap = { { 0, 0, 0 }, { 65280, 65280, 0 } } },
                { 0 }),
            "a 1-bit palette TIFF image" },
    };
    // The folder serves for all the cases, so an out.cal made by one of them would also fail the
    // later ones.
    for (const auto& c : cases) {
        const std::string input = dir / ("in." + c.extension);
        fixtures::writeFile(input, c.file);
        const RunResult run = zbhost({ "save", input, dir / "out.cal" });
        // Status 1, not 2: the command line is in order, and it is the file that cannot be saved
        // with it.
        EXPECT_EQ(run.status, 1) << c.kind;
        // The whole of stderr is compared, newline included, so a further warning or a second
        // message would fail the case too.
        EXPECT_EQ(run.err,
            "zbhost: " + input + ": is " + c.kind + "; add --threshold N to make it bi-level\n");
        EXPECT_FALSE(fixtures::exists(dir / "out.cal")) << c.kind;
    }
}

// Saves small images with and without a stated resolution and reads the density back from the CALS
// header, checking in the same run what is said on stderr.
TEST(Inputs, ResolutionFromPngPhysElseTheDefaultAndDpiOverEither)
{
    fixtures::TempDir dir;
    using fixtures::pngFile;
    const fixtures::Samples pixels = { 0, 1 };
    // Builds a 1-bit PNG with a pHYs chunk. Unit 1 is the metre, as the PNG standard has it; 0
    // leaves the unit unknown, so that x and y give only a ratio.
    const auto png = [&](std::uint32_t x, std::uint32_t y, char unit = 1) {
        return pngFile(2, 1,
            { .bitDepth = 1, .pixelsPerMetre = std::array { x, y }, .physUnit = unit }, pixels);
    };
    // Dots per metre times 0.0254 give dots per inch, then rounded: 11811 is 299.9994, written
    // 0300; 2835 is 72.009, written 0072. With 11811 by 5906 the second is about 150, and the
    // horizontal one is written. 1 by 2 without a unit means twice as many dots down as across, so
    // at a single density the page comes out twice as high, the 200 % of the message.
    const struct {
        const char* name;
        std::string extension;
        std::string file;
        // Put before the file names on the command line; empty for the cases that must do without
        // --dpi.
        std::vector<std::string> options;
        // Four digits with leading zeros, compared as text, so "300" would not do for "0300".
        std::string density; // rdensty
        std::string warning; // part of stderr, or nothing
    } cases[] = {
        { "pHYs of 300 dpi", "png", png(11811, 11811), {}, "0300", "" },
        { "pHYs of 72 dpi", "png", png(2835, 2835), {}, "0072", "" },
        { "pHYs that differ", "png", png(11811, 5906), {}, "0300",
            "horizontal and vertical resolutions differ" },
        { "pHYs without a unit, as an aspect ratio", "png", png(1, 1, 0), {}, "0200",
            "zbhost: " + (dir / "in.png")
                + ": warning: its resolution of 1 x 1 without a unit is "
                  "not within 50 to 9999 dots per inch, so is taken as an aspect ratio; 200 dpi is "
                  "written\n" },
        { "pHYs without a unit, as dots per inch", "png", png(600, 600, 0), {}, "0600",
            "zbhost: " + (dir / "in.png")
                + ": warning: its resolution of 600 x 600 without a unit "
                  "is taken as dots per inch; 600 dpi is written\n" },
        { "pHYs of an aspect ratio 1 to 2", "png", png(1, 2, 0), {}, "0200",
            "its horizontal and vertical resolutions differ (1 x 2 without a unit) and one "
            "density is written, so the page comes out at 200 % of its height; --stretch "
            "repeats each column 2 times" },
        { "--dpi over pHYs without a unit", "png", png(1, 1, 0), { "--dpi", "300" }, "0300", "" },
        { "no pHYs", "png", pngFile(2, 1, { .bitDepth = 1 }, pixels), {}, "0200", "" },
        { "--dpi over pHYs", "png", png(11811, 11811), { "--dpi", "150" }, "0150", "" },
        { "PGM", "pgm", fixtures::netpbmFile("P5", 2, 1, 1, pixels), {}, "0200", "" },
        { "PAM, --dpi", "pam", fixtures::pamFile(2, 1, 1, 1, "BLACKANDWHITE", pixels),
            { "--dpi", "400" }, "0400", "" },
    };
    for (const auto& c : cases) {
        const std::string input = dir / ("in." + c.extension);
        fixtures::writeFile(input, c.file);
        std::vector<std::string> args = { "save" };
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), { input, dir / "out.cal" });
        const RunResult run = zbhost(args);
        // Fatal, because the next check reads out.cal, and after a failed save that could be the
        // file of the case before.
        ASSERT_EQ(run.status, 0) << c.name << run.err;
        EXPECT_EQ(
            fixtures::splitCals(fixtures::readFile(dir / "out.cal")).value("rdensty"), c.density)
            << c.name;
        // An empty text must be handled apart: it is contained in any string, so `contains` would
        // pass whatever was printed. Here nothing at all may be said, which also shows that --dpi
        // silences the warning about a missing unit.
        if (c.warning.empty())
            EXPECT_EQ(run.err, "") << c.name;
        else
            EXPECT_TRUE(contains(run.err, c.warning)) << c.name << run.err;
    }
}

// Looks for single words in the help and not for its sentences, so the text can be reworded as
// long as it still names each of them.
TEST(Inputs, SaveHelpNamesTheInputKindsAndTheThreshold)
{
    const RunResult help = zbhost({ "save", "--help" });
    EXPECT_EQ(help.status, 0);
    for (const char* part : { "PBM", "PGM", "PPM", "PAM", "PNG", "TIFF", "--threshold", "percent" })
        EXPECT_TRUE(contains(help.out, part)) << part << help.out;
    // The threshold is a percent, 1 to 99: misuse outside.
    for (const char* bad : { "0", "100", "abc" }) {
        // Neither in.pgm nor out.cal is made by this test. An input that cannot be read gives
        // status 1, so a 2 shows that the threshold was judged before the files were opened. 0 and
        // 100 are the first values outside the range, and "abc" is no number.
        const RunResult run = zbhost({ "save", "--threshold", bad, "in.pgm", "out.cal" });
        EXPECT_EQ(run.status, 2) << bad;
    }
}
