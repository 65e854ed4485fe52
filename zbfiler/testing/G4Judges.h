#pragma once
/// Group 4 decoders that share no code with libtiff, as judges of Group 4 data: the data is
/// wrapped in a one-page PDF (an image XObject with /Filter /CCITTFaxDecode) and decoded by
/// poppler (pdfimages), MuPDF (mutool draw) and Ghostscript (gs), each with a CCITT decoder of its
/// own. What they give back is read from PBM files by fixtures::readPbm, not by libtiff. A judge
/// that complains of the file (a repaired PDF, a bad code in the data) fails it, whatever the pels.
/// Standard library and POSIX only.

#include "Bitmap.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace g4judges {

/// A one-page PDF whose page is `width` x `height` points, filled by the image that `g4` (Group 4
/// data, MSB first, as a CALS file or a TIFF strip holds it, 0 for white) codes, one point a pel:
/// /DecodeParms << /K -1 /Columns width /Rows height >>, /DeviceGray, so black stays black.
std::string pdfOfG4(std::span<const std::uint8_t> g4, std::uint32_t width, std::uint32_t height);

/// One judge: a program on PATH and how it turns the PDF into a PBM file.
struct Judge {
    const char* name; // the decoder's library, for messages
    const char* program;
};

/// poppler's pdfimages, MuPDF's mutool, Ghostscript's gs.
extern const Judge kJudges[3];

/// What a judge decoded (pad bits cleared); or, when `error` is not empty, why there is nothing
/// (the program failed or complained, or its output was not a PBM of the size asked for).
struct Decoded {
    fixtures::Bitmap image;
    std::string error;
};

/// `g4` of `width` x `height` pels decoded by `judge` (found on PATH as judge.program), in a
/// temporary folder of its own.
Decoded decode(const Judge& judge, std::span<const std::uint8_t> g4, std::uint32_t width,
    std::uint32_t height);

} // namespace g4judges
