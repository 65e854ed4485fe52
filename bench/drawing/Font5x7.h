#pragma once
/// A 5x7 capital-letter font, the lettering style of technical drawings.

#include <array>
#include <cstdint>

namespace font5x7 {

inline constexpr int kColumns = 5;
inline constexpr int kRows = 7;
/// Advance from one character to the next, and from one line to the next, in cells.
inline constexpr int kAdvance = 6;
inline constexpr int kLinePitch = 10;

/// The seven rows of `c`, top first; bit 4 is the leftmost column. Unknown characters are blank.
const std::array<std::uint8_t, kRows>& glyph(char c);

} // namespace font5x7
