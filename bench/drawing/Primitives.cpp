/*
 * Turns each shape into black spans on one row: rasterize works out where the horizontal line at y
 * meets the shape and hands the interval to RowBuffer::fillCovering, which rounds it to pixels and
 * clips it. Shapes only add black, so overlapping ones may be drawn in any order. Nothing is kept
 * between rows, and top and bottom tell the caller which rows to ask for.
 */
#include "Primitives.h"

#include "Font5x7.h"

#include <algorithm>
#include <cmath>
#include <limits>

double ConvexPolygon::top() const
{
    double y = corners[0].y;
    for (int i = 1; i < count; ++i)
        y = std::min(y, corners[static_cast<std::size_t>(i)].y);
    return y;
}

double ConvexPolygon::bottom() const
{
    double y = corners[0].y;
    for (int i = 1; i < count; ++i)
        y = std::max(y, corners[static_cast<std::size_t>(i)].y);
    return y;
}

void ConvexPolygon::rasterize(double y, RowBuffer& row) const
{
    // A convex polygon meets a horizontal line in one interval: the extreme edge crossings.
    double left = std::numeric_limits<double>::infinity();
    double right = -left;
    for (int i = 0; i < count; ++i) {
        const Point& a = corners[static_cast<std::size_t>(i)];
        const Point& b = corners[static_cast<std::size_t>((i + 1) % count)];
        // The half-open test skips horizontal edges, which would divide by zero below, and counts
        // a corner where the outline passes from one edge to the next just once.
        if ((a.y <= y && y < b.y) || (b.y <= y && y < a.y)) {
            const double x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    if (left <= right)
        row.fillCovering(left, right);
}

void Ring::rasterize(double y, RowBuffer& row) const
{
    const double dy = y - centre.y;
    if (dy * dy > outer * outer)
        return;
    const double reach = std::sqrt(outer * outer - dy * dy);
    // On rows that miss the hole both halves start at the centre line and together close the disc.
    const double hole = std::abs(dy) < inner ? std::sqrt(inner * inner - dy * dy) : 0.0;
    const bool upper = dy < 0;
    if (quadrants & (upper ? UpperRight : LowerRight))
        row.fillCovering(centre.x + hole, centre.x + reach);
    if (quadrants & (upper ? UpperLeft : LowerLeft))
        row.fillCovering(centre.x - reach, centre.x - hole);
}

double Hatch::top() const { return clip == Clip::Box ? low.y : low.y - high.x; }

double Hatch::bottom() const { return clip == Clip::Box ? high.y : low.y + high.x; }

void Hatch::rasterize(double y, RowBuffer& row) const
{
    double left;
    double right;
    // A box has no check of y here, so the caller must stay between top and bottom.
    if (clip == Clip::Box) {
        left = low.x;
        right = high.x;
    } else {
        const double dy = y - low.y;
        const double radius = high.x;
        if (dy * dy > radius * radius)
            return;
        const double reach = std::sqrt(radius * radius - dy * dy);
        left = low.x - reach;
        right = low.x + reach;
    }
    // Stroke k is centred at x = slope * y + phase + k * pitch.
    const double offset = slope * y + phase;
    const double half = thickness / 2;
    // Keeps the strokes that touch the interval: for left 0, right 10, offset 3, half 1 and pitch
    // 4, k runs from -1 to 2, giving centres -1, 3, 7 and 11.
    const double first = std::ceil((left - half - offset) / pitch);
    const double last = std::floor((right + half - offset) / pitch);
    for (double k = first; k <= last; ++k) {
        const double centre = offset + k * pitch;
        row.fillCovering(std::max(left, centre - half), std::min(right, centre + half));
    }
}

double TextLine::bottom() const { return origin.y + cell * font5x7::kRows; }

void TextLine::rasterize(double y, RowBuffer& row) const
{
    // The font row under y: with a cell of 2 pixels, y 5 below the origin gives band 2.
    const double band = std::floor((y - origin.y) / cell);
    if (band < 0 || band >= font5x7::kRows)
        return;
    const auto glyphRow = static_cast<std::size_t>(band);
    double x = origin.x;
    for (const char c : text) {
        const unsigned bits = font5x7::glyph(c)[glyphRow];
        // Runs of set bits become one span each.
        for (int column = 0; column < font5x7::kColumns;) {
            if (!(bits & (1u << (font5x7::kColumns - 1 - column)))) {
                ++column;
                continue;
            }
            const int start = column;
            while (column < font5x7::kColumns && (bits & (1u << (font5x7::kColumns - 1 - column))))
                ++column;
            row.fillCovering(x + start * cell, x + column * cell);
        }
        x += font5x7::kAdvance * cell;
    }
}
