#pragma once
/// PDFs for the tests of the PDF input: one page whose image is given as a dictionary and its
/// stored bytes, written by libqpdf as they stand (no filter added or taken away), and the
/// codings that tests store, written here by their definitions (LZW, RunLength, ASCIIHex) or
/// through zlib (Flate).

#include <zbfiler/testing/Bitmap.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pdffixtures {

/// A PDF of one page that shows one image: `dictionary` its keys after /Type /XObject /Subtype
/// /Image (e.g. "/Width 8 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8"), `data` its
/// stored bytes. The page is `width` x `height` points, the image placed on all of it (at 72
/// pels an inch for pages of the image's size). `info` is the information dictionary's
/// entries, `pageExtra` more keys of the page.
std::string imagePdf(const std::string& dictionary, const std::string& data, double width,
    double height, const std::string& info = "", const std::string& pageExtra = "");

/// A PDF whose page's content is `content`, with no resources but an inline image's.
std::string contentPdf(const std::string& content, double width, double height);

/// `bitmap` as 1-bit samples with 0 for black, as DeviceGray has them.
std::string greyBits(const fixtures::Bitmap& bitmap);
/// `bitmap` as samples of `bits` bits (8 or 16, big-endian), black 0 and white the top value.
std::string greySamples(const fixtures::Bitmap& bitmap, unsigned bits);

std::string flate(const std::string& data);
/// Flate of `piece` repeated `times` times, made without the whole: the piece compressed once
/// into blocks that refer to nothing before them, repeated, then a last empty block and the
/// checksum of the whole. For pages of hundreds of megabytes in a few hundred kilobytes.
std::string flateRepeated(const std::string& piece, std::size_t times);
/// LZW as PDF's /LZWDecode reads it (early change): each byte a 9-bit code, a clear code before
/// the table would reach ten bits.
std::string lzw(const std::string& data);
std::string runLength(const std::string& data);
std::string asciiHex(const std::string& data);

} // namespace pdffixtures
