#pragma once
/// Writes the G4 data of a CALS file, unchanged, as the one strip of a TIFF file.

#include "CalsHeader.h"

#include <cstdint>
#include <span>
#include <string>

namespace calsread {

/// The TIFF Orientation (1 to 8) for a CALS orientation code (0 to 7).
std::uint16_t tiffOrientation(unsigned calsOrientation);

/// Writes to `fd` (which stays the caller's) a TIFF of `header`'s size, resolution and
/// orientation whose one strip is `g4Data`: CCITT Group 4, MinIsWhite, MSB-first fill order.
/// False with `error` set on failure.
bool writeTiffStrip(
    int fd, const CalsHeader& header, std::span<const std::uint8_t> g4Data, std::string& error);

} // namespace calsread
