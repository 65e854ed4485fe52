// Finding the one image a PDF page shows: where it lies, at what density, and what pages are
// something else.

#include <zbfiler/pdf/ImagePdfWriter.h>
#include <zbfiler/pdf/PageImage.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

namespace {

class StringSink : public pdf::ByteSink {
public:
    void write(std::span<const std::uint8_t> bytes) override
    {
        data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string data;
};

// The first page's image of a PDF read from memory, with the file its handles point into.
struct ReadPage {
    std::unique_ptr<QPDF> file = std::make_unique<QPDF>();
    pdf::PageImage image;
};

ReadPage readFirstPage(const std::string& bytes)
{
    ReadPage read;
    read.file->processMemoryFile("test.pdf", bytes.data(), bytes.size());
    read.image = pdf::findPageImage(QPDFPageDocumentHelper(*read.file).getAllPages().at(0));
    return read;
}

pdf::PageImage firstPageImage(const std::string& bytes) { return readFirstPage(bytes).image; }

// A page of `width` x `height` points whose content is `content`; /Im0 is a 10 x 4 image,
// /Fm0 a form XObject drawing it, /Im1 another image.
std::string pageWith(const std::string& content, double width = 10, double height = 4,
    int rotate = 0, const std::string& formContent = "10 0 0 4 0 0 cm /Im0 Do")
{
    QPDF file;
    file.emptyPDF();
    const auto image = [&file] {
        QPDFObjectHandle stream = file.newStream(std::string(8, '\0'));
        stream.replaceDict(QPDFObjectHandle::parse(
            "<< /Type /XObject /Subtype /Image /Width 10 /Height 4 /ColorSpace /DeviceGray "
            "/BitsPerComponent 1 >>"));
        return stream;
    };
    QPDFObjectHandle im0 = image(), im1 = image();
    QPDFObjectHandle form = file.newStream(formContent);
    form.replaceDict(
        QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 10 4] >>"));
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", im0);
    xobjects.replaceKey("/Im1", im1);
    xobjects.replaceKey("/Fm0", form);
    // The form finds its image through the page's resources.
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle page = file.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + std::to_string(width) + " "
            + std::to_string(height) + "] /Rotate " + std::to_string(rotate) + " >>"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", file.newStream(content));
    QPDFPageDocumentHelper(file).addPage(page, false);
    QPDFWriter writer(file);
    writer.setOutputMemory();
    writer.write();
    // The caller owns the buffer.
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

TEST(PageImage, EachOrientationTheWriterPlacesIsReadBack)
{
    for (unsigned code = 0; code < 8; ++code) {
        StringSink sink;
        pdf::ImagePdfWriter writer(sink);
        const std::uint8_t data[] = { 0x00, 0x10, 0x01 }; // not decoded here
        writer.beginPage({ 300, 200, 150, code });
        writer.appendData(data);
        writer.endPage();
        writer.finish({});
        ReadPage read = readFirstPage(sink.data);
        pdf::PageImage& image = read.image;
        EXPECT_EQ(image.orientation, code);
        EXPECT_EQ(image.width, 300u);
        EXPECT_EQ(image.height, 200u);
        EXPECT_NEAR(image.rowDensity, 150, 1e-6);
        EXPECT_NEAR(image.columnDensity, 150, 1e-6);
        EXPECT_TRUE(image.stream.isStream());
        EXPECT_TRUE(image.warnings.empty());
    }
}

TEST(PageImage, RotateTurnsTheOrientationAsAViewerShowsIt)
{
    // Stored rows left to right from the top, on a page a viewer turns a quarter clockwise: the
    // rows then run down the page, the first at its right (code 6).
    struct Case {
        int rotate;
        unsigned code;
    };
    for (const Case c :
        { Case { 0, 0 }, Case { 90, 6 }, Case { 180, 3 }, Case { 270, 5 }, Case { -90, 5 } })
        EXPECT_EQ(
            firstPageImage(pageWith("q 10 0 0 4 0 0 cm /Im0 Do Q", 10, 4, c.rotate)).orientation,
            c.code)
            << c.rotate;
}

TEST(PageImage, NonSquarePelsGiveADensityForEachAxis)
{
    // 10 pels over 72 points, 4 rows over 18: 10 by 16 dpi.
    const pdf::PageImage image
        = firstPageImage(pageWith("10 0 0 4 0 0 cm 7.2 0 0 4.5 0 0 cm /Im0 Do", 72, 18));
    EXPECT_NEAR(image.rowDensity, 10, 1e-6);
    EXPECT_NEAR(image.columnDensity, 16, 1e-6);
}

TEST(PageImage, WhatMayStandBesideTheImage)
{
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        { "clip path", "q 0 0 10 4 re W n 10 0 0 4 0 0 cm /Im0 Do Q", {} },
        { "state and marked content",
            "/Artifact BMC q 1 w 0 J 1 j [] 0 d /Perceptual ri 10 0 0 4 0 0 cm /Im0 Do Q EMC", {} },
        { "form XObject", "/Fm0 Do", {} },
        { "inline image",
            "q 10 0 0 4 0 0 cm BI /W 10 /H 4 /CS /G /BPC 1 /F /AHx ID 00000000000000000000> EI Q",
            {} },
        { "invisible text", "q 10 0 0 4 0 0 cm /Im0 Do Q BT 3 Tr 1 0 0 1 0 0 Tm (OCR) Tj ET",
            { "its invisible text layer (as OCR programs add) is not kept" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pdf::PageImage image;
        ASSERT_NO_THROW(image = firstPageImage(pageWith(c.content)));
        EXPECT_EQ(image.orientation, 0u);
        EXPECT_EQ(image.warnings, c.warnings);
    }
    ReadPage read = readFirstPage(pageWith(
        "q 10 0 0 4 0 0 cm BI /W 10 /H 4 /CS /G /BPC 1 /F /AHx ID 00000000000000000000> EI Q"));
    pdf::PageImage& inlined = read.image;
    EXPECT_FALSE(inlined.stream.isStream());
    EXPECT_TRUE(inlined.dictionary.getKey("/Filter").isNameAndEquals("/ASCIIHexDecode"));
    EXPECT_EQ(inlined.dictionary.getKey("/Width").getIntValue(), 10);
    EXPECT_FALSE(inlined.inlineData.empty());
}

TEST(PageImage, PagesThatAreNotOneImage)
{
    struct Case {
        const char* name;
        std::string content;
        std::string why;
    };
    const Case cases[] = {
        { "no image", "0 0 m 10 4 l W n", "it paints no image" },
        { "vector path", "10 0 0 4 0 0 cm /Im0 Do 0 0 m 1 1 l S", "it draws vector paths (S)" },
        { "visible text", "10 0 0 4 0 0 cm /Im0 Do BT /F1 12 Tf (x) Tj ET", "it shows text" },
        { "two images", "q 10 0 0 4 0 0 cm /Im0 Do Q q 10 0 0 4 0 0 cm /Im1 Do Q",
            "it paints more than one image" },
        { "short of the page", "8.9 0 0 4 0 0 cm /Im0 Do", "its image does not cover the page" },
        { "sheared", "10 0 1 4 0 0 cm /Im0 Do", "which is no turn or mirror" },
        { "colour", "0 g 10 0 0 4 0 0 cm /Im0 Do", "the operator g" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            firstPageImage(pageWith(c.content));
            ADD_FAILURE() << "taken as one image";
        } catch (const pdf::NotOneImage& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
}

TEST(PageImage, FormsThatDrawThemselvesAreALoop)
{
    try {
        firstPageImage(pageWith("/Fm0 Do", 10, 4, 0, "/Fm0 Do"));
        ADD_FAILURE() << "a loop was read";
    } catch (const pdf::NotOneImage&) {
        ADD_FAILURE() << "a loop is a broken file, not a page of another kind";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("loop"), std::string::npos) << e.what();
    }
}

} // namespace
