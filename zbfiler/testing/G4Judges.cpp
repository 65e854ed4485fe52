/*
 * Wraps Group 4 data in a small hand-written PDF and has an outside program turn it back into
 * pels. decode() writes the PDF to a temporary folder, runs the command that commandFor() picks,
 * and accepts the image only after the exit status, the program's messages, the PBM file and its
 * size have all passed. The first check to fail fills `error` and leaves the image empty.
 */
#include "G4Judges.h"

#include "Files.h"
#include "RunProgram.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace g4judges {

const Judge kJudges[3] = {
    { "poppler", "pdfimages" },
    { "MuPDF", "mutool" },
    { "Ghostscript", "gs" },
};

namespace {

/// The command that has `judge` decode `pdf` into the PBM file `pbm`, one pel a point.
std::vector<std::string> commandFor(
    const Judge& judge, const std::string& pdf, const std::string& pbm, const std::string& folder)
{
    const std::string program = judge.program;
    // pdfimages takes a name prefix, not a file name, and adds the number and extension itself;
    // that is why `pbm` is unused here and decode() has to expect image-000.pbm.
    if (program == "pdfimages") // the image's own pels, written as PBM: no rendering at all
        return { program, "-f", "1", "-l", "1", pdf, folder + "/image" };
    // At 72 dpi one point becomes one pixel, so a page of width x height points gives a bitmap of
    // exactly that many pels. Anti-aliasing would blend edges and spoil an exact comparison.
    if (program == "mutool") // rendered at 72 dpi, no anti-aliasing
        return { program, "draw", "-q", "-A", "0", "-r", "72", "-o", pbm, pdf, "1" };
    return { program, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r72",
        "-sOutputFile=" + pbm, pdf };
}

// What a judge says that is about itself, not about the file: MuPDF as Debian builds it.
constexpr const char* kHarmless[] = { "warning: ICC support is not available" };

// What `said` holds beside the harmless lines: a judge that repaired the PDF or stumbled on the
// Group 4 data says so, and that is a fault even when the pels come out right.
std::string complaints(const std::string& said)
{
    std::string kept;
    std::size_t at = 0;
    while (at < said.size()) {
        std::size_t end = said.find('\n', at);
        // The last line may lack its newline; `at` then ends one past the size, which stops the
        // loop.
        end = end == std::string::npos ? said.size() : end;
        const std::string line = said.substr(at, end - at);
        bool harmless = line.empty();
        for (const char* known : kHarmless)
            harmless = harmless || line == known;
        if (!harmless)
            kept += line + "\n";
        at = end + 1;
    }
    return kept;
}

} // namespace

std::string pdfOfG4(std::span<const std::uint8_t> g4, std::uint32_t width, std::uint32_t height)
{
    const std::string w = std::to_string(width), h = std::to_string(height);
    // An image fills the unit square, so this matrix stretches it over the page: 1728 0 0 2200 0 0
    // for a page of 1728 x 2200.
    const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
    std::ostringstream imageHead;
    // With /BlackIs1 false the filter gives 0 for black pels, and 0 is black in /DeviceGray, so no
    // /Decode array is needed. /K -1 selects Group 4.
    imageHead << "<< /Type /XObject /Subtype /Image /Width " << w << " /Height " << h
              << " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
              << " /DecodeParms << /K -1 /Columns " << w << " /Rows " << h
              << " /BlackIs1 false >> /Length " << g4.size() << " >>\nstream\n";
    // The place in this array sets the object number: the first entry is object 1. References such
    // as 4 0 R for the image and 5 0 R for the page content depend on this order.
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h
            + "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
        imageHead.str() + std::string(g4.begin(), g4.end()) + "\nendstream",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };

    // The comment of bytes above 127 marks the file as binary for programs that would otherwise
    // treat it as text.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < std::size(objects); ++i) {
        // The offset is taken before the object is appended, as the cross-reference table must
        // point to the first digit of its number.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Entry 0 is the head of the free list, so five objects make a table of six entries.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        // Each entry must be exactly 20 bytes, the space before the newline included; the 21st
        // byte here is for the terminating null.
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\n";
    pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

Decoded decode(
    const Judge& judge, std::span<const std::uint8_t> g4, std::uint32_t width, std::uint32_t height)
{
    Decoded result;
    const fixtures::TempDir scratch;
    const std::string pdf = scratch.write("page.pdf", pdfOfG4(g4, width, height));
    // A folder of its own keeps the output apart from page.pdf.
    const std::string pbm = scratch.folder("out") + "/image-000.pbm"; // the name pdfimages gives
    const auto args = commandFor(judge, pdf, pbm, scratch / "out");
    const outside::Run ran = outside::run({ .args = args, .together = true });
    const int status = ran.status;
    const std::string& said = ran.out;
    if (status != 0) {
        result.error
            = outside::commandLine(args) + ": exit status " + std::to_string(status) + "\n" + said;
        return result;
    }
    // Checked even after exit status 0, since a program can repair the file, warn and still
    // succeed.
    if (const std::string heard = complaints(said); !heard.empty()) {
        result.error = outside::commandLine(args) + " said:\n" + heard;
        return result;
    }
    std::optional<fixtures::Bitmap> image;
    try {
        image = fixtures::readPbm(pbm);
    } catch (const std::exception& e) {
        result.error = outside::commandLine(args) + ": " + e.what() + "\n" + said;
        return result;
    }
    if (!image) {
        result.error = outside::commandLine(args) + " wrote no binary PBM\n" + said;
    } else if (image->width != width || image->height != height) {
        result.error = outside::commandLine(args) + " gave " + std::to_string(image->width) + " x "
            + std::to_string(image->height) + " pels for " + std::to_string(width) + " x "
            + std::to_string(height);
    } else {
        result.image = std::move(*image);
    }
    return result;
}

} // namespace g4judges
