#pragma once
/// A PDF file opened through libqpdf, for its pages to be read one at a time: its page count,
/// the text of its information dictionary, and libqpdf's warnings, which go to the document's
/// own logger and are kept here for the user (never printed).

#include <zbfiler/host/InputFile.h>
#include <zbfiler/host/TextFields.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pdf {

/// True when `head`, a file's first bytes, begins a PDF ("%PDF-").
bool isPdf(std::span<const std::uint8_t> head);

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
    /// in any case), as text.
    host::TextFields textFields() const;

    /// Why page `number` cannot be saved as one image, or nothing when it can (for a walk that
    /// passes over a PDF none of whose pages is an image). Throws host::FileError.
    std::optional<std::string> notOneImage(std::uint32_t number) const;

    /// libqpdf's warnings so far, in words ("libqpdf: ..."), at most kMaxWarnings and a count.
    std::vector<std::string> warnings() const;
    std::size_t warningCount() const;

    QPDF& qpdf() { return *qpdf_; }

    /// Takes a line of libqpdf's logger; public for the logger's pipeline only.
    void addWarning(std::string line);

private:
    std::unique_ptr<host::InputFile> file_;
    std::vector<std::string> warnings_;
    std::size_t warningsLeftOut_ = 0;
    std::unique_ptr<QPDF> qpdf_;
    std::vector<QPDFPageObjectHelper> pages_;
};

/// What libqpdf threw, as the message of a host::FileError: "is a damaged PDF: ...".
[[noreturn]] void throwAsFileError(const std::exception& e);

} // namespace pdf
