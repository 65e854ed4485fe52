// A PDF page as the input of save: plain Group 4 offered to be copied byte for byte, every other
// image decoded to the pixels it shows, and the images and files it refuses.

#include "PdfFixtures.h"
#include <zbfiler/pdf/ImagePdfWriter.h>
#include <zbfiler/pdf/PdfReader.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/RunProgram.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

using fixtures::Bitmap;
using pdffixtures::imagePdf;

class StringSink : public pdf::ByteSink {
public:
    void write(std::span<const std::uint8_t> bytes) override
    {
        data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string data;
};

// A PDF of one Group 4 page as the project's writer makes it.
std::string writerPdf(const std::string& g4, const pdf::ImagePage& page)
{
    StringSink sink;
    pdf::ImagePdfWriter writer(sink);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(g4.data());
    writer.beginPage(page);
    writer.appendData({ bytes, g4.size() });
    writer.endPage();
    writer.finish({});
    return sink.data;
}

class PdfInput : public ::testing::Test {
protected:
    std::unique_ptr<pdf::PdfReader> open(
        const std::string& bytes, host::Threshold threshold = {}, std::uint32_t page = 1)
    {
        const std::string path = dir.write("in" + std::to_string(++files) + ".pdf", bytes);
        return std::make_unique<pdf::PdfReader>(
            std::make_unique<host::InputFile>(path), page, threshold);
    }

    // Why opening or reading `bytes` fails, or "" when it does not.
    std::string failure(const std::string& bytes, host::Threshold threshold = {})
    {
        try {
            auto reader = open(bytes, threshold);
            readAll(*reader);
            std::string g4;
            if (reader->hasG4Data())
                readG4(*reader);
            return "";
        } catch (const host::FileError& e) {
            EXPECT_NE(*e.what(), '\0');
            return e.what();
        }
    }

    static Bitmap readAll(host::ImageInput& reader)
    {
        Bitmap page(reader.info().width, reader.info().height);
        reader.readRows(page.bits.data(), page.height);
        page.clearPadding();
        return page;
    }

    static std::string readG4(host::ImageInput& reader)
    {
        std::string data;
        std::uint8_t piece[1000];
        while (const std::size_t n = reader.readG4(piece, sizeof piece))
            data.append(reinterpret_cast<const char*>(piece), n);
        return data;
    }

    fixtures::TempDir dir;
    int files = 0;
};

Bitmap inverse(Bitmap b)
{
    for (auto& byte : b.bits)
        byte = static_cast<std::uint8_t>(~byte);
    b.clearPadding();
    return b;
}

// The size keys of a 37 x 23 image.
const Bitmap kDrawing = fixtures::drawing(37, 23);
const std::string kSize = "/Width 37 /Height 23 ";

std::string rgbSamples(const Bitmap& b, const std::string& black, const std::string& white)
{
    std::string bytes;
    for (std::uint32_t y = 0; y < b.height; ++y)
        for (std::uint32_t x = 0; x < b.width; ++x)
            bytes += b.pixel(x, y) ? black : white;
    return bytes;
}

// A page of blocks of 8 x 8 pels, which JPEG keeps near black and white.
Bitmap blocks()
{
    Bitmap b(64, 32);
    for (std::uint32_t y = 0; y < b.height; ++y)
        for (std::uint32_t x = 0; x < b.width; ++x)
            b.set(x, y, ((x / 8) * 3 + (y / 8) * 5) % 7 < 3);
    return b;
}

std::string jpeg(const std::string& grey, std::uint32_t width, std::uint32_t height)
{
    std::string out;
    Pl_String sink("jpeg", nullptr, out);
    Pl_DCT dct("dct", &sink, width, height, 1, JCS_GRAYSCALE);
    dct.write(reinterpret_cast<const unsigned char*>(grey.data()), grey.size());
    dct.finish();
    return out;
}

// Each row of 8-bit samples after a PNG filter byte of 0 (None).
std::string pngRows(const std::string& samples, std::size_t rowBytes)
{
    std::string out;
    for (std::size_t i = 0; i < samples.size(); i += rowBytes)
        out += '\0' + samples.substr(i, rowBytes);
    return out;
}

// An embedded JBIG2 stream of one page that is one generic region coded by MMR (Group 4, 1 for
// black): page information, the region, end of page.
std::string jbig2(const Bitmap& b)
{
    const auto word = [](std::uint32_t v) {
        return std::string { static_cast<char>(v >> 24), static_cast<char>(v >> 16),
            static_cast<char>(v >> 8), static_cast<char>(v) };
    };
    std::uint32_t number = 0;
    // Number, type (page association of one byte), no referred segments, page 1, length.
    const auto segment = [&](std::uint8_t type, const std::string& data) {
        return word(number++) + static_cast<char>(type) + '\0' + '\1'
            + word(static_cast<std::uint32_t>(data.size())) + data;
    };
    const std::string pageInformation
        = word(b.width) + word(b.height) + word(0) + word(0) + '\0' + std::string(2, '\0');
    const std::string region = word(b.width) + word(b.height) + word(0) + word(0) + '\0'
        + '\1' /* MMR */ + fixtures::encodeG4(b);
    return segment(48, pageInformation) + segment(38, region) + segment(49, "");
}

std::string tiffStrip(const Bitmap& b, std::uint16_t compression)
{
    fixtures::TiffOptions options;
    options.compression = compression;
    return fixtures::tiffStrip(fixtures::tiffFile({ b }, options));
}

TEST_F(PdfInput, PlainGroup4IsCopiedByteForByte)
{
    const Bitmap page = fixtures::drawing(300, 200);
    const std::string g4 = fixtures::encodeG4(page);
    auto reader = open(writerPdf(g4, { 300, 200, 150, 3 }));
    ASSERT_TRUE(reader->hasG4Data());
    EXPECT_EQ(reader->info().width, 300u);
    EXPECT_EQ(reader->info().height, 200u);
    ASSERT_TRUE(reader->info().resolution);
    EXPECT_NEAR(reader->info().resolution->x, 150, 1e-3);
    EXPECT_NEAR(reader->info().resolution->y, 150, 1e-3);
    EXPECT_FALSE(reader->info().resolution->perCentimetre);
    EXPECT_EQ(reader->info().tiffOrientation, 3); // code 3, BottomRight
    EXPECT_EQ(readG4(*reader), g4);
    // --reencode reads the rows, through the project's decoder.
    EXPECT_EQ(readAll(*reader), page);
    EXPECT_TRUE(reader->warnings().empty());
    EXPECT_EQ(reader->pageCount(), 1u);
}

TEST_F(PdfInput, Group4UnderGeneralFiltersAndInlineIsCopied)
{
    const std::string g4 = fixtures::encodeG4(kDrawing);
    const std::string ccitt = "/ColorSpace /DeviceGray /BitsPerComponent 1 ";
    {
        SCOPED_TRACE("Flate, then Group 4, parameters in one-element arrays");
        auto reader = open(imagePdf(kSize + ccitt
                + "/Filter [/FlateDecode /CCITTFaxDecode] /DecodeParms [null << /K -1 /Columns "
                  "37 /Rows 23 >>]",
            pdffixtures::flate(g4), 37, 23));
        ASSERT_TRUE(reader->hasG4Data());
        EXPECT_EQ(readG4(*reader), g4);
    }
    {
        SCOPED_TRACE("an inline image's abbreviations");
        auto reader = open(pdffixtures::contentPdf("q 37 0 0 23 0 0 cm BI /W 37 /H 23 /CS /G "
                                                   "/BPC 1 /F [/AHx /CCF] /DP [null << /K -1 "
                                                   "/Columns 37 >>] ID "
                + pdffixtures::asciiHex(g4) + " EI Q",
            37, 23));
        ASSERT_TRUE(reader->hasG4Data());
        EXPECT_EQ(readG4(*reader), g4);
        EXPECT_EQ(readAll(*reader), kDrawing);
    }
}

struct Decoded {
    const char* name;
    std::string dictionary;
    std::function<std::string()> data;
    host::Threshold threshold;
    std::function<Bitmap()> expected;
};

void PrintTo(const Decoded& c, std::ostream* os) { *os << c.name; }

class DecodedImage : public PdfInput, public ::testing::WithParamInterface<Decoded> { };

TEST_P(DecodedImage, ShowsThePixelsItShould)
{
    const Decoded& c = GetParam();
    const Bitmap expected = c.expected();
    auto reader = open(imagePdf("/Width " + std::to_string(expected.width) + " /Height "
                               + std::to_string(expected.height) + " " + c.dictionary,
                           c.data(), expected.width, expected.height),
        c.threshold);
    EXPECT_FALSE(reader->hasG4Data());
    EXPECT_EQ(readAll(*reader), expected);
    EXPECT_TRUE(reader->warnings().empty()) << reader->warnings().front();
}

// The grey samples of a binary PGM (P5, maxval 255) as written by pdftoppm: its width, height
// and samples, or nothing.
struct Grey {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string samples;
};

std::optional<Grey> readPgm(const std::string& bytes)
{
    Grey grey;
    unsigned maxValue = 0;
    int used = 0;
    if (std::sscanf(bytes.c_str(), "P5 %u %u %u%n", &grey.width, &grey.height, &maxValue, &used)
            != 3
        || maxValue != 255)
        return std::nullopt;
    grey.samples = bytes.substr(static_cast<std::size_t>(used) + 1);
    if (grey.samples.size() != std::size_t { grey.width } * grey.height)
        return std::nullopt;
    return grey;
}

// The fixture's own reading of PDF, judged by poppler's: the page rendered in grey at four
// times its pels, each pel read at its centre (poppler smooths an image drawn at 1:1), black
// below half, as the threshold of 50 % has it.
TEST_P(DecodedImage, PopplerShowsThesePixelsToo)
{
    ZB_REQUIRE_ON_PATH(pdftoppm, "pdftoppm");
    const Decoded& c = GetParam();
    const Bitmap expected = c.expected();
    const std::string pdfPath = dir.write("judged.pdf",
        imagePdf("/Width " + std::to_string(expected.width) + " /Height "
                + std::to_string(expected.height) + " " + c.dictionary,
            c.data(), expected.width, expected.height));
    const outside::Run ran = outside::run(
        { .args = { pdftoppm, "-gray", "-r", "288", "-singlefile", pdfPath, dir / "shown" },
            .together = true });
    ASSERT_EQ(ran.status, 0) << ran.out;
    const auto shown = readPgm(fixtures::readFile(dir / "shown.pgm"));
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->width, expected.width * 4);
    ASSERT_EQ(shown->height, expected.height * 4);
    Bitmap sampled(expected.width, expected.height);
    for (std::uint32_t y = 0; y < expected.height; ++y)
        for (std::uint32_t x = 0; x < expected.width; ++x)
            sampled.set(x, y,
                static_cast<std::uint8_t>(
                    shown->samples[std::size_t { 4 * y + 2 } * shown->width + 4 * x + 2])
                    < 128);
    EXPECT_EQ(sampled, expected);
}

const std::string kGrey1 = "/ColorSpace /DeviceGray /BitsPerComponent 1 ";
const std::string kGrey8 = "/ColorSpace /DeviceGray /BitsPerComponent 8 ";
const auto kSame = [] { return kDrawing; };
const auto kBits = [] { return pdffixtures::greyBits(kDrawing); };
const auto kBytes = [] { return pdffixtures::greySamples(kDrawing, 8); };

INSTANTIATE_TEST_SUITE_P(PdfInput, DecodedImage,
    ::testing::Values(Decoded { "Uncompressed1Bit", kGrey1, kBits, {}, kSame },
        Decoded { "Flate1Bit", kGrey1 + "/Filter /FlateDecode",
            [] { return pdffixtures::flate(pdffixtures::greyBits(kDrawing)); }, {}, kSame },
        Decoded { "Lzw8Bit", kGrey8 + "/Filter /LZWDecode",
            [] { return pdffixtures::lzw(pdffixtures::greySamples(kDrawing, 8)); }, 50, kSame },
        Decoded { "RunLength16Bit",
            "/ColorSpace /DeviceGray /BitsPerComponent 16 /Filter /RunLengthDecode",
            [] { return pdffixtures::runLength(pdffixtures::greySamples(kDrawing, 16)); }, 50,
            kSame },
        Decoded { "AsciiHexThenFlate", kGrey8 + "/Filter [/ASCIIHexDecode /FlateDecode]",
            [] { return pdffixtures::asciiHex(pdffixtures::flate(kBytes())); }, 50, kSame },
        Decoded { "FlatePngPredictor",
            kGrey8
                + "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 1 "
                  "/BitsPerComponent 8 /Columns 37 >>",
            [] { return pdffixtures::flate(pngRows(kBytes(), 37)); }, 50, kSame },
        Decoded { "DecodeInverted1Bit", kGrey1 + "/Decode [1 0]",
            [] { return pdffixtures::greyBits(inverse(kDrawing)); }, {}, kSame },
        Decoded { "ImageMask", "/ImageMask true", kBits, {}, kSame },
        Decoded { "ImageMaskDecodeInverted", "/ImageMask true /Decode [1 0]",
            [] { return pdffixtures::greyBits(inverse(kDrawing)); }, {}, kSame },
        Decoded { "IndexedBlackAndWhite",
            "/ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] /BitsPerComponent 1", kBits, {},
            kSame },
        Decoded { "IndexedRed",
            "/ColorSpace [/Indexed /DeviceRGB 1 <C00000FFFFFF>] /BitsPerComponent 1", kBits, 50,
            kSame },
        Decoded { "CalRgb",
            "/ColorSpace [/CalRGB << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8",
            [] { return rgbSamples(kDrawing, "\x20\x10\xC0", "\xF0\xFF\xE0"); }, 50, kSame },
        Decoded { "CalGrayDecodeRange",
            "/ColorSpace [/CalGray << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8 "
            "/Decode [0.2 0.9]",
            kBytes, 50, kSame },
        Decoded { "Dct8Bit", kGrey8 + "/Filter /DCTDecode",
            [] { return jpeg(pdffixtures::greySamples(blocks(), 8), 64, 32); }, 50, blocks },
        Decoded { "Group4BlackIs1",
            kGrey1 + "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 37 /BlackIs1 true >>",
            [] { return fixtures::encodeG4(inverse(kDrawing)); }, {}, kSame },
        Decoded { "Group4DecodeInverted",
            kGrey1 + "/Decode [1 0] /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 37 >>",
            [] { return fixtures::encodeG4(inverse(kDrawing)); }, {}, kSame },
        Decoded { "Group4AsImageMask",
            "/ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 37 >>",
            [] { return fixtures::encodeG4(kDrawing); }, {}, kSame },
        Decoded {
            "Jbig2", kGrey1 + "/Filter /JBIG2Decode", [] { return jbig2(kDrawing); }, {}, kSame },
        Decoded { "Jbig2DecodeInverted", kGrey1 + "/Decode [1 0] /Filter /JBIG2Decode",
            [] { return jbig2(inverse(kDrawing)); }, {}, kSame },
        Decoded { "Jbig2AfterFlate", kGrey1 + "/Filter [/FlateDecode /JBIG2Decode]",
            [] { return pdffixtures::flate(jbig2(kDrawing)); }, {}, kSame },
        Decoded { "Group3OneDimensionalWithEndOfLines",
            kGrey1 + "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 37 /EndOfLine true >>",
            [] { return tiffStrip(kDrawing, 3); }, {}, kSame },
        Decoded { "Group3RowsOnBytes",
            kGrey1
                + "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 37 /EncodedByteAlign "
                  "true >>",
            [] { return tiffStrip(kDrawing, 2); }, {}, kSame }),
    [](const auto& info) { return info.param.name; });

struct Refused {
    const char* name;
    std::string dictionary;
    std::string data;
    host::Threshold threshold;
    std::string message;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedImage : public PdfInput, public ::testing::WithParamInterface<Refused> { };

TEST_P(RefusedImage, SaysWhy)
{
    const Refused& c = GetParam();
    const std::string why = failure(imagePdf(kSize + c.dictionary, c.data, 37, 23), c.threshold);
    EXPECT_NE(why.find(c.message), std::string::npos) << why;
}

const std::string kRgb = std::string(37 * 23 * 3, '\x80');
const std::string kGrey = std::string(37 * 23, '\x80');

INSTANTIATE_TEST_SUITE_P(PdfInput, RefusedImage,
    ::testing::Values(Refused { "GreyWithoutThreshold", kGrey8, kGrey, {},
                          "is an 8-bit greyscale PDF image; add --threshold N" },
        Refused { "Cmyk", "/ColorSpace /DeviceCMYK /BitsPerComponent 8", kGrey + kGrey, 50,
            "colour space CMYK (/DeviceCMYK)" },
        Refused { "Lab", "/ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8",
            kRgb, 50, "colour space Lab" },
        Refused { "Separation",
            "/ColorSpace [/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 "
            ">>] /BitsPerComponent 8",
            kGrey, 50, "colour space /Separation" },
        Refused { "Jpx", kGrey8 + "/Filter /JPXDecode", "garbage", 50, "JPEG 2000" },
        Refused { "Group4RowsOnBytes",
            kGrey1
                + "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 37 /EncodedByteAlign "
                  "true >>",
            "", {}, "/EncodedByteAlign true" },
        Refused { "Group3WithoutEndOfLines",
            kGrey1 + "/Filter /CCITTFaxDecode /DecodeParms << /K 1 /Columns 37 >>", "", {},
            "/K 1, /EndOfLine false, /EncodedByteAlign false" },
        Refused { "SoftMask", kGrey1 + "/SMask << /Type /XObject >>",
            pdffixtures::greyBits(kDrawing), {}, "soft mask (/SMask)" },
        Refused { "ShortData", kGrey1 + "/Filter /FlateDecode",
            pdffixtures::flate(std::string(5 * 22, 0)), {}, "ends after 22 of its 23 rows" },
        Refused { "BrokenFlate", kGrey1 + "/Filter /FlateDecode", "not flate at all", {},
            "cannot be decoded" },
        Refused { "GarbageJbig2", kGrey1 + "/Filter /JBIG2Decode",
            std::string("\x97\x4A\x42\x32\x0D\x0A\x1A\x0A garbage", 17) + std::string(200, '\x55'),
            {}, "has JBIG2 image data that" },
        Refused { "Jbig2OfAnotherSize", kGrey1 + "/Filter /JBIG2Decode",
            jbig2(fixtures::drawing(36, 23)), {},
            "has a JBIG2 page of 36 x 23 pels, not the 37 x 23 its /Width and /Height state" },
        Refused { "BrokenGroup4",
            kGrey1 + "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 37 /BlackIs1 true >>",
            std::string(40, 0), {}, "does not decode to the 23 rows" },
        Refused { "BrokenGroup3",
            kGrey1 + "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 37 /EndOfLine true >>",
            std::string(40, '\x35'), {}, "Group 3 image data that does not decode" }),
    [](const auto& info) { return info.param.name; });

TEST_F(PdfInput, DataPastTheStatedSizeIsNotReadAndSaysSo)
{
    auto reader = open(imagePdf(kSize + kGrey1 + "/Filter /FlateDecode",
        pdffixtures::flate(pdffixtures::greyBits(kDrawing) + std::string(100, '\0')), 37, 23));
    EXPECT_EQ(readAll(*reader), kDrawing);
    const auto warnings = reader->warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("goes on past the 115 bytes"), std::string::npos) << warnings[0];
}

// libqpdf's DCT decoder turns an exception from the pipeline after it into a longjmp, leaking the
// exception (LeakSanitizer sees it in the asan build): the rows past the image are dropped, not
// thrown at, and a reader left before the end stops no DCT decoding by an exception either.
TEST_F(PdfInput, DctDataOfMoreRowsThanTheImageGivesItsFirstRows)
{
    const Bitmap tall = blocks();
    Bitmap top(tall.width, 16);
    for (std::uint32_t y = 0; y < top.height; ++y)
        for (std::uint32_t x = 0; x < top.width; ++x)
            top.set(x, y, tall.pixel(x, y));
    const std::string pdf = imagePdf("/Width 64 /Height 16 " + kGrey8 + "/Filter /DCTDecode",
        jpeg(pdffixtures::greySamples(tall, 8), 64, 32), 64, 16);
    auto reader = open(pdf, 50);
    EXPECT_EQ(readAll(*reader), top);
    const auto warnings = reader->warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("goes on past"), std::string::npos) << warnings[0];

    auto left = open(pdf, 50);
    std::vector<std::uint8_t> row((64 + 7) / 8);
    left->readRows(row.data(), 1);
}

TEST_F(PdfInput, FlateBombIsDecodedNoFurtherThanTheImage)
{
    // 4 GiB of zeros as independent deflate blocks of 1 MiB each, for an 8 x 8 image.
    const std::string zeros(1 << 20, '\0');
    z_stream z {};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::string header(64, '\0'), chunk(64 << 10, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    chunk.resize(chunk.size() - z.avail_out);
    deflateEnd(&z);
    std::string bomb = chunk; // the zlib header, then the first block
    const std::string block = chunk.substr(2);
    for (int i = 1; i < 4096; ++i)
        bomb += block;
    auto reader
        = open(imagePdf("/Width 8 /Height 8 " + kGrey8 + "/Filter /FlateDecode", bomb, 8, 8), 50);
    Bitmap black(8, 8);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            black.set(x, y);
    EXPECT_EQ(readAll(*reader), black);
    ASSERT_FALSE(reader->warnings().empty());
    EXPECT_NE(reader->warnings()[0].find("the rest is not read"), std::string::npos);
}

// A page decoded through libqpdf is read as it is decoded, on a thread of the reader's own, a
// few blocks of rows ahead of the reader and never the whole page. Run under ThreadSanitizer too.
class PdfStreamedRows : public PdfInput {
protected:
    // 8192 x 16384 pels, 16 MiB as black and white, far more than the blocks the decoding runs
    // ahead: row y's samples are all y % 256.
    static constexpr std::uint32_t kWidth = 8192, kHeight = 16384, kRowBytes = kWidth / 8;

    static std::string band()
    {
        std::string rows;
        for (std::uint32_t y = 0; y < 256; ++y)
            rows += std::string(kRowBytes, static_cast<char>(y));
        return rows;
    }

    // The image's Flate data, or its first `fraction` of it.
    static std::string imageOf(const std::string& flate)
    {
        return imagePdf(
            "/Width 8192 /Height 16384 " + kGrey1 + "/Filter /FlateDecode", flate, kWidth, kHeight);
    }

    // Reads `count` rows from row `y` on and says where one is not as it should be (1 for black,
    // the inverse of the samples).
    static std::string readAndCheck(host::ImageInput& reader, std::uint32_t y, std::uint32_t count)
    {
        std::vector<std::uint8_t> rows(std::size_t { kRowBytes } * count);
        reader.readRows(rows.data(), count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto shown = static_cast<std::uint8_t>(~(y + i));
            for (std::uint32_t x = 0; x < kRowBytes; ++x)
                if (rows[std::size_t { kRowBytes } * i + x] != shown)
                    return "row " + std::to_string(y + i) + " differs";
        }
        return {};
    }

    const std::string flate_ = pdffixtures::flateRepeated(band(), kHeight / 256);
};

TEST_F(PdfStreamedRows, RowsComeBeforeTheDataIsDecodedToItsEnd)
{
    // Data cut short, which libqpdf warns of once it is at the end: not before the first rows
    // are read.
    auto reader = open(imageOf(flate_.substr(0, flate_.size() * 3 / 4)));
    EXPECT_EQ(readAndCheck(*reader, 0, 1), "");
    EXPECT_TRUE(reader->warnings().empty()) << reader->warnings().front();
    std::uint32_t y = 1;
    try {
        for (; y < kHeight; y += 100) {
            const std::uint32_t count = std::min<std::uint32_t>(100, kHeight - y);
            ASSERT_EQ(readAndCheck(*reader, y, count), "");
        }
        FAIL() << "the data cut short was read to the end";
    } catch (const host::FileError& e) {
        const std::string ends = "has image data that ends after ";
        ASSERT_EQ(std::string(e.what()).rfind(ends, 0), 0u) << e.what();
        const auto rows = std::stoul(std::string(e.what()).substr(ends.size()));
        EXPECT_GE(rows, y);
        EXPECT_LT(rows, kHeight);
    }
    const auto warnings = reader->warnings();
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0].rfind("libqpdf: ", 0), 0u) << warnings[0];
}

TEST_F(PdfStreamedRows, AReaderLeftMidPageEndsItsDecoding)
{
    const std::string path = dir.write("large.pdf", imageOf(flate_));
    {
        SCOPED_TRACE("destroyed after some rows");
        pdf::PdfReader reader(std::make_unique<host::InputFile>(path), 1, {});
        EXPECT_EQ(readAndCheck(reader, 0, 300), "");
    }
    {
        SCOPED_TRACE("destroyed before its first row");
        pdf::PdfReader reader(std::make_unique<host::InputFile>(path), 1, {});
        reader.readRows(nullptr, 0);
    }
    auto document = std::make_shared<pdf::PdfDocument>(std::make_unique<host::InputFile>(path));
    {
        SCOPED_TRACE("another reader of the document, while a page of it is decoded");
        pdf::PdfReader reader(document, 1, {});
        EXPECT_EQ(readAndCheck(reader, 0, 10), "");
        EXPECT_THROW(pdf::PdfReader(document, 1, {}), pdf::DocumentBusy);
        EXPECT_THROW(document->notOneImage(1), pdf::DocumentBusy);
        EXPECT_EQ(reader.textFields(), host::TextFields {});
        EXPECT_EQ(readAndCheck(reader, 10, 1000), "");
    }
    {
        SCOPED_TRACE("and after it: the whole page");
        pdf::PdfReader reader(document, 1, {});
        for (std::uint32_t y = 0; y < kHeight; y += 4096)
            ASSERT_EQ(readAndCheck(reader, y, 4096), "");
        EXPECT_TRUE(reader.warnings().empty()) << reader.warnings().front();
        // Read to its end, the page leaves the document to others.
        EXPECT_EQ(document->notOneImage(1), std::nullopt);
    }
}

TEST_F(PdfStreamedRows, AReaderMovesToTheNextPageMidPage)
{
    // Two pages that show the one image.
    const std::string one = imageOf(flate_);
    QPDF file;
    file.processMemoryFile("one", one.data(), one.size());
    QPDFPageDocumentHelper pages(file);
    pages.addPage(pages.getAllPages().front().shallowCopyPage(), false);
    QPDFWriter writer(file);
    writer.setOutputMemory();
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    auto reader = open(
        std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()), {}, 0);
    ASSERT_TRUE(reader->nextPage());
    EXPECT_EQ(readAndCheck(*reader, 0, 500), "");
    ASSERT_TRUE(reader->nextPage());
    EXPECT_EQ(reader->pageNumber(), 2u);
    for (std::uint32_t y = 0; y < kHeight; y += 4096)
        ASSERT_EQ(readAndCheck(*reader, y, 4096), "");
    EXPECT_FALSE(reader->nextPage());
}

TEST_F(PdfInput, ToolsThatMakePdfsOfAGroup4TiffGiveBackItsStrip)
{
    const Bitmap page = fixtures::drawing(203, 97);
    fixtures::TiffOptions options;
    options.xResolution = 300;
    options.yResolution = 300;
    options.resolutionUnit = 2;
    const std::string tiff = fixtures::tiffFile({ page }, options);
    const std::string tiffPath = dir.write("page.tif", tiff);
    struct Tool {
        const char* name;
        std::vector<std::string> args;
    };
    for (const Tool& tool :
        { Tool { "tiff2pdf", { "tiff2pdf", "-o", dir / "tiff2pdf.pdf", tiffPath } },
            Tool { "img2pdf", { "img2pdf", "-o", dir / "img2pdf.pdf", tiffPath } } }) {
        SCOPED_TRACE(tool.name);
        ZB_REQUIRE_ON_PATH(program, tool.name);
        (void)program;
        const outside::Run ran = outside::run({ .args = tool.args, .together = true });
        ASSERT_EQ(ran.status, 0) << ran.out;
        pdf::PdfReader reader(std::make_unique<host::InputFile>(tool.args[2]), 1, {});
        ASSERT_TRUE(reader.hasG4Data());
        EXPECT_EQ(readG4(reader), fixtures::tiffStrip(tiff));
        ASSERT_TRUE(reader.info().resolution);
        EXPECT_NEAR(reader.info().resolution->x, 300, 0.5);
        EXPECT_NEAR(reader.info().resolution->y, 300, 0.5);
        EXPECT_EQ(readAll(reader), page);
    }
}

TEST_F(PdfInput, PageInfoFollowsTheViewerAndTheFileKeepsItsText)
{
    const std::string pdfBytes = imagePdf(kSize + kGrey1, pdffixtures::greyBits(kDrawing),
        37 * 72 / 200.0, 23 * 72 / 100.0,
        "/srcdocid (DRAWING-7) /Notes (rev B) /Title (not a CALS field) /figid 3",
        "/Rotate 90 /Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>]");
    auto reader = open(pdfBytes);
    ASSERT_TRUE(reader->info().resolution);
    EXPECT_NEAR(reader->info().resolution->x, 200, 1e-3);
    EXPECT_NEAR(reader->info().resolution->y, 100, 1e-3);
    EXPECT_EQ(reader->info().tiffOrientation, 6); // code 6, RightTop: turned a quarter
    EXPECT_EQ(reader->warnings(), std::vector<std::string> { "its annotations are not kept" });
    EXPECT_EQ(reader->textFields(),
        (host::TextFields { { "notes", "rev B" }, { "srcdocid", "DRAWING-7" } }));
}

TEST_F(PdfInput, PagesThatAreNotOneImageAreToldApart)
{
    const std::string text = pdffixtures::contentPdf("BT /F1 12 Tf (x) Tj ET", 10, 10);
    try {
        open(text);
        ADD_FAILURE() << "a page of text was taken";
    } catch (const pdf::PageNotOneImage& e) {
        EXPECT_STREQ(e.what(), "page 1 is not one image: it shows text");
    }
    const std::string path = dir.write("text.pdf", text);
    pdf::PdfDocument document(std::make_unique<host::InputFile>(path));
    EXPECT_EQ(document.notOneImage(1), "it shows text");
    EXPECT_EQ(failure(text).find("page 1 is not one image"), 0u);
}

TEST_F(PdfInput, PagesOfOneDocumentAreReadOneAfterAnother)
{
    StringSink sink;
    pdf::ImagePdfWriter writer(sink);
    std::vector<Bitmap> pages;
    for (std::uint32_t i = 0; i < 3; ++i) {
        pages.push_back(fixtures::drawing(40 + i, 30, i + 1));
        const std::string g4 = fixtures::encodeG4(pages.back());
        writer.beginPage({ 40 + i, 30, 100, 0 });
        writer.appendData({ reinterpret_cast<const std::uint8_t*>(g4.data()), g4.size() });
        writer.endPage();
    }
    writer.finish({});
    auto document = std::make_shared<pdf::PdfDocument>(
        std::make_unique<host::InputFile>(dir.write("three.pdf", sink.data)));
    ASSERT_EQ(document->pageCount(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        pdf::PdfReader reader(document, i + 1, {});
        EXPECT_EQ(readAll(reader), pages[i]);
    }
    try {
        pdf::PdfReader reader(document, 4, {});
        ADD_FAILURE() << "a page 4 was read";
    } catch (const host::FileError& e) {
        EXPECT_STREQ(e.what(), "has 3 pages, not a page 4");
    }
    // One reader, before its first page, moved from page to page as --all-pages does.
    pdf::PdfReader walker(document, 0, {});
    EXPECT_EQ(walker.pageNumber(), 0u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(walker.nextPage());
        EXPECT_EQ(walker.pageNumber(), i + 1);
        EXPECT_EQ(readAll(walker), pages[i]);
    }
    EXPECT_FALSE(walker.nextPage());
    pdf::PdfReader counter(document, 0, {});
    EXPECT_EQ(counter.pageCount(), 3u);
}

TEST_F(PdfInput, PasswordsAreToldApart)
{
    const std::string plain = writerPdf(fixtures::encodeG4(kDrawing), { 37, 23, 72, 0 });
    const auto encrypted = [&](const char* user, const char* owner) {
        QPDF file;
        file.processMemoryFile("plain", plain.data(), plain.size());
        QPDFWriter writer(file);
        writer.setOutputMemory();
        writer.setR6EncryptionParameters(
            user, owner, true, true, true, true, true, true, qpdf_r3p_full, true);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    };
    {
        SCOPED_TRACE("an owner password only");
        auto reader = open(encrypted("", "owner"));
        ASSERT_TRUE(reader->hasG4Data());
        EXPECT_EQ(readG4(*reader), fixtures::encodeG4(kDrawing));
    }
    EXPECT_EQ(failure(encrypted("user", "owner")),
        "is an encrypted PDF that opens only with its password; remove the password first (qpdf "
        "--decrypt --password=PASSWORD in.pdf out.pdf)");
}

TEST_F(PdfInput, DamagedFiles)
{
    const std::string g4 = fixtures::encodeG4(kDrawing);
    const std::string good = writerPdf(g4, { 37, 23, 72, 0 });
    {
        SCOPED_TRACE("a cross-reference table at the wrong place: repaired, then checked");
        std::string damaged = good;
        const std::size_t at = damaged.rfind("startxref\n") + 10;
        damaged.replace(at, damaged.find('\n', at) - at, "17");
        auto reader = open(damaged);
        ASSERT_TRUE(reader->hasG4Data());
        EXPECT_EQ(readG4(*reader), g4);
        EXPECT_EQ(readAll(*reader), kDrawing);
        const auto warnings = reader->warnings();
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings[0].rfind("libqpdf: ", 0), 0u) << warnings[0];
    }
    {
        SCOPED_TRACE("truncated in its image data");
        const std::string cut = good.substr(0, good.find("stream\n") + 7 + g4.size() / 2);
        EXPECT_EQ(failure(cut).find("is a damaged PDF"), 0u) << failure(cut);
    }
    {
        SCOPED_TRACE("not a PDF past its signature");
        EXPECT_EQ(failure("%PDF-1.4\n").find("is a damaged PDF that cannot be read: "), 0u)
            << failure("%PDF-1.4\n");
    }
    {
        SCOPED_TRACE("a page tree that holds itself");
        const std::string loop
            = "%PDF-1.4\n"
              "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
              "2 0 obj << /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >> endobj\n"
              "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >> endobj\n"
              "trailer << /Root 1 0 R >>\n%%EOF\n";
        EXPECT_EQ(failure(loop),
            "is a damaged PDF that cannot be read: Loop detected in /Pages structure "
            "(getAllPages)");
    }
}

} // namespace
