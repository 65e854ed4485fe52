#pragma once
/// A thin C-style layer around libpng's reading. libpng reports errors by longjmp; every
/// function here sets its own jump point and holds no object with a destructor in the frames
/// that the jump crosses, so no destructor is ever skipped. Each returns true on success; on
/// failure pngError() tells what went wrong. The C++ reader (PngReader) sits on top.

#include <cstddef>
#include <cstdint>

namespace host::png {

/// Reads up to `length` bytes into `data`: the count read, fewer only at the end of the input,
/// or -1 when reading failed (a message in `error`, at most `errorSize` bytes with its NUL).
/// Must not throw.
using ReadProc = long (*)(void* context, std::uint8_t* data, std::size_t length, char* error,
    std::size_t errorSize) noexcept;

/// What the header (IHDR and the chunks before the first IDAT) says.
struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0; // 1, 2, 4, 8 or 16
    int colourType = 0; // PNG_COLOR_TYPE_*
    bool interlaced = false;
    bool hasPhys = false; // pHYs
    bool physPerMetre = false; // else its unit is none: an aspect ratio, or numbers of no unit
    std::uint32_t physX = 0;
    std::uint32_t physY = 0;
    int paletteSize = 0;
    std::uint8_t palette[256][4] = {}; // red, green, blue, alpha (tRNS, else 255)
    bool hasTransparentColour = false; // tRNS of a grey or RGB image: this colour is transparent
    std::uint16_t transparent[3] = {}; // grey, or red, green, blue
};

struct Decoder;

/// A decoder reading through `read`; null when there is no memory for one.
Decoder* create(ReadProc read, void* context) noexcept;
void destroy(Decoder* decoder) noexcept;

/// Reads the signature and the header. Samples come as they stand, those under 8 bits one a
/// byte; 16-bit samples big-endian.
bool readHeader(Decoder* decoder, Header* header) noexcept;
/// Bytes of one row as readRow gives it (after readHeader).
std::size_t rowBytes(const Decoder* decoder) noexcept;
/// One row of a non-interlaced image, of rowBytes().
bool readRow(Decoder* decoder, std::uint8_t* row) noexcept;
/// The whole of an interlaced image: `rows` holds header.height pointers to rows of rowBytes().
bool readImage(Decoder* decoder, std::uint8_t** rows) noexcept;
/// Whether the last failure was the input's end (the read procedure gave too few bytes).
bool endedEarly(const Decoder* decoder) noexcept;
/// What the last failure was.
const char* pngError(const Decoder* decoder) noexcept;

} // namespace host::png
