#pragma once
/// A PDF of bi-level image pages written in one pass: every page one Group 4 image that fills
/// it, the image data streamed through as it comes. Nothing is held but the objects' offsets, so
/// that a PDF can go into a pipe and a thousand pages cost what their cross-reference table
/// takes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {

/// Where a PDF's bytes go, in order; nothing written is ever read back or rewritten.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    /// Takes all of `bytes`, or throws: host::FileError when they cannot be written (its message
    /// completes a sentence that begins with the output's name), std::bad_alloc.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

/// One page's image as it is stored: Group 4 rows (0 for white) of `width` pels, a CALS
/// orientation code saying how they lie on the page.
struct ImagePage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t density = 0; // pels per inch, both axes
    unsigned orientation = 0; // 0 to 7, as calsformat::kOrientations
};

/// A page's size in points and the matrix that places the stored image on it upright.
struct PageGeometry {
    double width = 0;
    double height = 0;
    std::array<double, 6> matrix {}; // a b c d e f of the image's `cm`
};

/// The upright page of `page` at its density, and the image matrix that turns or mirrors the
/// stored rows onto it.
PageGeometry pageGeometry(const ImagePage& page);

/// An entry of the document information dictionary; `value` is printable ASCII.
struct InfoEntry {
    std::string key; // without its slash
    std::string value;
};

/// Writes a PDF page by page: beginPage, the page's Group 4 data in pieces through appendData,
/// endPage; then finish. A call that cannot write throws what the sink throws, or
/// host::FileError for a PDF too large for its cross-reference table; the PDF is then unfinished,
/// and any later call throws std::logic_error. So does a call out of turn, and beginPage throws
/// std::invalid_argument for a page without a size, a density or an orientation code of 0 to 7.
class ImagePdfWriter {
public:
    /// Writes into `sink`, which the caller owns and keeps until the writer is gone.
    explicit ImagePdfWriter(ByteSink& sink)
        : sink_(sink)
    {
    }

    void beginPage(const ImagePage& page);
    void appendData(std::span<const std::uint8_t> data);
    void endPage();
    /// Writes the page tree, the catalogue, the information dictionary (`info` in order) and the
    /// cross-reference table. A PDF needs at least one page.
    void finish(std::span<const InfoEntry> info);

    /// Bytes written so far.
    std::uint64_t size() const { return offset_; }

private:
    void put(std::string_view text);
    void write(std::span<const std::uint8_t> bytes);
    void startObject(std::uint32_t number);

    ByteSink& sink_;
    bool broken_ = false; // a write threw: the PDF is unfinished for good
    std::uint64_t offset_ = 0;
    // Where each object starts, by object number - 1; 0 until written.
    std::vector<std::uint64_t> objectOffsets_;
    std::vector<std::uint32_t> pageObjects_;
    ImagePage page_;
    std::uint64_t dataBytes_ = 0;
    bool inPage_ = false;
    bool finished_ = false;
};

} // namespace pdf
