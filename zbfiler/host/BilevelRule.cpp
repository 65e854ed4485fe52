#include "BilevelRule.h"

#include "FileError.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// A colour sample composited on white by its alpha, both 0 to m.
std::uint32_t onWhite(std::uint32_t v, std::uint32_t a, std::uint32_t m, bool premultiplied)
{
    if (premultiplied)
        return std::min(v + (m - std::min(a, m)), m); // a colour over its alpha is broken: white
    const std::uint64_t sum = std::uint64_t { v } * a + std::uint64_t { m } * (m - a) + m / 2;
    return static_cast<std::uint32_t>(sum / m);
}

std::uint32_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return static_cast<std::uint32_t>(
        (299 * std::uint64_t { r } + 587 * std::uint64_t { g } + 114 * std::uint64_t { b } + 500)
        / 1000);
}

} // namespace

std::string needsThreshold(const std::string& kind)
{
    return "is " + kind + "; add --threshold N to make it bi-level";
}

BilevelRule::BilevelRule(const SampleLayout& layout, Threshold threshold, const std::string& kind)
    : layout_(layout)
{
    if (!layout.bilevel() && !threshold)
        throw FileError(needsThreshold(kind));
    // With one bit every composited grey is 0 or 1: black is 0, whatever the threshold.
    const unsigned percent = layout.bilevel() ? 50 : *threshold;
    limit_ = std::uint64_t { percent } * layout.maxValue;
    // A pixel of one grey sample is told by a table of its values (at most 64 KiB).
    if (layout.colours == 1 && !layout.alpha) {
        blackOf_.resize(std::size_t { layout.maxValue } + 1);
        for (std::uint32_t v = 0; v <= layout.maxValue; ++v) {
            const auto sample = static_cast<std::uint16_t>(v);
            blackOf_[v] = black(&sample) ? 1 : 0;
        }
    }
}

std::uint32_t BilevelRule::grey(const std::uint16_t* pixel) const
{
    const std::uint32_t m = layout_.maxValue;
    // Samples over M (a broken file) count as M.
    const auto sample = [&](unsigned i) { return std::min<std::uint32_t>(pixel[i], m); };
    // Alpha first, on each colour; then the colours to grey.
    std::uint32_t c[3];
    for (unsigned i = 0; i < layout_.colours; ++i) {
        c[i] = sample(i);
        if (layout_.minIsWhite)
            c[i] = m - c[i];
        if (layout_.alpha)
            c[i] = onWhite(c[i], sample(layout_.colours), m, layout_.premultiplied);
    }
    return layout_.colours == 1 ? c[0] : luma(c[0], c[1], c[2]);
}

void BilevelRule::pack(const std::uint16_t* samples, std::uint32_t width, std::uint8_t* row) const
{
    const unsigned step = layout_.samples();
    std::memset(row, 0, (static_cast<std::size_t>(width) + 7) / 8);
    if (!blackOf_.empty()) {
        const std::uint32_t m = layout_.maxValue;
        for (std::uint32_t x = 0; x < width; ++x, samples += step) {
            if (blackOf_[std::min<std::uint32_t>(*samples, m)] != 0)
                row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
        return;
    }
    for (std::uint32_t x = 0; x < width; ++x, samples += step) {
        if (black(samples))
            row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
}

PaletteRule::PaletteRule(std::span<const std::array<std::uint16_t, 4>> entries,
    std::uint32_t maxValue, Threshold threshold, const std::string& kind)
{
    black_.fill(true);
    const SampleLayout layout { .colours = 3, .alpha = true, .maxValue = maxValue };
    // Judged with 50 % first: an entry that is pure black or white is so whatever the threshold.
    const BilevelRule exact(layout, 50, kind);
    bool bilevel = true;
    for (const auto& entry : entries) {
        const std::uint32_t grey = exact.grey(entry.data());
        if (grey != 0 && grey != maxValue)
            bilevel = false;
        // Pure means all three colours alike, not only their grey.
        const std::uint16_t* e = entry.data();
        const std::uint32_t a = std::min<std::uint32_t>(e[3], maxValue);
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t v
                = onWhite(std::min<std::uint32_t>(e[i], maxValue), a, maxValue, false);
            if (v != grey)
                bilevel = false;
        }
    }
    if (!bilevel && !threshold)
        throw FileError(needsThreshold(kind));
    const BilevelRule rule(layout, bilevel ? 50 : *threshold, kind);
    const std::size_t n = std::min<std::size_t>(entries.size(), black_.size());
    for (std::size_t i = 0; i < n; ++i)
        black_[i] = rule.black(entries[i].data());
}

void PaletteRule::pack(const std::uint8_t* indices, std::uint32_t width, std::uint8_t* row) const
{
    std::memset(row, 0, (static_cast<std::size_t>(width) + 7) / 8);
    for (std::uint32_t x = 0; x < width; ++x) {
        if (black_[indices[x]])
            row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
}

} // namespace host
