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
    /// Takes all of `bytes`; false with a message in error() when it cannot.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    virtual std::string error() const = 0;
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
/// endPage; then finish. Every call after a failure answers false; error() says why.
class ImagePdfWriter {
public:
    /// Writes into `sink`, which the caller owns and keeps until the writer is gone.
    explicit ImagePdfWriter(ByteSink& sink)
        : sink_(sink)
    {
    }

    bool beginPage(const ImagePage& page);
    bool appendData(std::span<const std::uint8_t> data);
    bool endPage();
    /// Writes the page tree, the catalogue, the information dictionary (`info` in order) and the
    /// cross-reference table. A PDF needs at least one page.
    bool finish(std::span<const InfoEntry> info);

    const std::string& error() const { return error_; }
    /// Bytes written so far.
    std::uint64_t size() const { return offset_; }

private:
    bool put(std::string_view text);
    bool startObject(std::uint32_t number);
    bool fail(std::string message);

    ByteSink& sink_;
    std::string error_;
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
