#pragma once
/// What zbhost knows of PDF input without libqpdf: how a PDF is told, the failure of a page that
/// is not one image, the command that makes such a page an image, and kLoadedPdfFormat, the
/// input format whose reader (PdfReader's kPdfFormat) is loaded from zbhost-pdfinput.so at the
/// first PDF that is read, so that a run that meets none loads neither it nor libqpdf.

#include <zbfiler/host/FileError.h>
#include <zbfiler/host/InputFormat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pdf {

/// How many first bytes tell a PDF ("%PDF-").
inline constexpr std::size_t kPdfHeadBytes = 5;
/// The extensions by which a walk takes a file for a PDF.
inline constexpr std::string_view kPdfExtensions[] = { "pdf" };

/// True when `head`, a file's first bytes, begins a PDF ("%PDF-").
bool isPdf(std::span<const std::uint8_t> head);

/// A page that shows something other than one image: a vector drawing, visible text, several
/// images, an image short of the page. Such a page is refused as it stands (a rasteriser can
/// make it an image first); a walk may pass over a PDF of only such pages.
class PageNotOneImage : public host::FileError {
public:
    using host::FileError::FileError;
};

/// The resolution at which rasteriseCommand makes a page an image, when no --dpi is given.
inline constexpr std::uint32_t kRasteriseDpi = 300;

/// A shell command that makes page `page` of the PDF `input` a bi-level image with poppler
/// (pdftoppm) and saves it through zbhost as `output`, at `dpi` (kRasteriseDpi when none); each
/// path quoted for the shell. `saveOptions` go before the paths ("--format CALS1").
std::string rasteriseCommand(const std::string& input, std::uint32_t page,
    const std::string& output, std::optional<std::uint32_t> dpi,
    const std::string& saveOptions = {});

/// PDF as an input format, the one declaration of it: its names, first bytes and extensions,
/// with the reader `open` and the walk's `notAnInput` of the declaration at hand (PdfReader's
/// own, or the loader's that forwards to them).
constexpr host::InputFormat pdfInputFormat(
    decltype(host::InputFormat::open) open, decltype(host::InputFormat::notAnInput) notAnInput)
{
    return {
        .names = "PDF",
        .kinds = "PDF",
        .headBytes = kPdfHeadBytes,
        .recognises = isPdf,
        .extensions = kPdfExtensions,
        .onePage = false,
        .open = open,
        .notAnInput = notAnInput,
    };
}

/// The file that holds PDF input, and the name of its one export, an extern "C" function of no
/// arguments that returns its `const host::InputFormat*` (kPdfFormat).
inline constexpr std::string_view kPdfInputModule = "zbhost-pdfinput.so";
inline constexpr const char* kPdfInputEntry = "zbhostPdfInputFormat";

/// PDF, as kPdfFormat is, with its reader loaded at first use (thread-safe, once a process) from
/// kPdfInputModule in the executable's folder's ZBFILER_PDFINPUT_FROM_BINDIR. When that does not
/// load, opening a PDF throws host::FileError naming the file and why, and notAnInput says
/// nothing (the file then fails as an input).
extern const host::InputFormat kLoadedPdfFormat;

} // namespace pdf
