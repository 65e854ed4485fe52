#pragma once
/// A page of a PDF as the input of save: the one image the page shows (PageImage), its Group 4
/// data offered to be copied as it stands where it is plain Group 4 (0 for white, the image's
/// own size), and every other image decoded and made bi-level by the rules of all inputs:
/// Flate, LZW, RunLength, ASCIIHex, ASCII85 and DCT through libqpdf, Group 3 through libtiff,
/// Group 4 through the project's decoder, JBIG2 through jbig2dec.
///
/// What is held: a page decoded through libqpdf is not held: its rows are decoded on a thread of
/// the reader's own as they are read, a few blocks of rows ahead (QpdfRows), and the decoding is
/// stopped at the first byte past the image's stated size; until the page's last row is read,
/// or the reader is destroyed or moves on, the document is busy (PdfDocument::Busy). Group 3,
/// Group 4 and JBIG2 data is held coded (at most kMaxHeldImageBytes), and a JBIG2 page decoded
/// (within the same limit, through jbig2dec's allocator).

#include "ImageSamples.h"
#include "PageImage.h"
#include "PdfDocument.h"
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/ImageInput.h>
#include <zbfiler/host/TextFields.h>
#include <zbfiler/pdf/PdfFormat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace g4 {
class Decoder;
}

namespace pdf {

class Group3Rows;
class Jbig2Page;
class QpdfRows;

/// PDF: a page an input page, read when it shows one image; told by "%PDF-". A walk passes over
/// a PDF none of whose pages is one image. zbhost reaches it through zbhost-pdfinput.so
/// (kLoadedPdfFormat); tests and fuzzers link it.
extern const host::InputFormat kPdfFormat;

class PdfReader final : public host::ImageInput {
public:
    /// Opens page `page` (1 for the first; 0 before the first, for a caller that moves from
    /// page to page with nextPage) of the PDF `file`. Throws host::FileError (a PageNotOneImage
    /// when the page is not one image).
    PdfReader(std::unique_ptr<host::InputFile> file, std::uint32_t page, host::Threshold threshold);
    /// Page `page` of a document opened already, for a caller that reads its pages one after
    /// another (not from several threads at once: libqpdf's objects are not shared so, and not
    /// while another reader of it decodes a page: DocumentBusy). Its warnings are those libqpdf
    /// gave since this reader was made.
    PdfReader(std::shared_ptr<PdfDocument> document, std::uint32_t page, host::Threshold threshold);
    ~PdfReader() override;

    const host::PageInfo& info() const override { return info_; }
    void readRows(std::uint8_t* rows, std::uint32_t count) override;
    bool hasG4Data() const override { return road_ == Road::CopyG4; }
    std::size_t readG4(std::uint8_t* data, std::size_t length) override;
    G4Names g4Names() const override
    {
        return { "its Group 4 image data", "its image's /Width and /Height state" };
    }
    std::vector<std::string> warnings() const override;
    std::uint32_t pageNumber() const override { return pageNumber_; }

    /// The information dictionary's /srcdocid ... /notes, as text.
    host::TextFields textFields() const override { return document_->textFields(); }
    const std::shared_ptr<PdfDocument>& document() const { return document_; }

protected:
    bool advance() override;
    void takePage() override;

private:
    enum class Road { Qpdf, CopyG4, G4, G3, Jbig2 };
    struct Filter {
        std::string name;
        QPDFObjectHandle parameters;
    };

    void open(std::uint32_t page);
    /// Forgets the page read before, so that the next can be read.
    void resetPage();
    void chooseRoad(QPDFObjectHandle dictionary);
    /// The data of the image with the filters before its last applied, held, up to `limit`.
    std::string codedData(std::size_t limit, bool& more);
    void loadCoded();
    /// Starts decoding the image through libqpdf, on a thread of qpdfRows_.
    void startQpdf();
    /// Judges the decoding through libqpdf once it has given its rows, or fewer than asked for.
    void endQpdf();
    /// The next row of the filters' output (1-bit codings only) into sampleRow_.
    void nextCodedRow();

    std::shared_ptr<PdfDocument> document_;
    host::Threshold threshold_;
    std::uint32_t pageNumber_ = 0;
    std::size_t firstWarning_ = 0;
    PageImage image_;
    host::PageInfo info_;
    std::vector<std::string> warnings_;
    std::vector<Filter> filters_;
    Road road_ = Road::Qpdf;
    std::optional<ImageSamples> samples_;
    bool blackIs1_ = false;
    long long k_ = 0;
    bool endOfLine_ = false;
    bool byteAlign_ = false;
    QPDFObjectHandle globals_;

    bool loaded_ = false;
    std::string coded_;
    std::uint64_t g4Done_ = 0;
    std::unique_ptr<g4::Decoder> g4Decoder_;
    std::unique_ptr<Group3Rows> group3_;
    std::unique_ptr<Jbig2Page> jbig2_;
    std::vector<std::uint8_t> sampleRow_;
    std::uint32_t rowsRead_ = 0;
    bool qpdfEnded_ = false; // its decoding judged good
    // Last, so that its thread ends before the objects it uses go.
    std::unique_ptr<QpdfRows> qpdfRows_;
};

} // namespace pdf
