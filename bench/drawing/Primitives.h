#pragma once
/// The shapes a drawing is made of, in pixel coordinates (y down). Each one knows its vertical
/// extent and blackens its pixels on one row at a time, so a page of any size is rasterized in
/// the memory of one row.

#include "RowBuffer.h"

#include <array>
#include <string>
#include <variant>

struct Point {
    double x = 0;
    double y = 0;
};

/// A filled convex polygon of three or four corners: strokes, boxes, arrowheads.
struct ConvexPolygon {
    std::array<Point, 4> corners;
    int count = 4;

    double top() const;
    double bottom() const;
    void rasterize(double y, RowBuffer& row) const;
};

/// The ring between two radii, in the quadrants named by `quadrants`: circles, arcs, fillets,
/// and with `inner` 0, discs.
struct Ring {
    enum Quadrant : unsigned {
        UpperRight = 1,
        UpperLeft = 2,
        LowerLeft = 4,
        LowerRight = 8,
        All = 15
    };
    Point centre;
    double outer = 0;
    double inner = 0;
    unsigned quadrants = All;

    double top() const { return centre.y - outer; }
    double bottom() const { return centre.y + outer; }
    void rasterize(double y, RowBuffer& row) const;
};

/// Section hatching: parallel 45-degree strokes clipped to a box or a disc.
struct Hatch {
    enum class Clip { Box, Disc };
    Clip clip = Clip::Box;
    Point low; // Box: the upper left corner; Disc: the centre
    Point high; // Box: the lower right corner; Disc: high.x is the radius
    double pitch = 1; // horizontal distance between strokes
    double thickness = 1; // horizontal width of a stroke
    double phase = 0;
    int slope = 1; // +1 falls to the right, -1 rises

    double top() const;
    double bottom() const;
    void rasterize(double y, RowBuffer& row) const;
};

/// One line of capitals in the 5x7 font, its upper left corner at `origin`.
struct TextLine {
    Point origin;
    double cell = 1; // the size of one font cell in pixels
    std::string text;

    double top() const { return origin.y; }
    double bottom() const;
    void rasterize(double y, RowBuffer& row) const;
};

using Primitive = std::variant<ConvexPolygon, Ring, Hatch, TextLine>;
