#pragma once
/// The bi-level codings of PDF images that libqpdf does not decode: CCITT Group 3 through
/// libtiff (an in-memory TIFF of one strip) and JBIG2 through jbig2dec. Both take coded data
/// held whole and give rows of 1 for black, as the coding has them (the filters' /BlackIs1 and
/// the image's /Decode are the caller's).

#include <zbfiler/host/TiffMessages.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct _Jbig2Ctx;
struct _Jbig2GlobalCtx;
struct _Jbig2Image;

namespace pdf {

/// What /DecodeParms says of Group 3 data.
struct Group3Parameters {
    long long k = 0; // 0: one-dimensional; above 0: mixed one- and two-dimensional
    bool endOfLine = false;
    bool byteAlign = false;
};

/// Group 3 data decoded row by row by libtiff: data with end-of-line codes as TIFF Compression
/// 3, one-dimensional data with each row on a byte and no end-of-line codes as Compression 2.
class Group3Rows {
public:
    /// Throws host::FileError, naming the parameters, for a Group 3 kind that neither of those
    /// is; and when libtiff cannot take the data.
    Group3Rows(std::string coded, std::uint32_t width, std::uint32_t height,
        const Group3Parameters& parameters);
    Group3Rows(const Group3Rows&) = delete;
    Group3Rows& operator=(const Group3Rows&) = delete;
    ~Group3Rows();

    /// The next row, (width + 7) / 8 bytes, 1 for black. Throws host::FileError at any error or
    /// warning of libtiff's decoder, naming the row.
    void next(std::uint8_t* row);

    /// Where libtiff reads and writes the in-memory TIFF; public for the C procedures only.
    struct Memory {
        std::string bytes;
        std::uint64_t position = 0;
    };

private:
    Memory memory_;
    host::TiffMessages messages_;
    host::TiffHandle tiff_;
    std::uint32_t height_;
    std::uint32_t row_ = 0;
};

/// A JBIG2 page decoded whole by jbig2dec (embedded stream, with its global segments), within
/// kMaxHeldImageBytes of jbig2dec's own allocations.
class Jbig2Page {
public:
    /// Throws host::FileError when the data does not decode, jbig2dec reports a fault, the page
    /// would take more than the limit, or it is not `width` x `height`.
    Jbig2Page(
        std::string_view data, std::string_view globals, std::uint32_t width, std::uint32_t height);
    Jbig2Page(const Jbig2Page&) = delete;
    Jbig2Page& operator=(const Jbig2Page&) = delete;
    ~Jbig2Page();

    /// Row `y`, at least (width + 7) / 8 bytes, 1 for black.
    const std::uint8_t* row(std::uint32_t y) const;

    /// jbig2dec's allocator and what it reports; public for the C procedures only.
    struct Budget;

private:
    void decode(
        std::string_view data, std::string_view globals, std::uint32_t width, std::uint32_t height);
    void release();

    std::unique_ptr<Budget> budget_;
    _Jbig2GlobalCtx* globals_ = nullptr;
    _Jbig2Ctx* context_ = nullptr;
    _Jbig2Image* image_ = nullptr;
};

} // namespace pdf
