#pragma once
/// A bi-level page read from an image file, row by row or as one Group 4 stream, never whole.

#include "BilevelRule.h"
#include "InputFormat.h"
#include "TextFields.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host {

/// The most memory a reader holds for decoding that cannot go row by row (a band of TIFF
/// tiles, an interlaced PNG): a page that would take more is refused.
inline constexpr std::uint64_t kMaxHeldImageBytes = 64 << 20;

/// Pixels per unit as the file states them.
struct Resolution {
    float x = 0;
    float y = 0;
    bool perCentimetre = false;
    /// The file states no unit (TIFF ResolutionUnit 1, PNG pHYs unit 0): the numbers may be
    /// dots per inch or only the pixels' aspect ratio (see unitlessAsDpi).
    bool unitless = false;
};

/// What a writer needs to know about a page before its data.
struct PageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<Resolution> resolution;
    /// TIFF Orientation, 1 to 8, when the file states one.
    std::optional<std::uint16_t> tiffOrientation;
};

class ImageInput {
public:
    virtual ~ImageInput() = default;

    virtual const PageInfo& info() const = 0;

    /// Bytes of one row: (width + 7) / 8.
    std::size_t rowBytes() const { return (static_cast<std::size_t>(info().width) + 7) / 8; }

    /// The next `count` rows, top to bottom, into `rows` (count * rowBytes() bytes): the first
    /// pixel in the high bit, 1 for black. Bits past the width are of no account. Throws
    /// FileError when the file ends early or its data is broken.
    virtual void readRows(std::uint8_t* rows, std::uint32_t count) = 0;

    /// True when the page already is one Group 4 stream, MSB first, 0 for white, which can go
    /// to the writer as it stands through `readG4`, once it is seen to decode to the page.
    virtual bool hasG4Data() const { return false; }
    /// The next up to `length` bytes of that stream; 0 at its end. Throws FileError.
    virtual std::size_t readG4(std::uint8_t* /*data*/, std::size_t /*length*/) { return 0; }

    /// How messages name the page's Group 4 stream and the fields that state the page's size.
    struct G4Names {
        std::string stream = "its Group 4 strip";
        std::string sizeFields = "its ImageLength and ImageWidth state";
        std::string heightField = "its ImageLength";
        /// Whose reading the page's first rows are, when the stream holds more.
        std::string shownAs = "as a TIFF reader shows them";
    };
    virtual G4Names g4Names() const { return {}; }
    /// True once readRows has read the last row of a Group 4 stream that goes on with more rows
    /// than the page has, which are left unread.
    virtual bool rowsBeyondPage() const { return false; }

    /// What the reader found and got past, in words, for the user.
    virtual std::vector<std::string> warnings() const { return {}; }

    /// The header's text values the file holds (a CALS file's records, a PDF's information),
    /// by keyword, as read: the saver carries them over, after judging whether they can be
    /// written as they stand. None that say nothing (NONE).
    virtual TextFields textFields() const { return {}; }

    /// The number of the page the reader is at, 1 for the first; 0 before the first.
    virtual std::uint32_t pageNumber() const { return 1; }

    /// Moves on to the next page of the file, read from where the one before it ends (never
    /// from the start of the file again): info(), the rows and warnings() are then of it. False
    /// when there is none. Throws FileError when that page cannot be read or made bi-level;
    /// pageNumber() is then its number, and the next call goes on past it where the file allows
    /// that, else returns false. Throws FileError without moving when the file has no page.
    bool nextPage();

    /// The number of pages of the file: the one the reader is at and each after it, which it
    /// reads through (a page that cannot be read counts). Call it after the page's rows have
    /// been read, or on a reader opened before its first page only to count. Throws FileError
    /// when the file has no page.
    std::uint32_t pageCount();

protected:
    /// Moves to the next page, taking nothing of it yet (a page only passed needs no
    /// threshold): false when there is none. Throws FileError when that page cannot be read
    /// (pageNumber() is then its number), or when the file has no page at all (pageNumber()
    /// stays 0). A reader of one page has none after it.
    virtual bool advance() { return false; }
    /// Makes the page moved to ready to be read; throws FileError when it cannot be.
    virtual void takePage() { }
};

/// Opens page `page` (1 for the first) of the image file at `path`, of a format of `formats`,
/// told by its first bytes. A greyscale or colour image is made bi-level by
/// `options.threshold`; without one it is refused. "-" reads the standard input (a reader that
/// reads at offsets first holds it in a temporary file: InputFile::spool). Throws FileError.
std::unique_ptr<ImageInput> openImage(
    const std::string& path, std::uint32_t page, const ReadOptions& options, InputFormats formats);
/// As openImage of this library's own formats (hostFormats()).
std::unique_ptr<ImageInput> openImage(
    const std::string& path, std::uint32_t page, Threshold threshold = {});

/// The pages of an image file, one after the other, in one pass over the file: page k is read
/// from where page k - 1 ends, never by going back to the start, and what is held does not grow
/// with the pages. Each page is judged on its own: one that fails leaves the others.
class ImagePages {
public:
    /// Opens `path` (as openImage does) before its first page; no page is judged yet. Throws
    /// FileError when no reader takes the file.
    ImagePages(const std::string& path, const ReadOptions& options, InputFormats formats);
    /// As above, of this library's own formats (hostFormats()).
    explicit ImagePages(const std::string& path, Threshold threshold = {});

    /// Moves to the next page: false when there is none. Throws FileError when that page cannot
    /// be read or made bi-level; the next call goes on past it where the file allows that.
    bool next();
    /// The page moved to, until the next call of next().
    ImageInput& page() { return *image_; }
    /// The number of the page moved to, 1 for the first.
    std::uint32_t number() const;
    /// Counts the pages from here to the end of the file, reading through it: on pages opened
    /// only to count, the pages next() would give.
    std::uint32_t count();

private:
    std::unique_ptr<ImageInput> image_;
    bool firstWaits_ = false; // a reader of one page, opened at it: its page not yet given out
};

} // namespace host
