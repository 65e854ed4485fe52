#pragma once
/// Tag numbers of the image attributes that the host passes to writers and analyzers.

#include <cstdint>

/// An image attribute, numbered as in TIFF 6.0.
using Tag = std::uint32_t;

namespace tag {
inline constexpr Tag ImageWidth = 256;
inline constexpr Tag ImageLength = 257;
inline constexpr Tag BitsPerSample = 258;
inline constexpr Tag Compression = 259;
inline constexpr Tag PhotometricInterpretation = 262;
inline constexpr Tag Orientation = 274;
inline constexpr Tag SamplesPerPixel = 277;
inline constexpr Tag XResolution = 282;
inline constexpr Tag YResolution = 283;
inline constexpr Tag ResolutionUnit = 296;
/// The host's own number: asks for the null-terminated list of compression names.
inline constexpr Tag CompressionNameList = 16906;
} // namespace tag

/// The words of tag::ResolutionUnit, as in TIFF 6.0.
namespace resolution_unit {
inline constexpr std::uint32_t Inch = 2;
inline constexpr std::uint32_t Centimetre = 3;
} // namespace resolution_unit

/// A null-terminated array of NUL-terminated compression names, owned by the module.
using CompressionNames = const char* const*;
