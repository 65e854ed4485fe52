#pragma once
/// Reading CALS files whole: validating one as a strict reader would, and writing its image out
/// as one of extract's outputs (kOutputFormats: TIFF, PBM, PNG, PDF), or many joined into one
/// PDF. The results say what was found; what to print of them is the caller's.

#include "CalsHeader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {
class ReplacingFile;
}

namespace calsread {

/// What checking one file found.
struct CheckResult {
    bool valid = false;
    std::string error; // the first fault, when not valid
    std::vector<std::string> warnings; // findings that leave the file valid
    CalsHeader header; // the header fields as read: width, height, density, orientation
    std::vector<std::uint8_t> headerBytes; // the header as it stands, up to 2048 bytes
    std::uint64_t dataBytes = 0; // every byte after the header
    /// Not valid, but read in full by the lenient reading of save and extract, so that save
    /// writes a valid copy.
    bool repairable = false;
    /// Not valid, as the data holds more rows than the header states, but save reads it as
    /// other readers do, as its first rows, and writes a valid copy of them (extract refuses
    /// it): the number of those rows, else 0.
    std::uint32_t firstRowsSaved = 0;
    /// The text records whose values save cannot carry over as they stand (a control or
    /// non-ASCII byte, too long to leave a space at the end), each named in a warning: a copy
    /// is written with --field KEYWORD=NONE for each.
    std::vector<std::string> unwritableFields;
    /// With CheckOptions::digest, of a valid file: the SHA-256 of the page as it looks
    /// (pixels::PixelDigest of its decoded rows made upright), else empty.
    std::string pixelsSha256;
};

struct CheckOptions {
    /// Hash the decoded rows as they come (pixelsSha256). Orientation codes 2 to 7 hold the
    /// image whole for that, up to host::kMaxHeldImageBytes: a file above it then fails, saying
    /// so.
    bool digest = false;
};

/// Validates `path` as a strict reader would. Strict means: at least the 2048-byte header and
/// one data byte; every header record printable ASCII (a NUL or any other byte is a fault); the
/// eleven keywords in order, each in lower case at the start of its record with its colon; rtype
/// exactly 1; rorient one of the eight texts; rpelcnt two numbers of 1 to 6 digits, neither 0;
/// rdensty 1 to 4 digits, not 0; the G4 data decoding by the project's strict decoder
/// (host::G4StreamDecoder, on g4::Decoder) without a fault to exactly rpelcnt's rows. Taken as
/// writers differ, with a warning where noted: any spaces between colon and value, numbers without
/// leading zeros, a length that is no whole number of records (warning), GraphicsMagick's "docls:"
/// for "doccls:" (warning), data beyond what G4 can use (warning, ignored).
CheckResult check(const std::string& path, const CheckOptions& options = {});

enum class ImageFormat { Tiff, Pbm, Png, Pdf };

/// An output format of extract, declared once: the command's --format, its extension test, its
/// messages and --help's lists are made from these.
struct OutputFormat {
    ImageFormat format;
    std::string_view id; // as --format takes it: "tiff"
    std::string_view name; // as messages name it: "TIFF"
    /// Lower case, without the dot; the first is what a batch's outputs are named.
    std::span<const std::string_view> extensions;
    /// It may go to the standard output or a FIFO (a TIFF's writer goes back in the file).
    bool streams;
    /// How a finished file begins, one of these (extract -o --update judges an output by it).
    std::span<const std::string_view> starts;
    /// What a batch's report says of its "data": the Group 4 data "copied", or the rows "decoded".
    const char* data;
};

inline constexpr std::string_view kTiffExtensions[] = { "tif", "tiff" };
inline constexpr std::string_view kPbmExtensions[] = { "pbm" };
inline constexpr std::string_view kPngExtensions[] = { "png" };
inline constexpr std::string_view kPdfExtensions[] = { "pdf" };
inline constexpr std::string_view kTiffStarts[]
    = { std::string_view("II*\0", 4), std::string_view("MM\0*", 4) };
inline constexpr std::string_view kPbmStarts[] = { "P4" };
inline constexpr std::string_view kPngStarts[] = { "\x89PNG\r\n\x1a\n" };
inline constexpr std::string_view kPdfStarts[] = { "%PDF-" };

/// The outputs of extract, in the order lists show them.
inline constexpr OutputFormat kOutputFormats[] = {
    { ImageFormat::Tiff, "tiff", "TIFF", kTiffExtensions, false, kTiffStarts, "copied" },
    { ImageFormat::Pbm, "pbm", "PBM", kPbmExtensions, true, kPbmStarts, "decoded" },
    { ImageFormat::Png, "png", "PNG", kPngExtensions, true, kPngStarts, "decoded" },
    { ImageFormat::Pdf, "pdf", "PDF", kPdfExtensions, true, kPdfStarts, "copied" },
};

/// The most pixels extract takes by default: 2^32, above an A0 sheet at 1200 dpi (about
/// 1.9 x 10^9). What extract writes grows with the pixels, not with the input: a few kilobytes
/// of CALS file can state a page of 10^12.
inline constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t { 1 } << 32;

/// What extracting one file came to.
struct ExtractResult {
    bool ok() const { return error.empty(); }

    std::string error; // empty on success
    std::string errorFile; // the file the error is about: the input or the output
    std::vector<std::string> warnings; // about the input
    std::vector<std::string> outputWarnings; // about the output replaced, e.g. its other links
    CalsHeader header; // as written: the density 200 where the input had none
    /// With ExtractOptions::digest or verify: the SHA-256 of the output as it looks (of the rows
    /// written, turned by the orientation the output records).
    std::string pixelsSha256;
};

struct ExtractOptions {
    /// Write the image turned so that its orientation is code 0 and it looks as it did, coded
    /// anew (never copied): TIFF Orientation 1, a PDF image placed unturned, PBM and PNG rows
    /// as the page looks. Codes 2 to 7 hold the image whole, up to host::kMaxHeldImageBytes;
    /// above it the extract fails before any output is made.
    bool upright = false;
    /// Give the output's pixelsSha256.
    bool digest = false;
    /// Read the output back with the reader of its format before it is kept, and hold what it
    /// shows to the rows written: a difference fails the extract, and no file is kept. Into a
    /// FIFO, a device or the standard output the file is first written to a scratch file in
    /// $TMPDIR, judged, then copied there, so that nothing wrong goes out.
    bool verify = false;
};

/// Writes the image of CALS file `input` to `output` as `format`: TIFF gets the G4 data
/// unchanged as one strip with size, resolution and orientation; PDF the G4 data unchanged as
/// the image of one page of the image's size at its density, placed upright by its orientation,
/// the header's text fields in the document information; PBM the decoded rows; PNG the decoded
/// rows as 1-bit greyscale with the density in pHYs. "-" reads the standard input, and writes
/// PBM, PNG or PDF to the standard output. The input is read leniently (keywords in any case,
/// a missing rdensty, which gives 200 dpi, ImageMagick's and GraphicsMagick's rotated rorient
/// texts, each with a warning) and its data decoded in full; on any fault no output file is
/// left. When `stop` is given and becomes true, the extract ends with the error "interrupted"
/// and leaves no file either, and so does the wait for the reader of a FIFO. The output is
/// written as host::ReplacingFile writes it (links followed, a FIFO or device written in
/// place); a TIFF cannot go into a FIFO, as libtiff seeks. An image of more than `maxPixels`
/// pixels is refused once its header is read, before any output is made. With `pending`, a
/// complete output is not committed but handed over in it, for the caller to put in place
/// (a batch commits its outputs in groups, host::CommitGroup); `output` must then be a file.
ExtractResult extract(const std::string& input, const std::string& output, ImageFormat format,
    const std::atomic<bool>* stop = nullptr, std::uint64_t maxPixels = kDefaultMaxPixels,
    std::unique_ptr<host::ReplacingFile>* pending = nullptr, const ExtractOptions& options = {});

/// A message about one file.
struct FileMessage {
    std::string file;
    std::string text;
};

/// What joining CALS files into one PDF came to.
struct JoinResult {
    bool ok() const { return failures.empty(); }

    std::vector<FileMessage>
        failures; // every input that is no CALS file or is damaged, or the output
    std::vector<FileMessage> warnings; // about the inputs
    std::vector<std::string> outputWarnings;
    std::size_t pages = 0;
};

/// Writes each CALS file of `inputs`, in order, as a page of one PDF at `output`, each page as
/// extract writes a single one; "-" as `output` is the standard output. The document
/// information holds the text fields that every input has alike. Every input is read to its
/// end, so that all that fail are named; if any fails, or `stop` becomes true, no file is left.
JoinResult extractJoined(const std::vector<std::string>& inputs, const std::string& output,
    const std::atomic<bool>* stop = nullptr, std::uint64_t maxPixels = kDefaultMaxPixels);

} // namespace calsread
