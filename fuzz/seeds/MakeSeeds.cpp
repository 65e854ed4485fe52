// Writes the seed corpora of the image-input and Group 4 fuzzers: small Netpbm, PNG, TIFF and
// CALS files of the kinds zbhost reads, each a few hundred bytes, made with the test support's
// fixtures, and pages and streams for the coders.
//
//   make-fuzz-seeds fuzz/corpus     (writes corpus/netpbm_input, png_input, tiff_input,
//                                    cals_input, g4_encode and g4_decode)

#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/Pieces.h>
#include <zbfiler/testing/tiff/GreyFixtures.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <tiffio.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using fixtures::Bitmap;
using fixtures::TiffOptions;

namespace {

constexpr std::uint32_t kWidth = 37; // not a multiple of 8: pad bits in every row
constexpr std::uint32_t kHeight = 23;

// A CALS Type I file as the module writes it: sixteen records, the G4 data, space fill.
std::string calsFile(std::uint32_t width, std::uint32_t height, const std::string& g4,
    const std::string& density = "0200", const std::string& rorient = "000,270",
    const std::string& doccls = "doccls", bool padded = true)
{
    fixtures::CalsRecords header(width, height, density, rorient);
    // The whole record is replaced, keyword included, because the keyword's spelling is what some
    // seeds vary: "docls" gives "docls: NONE".
    header.records[5] = doccls + ": NONE";
    return fixtures::calsFile(header, g4, padded);
}

// Width in three bytes, height in two, least significant first: how both G4 fuzzers begin.
std::string pageSize(std::uint32_t width, std::uint32_t height)
{
    // The fuzzers add 1 to what they read, so one less is stored: width 70 becomes the bytes 69,
    // 0, 0. Width must be 1 to 100000 and height 1 to 65536, or the fuzzer sees another size; 0
    // would wrap around.
    const std::uint32_t w = width - 1;
    const std::uint32_t h = height - 1;
    return { static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(w >> 16),
        static_cast<char>(h), static_cast<char>(h >> 8) };
}

// The three bytes that choose how the fuzzers of streamed decoding cut their data into pieces
// (fuzz/FuzzCut.h): the cut named `name` of fixtures::kCuts, a random one from `seed`.
std::string cut(const char* name, std::uint16_t seed = 0)
{
    // The first byte is the cut's place in the table. Looking it up by name keeps a seed's meaning
    // when the table is reordered and the seeds are written again.
    for (std::size_t i = 0; i < std::size(fixtures::kCuts); ++i) {
        if (std::strcmp(fixtures::kCuts[i].name, name) == 0)
            return { static_cast<char>(i), static_cast<char>(seed), static_cast<char>(seed >> 8) };
    }
    // Nothing in main catches this, so a misspelt name stops the program instead of writing a seed
    // with the wrong cut.
    throw std::invalid_argument(std::string("no cut ") + name);
}

void put(const std::filesystem::path& folder, const std::string& name, const std::string& bytes)
{
    // Makes missing parent folders too and accepts a folder that is already there, so the corpora
    // can be written again over old ones.
    std::filesystem::create_directories(folder);
    fixtures::writeFile((folder / name).string(), bytes);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    const Bitmap drawing = fixtures::drawing(kWidth, kHeight);
    const Bitmap small = fixtures::drawing(13, 5, 2);

    const auto netpbm = corpus / "netpbm_input";
    put(netpbm, "raw", fixtures::pbmRaw(drawing));
    put(netpbm, "raw-comment", fixtures::pbmRaw(small, "a comment"));
    put(netpbm, "plain", fixtures::pbmPlain(small));
    // A raw image followed by a plain one: the fuzzer's page 2 is reached only by skipping the
    // first raster.
    put(netpbm, "two-images",
        fixtures::pbmRaw(small) + fixtures::pbmPlain(fixtures::drawing(9, 4)));
    // A comment right after the magic number, a CR LF, a comment between the sizes and a tab. The
    // image is 3 by 2, one byte a row: A0 gives the bits 1 0 1, 40 gives 0 1 0.
    put(netpbm, "header-layouts", "P4#c\r\n3 # between\n\t2#end\n\xA0\x40");

    // Grey and colour samples: a ramp, so that every threshold splits them somewhere.
    constexpr std::uint32_t w = 11, h = 5;
    fixtures::Samples grey(w * h), rgba, bw(w * h);
    // Red rises while green falls, blue stays at 40, and each third pixel has alpha 0, the others
    // 200. Pixel 11 has grey 11 * 255 / 55 = 51, so it is 51, 204, 40 with alpha 200. The ramp
    // ends at 250.
    for (std::uint32_t i = 0; i < w * h; ++i) {
        grey[i] = static_cast<std::uint16_t>(i * 255 / (w * h));
        rgba.insert(rgba.end(),
            { grey[i], static_cast<std::uint16_t>(255 - grey[i]), 40,
                static_cast<std::uint16_t>(i % 3 == 0 ? 0 : 200) });
        bw[i] = static_cast<std::uint16_t>(i % 3 == 0 ? 1 : 0);
    }
    fixtures::Samples rgb, greyAlpha, grey16, indices;
    for (std::uint32_t i = 0; i < w * h; ++i) {
        rgb.insert(rgb.end(), { rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2] });
        greyAlpha.insert(greyAlpha.end(), { grey[i], rgba[4 * i + 3] });
        // 255 * 257 is 65535, so this spreads 8-bit samples over the 16-bit range exactly; 250
        // becomes 64250.
        grey16.push_back(static_cast<std::uint16_t>(grey[i] * 257));
        // Indices run 0 to 3, which is as much as 2 bits hold and as many as the four-colour
        // palettes below have.
        indices.push_back(static_cast<std::uint16_t>(i % 4));
    }
    put(netpbm, "pgm-raw", fixtures::netpbmFile("P5", w, h, 255, grey));
    put(netpbm, "pgm-plain-16-bit", fixtures::netpbmFile("P2", w, h, 65535, grey16));
    put(netpbm, "ppm-raw", fixtures::netpbmFile("P6", w, h, 255, rgb));
    // 18 samples for 3 by 2 pixels of three. The maximum of 15 makes the reader work with a scale
    // other than 255 or 65535.
    put(netpbm, "ppm-plain",
        fixtures::netpbmFile(
            "P3", 3, 2, 15, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0 }));
    put(netpbm, "pam-rgb-alpha", fixtures::pamFile(w, h, 4, 255, "RGB_ALPHA", rgba));
    put(netpbm, "pam-grey-alpha-16-bit", fixtures::pamFile(w, h, 2, 65535, "GRAYSCALE_ALPHA", [&] {
        fixtures::Samples s;
        for (const auto v : greyAlpha)
            s.push_back(static_cast<std::uint16_t>(v * 257));
        return s;
    }()));
    put(netpbm, "pam-blackandwhite", fixtures::pamFile(w, h, 1, 1, "BLACKANDWHITE", bw));
    put(netpbm, "pam-no-tupltype", fixtures::pamFile(w, h, 1, 255, "", grey));
    // Three formats in one stream, with newlines between the first two images and after the last.
    // To reach page 2 the reader must pass the 55 bytes of grey raster and then the two newlines.
    put(netpbm, "mixed-stream",
        fixtures::netpbmFile("P5", w, h, 255, grey) + "\n\n" + fixtures::pbmRaw(small)
            + fixtures::pamFile(w, h, 1, 1, "BLACKANDWHITE", bw) + "\n");

    const auto png = corpus / "png_input";
    using fixtures::pngFile;
    put(png, "grey-1-bit", pngFile(w, h, { .bitDepth = 1 }, bw));
    // For a grey image the transparent sample is one 16-bit number, so two zero bytes name sample
    // 0, black.
    put(png, "grey-1-bit-transparent-black",
        pngFile(w, h, { .bitDepth = 1, .trns = std::string(2, '\0') }, bw));
    put(png, "grey-2-bit", pngFile(w, h, { .bitDepth = 2 }, indices));
    put(png, "grey-8-bit", pngFile(w, h, {}, grey));
    put(png, "grey-16-bit-interlaced",
        pngFile(w, h, { .bitDepth = 16, .interlaced = true }, grey16));
    put(png, "grey-alpha", pngFile(w, h, { .colourType = 4 }, greyAlpha));
    // The transparent colour is three 16-bit numbers, 0, 255 and 0. The length is given because
    // the string would otherwise end at its first zero byte.
    put(png, "rgb-transparent-colour",
        pngFile(w, h, { .colourType = 2, .trns = std::string("\0\0\0\xFF\0\0", 6) }, rgb));
    put(png, "rgba", pngFile(w, h, { .colourType = 6 }, rgba));
    // Holds nothing but black and white, so it is read without a threshold too, unlike the next
    // palette.
    put(png, "palette-black-white",
        pngFile(w, h,
            { .bitDepth = 1, .colourType = 3, .palette = { { 0, 0, 0 }, { 255, 255, 255 } } }, bw));
    // The two transparency bytes belong to palette entries 0 and 1, with alpha 16 and 128. PNG
    // takes entries without one as opaque, so the image mixes both kinds.
    put(png, "palette-colours-alpha",
        pngFile(w, h,
            { .bitDepth = 2,
                .colourType = 3,
                .palette = { { 200, 0, 0 }, { 0, 90, 0 }, { 0, 0, 255 }, { 9, 9, 9 } },
                .trns = "\x10\x80" },
            indices));
    // PNG stores whole pixels a metre, so 300 dpi cannot be exact: 11811 * 0.0254 is 299.9994.
    put(png, "phys-300-dpi",
        pngFile(w, h,
            { .bitDepth = 1, .pixelsPerMetre = std::array<std::uint32_t, 2> { 11811, 11811 } },
            bw));

    const auto tiff = corpus / "tiff_input";
    put(tiff, "g4-one-strip", fixtures::tiffFile({ drawing }));
    put(tiff, "g4-lsb-first", fixtures::tiffFile({ drawing }, { .fillOrder = FILLORDER_LSB2MSB }));
    // 23 rows at 8 a strip make strips of 8, 8 and 7 rows, each coded on its own from a white
    // reference row.
    put(tiff, "g4-strips", fixtures::tiffFile({ drawing }, { .rowsPerStrip = 8 }));
    put(tiff, "g4-min-is-black",
        fixtures::tiffFile({ drawing }, { .photometric = PHOTOMETRIC_MINISBLACK }));
    // 37 by 23 pels take three tiles across and two down, 48 by 32 in all, so the right and bottom
    // tiles reach past the image.
    put(tiff, "g4-tiles", fixtures::tiffFile({ drawing }, { .tileSize = 16 }));
    put(tiff, "g3", fixtures::tiffFile({ small }, { .compression = COMPRESSION_CCITTFAX3 }));
    put(tiff, "uncompressed", fixtures::tiffFile({ small }, { .compression = COMPRESSION_NONE }));
    put(tiff, "packbits", fixtures::tiffFile({ small }, { .compression = COMPRESSION_PACKBITS }));
    put(tiff, "lzw-min-is-black",
        fixtures::tiffFile(
            { small }, { .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_MINISBLACK }));
    put(tiff, "two-pages", fixtures::tiffFile({ small, drawing }));
    // 118.11 pels a centimetre times 2.54 is about 300 dpi. Orientation 6 means that the first
    // stored row is the right side of the page.
    put(tiff, "resolution-orientation",
        fixtures::tiffFile({ small },
            { .orientation = 6,
                .xResolution = 118.11f,
                .yResolution = 118.11f,
                .resolutionUnit = RESUNIT_CENTIMETER }));
    put(tiff, "grey",
        fixtures::tiffFile({ small },
            { .compression = COMPRESSION_NONE,
                .photometric = PHOTOMETRIC_MINISBLACK,
                .bitsPerSample = 8 }));

    // The sample TIFFs are written straight to a path and do not go through put, so their folder
    // is made here.
    std::filesystem::create_directories(tiff);
    const auto sampleTiff = [&](const char* name, const fixtures::SampleTiffOptions& options,
                                const fixtures::Samples& samples) {
        fixtures::writeSampleTiff((tiff / name).string(), w, h, options, samples);
    };
    sampleTiff("rgb", { .samplesPerPixel = 3, .photometric = PHOTOMETRIC_RGB }, rgb);
    sampleTiff("rgba-associated",
        { .samplesPerPixel = 4,
            .photometric = PHOTOMETRIC_RGB,
            .extraSample = EXTRASAMPLE_ASSOCALPHA },
        rgba);
    // One tile of 16 by 16 is larger than the 11 by 5 image in both directions.
    sampleTiff("grey-alpha-tiles",
        { .samplesPerPixel = 2, .extraSample = EXTRASAMPLE_UNASSALPHA, .tileSize = 16 }, greyAlpha);
    // Here 0 is white, so the same ramp runs from white towards black.
    sampleTiff("grey-16-bit-min-is-white",
        { .bitsPerSample = 16, .photometric = PHOTOMETRIC_MINISWHITE }, grey16);
    // TIFF colour maps have 16-bit components: full strength is 65535, where the PNG palettes
    // above have 255.
    sampleTiff("palette-4-bit",
        { .bitsPerSample = 4,
            .photometric = PHOTOMETRIC_PALETTE,
            .colourMap = { { 65535, 0, 0 }, { 0, 65535, 0 }, { 0, 0, 65535 }, { 0, 0, 0 } } },
        indices);
    sampleTiff("palette-1-bit-black-white",
        { .bitsPerSample = 1,
            .photometric = PHOTOMETRIC_PALETTE,
            .colourMap = { { 0, 0, 0 }, { 65535, 65535, 65535 } } },
        bw);
    // Each pixel is a colour bit and an alpha bit. Pixels 0 to 3 are (1,0), (0,1), (0,0) and
    // (1,1), so each pairing occurs.
    sampleTiff("bilevel-alpha",
        { .bitsPerSample = 1, .samplesPerPixel = 2, .extraSample = EXTRASAMPLE_UNASSALPHA }, [&] {
            fixtures::Samples s;
            for (std::uint32_t i = 0; i < w * h; ++i)
                s.insert(s.end(), { bw[i], static_cast<std::uint16_t>(i % 2) });
            return s;
        }());

    const auto cals = corpus / "cals_input";
    // The bare Group 4 data of the 37 by 23 drawing, shared by the CALS and decoder seeds. A seed
    // that uses it must state that size, unless it means to disagree with the data.
    const std::string g4 = fixtures::tiffStrip(fixtures::tiffFile({ drawing }));
    put(cals, "padded", cut("Whole") + calsFile(kWidth, kHeight, g4));
    put(cals, "unpadded",
        cut("Pieces1") + calsFile(kWidth, kHeight, g4, "0200", "000,270", "doccls", false));
    put(cals, "rotated-300dpi", cut("Pieces7") + calsFile(kWidth, kHeight, g4, "0300", "090,270"));
    put(cals, "docls-spelling",
        cut("Pieces3") + calsFile(kWidth, kHeight, g4, "200", "000,270", "docls"));
    const Bitmap wide = fixtures::drawing(300, 6, 3);
    put(cals, "wide",
        cut("Random1", 7) + calsFile(300, 6, fixtures::tiffStrip(fixtures::tiffFile({ wide }))));
    // Other tools' forms that save and extract read leniently.
    put(cals, "imagemagick-lefttop",
        cut("Pieces2") + calsFile(kWidth, kHeight, g4, "0200", "270,000"));
    fixtures::CalsRecords capitals(kWidth, kHeight);
    for (auto& record : capitals.records) {
        const auto colon = record.find(':');
        // Changes the keyword and leaves the value as it is. A record without a colon is left
        // alone, as the condition then fails at once. The cast to unsigned char is needed because
        // toupper is undefined for negative values.
        for (std::size_t i = 0; colon != std::string::npos && i < colon; ++i)
            record[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(record[i])));
    }
    // Set after the loop, by position: CALS has the density in the tenth record and the notes in
    // the eleventh.
    capitals.records[9] = "";
    capitals.records[10] = "NOTES: revision B";
    put(cals, "capitals-no-rdensty-notes",
        cut("Pieces64") + fixtures::calsFile(capitals, g4, false));

    // Rows of each kind the encoder fuzzer makes: 0 the row above, 1 white, 2 black, 3 bytes, 4
    // runs, 5 flipped pels.
    const auto encode = corpus / "g4_encode";
    // At width 70 a row is 9 bytes. The kinds read are 3, 0, 2, 4, 7 (which counts as 1), 2 and 5.
    // The runs row starts black: 03 gives 4 black pels, and 85 10 gives 1297 white ones, cut off
    // at the width. The last row flips pels 17, 34 and 51. The lengths are given because the
    // strings hold zero bytes.
    put(encode, "each-row-kind",
        pageSize(70, 7) + std::string("\x03\x5a\xa5\xff\x00\x13\x37\x42\x99\x01", 10)
            + std::string("\x00\x02\x04\x01\x03\x85\x10\x07\x02\x05\x03\x11\x00\x00\x22", 15)
            + std::string("\x00\x00\x33\x00\x00\x01", 6));
    // The runs start white: 2561, 273, 4, 4097, 1, 6 and 3 pels, 6945 in all. The input then ends,
    // and its zeros give runs of a single pel up to 9000 and repeat the row twice. 4097 is beyond
    // 2560, the longest make-up code, so it needs more than one.
    put(encode, "long-runs",
        pageSize(9000, 3) + std::string("\x04\x00\x8a\x00\x81\x10\x03\x90\x00\x00\x05\x02", 12));
    // 100000 pels are exactly 12500 bytes, so the input ends with the first row and the second
    // repeats it.
    put(encode, "wide-noise",
        pageSize(100000, 2) + std::string("\x03", 1) + std::string(12500, '\x6b'));
    const auto decode = corpus / "g4_decode";
    put(decode, "drawing", pageSize(kWidth, kHeight) + cut("Whole") + g4);
    put(decode, "wide",
        pageSize(300, 6) + cut("Random2", 3) + fixtures::tiffStrip(fixtures::tiffFile({ wide })));
    // The page asks for 25 rows of data that holds 23, so decoding meets the end of the data while
    // rows are still wanted.
    put(decode, "fewer-rows", pageSize(kWidth, kHeight + 2) + cut("Pieces1") + g4);
    put(decode, "truncated",
        pageSize(kWidth, kHeight) + cut("Pieces3") + g4.substr(0, g4.size() / 2));
    return 0;
}
