// A PDF file opened through libqpdf.

#include "PdfDocument.h"

#include "PageImage.h"
#include "StreamBytes.h"
#include <zbfiler/host/FileError.h>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace pdf {

namespace {

// How libqpdf's messages name the file: the caller puts the file's own name in front.
constexpr const char* kDescription = "the PDF";
constexpr std::string_view kWarningPrefix = "WARNING: ";

// libqpdf's logger writes each warning as text ending in a newline; each line goes to the
// document.
class WarningPipeline final : public Pipeline {
public:
    explicit WarningPipeline(PdfDocument& document)
        : Pipeline("warnings", nullptr)
        , document_(document)
    {
    }

    // A call may bring part of a line or several lines, so line_ carries the unfinished part over
    // to the next call; only a newline sends it on.
    void write(unsigned char const* data, size_t length) override
    {
        for (size_t i = 0; i < length; ++i) {
            if (data[i] == '\n') {
                document_.addWarning(std::move(line_));
                // A moved-from string holds unspecified content, so it is cleared before the next
                // line is gathered.
                line_.clear();
            } else if (line_.size() < 1000) {
                // A line is cut at 1000 bytes: the rest is dropped up to the next newline, which
                // bounds what one message can hold.
                line_ += static_cast<char>(data[i]);
            }
        }
    }
    void finish() override
    {
        if (!line_.empty())
            document_.addWarning(std::move(line_));
        line_.clear();
    }

private:
    PdfDocument& document_;
    std::string line_;
};

// Closes the stream, and the descriptor under it, when the constructor throws before processFile()
// is given the stream.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Takes the /Info entries whose key, less its leading slash, host::textFieldKeyword knows. An
// /Info that is absent or no dictionary gives no fields, and an entry whose value is not a string
// is passed over.
host::TextFields readTextFields(QPDF& qpdf)
{
    host::TextFields fields;
    QPDFObjectHandle info = qpdf.getTrailer().getKey("/Info");
    if (!info.isDictionary())
        return fields;
    for (auto [key, value] : info.ditems()) {
        const auto keyword = host::textFieldKeyword(std::string_view(key).substr(1));
        if (keyword && value.isString())
            fields[*keyword] = value.getUTF8Value();
    }
    return fields;
}

} // namespace

// Each throw is of the type named here, not of the object's own: a class derived from
// host::FileError, such as PageNotOneImage, leaves as a plain FileError, so a caller that needs
// the derived type must catch it before calling this. bad_alloc and DocumentBusy keep their types,
// as neither tells of a damaged file.
void throwAsFileError(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const host::FileError*>(&e))
        throw *error;
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        throw std::bad_alloc();
    if (const auto* busy = dynamic_cast<const DocumentBusy*>(&e))
        throw *busy;
    if (const auto* qpdf = dynamic_cast<const QPDFExc*>(&e)) {
        if (qpdf->getErrorCode() == qpdf_e_password)
            throw host::FileError(
                "is an encrypted PDF that opens only with its password; remove the password "
                "first (qpdf --decrypt --password=PASSWORD in.pdf out.pdf)");
        // A position of 0 or less adds nothing; 1234 adds " (at byte 1234)".
        const std::string where = qpdf->getFilePosition() > 0
            ? " (at byte " + std::to_string(qpdf->getFilePosition()) + ")"
            : std::string();
        throw host::FileError(
            "is a damaged PDF that cannot be read: " + qpdf->getMessageDetail() + where);
    }
    throw host::FileError(std::string("is a damaged PDF that cannot be read: ") + e.what());
}

PdfDocument::PdfDocument(std::unique_ptr<host::InputFile> file)
    : file_(std::move(file))
{
    if (!file_->seekable())
        file_->spool();
    // The stream given to libqpdf is closed by it, so it is made on a duplicate descriptor and
    // file_ keeps its own.
    const int fd = ::dup(file_->fd());
    if (fd < 0)
        throw host::FileError("cannot be read: " + host::systemMessage(errno));
    std::unique_ptr<std::FILE, FileCloser> stream(::fdopen(fd, "rb"));
    if (stream == nullptr) {
        // close() may change errno, so the error of fdopen() is kept first.
        const int error = errno;
        ::close(fd);
        throw host::FileError("cannot be read: " + host::systemMessage(error));
    }
    try {
        qpdf_ = std::make_unique<QPDF>();
        std::shared_ptr<QPDFLogger> logger = QPDFLogger::create();
        // The pipeline refers to this document and lives as long as qpdf_ keeps the logger. qpdf_
        // is declared after the warning members and so destroyed before them: a warning raised
        // while it is destroyed still finds them.
        auto warnings = std::make_shared<WarningPipeline>(*this);
        logger->setInfo(logger->discard());
        logger->setWarn(warnings);
        logger->setError(warnings);
        qpdf_->setLogger(logger);
        // libqpdf closes the stream when it is done with the file.
        qpdf_->processFile(kDescription, stream.release(), true);
        qpdf_->getWarnings(); // kept by the logger; libqpdf's own list would only grow
        pages_ = QPDFPageDocumentHelper(*qpdf_).getAllPages();
        // Walking the page tree can raise further warnings, so libqpdf's own list is emptied
        // again.
        qpdf_->getWarnings();
    } catch (const std::exception& e) {
        throwAsFileError(e);
    }
    if (pages_.empty())
        throw host::FileError("is a PDF of no pages");
    // Read now, so that no later call uses libqpdf's objects for them while a page is decoded.
    try {
        // The inner handler turns a failure into a host::FileError and the outer one keeps its
        // message for textFields(), so a bad /Info does not stop the pages from being read.
        // bad_alloc passes both and ends the opening.
        try {
            textFields_ = readTextFields(*qpdf_);
        } catch (const std::exception& e) {
            throwAsFileError(e);
        }
    } catch (const host::FileError& e) {
        textFieldsError_ = e.what();
    }
}

PdfDocument::~PdfDocument() = default;

// Numbers run from 1, so page 1 is pages_[0]; page 4 of a three-page file throws "has 3 pages, not
// a page 4".
QPDFPageObjectHelper PdfDocument::page(std::uint32_t number) const
{
    checkNotBusy();
    if (number == 0 || number > pages_.size())
        throw host::FileError("has " + std::to_string(pages_.size())
            + (pages_.size() == 1 ? " page" : " pages") + ", not a page " + std::to_string(number));
    return pages_[number - 1];
}

// Makes no busy check: it touches only what the constructor stored, not libqpdf's objects.
host::TextFields PdfDocument::textFields() const
{
    if (textFieldsError_)
        throw host::FileError(*textFieldsError_);
    return textFields_;
}

// The reason is the message of the NotOneImage that findPageImage() throws. It has to be caught
// ahead of std::exception, or throwAsFileError() would report such a page as a failure of the
// file.
std::optional<std::string> PdfDocument::notOneImage(std::uint32_t number) const
{
    checkNotBusy();
    try {
        findPageImage(page(number));
        return std::nullopt;
    } catch (const NotOneImage& e) {
        return e.what();
    } catch (const std::exception& e) {
        throwAsFileError(e);
    }
}

// Drops libqpdf's prefix, then ignores a line left empty or holding kEnoughData. With 23 lines
// taken, 20 are stored and warnings() ends with "libqpdf: 3 more warnings".
void PdfDocument::addWarning(std::string line)
{
    if (line.starts_with(kWarningPrefix))
        line.erase(0, kWarningPrefix.size());
    if (line.empty() || line.find(kEnoughData) != std::string::npos)
        return;
    const std::lock_guard lock(warningsMutex_);
    if (warnings_.size() < kMaxWarnings)
        warnings_.push_back("libqpdf: " + line);
    else
        ++warningsLeftOut_;
}

std::vector<std::string> PdfDocument::warnings() const
{
    const std::lock_guard lock(warningsMutex_);
    std::vector<std::string> all = warnings_;
    if (warningsLeftOut_ > 0)
        all.push_back("libqpdf: " + std::to_string(warningsLeftOut_) + " more warnings");
    return all;
}

// Counts the stored lines only, not the closing line of warnings(), so it stops growing at
// kMaxWarnings. PdfReader keeps it as an index into a later warnings().
std::size_t PdfDocument::warningCount() const
{
    const std::lock_guard lock(warningsMutex_);
    return warnings_.size();
}

QPDF& PdfDocument::qpdf()
{
    checkNotBusy();
    return *qpdf_;
}

void PdfDocument::checkNotBusy() const
{
    if (busy_)
        throw DocumentBusy("a PDF document was used while a page of it is being decoded");
}

PdfDocument::Busy::Busy(PdfDocument& document)
    : document_(document)
{
    // exchange() tests and sets in one step, so of two threads only one gets the document. When
    // this throws, the destructor does not run, and the flag stays set for the holder that has it.
    if (document_.busy_.exchange(true))
        throw DocumentBusy("a PDF document was made busy twice");
}

PdfDocument::Busy::~Busy() { document_.busy_ = false; }

} // namespace pdf
