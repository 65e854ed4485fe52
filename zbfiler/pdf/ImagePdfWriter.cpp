// A one-pass writer of image-page PDFs.

#include "ImagePdfWriter.h"

#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/host/FileError.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

namespace pdf {

namespace {

// The header and a comment of bytes above 127, which tells transfer programs the file is binary.
constexpr std::string_view kFileHeader = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
// Objects whose content is known only at the end, written then.
constexpr std::uint32_t kCatalogObject = 1;
// Fixed beforehand, so that a page can name its /Parent before the page tree is written.
constexpr std::uint32_t kPagesObject = 2;
constexpr std::uint32_t kInfoObject = 3;
// The first page takes objects 4 to 7, the second 8 to 11.
constexpr std::uint32_t kFirstPageObject = 4;
// Each page: its image, the image's length, its content stream and the page itself.
constexpr std::uint32_t kObjectsPerPage = 4;
constexpr double kPointsPerInch = 72;
// A cross-reference entry has ten digits for an offset.
constexpr std::uint64_t kMaxOffset = 9999999999;

// PDF numbers have no exponent form, hence fixed notation with four decimals, then trimmed:
// 612.0000 becomes 612 and 622.0800 becomes 622.08.
std::string number(double value)
{
    char text[64];
    const auto [end, ec]
        = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    std::string out(text, ec == std::errc() ? end : text);
    // Without a point the zeros are significant, and 100 would shrink to 1.
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0')
            out.pop_back();
        if (out.back() == '.')
            out.pop_back();
    }
    return out == "-0" ? "0" : out;
}

std::string reference(std::uint32_t object) { return std::to_string(object) + " 0 R"; }

// A PDF literal string: the delimiters and the backslash escaped, anything unprintable in octal.
std::string literal(std::string_view text)
{
    std::string out = "(";
    for (const char c : text) {
        // Unsigned, so that bytes above 127 compare as 128 to 255 and not as negative numbers.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7E) {
            char octal[5];
            // Three digits even for small values, so that a digit following in the text is not
            // read as part of the escape: a line feed before "1" gives \0121.
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            out += octal;
        } else {
            out += c;
        }
    }
    return out + ")";
}

// Where a point at fraction `f` along a stored axis lands, as fractions across (x) and down (y)
// the upright page.
void along(calsformat::PageDirection direction, double f, double& x, double& y)
{
    // Sets one of the two coordinates and leaves the other, so a call for the pels and one for the
    // rows together fill both. At f = 0.25, Right gives x = 0.25 and Left gives x = 0.75.
    switch (direction) {
    case calsformat::PageDirection::Right:
        x = f;
        break;
    case calsformat::PageDirection::Left:
        x = 1 - f;
        break;
    case calsformat::PageDirection::Down:
        y = f;
        break;
    case calsformat::PageDirection::Up:
        y = 1 - f;
        break;
    }
}

} // namespace

PageGeometry pageGeometry(const ImagePage& page)
{
    const bool turned = calsformat::rowsAreColumns(page.orientation);
    PageGeometry geometry;
    // Points per pel; the density must not be zero, which beginPage checks. At 200 pels per inch,
    // 1728 x 2200 pels make 622.08 x 792 points, or 792 x 622.08 when turned.
    const double scale = kPointsPerInch / page.density;
    geometry.width = (turned ? page.height : page.width) * scale;
    geometry.height = (turned ? page.width : page.height) * scale;
    const calsformat::OrientationAxes axes = calsformat::kOrientationAxes[page.orientation & 7];
    // PDF image space: u along a row, v = 1 at the first row; the page's y runs upwards.
    const auto place = [&](double u, double v, double& px, double& py) {
        double x = 0;
        double y = 0;
        along(axes.pels, u, x, y);
        along(axes.rows, 1 - v, x, y);
        px = x * geometry.width;
        py = (1 - y) * geometry.height;
    };
    // Three corners of the unit square fix the matrix: the image of (0, 0) is e f, and the steps
    // from there to (1, 0) and (0, 1) are a b and c d. With pels to the right and rows downwards
    // on 622.08 x 792 points this gives 622.08 0 0 792 0 0.
    double ex = 0, ey = 0, ux = 0, uy = 0, vx = 0, vy = 0;
    place(0, 0, ex, ey);
    place(1, 0, ux, uy);
    place(0, 1, vx, vy);
    geometry.matrix = { ux - ex, uy - ey, vx - ex, vy - ey, ex, ey };
    return geometry;
}

void ImagePdfWriter::write(std::span<const std::uint8_t> bytes)
{
    if (broken_)
        throw std::logic_error("the PDF writer was used after a write failed");
    // Left set if the sink throws.
    broken_ = true;
    sink_.write(bytes);
    broken_ = false;
    // Advanced after the sink has taken the bytes. The cross-reference table is built from this
    // count, so all output has to pass through here.
    offset_ += bytes.size();
}

void ImagePdfWriter::put(std::string_view text)
{
    write({ reinterpret_cast<const std::uint8_t*>(text.data()), text.size() });
}

void ImagePdfWriter::startObject(std::uint32_t object)
{
    if (offset_ > kMaxOffset) {
        // Marks the PDF unfinished for good, so that later writes are refused as after a failed
        // sink.
        broken_ = true;
        throw host::FileError("cannot write: the PDF is too large for its cross-reference table "
                              "(over 9999999999 bytes)");
    }
    // Numbers do not come in order: the first object written is 4, which leaves empty slots for 1
    // to 3 that finish() fills.
    if (objectOffsets_.size() < object)
        objectOffsets_.resize(object, 0);
    // Taken before the object's first byte goes out. After the 15-byte header, object 4 starts at
    // 15.
    objectOffsets_[object - 1] = offset_;
    put(std::to_string(object) + " 0 obj\n");
}

void ImagePdfWriter::beginPage(const ImagePage& page)
{
    if (inPage_ || finished_)
        throw std::logic_error("a page was begun out of turn");
    if (page.width == 0 || page.height == 0 || page.density == 0 || page.orientation > 7)
        throw std::invalid_argument(
            "an image page needs a size, a density and an orientation code of 0 to 7");
    if (offset_ == 0)
        put(kFileHeader);
    page_ = page;
    dataBytes_ = 0;
    inPage_ = true;
    // Counts finished pages, so endPage arrives at the same number as long as the page is not yet
    // in pageObjects_.
    const std::uint32_t image = kFirstPageObject + kObjectsPerPage * pageObjects_.size();
    const std::string width = std::to_string(page.width);
    const std::string height = std::to_string(page.height);
    startObject(image);
    // The length is unknown until the data has passed, so /Length refers to the next object, which
    // endPage writes. /K -1 means Group 4; by the filter's default black decodes to 0, which is
    // black in DeviceGray, so no /Decode is needed.
    put("<< /Type /XObject /Subtype /Image /Width " + width + " /Height " + height
        + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms "
          "<< /K -1 /Columns "
        + width + " /Rows " + height + " >> /Length " + reference(image + 1) + " >>\nstream\n");
}

void ImagePdfWriter::appendData(std::span<const std::uint8_t> data)
{
    if (!inPage_)
        throw std::logic_error("image data came outside a page");
    write(data);
    dataBytes_ += data.size();
}

void ImagePdfWriter::endPage()
{
    if (!inPage_)
        throw std::logic_error("a page was ended out of turn");
    inPage_ = false;
    const std::uint32_t image = kFirstPageObject + kObjectsPerPage * pageObjects_.size();
    const PageGeometry geometry = pageGeometry(page_);
    std::string matrix;
    for (const double m : geometry.matrix)
        matrix += number(m) + " ";
    // The matrix stretches the unit square, in which PDF draws an image, over the page; q and Q
    // keep the change to this drawing.
    const std::string content = "q " + matrix + "cm /Im0 Do Q\n";
    const std::string mediaBox
        = "[0 0 " + number(geometry.width) + " " + number(geometry.height) + "]";
    // The line break before endstream is not part of the data and is not counted in dataBytes_.
    put("\nendstream\nendobj\n");
    startObject(image + 1);
    put(std::to_string(dataBytes_) + "\nendobj\n");
    startObject(image + 2);
    put("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content
        + "endstream\nendobj\n");
    startObject(image + 3);
    put("<< /Type /Page /Parent " + reference(kPagesObject) + " /MediaBox " + mediaBox
        + " /Resources << /XObject << /Im0 " + reference(image) + " >> >> /Contents "
        + reference(image + 2) + " >>\nendobj\n");
    // Comes last, since it moves the numbering on to the next page.
    pageObjects_.push_back(image + 3);
}

void ImagePdfWriter::finish(std::span<const InfoEntry> info)
{
    if (inPage_ || finished_)
        throw std::logic_error("the PDF was finished out of turn");
    if (pageObjects_.empty())
        throw std::logic_error("a PDF needs at least one page");
    // Set before anything is written, so a finish that fails halfway cannot be tried again.
    finished_ = true;
    startObject(kPagesObject);
    put("<< /Type /Pages /Kids [");
    for (std::size_t i = 0; i < pageObjects_.size(); ++i) {
        std::string kid = reference(pageObjects_[i]);
        if (i != 0)
            kid.insert(kid.begin(), ' ');
        put(kid);
    }
    std::string infoText = "<<";
    for (const InfoEntry& entry : info)
        infoText += " /" + entry.key + " " + literal(entry.value);
    put("] /Count " + std::to_string(pageObjects_.size()) + " >>\nendobj\n");
    startObject(kCatalogObject);
    put("<< /Type /Catalog /Pages " + reference(kPagesObject) + " >>\nendobj\n");
    startObject(kInfoObject);
    put(infoText + " >>\nendobj\n");
    // Noted before the table is written, because startxref has to give the offset of the word
    // xref.
    const std::uint64_t table = offset_;
    // One more than the objects written, for entry 0, the head of the free list: a PDF of one page
    // has objects 1 to 7 and a size of 8.
    const std::size_t objects = objectOffsets_.size() + 1;
    put("xref\n0 " + std::to_string(objects) + "\n0000000000 65535 f \n");
    for (const std::uint64_t start : objectOffsets_) {
        char entry[32];
        // An entry must be exactly 20 bytes, the space before the line break included, because
        // readers find an object's entry by multiplying its number.
        std::snprintf(entry, sizeof entry, "%010" PRIu64 " 00000 n \n", start);
        put(entry);
    }
    put("trailer\n<< /Size " + std::to_string(objects) + " /Root " + reference(kCatalogObject)
        + " /Info " + reference(kInfoObject) + " >>\nstartxref\n" + std::to_string(table)
        + "\n%%EOF\n");
}

} // namespace pdf
