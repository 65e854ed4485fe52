#pragma once
/// What the image-input fuzzers read past the header, and why.

#include <cstdint>

namespace fuzzlimits {

/// The largest width and height the CALS module writes. zbhost tries the header on the module
/// before it reads a row, so that a larger page never has its rows read; nor do they here.
inline constexpr std::uint32_t kMaxSide = 999999;

/// The fuzzers' own limit, not zbhost's: a page of more pixels has its header read but not its
/// rows. Group 4 codes a white row in one bit, so a few kilobytes can hold a page of gigapixels
/// that decode correctly and slowly; this keeps every run short.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t { 1 } << 22;

/// The coder's differential targets run two coders (and a decoder) over every pixel of every
/// input, under the sanitizers: a smaller page keeps them as quick as the others, and a row of
/// 100000 pels still fits.
inline constexpr std::uint64_t kMaxCodedPixels = std::uint64_t { 1 } << 18;

/// Whether zbhost reads the rows of a `width` x `height` page: it refuses an empty one, and the
/// module one of a side over kMaxSide, before the first row.
inline bool zbhostReadsRows(std::uint32_t width, std::uint32_t height)
{
    return width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide;
}

/// Whether a fuzzer decodes the rows of such a page.
inline bool withinDecodeBudget(std::uint32_t width, std::uint32_t height)
{
    return std::uint64_t { width } * height <= kMaxDecodedPixels;
}

} // namespace fuzzlimits
