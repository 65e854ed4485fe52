// Writes the seed corpora of the image-input fuzzers: small PBM, TIFF and CALS files of the kinds
// zbhost reads, each a few hundred bytes, made with the test support's fixtures.
//
//   make-fuzz-seeds fuzz/corpus     (writes corpus/pbm_input, tiff_input and cals_input)

#include "testing/Bitmap.h"
#include "testing/CalsBuilder.h"
#include "testing/Files.h"
#include "testing/tiff/TiffFixtures.h"

#include <tiffio.h>

#include <cstdio>
#include <filesystem>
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
    header.records[5] = doccls + ": NONE";
    return fixtures::calsFile(header, g4, padded);
}

void put(const std::filesystem::path& folder, const std::string& name, const std::string& bytes)
{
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

    const auto pbm = corpus / "pbm_input";
    put(pbm, "raw", fixtures::pbmRaw(drawing));
    put(pbm, "raw-comment", fixtures::pbmRaw(small, "a comment"));
    put(pbm, "plain", fixtures::pbmPlain(small));
    put(pbm, "two-images", fixtures::pbmRaw(small) + fixtures::pbmPlain(fixtures::drawing(9, 4)));
    put(pbm, "header-layouts", "P4#c\r\n3 # between\n\t2#end\n\xA0\x40");

    const auto tiff = corpus / "tiff_input";
    put(tiff, "g4-one-strip", fixtures::tiffFile({ drawing }));
    put(tiff, "g4-lsb-first", fixtures::tiffFile({ drawing }, { .fillOrder = FILLORDER_LSB2MSB }));
    put(tiff, "g4-strips", fixtures::tiffFile({ drawing }, { .rowsPerStrip = 8 }));
    put(tiff, "g4-min-is-black",
        fixtures::tiffFile({ drawing }, { .photometric = PHOTOMETRIC_MINISBLACK }));
    put(tiff, "g4-tiles", fixtures::tiffFile({ drawing }, { .tileSize = 16 }));
    put(tiff, "g3", fixtures::tiffFile({ small }, { .compression = COMPRESSION_CCITTFAX3 }));
    put(tiff, "uncompressed", fixtures::tiffFile({ small }, { .compression = COMPRESSION_NONE }));
    put(tiff, "packbits", fixtures::tiffFile({ small }, { .compression = COMPRESSION_PACKBITS }));
    put(tiff, "lzw-min-is-black",
        fixtures::tiffFile(
            { small }, { .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_MINISBLACK }));
    put(tiff, "two-pages", fixtures::tiffFile({ small, drawing }));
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

    const auto cals = corpus / "cals_input";
    const std::string g4 = fixtures::tiffStrip(fixtures::tiffFile({ drawing }));
    put(cals, "padded", calsFile(kWidth, kHeight, g4));
    put(cals, "unpadded", calsFile(kWidth, kHeight, g4, "0200", "000,270", "doccls", false));
    put(cals, "rotated-300dpi", calsFile(kWidth, kHeight, g4, "0300", "090,270"));
    put(cals, "docls-spelling", calsFile(kWidth, kHeight, g4, "200", "000,270", "docls"));
    const Bitmap wide = fixtures::drawing(300, 6, 3);
    put(cals, "wide", calsFile(300, 6, fixtures::tiffStrip(fixtures::tiffFile({ wide }))));
    return 0;
}
