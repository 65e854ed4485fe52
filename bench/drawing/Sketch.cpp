/*
 * Turns pen strokes in millimetres into pixel primitives and appends them to one list, which take
 * hands over at the end. Coordinates are scaled once, on the way into a primitive, so composite
 * shapes such as box and patterned work in millimetres and reach the list through line. Widths go
 * through pen, and its one-pixel minimum applies to outlines and hatching alike.
 */
#include "Sketch.h"

#include "Font5x7.h"

#include <algorithm>
#include <cmath>

double Sketch::pen(double widthMm) const { return std::max(1.0, widthMm * scale_); }

void Sketch::line(Point a, Point b, double width)
{
    const Point p = px(a);
    const Point q = px(b);
    const double half = pen(width) / 2;
    const double length = std::hypot(q.x - p.x, q.y - p.y);
    // Unit vector along the stroke (any direction for a dot), scaled to half the pen.
    const double ux = length > 0 ? (q.x - p.x) / length * half : half;
    const double uy = length > 0 ? (q.y - p.y) / length * half : 0.0;
    ConvexPolygon quad;
    // From (10, 20) to (30, 20) with a 4-pixel pen this gives x 8 to 32 and y 18 to 22: half a pen
    // is added at both ends.
    quad.corners = { { { p.x - ux - uy, p.y - uy + ux }, { q.x + ux - uy, q.y + uy + ux },
        { q.x + ux + uy, q.y + uy - ux }, { p.x - ux + uy, p.y - uy - ux } } };
    primitives_.emplace_back(quad);
}

void Sketch::patterned(Point a, Point b, double width, std::initializer_list<double> pattern)
{
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length <= 0 || pattern.size() == 0)
        return;
    const double dx = (b.x - a.x) / length;
    const double dy = (b.y - a.y) / length;
    double at = 0;
    bool dash = true;
    for (;;)
        for (const double step : pattern) {
            // The minimum step of 0.01 mm keeps the loop moving even if a pattern holds a zero. A
            // 7 mm line with steps 3 and 1.5 gets dashes from 0 to 3 and from 4.5 to 7, the last
            // one cut off by the end.
            const double end = std::min(length, at + std::max(step, 0.01));
            if (dash)
                line({ a.x + dx * at, a.y + dy * at }, { a.x + dx * end, a.y + dy * end }, width);
            at = end;
            dash = !dash;
            if (at >= length)
                return;
        }
}

void Sketch::box(Point low, Point high, double width)
{
    line(low, { high.x, low.y }, width);
    line({ high.x, low.y }, high, width);
    line(high, { low.x, high.y }, width);
    line({ low.x, high.y }, low, width);
}

void Sketch::fillBox(Point low, Point high)
{
    const Point p = px(low);
    const Point q = px(high);
    ConvexPolygon quad;
    quad.corners = { { { p.x, p.y }, { q.x, p.y }, { q.x, q.y }, { p.x, q.y } } };
    primitives_.emplace_back(quad);
}

void Sketch::arc(Point centre, double radius, double width, unsigned quadrants)
{
    const double half = pen(width) / 2;
    const double r = radius * scale_;
    // A pen wider than the diameter would make the inner radius negative; at 0 the arc fills up.
    primitives_.emplace_back(Ring { px(centre), r + half, std::max(0.0, r - half), quadrants });
}

void Sketch::disc(Point centre, double radius)
{
    primitives_.emplace_back(Ring { px(centre), std::max(0.5, radius * scale_), 0.0, Ring::All });
}

void Sketch::arrowhead(Point tip, Point from, double length, double spread)
{
    const double d = std::hypot(tip.x - from.x, tip.y - from.y);
    if (d <= 0)
        return;
    const double ux = (tip.x - from.x) / d;
    const double uy = (tip.y - from.y) / d;
    const Point base { tip.x - ux * length, tip.y - uy * length };
    ConvexPolygon triangle;
    triangle.count = 3;
    // The empty fourth corner is ignored because count is 3.
    triangle.corners = { { px(tip), px({ base.x - uy * spread / 2, base.y + ux * spread / 2 }),
        px({ base.x + uy * spread / 2, base.y - ux * spread / 2 }), {} } };
    primitives_.emplace_back(triangle);
}

void Sketch::hatchBox(Point low, Point high, double pitch, double width, int slope)
{
    Hatch h;
    h.clip = Hatch::Clip::Box;
    h.low = px(low);
    h.high = px(high);
    // Strokes at 45 degrees lie farther apart along a row than across, by the square root of 2, so
    // pitch and thickness are multiplied by it.
    h.pitch = std::max(2.0, pitch * std::sqrt(2.0) * scale_);
    h.thickness = pen(width) * std::sqrt(2.0);
    h.phase = h.low.x;
    h.slope = slope;
    primitives_.emplace_back(h);
}

void Sketch::hatchDisc(Point centre, double radius, double pitch, double width, int slope)
{
    Hatch h;
    h.clip = Hatch::Clip::Disc;
    h.low = px(centre);
    h.high = { radius * scale_, 0 };
    h.pitch = std::max(2.0, pitch * std::sqrt(2.0) * scale_);
    h.thickness = pen(width) * std::sqrt(2.0);
    h.phase = h.low.x;
    h.slope = slope;
    primitives_.emplace_back(h);
}

void Sketch::text(Point at, double height, std::string_view text)
{
    primitives_.emplace_back(
        TextLine { px(at), height * scale_ / font5x7::kRows, std::string(text) });
}

double Sketch::textWidth(double height, std::size_t characters)
{
    if (characters == 0)
        return 0;
    // The last character has no gap after it: three at height 7 take 3 * 6 - 1 = 17.
    return height / font5x7::kRows
        * (static_cast<double>(characters) * font5x7::kAdvance
            - (font5x7::kAdvance - font5x7::kColumns));
}
