#pragma once
/// How the pixels of a greyscale or colour image become black and white: alpha composited on
/// white, colour made grey, and the grey value held against a threshold. All in integers, so
/// that every reader gives the same pixels for the same samples.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host {

/// The samples of one pixel as a reader hands them over, each 0 to maxValue.
struct SampleLayout {
    unsigned colours = 1; // 1 for grey, 3 for red, green, blue
    bool alpha = false; // an alpha sample follows the colours
    bool premultiplied = false; // the colours are already multiplied by alpha (TIFF associated)
    bool minIsWhite = false; // a grey 0 is white
    unsigned extra = 0; // further samples of each pixel, of no account
    std::uint32_t maxValue = 255; // M: 1 to 65535

    unsigned samples() const { return colours + (alpha ? 1 : 0) + extra; }
    /// True when every pixel is exactly black or white, so that no threshold is asked for: a
    /// grey of one bit, with or without alpha (composited on white, it stays 0 or 1).
    bool bilevel() const { return colours == 1 && maxValue == 1; }
};

/// The threshold asked for, percent 1 to 99, or none.
using Threshold = std::optional<unsigned>;

/// The message of an image that needs a threshold and has none: "is <kind>; add --threshold N
/// to make it bi-level". `kind` is e.g. "an 8-bit greyscale PNG image".
std::string needsThreshold(const std::string& kind);

class BilevelRule {
public:
    /// The rule for `layout`. A bi-level layout is exact whatever the threshold; any other
    /// needs one, else FileError(needsThreshold(kind)).
    BilevelRule(const SampleLayout& layout, Threshold threshold, const std::string& kind);

    const SampleLayout& layout() const { return layout_; }

    /// The grey value of one pixel, 0 (black) to M, composited on white: each colour first
    /// composited with alpha, v' = (v a + M (M - a) + M / 2) / M (premultiplied: v + M - a),
    /// then Y = (299 R + 587 G + 114 B + 500) / 1000.
    std::uint32_t grey(const std::uint16_t* pixel) const;
    /// Black where grey * 100 < threshold * M.
    bool black(const std::uint16_t* pixel) const
    {
        return std::uint64_t { grey(pixel) } * 100 < limit_;
    }
    /// `width` pixels of interleaved samples into one row of bits, MSB first, 1 for black.
    void pack(const std::uint16_t* samples, std::uint32_t width, std::uint8_t* row) const;

private:
    SampleLayout layout_;
    std::uint64_t limit_ = 0; // threshold * M
    std::vector<std::uint8_t> blackOf_; // for one grey sample a pixel: 1 where black, by value
};

/// Black or white for each entry of a palette, by the rule applied to the entries.
class PaletteRule {
public:
    /// `entries`: per entry red, green, blue, alpha, each 0 to `maxValue`. Without a threshold
    /// every entry must be pure black or pure white once composited on white, else
    /// FileError(needsThreshold(kind)). Indices past the entries are black.
    PaletteRule(std::span<const std::array<std::uint16_t, 4>> entries, std::uint32_t maxValue,
        Threshold threshold, const std::string& kind);

    bool black(std::uint32_t index) const { return index < 256 ? black_[index] : true; }
    /// `width` indices into one row of bits, MSB first, 1 for black.
    void pack(const std::uint8_t* indices, std::uint32_t width, std::uint8_t* row) const;

private:
    std::array<bool, 256> black_ {};
};

} // namespace host
