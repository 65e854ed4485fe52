#pragma once
/// A PDF file opened through libqpdf, for its pages to be read one at a time: its page count,
/// the text of its information dictionary, and libqpdf's warnings, which go to the document's
/// own logger and are kept here for the user (never printed).
///
/// libqpdf's objects of a document are used by one thread at a time. A reader that decodes a
/// page's image on a thread of its own holds the document busy (a Busy) until that thread has
/// ended; page(), notOneImage() and qpdf() called meanwhile throw DocumentBusy. The warnings
/// may be read and added to from any thread.

#include <zbfiler/host/InputFile.h>
#include <zbfiler/host/TextFields.h>
#include <zbfiler/pdf/PdfFormat.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdf {

/// A document used while a Busy holds it: a caller's fault, never the file's.
class DocumentBusy : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class PdfDocument {
public:
    /// The most warnings of libqpdf kept; past them one more line says how many were left out.
    static constexpr std::size_t kMaxWarnings = 20;

    /// Opens `file` (a stream is first held in a temporary file, as a PDF is read at offsets).
    /// A PDF that needs a password to open, or that libqpdf cannot read even by repairing it,
    /// throws host::FileError; one that opens with no password (an owner password only) is
    /// read, and one that libqpdf repairs is read with its warnings.
    explicit PdfDocument(std::unique_ptr<host::InputFile> file);
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;
    ~PdfDocument();

    std::uint32_t pageCount() const { return static_cast<std::uint32_t>(pages_.size()); }
    /// Page `number`, 1 for the first; throws host::FileError naming the page count when there
    /// is no such page.
    QPDFPageObjectHelper page(std::uint32_t number) const;

    /// The information dictionary's entries that name a CALS text record (/srcdocid ... /notes,
    /// in any case), as text, read when the document was opened. Throws host::FileError when
    /// they could not be read.
    host::TextFields textFields() const;

    /// Why page `number` cannot be saved as one image, or nothing when it can (for a walk that
    /// passes over a PDF none of whose pages is an image). Throws host::FileError.
    std::optional<std::string> notOneImage(std::uint32_t number) const;

    /// libqpdf's warnings so far, in words ("libqpdf: ..."), at most kMaxWarnings and a count.
    std::vector<std::string> warnings() const;
    std::size_t warningCount() const;

    QPDF& qpdf();

    /// Takes a line of libqpdf's logger; public for the logger's pipeline only.
    void addWarning(std::string line);

    /// The document held busy, from its making until its end: only the thread that made it uses
    /// libqpdf's objects of the document meanwhile. Throws DocumentBusy when the document is
    /// busy already.
    class Busy {
    public:
        explicit Busy(PdfDocument& document);
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        ~Busy();

    private:
        PdfDocument& document_;
    };

private:
    /// Throws DocumentBusy when a Busy holds the document.
    void checkNotBusy() const;

    std::unique_ptr<host::InputFile> file_;
    mutable std::mutex warningsMutex_; // warnings_ and warningsLeftOut_, added from any thread
    std::vector<std::string> warnings_;
    std::size_t warningsLeftOut_ = 0;
    std::atomic<bool> busy_ = false;
    std::unique_ptr<QPDF> qpdf_;
    std::vector<QPDFPageObjectHelper> pages_;
    host::TextFields textFields_;
    std::optional<std::string> textFieldsError_; // why textFields_ could not be read
};

/// What libqpdf threw, as the message of a host::FileError: "is a damaged PDF: ..." (a
/// DocumentBusy is thrown again as it is).
[[noreturn]] void throwAsFileError(const std::exception& e);

} // namespace pdf
