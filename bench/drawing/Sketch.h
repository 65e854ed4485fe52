#pragma once
/// Collects the primitives of a drawing from pen strokes given in millimetres from the upper
/// left corner of the sheet, converting them to pixels at the sheet's density.

#include "Primitives.h"

#include <initializer_list>
#include <string_view>
#include <vector>

class Sketch {
public:
    explicit Sketch(double pixelsPerMm)
        : scale_(pixelsPerMm)
    {
    }

    /// A straight stroke of pen `width` with square ends, so that joined strokes close corners.
    void line(Point a, Point b, double width);
    /// A stroke drawn as dashes and gaps, `pattern` in millimetres, repeated along its length.
    void patterned(Point a, Point b, double width, std::initializer_list<double> pattern);
    /// The outline of an axis-parallel rectangle.
    void box(Point low, Point high, double width);
    void fillBox(Point low, Point high);
    /// Circles and arcs centred on the pen path at radius `radius`.
    void arc(Point centre, double radius, double width, unsigned quadrants = Ring::All);
    void disc(Point centre, double radius);
    /// A filled arrowhead with its point at `tip`, pointing away from `from`.
    void arrowhead(Point tip, Point from, double length, double spread);
    void hatchBox(Point low, Point high, double pitch, double width, int slope);
    void hatchDisc(Point centre, double radius, double pitch, double width, int slope);
    /// A line of capitals `height` millimetres high, upper left corner at `at`.
    void text(Point at, double height, std::string_view text);
    static double textWidth(double height, std::size_t characters);

    std::vector<Primitive> take() { return std::move(primitives_); }

private:
    Point px(Point mm) const { return { mm.x * scale_, mm.y * scale_ }; }
    /// Pen widths in pixels, at least one pixel so that no stroke vanishes at low density.
    double pen(double widthMm) const;

    double scale_;
    std::vector<Primitive> primitives_;
};
