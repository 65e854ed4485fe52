// Writes the seed corpus of the pdf_input fuzzer: small PDFs of one or two pages, each image
// coded another way (Group 4 to copy, Flate, LZW, RunLength, DCT, Group 3, inverted Group 4, an
// inline image, a palette, a mask, JBIG2 that is garbage), a page of text and a damaged file.
//
//   make-pdf-seeds fuzz/corpus/pdf_input

#include "PdfFixtures.h"
#include <zbfiler/pdf/ImagePdfWriter.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_String.hh>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using fixtures::Bitmap;

// Gathers in one string what the PDF writer gives out piece by piece, so that a finished file can
// still be changed in memory before it is saved.
class StringSink : public pdf::ByteSink {
public:
    void write(std::span<const std::uint8_t> bytes) override
    {
        data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string data;
};

// Each page goes through beginPage, appendData and endPage in that order, and finish comes once,
// after the last page. The sink is declared before the writer that is given it, so it is destroyed
// after it.
std::string writerPdf(const std::vector<Bitmap>& pages, unsigned orientation)
{
    StringSink sink;
    pdf::ImagePdfWriter writer(sink);
    for (const Bitmap& page : pages) {
        const std::string g4 = fixtures::encodeG4(page);
        writer.beginPage({ page.width, page.height, 100, orientation });
        writer.appendData({ reinterpret_cast<const std::uint8_t*>(g4.data()), g4.size() });
        writer.endPage();
    }
    const pdf::InfoEntry info[] = { { "srcdocid", "SEED-1" } };
    writer.finish(info);
    return sink.data;
}

// Gets bare coded rows by making a whole one-page TIFF and taking out its strip. The number is
// TIFF's own: 2 is one-dimensional coding without end-of-line codes, 3 is Group 3.
std::string strip(const Bitmap& b, std::uint16_t compression)
{
    fixtures::TiffOptions options;
    options.compression = compression;
    return fixtures::tiffStrip(fixtures::tiffFile({ b }, options));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const auto put = [&](const std::string& name, const std::string& bytes) {
        fixtures::writeFile((folder / name).string(), bytes);
    };
    // A row of 21 pels takes 3 bytes with 3 pad bits at one bit a pel. The sizes and /Columns
    // written out below must stay those of this drawing.
    const Bitmap b = fixtures::drawing(21, 9);
    const std::string size = "/Width 21 /Height 9 ";
    const std::string grey1 = size + "/ColorSpace /DeviceGray /BitsPerComponent 1 ";
    const std::string grey8 = size + "/ColorSpace /DeviceGray /BitsPerComponent 8 ";
    const std::string bits = pdffixtures::greyBits(b);
    const std::string bytes = pdffixtures::greySamples(b, 8);
    using pdffixtures::imagePdf;

    put("g4-copied", writerPdf({ b }, 0));
    put("g4-turned-two-pages", writerPdf({ b, fixtures::drawing(9, 21, 2) }, 5));
    put("flate-1-bit", imagePdf(grey1 + "/Filter /FlateDecode", pdffixtures::flate(bits), 21, 9));
    put("lzw-8-bit", imagePdf(grey8 + "/Filter /LZWDecode", pdffixtures::lzw(bytes), 21, 9));
    put("runlength-16-bit",
        imagePdf(size + "/ColorSpace /DeviceGray /BitsPerComponent 16 /Filter /RunLengthDecode",
            pdffixtures::runLength(pdffixtures::greySamples(b, 16)), 21, 9));
    put("flate-png-predictor",
        imagePdf(grey8
                + "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 1 "
                  "/BitsPerComponent 8 /Columns 21 >>",
            pdffixtures::flate(std::string(9, '\0') + bytes.substr(0, 21 * 8)), 21, 9));
    // Samples go from dct through sink into this string. The JPEG is whole only after finish, and
    // sink must outlive dct, which writes to it.
    std::string jpeg;
    {
        Pl_String sink("jpeg", nullptr, jpeg);
        Pl_DCT dct("dct", &sink, 21, 9, 1, JCS_GRAYSCALE);
        dct.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        dct.finish();
    }
    put("dct-grey", imagePdf(grey8 + "/Filter /DCTDecode", jpeg, 21, 9));
    // The bits are used as palette indices: 0 gives C00000, 1 gives FFFFFF.
    put("indexed-rgb",
        imagePdf(size + "/ColorSpace [/Indexed /DeviceRGB 1 <C00000FFFFFF>] /BitsPerComponent 1",
            bits, 21, 9));
    put("image-mask", imagePdf(size + "/ImageMask true /Decode [1 0]", bits, 21, 9));
    // With /BlackIs1 true black pels decode to 1, which DeviceGray takes as white, so the page
    // shows the drawing with its colours exchanged.
    put("g4-black-is-1",
        imagePdf(
            grey1 + "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 21 /BlackIs1 true >>",
            fixtures::encodeG4(b), 21, 9));
    put("g3-end-of-lines",
        imagePdf(
            grey1 + "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 21 /EndOfLine true >>",
            strip(b, 3), 21, 9));
    // Compression 2 starts each row on a byte boundary, which /EncodedByteAlign tells the filter.
    put("g3-rows-on-bytes",
        imagePdf(grey1
                + "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 21 /EncodedByteAlign "
                  "true >>",
            strip(b, 2), 21, 9));
    // Filters are undone in the order listed, hex first, and /DP pairs with them by position,
    // hence the null. Hex keeps the coded bytes from holding an EI that would end the image early.
    put("inline-g4",
        pdffixtures::contentPdf("q 21 0 0 9 0 0 cm BI /W 21 /H 9 /CS /G /BPC 1 /F [/AHx /CCF] "
                                "/DP [null << /K -1 /Columns 21 >>] ID "
                + pdffixtures::asciiHex(fixtures::encodeG4(b)) + " EI Q",
            21, 9));
    put("jbig2-garbage", imagePdf(grey1 + "/Filter /JBIG2Decode", std::string(64, '\x30'), 21, 9));
    put("text-page", pdffixtures::contentPdf("BT /F1 12 Tf (x) Tj ET", 21, 9));
    std::string damaged = writerPdf({ b }, 0);
    // The keyword and its newline are 10 characters, so this overwrites the first three of the
    // offset: 1234 becomes 17, a newline and a stray 4. The offset then no longer leads to the
    // cross-reference data.
    damaged.replace(damaged.rfind("startxref\n") + 10, 3, "17\n");
    put("xref-damaged", damaged);
    return 0;
}
