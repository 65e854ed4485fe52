#pragma once
/// ISO 216 A-series sheets, portrait, and their size in pixels at a density.

#include <optional>
#include <string_view>

struct Paper {
    double widthMm;
    double heightMm;

    /// "A0" to "A10"; nothing for another name.
    static std::optional<Paper> iso(std::string_view name);

    /// Millimetres to whole pixels at `dpi`, rounded to nearest: A4 at 200 dpi is 1654 x 2339.
    static long pixels(double mm, int dpi);
};
