/*
 * Lays out an invented engineering sheet and returns it as a list of primitives. Composer::compose
 * places the border, title block, parts list and notes first, then fills the remaining area with a
 * grid of randomly chosen views. Lengths here are millimetres on the sheet, and Sketch converts
 * them to pixels as each stroke is added. The methods share one random stream, so adding, removing
 * or reordering a draw changes what comes after it for a given seed.
 */
#include "TechnicalDrawing.h"

#include "Random.h"
#include "Sketch.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

namespace {

// Word lengths decide where lines of notes break and so how many random draws they take, which
// means that editing a word can change the rest of the sheet.
constexpr std::array<std::string_view, 48> kWords
    = { "BORE", "CHAMFER", "REMOVE", "BURRS", "BREAK", "SHARP", "EDGES", "TOLERANCE", "ISO",
          "2768-MK", "SURFACE", "FINISH", "RA", "1.6", "HEAT", "TREAT", "HARDEN", "TO", "HRC",
          "58-62", "PAINT", "RAL", "7035", "WELD", "ALL", "AROUND", "THREAD", "M8", "M12", "DEPTH",
          "UNLESS", "OTHERWISE", "SPECIFIED", "DIMENSIONS", "IN", "MM", "AFTER", "MACHINING",
          "ANODIZE", "TORQUE", "NM", "BOLTS", "GRADE", "8.8", "PRESS", "FIT", "H7/G6", "ASSEMBLY" };
constexpr std::array<std::string_view, 8> kParts = { "HOUSING", "SHAFT", "COVER", "BEARING 6205",
    "SEAL RING", "SPACER", "HEX BOLT M8X25", "WASHER 8.4" };
constexpr std::array<std::string_view, 6> kMaterials
    = { "S355J2", "C45E", "EN-GJL-250", "AL 6061-T6", "X5CRNI18-10", "PA6" };
constexpr std::array<std::string_view, 5> kTitles = { "BEARING HOUSING ASSEMBLY", "GEAR PUMP COVER",
    "DRIVE SHAFT UNIT", "MOUNTING BRACKET SET", "FLANGE COUPLING" };
constexpr std::array<std::string_view, 6> kNames
    = { "J.SMITH", "A.MEIER", "K.TANAKA", "L.ROSSI", "M.NOVAK", "P.DUBOIS" };
constexpr std::array<std::string_view, 5> kCaptions
    = { "VIEW A", "SECTION B-B", "DETAIL C", "VIEW D (1:2)", "SECTION E-E" };

// Line patterns in millimetres: chain lines for centres, dashes for hidden edges.
constexpr std::initializer_list<double> kChain = { 8.0, 1.5, 0.5, 1.5 };
// Steps alternate between dash and gap, so a pattern needs an even count to keep its rhythm when
// repeated.
constexpr std::initializer_list<double> kHidden = { 3.0, 1.5 };

// y grows downwards, so low is the upper left corner and high the lower right one; width and
// height come out negative if they are swapped.
struct Box {
    Point low;
    Point high;
    double width() const { return high.x - low.x; }
    double height() const { return high.y - low.y; }
    Point centre() const { return { (low.x + high.x) / 2, (low.y + high.y) / 2 }; }
};

std::string number(double value)
{
    // A 64-bit long takes at most 20 characters with its sign, so to_chars has room enough. Halves
    // round away from zero: 90.5 becomes 91.
    std::array<char, 24> text {};
    const auto end = std::to_chars(
        text.data(), text.data() + text.size(), static_cast<long>(std::lround(value)));
    return std::string(text.data(), end.ptr);
}

template <std::size_t N>
std::string_view pick(Random& rng, const std::array<std::string_view, N>& a)
{
    return a[static_cast<std::size_t>(rng.between(0, static_cast<int>(N) - 1))];
}

// Holds pen and lettering sizes derived once from the shorter side, so a landscape sheet gets the
// same ones as a portrait sheet. The sketch and the random source are held by reference and must
// outlive it.
class Composer {
public:
    // The scale k is 1 from A4 up, 0.5 on A6 (105 / 210) and never below 0.2. Above a shorter side
    // of 400 mm pens and lettering step up: A3 has 2.5 mm letters and 0.5 mm lines, A2 has 3.5 mm
    // and 0.7 mm.
    Composer(Sketch& sketch, Random& rng, double widthMm, double heightMm)
        : s(sketch)
        , rng(rng)
        , width(widthMm)
        , height(heightMm)
        , k(std::clamp(std::min(widthMm, heightMm) / 210.0, 0.2, 1.0))
        , thick(std::min(widthMm, heightMm) > 400 ? 0.7 : 0.5)
        , thin(thick / 2)
        , lettering((std::min(widthMm, heightMm) > 400 ? 3.5 : 2.5) * k)
    {
    }

    // Works from the lower right corner outwards: the parts list stands on the title block, the
    // notes fill the space to their left, and the views take what is left above. Each box is
    // computed from earlier ones, so the order matters.
    void compose()
    {
        const double margin = 10 * k;
        const Box frame { { 2 * margin, margin }, { width - margin, height - margin } };
        border(frame, margin);

        const double titleWidth = std::min(180 * k, 0.6 * frame.width());
        const double titleHeight = titleWidth * 0.3;
        const Box title { { frame.high.x - titleWidth, frame.high.y - titleHeight }, frame.high };
        titleBlock(title);

        const int parts = rng.between(3, 10);
        const double rowHeight = std::min(lettering * 2.4, 0.25 * frame.height() / (parts + 1));
        const Box list { { title.low.x, title.low.y - rowHeight * (parts + 1) },
            { title.high.x, title.low.y } };
        partsList(list, parts, rowHeight);

        const Box notesArea { { frame.low.x + 4 * k, list.low.y + 3 * k },
            { title.low.x - 4 * k, frame.high.y - 3 * k } };
        notes(notesArea);

        Box views { frame.low, { frame.high.x, list.low.y } };
        s.line({ views.low.x, views.high.y }, views.high, thin);
        // Large sheets carry a column of revisions and general notes at the right.
        if (frame.width() > 400) {
            // Measured on the frame: A1 upright (564 mm) gets a column of 112.8 mm, A2 upright
            // (390 mm) gets none.
            const Box column { { views.high.x - 0.2 * frame.width(), views.low.y }, views.high };
            s.line(column.low, { column.low.x, column.high.y }, thick);
            revisionsAndNotes(column);
            // Must come before viewGrid, or the views would run into the column.
            views.high.x = column.low.x;
        }
        viewGrid(views);
    }

private:
    // Zones are about 50 mm long, with at least two a side: the A4 frame of 180 by 277 mm gets 4
    // across, numbered from the left, and 6 down, lettered from the top.
    void border(const Box& frame, double margin)
    {
        s.box(
            { margin * 0.3, margin * 0.3 }, { width - margin * 0.3, height - margin * 0.3 }, thin);
        s.box(frame.low, frame.high, thick * 2);
        const double labelHeight = std::min(3.5, margin * 0.35);
        const int across = std::max(2, static_cast<int>(std::lround(frame.width() / 50)));
        const int down = std::max(2, static_cast<int>(std::lround(frame.height() / 50)));
        for (int i = 0; i < across; ++i) {
            const double x0 = frame.low.x + frame.width() * i / across;
            const double x1 = frame.low.x + frame.width() * (i + 1) / across;
            s.line({ x0, frame.low.y }, { x0, frame.low.y - margin * 0.6 }, thin);
            s.line({ x0, frame.high.y }, { x0, frame.high.y + margin * 0.6 }, thin);
            const std::string label = number(i + 1);
            const double x = (x0 + x1 - Sketch::textWidth(labelHeight, label.size())) / 2;
            s.text({ x, (frame.low.y - labelHeight) / 2 }, labelHeight, label);
            s.text({ x, frame.high.y + (margin - labelHeight) / 2 }, labelHeight, label);
        }
        for (int i = 0; i < down; ++i) {
            const double y0 = frame.low.y + frame.height() * i / down;
            const double y1 = frame.low.y + frame.height() * (i + 1) / down;
            s.line({ frame.low.x, y0 }, { frame.low.x - margin * 0.6, y0 }, thin);
            s.line({ frame.high.x, y0 }, { frame.high.x + margin * 0.6, y0 }, thin);
            const std::string label(1, static_cast<char>('A' + i % 26));
            const double y = (y0 + y1 - labelHeight) / 2;
            // The left margin is double, so this is still margin millimetres in from the sheet's
            // edge.
            s.text({ frame.low.x - margin, y }, labelHeight, label);
            s.text({ frame.high.x + margin * 0.3, y }, labelHeight, label);
        }
    }

    /// Text as large as fits the box, up to `largest`.
    void fitted(const Box& box, double largest, std::string_view text)
    {
        // The smallest of three limits wins: the caller's largest, the padded height, and the
        // width at 6/7 of the height per character. On A4 a 24-character title in a 54 by 16.2 mm
        // cell has pad 2.43, and the width decides: 49.14 * 7 / 144 = 2.39 mm.
        const double pad = 0.15 * box.height();
        const double byWidth
            = (box.width() - 2 * pad) * 7.0 / (6.0 * static_cast<double>(text.size()));
        const double h = std::min({ largest, box.height() - 2 * pad, byWidth });
        if (h > 0)
            s.text({ box.low.x + pad, box.low.y + (box.height() - h) / 2 }, h, text);
    }

    void labelledCell(const Box& box, std::string_view label, std::string_view value)
    {
        const double split = box.low.y + box.height() * 0.35;
        fitted({ box.low, { box.high.x, split } }, lettering * 0.7, label);
        fitted({ { box.low.x, split }, box.high }, lettering * 2, value);
    }

    void titleBlock(const Box& t)
    {
        s.box(t.low, t.high, thick);
        const double row = t.height() / 4;
        const auto x = [&](double f) { return t.low.x + t.width() * f; };
        const auto y = [&](int r) { return t.low.y + row * r; };
        // The rule at r = 2 stops halfway, as the title cell spans y(1) to y(3).
        for (int r = 1; r < 4; ++r)
            s.line({ x(0), y(r) }, { x(r == 2 ? 0.5 : 1.0), y(r) }, thin);
        s.line({ x(0.25), y(0) }, { x(0.25), y(3) }, thin);
        s.line({ x(0.5), y(0) }, { x(0.5), y(4) }, thin);
        s.line({ x(0.75), y(3) }, { x(0.75), y(4) }, thin);

        labelledCell({ { x(0), y(0) }, { x(0.25), y(1) } }, "DRAWN", pick(rng, kNames));
        labelledCell({ { x(0.25), y(0) }, { x(0.5), y(1) } }, "CHECKED", pick(rng, kNames));
        labelledCell({ { x(0), y(1) }, { x(0.25), y(2) } }, "DATE",
            "2026-11-" + number(rng.between(10, 28)));
        labelledCell(
            { { x(0.25), y(1) }, { x(0.5), y(2) } }, "SCALE", rng.chance(0.5) ? "1:2" : "1:1");
        labelledCell({ { x(0), y(2) }, { x(0.25), y(3) } }, "MATERIAL", pick(rng, kMaterials));
        labelledCell(
            { { x(0.25), y(2) }, { x(0.5), y(3) } }, "WEIGHT", number(rng.between(1, 250)) + " KG");
        fitted({ { x(0.5), y(0) }, { x(1), y(1) } }, lettering * 2, "ZB ENGINEERING");
        fitted({ { x(0.5), y(1) }, { x(1), y(3) } }, lettering * 2, pick(rng, kTitles));
        labelledCell({ { x(0), y(3) }, { x(0.5), y(4) } }, "DRAWING NO",
            "ZB-" + number(rng.between(1000, 9999)) + "-" + number(rng.between(10, 99)));
        labelledCell({ { x(0.5), y(3) }, { x(0.75), y(4) } }, "REV",
            std::string(1, static_cast<char>('A' + rng.between(0, 5))));
        labelledCell({ { x(0.75), y(3) }, { x(1), y(4) } }, "SHEET", "1/1");
    }

    // Rows count upwards from the title block: row 0, the headings, lies at the bottom. The height
    // of list must equal rowHeight * (parts + 1), or the rows miss its upper edge.
    void partsList(const Box& list, int parts, double rowHeight)
    {
        constexpr std::array<double, 6> columns = { 0, 0.08, 0.16, 0.6, 0.8, 1 };
        constexpr std::array<std::string_view, 5> headings
            = { "POS", "QTY", "DESCRIPTION", "MATERIAL", "MASS" };
        s.box(list.low, list.high, thick);
        for (std::size_t c = 1; c + 1 < columns.size(); ++c) {
            const double xc = list.low.x + list.width() * columns[c];
            s.line({ xc, list.low.y }, { xc, list.high.y }, thin);
        }
        for (int r = 0; r <= parts; ++r) {
            const double y0 = list.high.y - rowHeight * (r + 1);
            if (r < parts)
                s.line({ list.low.x, y0 }, { list.high.x, y0 }, r == 0 ? thick : thin);
            // Braced lists are evaluated from left to right, so the draws for a part keep the
            // order quantity, name, material, mass.
            std::array<std::string, 5> cells;
            if (r == 0)
                for (std::size_t c = 0; c < cells.size(); ++c)
                    cells[c] = headings[c];
            else
                cells = { number(r), number(rng.between(1, 12)), std::string(pick(rng, kParts)),
                    std::string(pick(rng, kMaterials)), number(rng.between(1, 900)) + " G" };
            for (std::size_t c = 0; c < cells.size(); ++c)
                fitted({ { list.low.x + list.width() * columns[c], y0 },
                           { list.low.x + list.width() * columns[c + 1], y0 + rowHeight } },
                    lettering, cells[c]);
        }
    }

    // Stacks a title, the table and a block of notes that takes the height left over. The table
    // has one row more than there are revisions, for its headings.
    void revisionsAndNotes(const Box& column)
    {
        const double pad = 3 * k;
        const double row = lettering * 2;
        const int revisions = rng.between(4, 12);
        const Box table { { column.low.x + pad, column.low.y + pad + row },
            { column.high.x - pad, column.low.y + pad + row * (revisions + 2) } };
        s.text({ table.low.x, column.low.y + pad }, lettering * 1.4, "REVISIONS");
        s.box(table.low, table.high, thick);
        constexpr std::array<double, 5> columns = { 0, 0.1, 0.75, 0.88, 1 };
        for (std::size_t c = 1; c + 1 < columns.size(); ++c) {
            const double xc = table.low.x + table.width() * columns[c];
            s.line({ xc, table.low.y }, { xc, table.high.y }, thin);
        }
        // Here row 0 is at the top, unlike in the parts list, so the thick rule under the headings
        // is drawn at the top of row 1.
        for (int r = 0; r <= revisions; ++r) {
            const double y0 = table.low.y + row * r;
            if (r > 0)
                s.line({ table.low.x, y0 }, { table.high.x, y0 }, r == 1 ? thick : thin);
            std::array<std::string, 4> cells = { "REV", "DESCRIPTION", "DATE", "BY" };
            if (r > 0) {
                std::string change;
                for (int w = rng.between(3, 7); w > 0; --w)
                    (change += pick(rng, kWords)) += ' ';
                cells = { std::string(1, static_cast<char>('A' + (r - 1) % 26)), change,
                    "26-" + number(rng.between(10, 12)) + "-" + number(rng.between(10, 28)),
                    std::string(pick(rng, kNames).substr(0, 4)) };
            }
            for (std::size_t c = 0; c < cells.size(); ++c)
                fitted({ { table.low.x + table.width() * columns[c], y0 },
                           { table.low.x + table.width() * columns[c + 1], y0 + row } },
                    lettering, cells[c]);
        }
        notes({ { column.low.x + pad, table.high.y + 3 * pad },
            { column.high.x - pad, column.high.y - pad } });
    }

    /// A dense block of numbered notes, filled to its last line.
    void notes(const Box& area)
    {
        // Characters advance by 6/7 of the height and lines by 10/7, the font's proportions. On A4
        // with 2.5 mm letters, an area 64 mm wide holds 29 characters a line.
        const double h = lettering;
        const double pitch = h * 10.0 / 7.0;
        const auto columns = static_cast<std::size_t>(area.width() / (h * 6.0 / 7.0));
        // Areas under 12 characters or two lines stay empty and take no draws.
        if (columns < 12 || area.height() < 2 * pitch)
            return;
        s.text(area.low, h * 1.4, "NOTES:");
        int item = 1;
        std::string line;
        for (double y = area.low.y + 2 * pitch; y + h <= area.high.y; y += pitch) {
            // An empty line starts a new numbered item; otherwise the item goes on, indented by
            // three spaces. The test at the end of the loop clears line with probability 0.7.
            if (line.empty())
                line = number(item++) + ". ";
            else
                line = "   ";
            while (true) {
                const std::string_view word = pick(rng, kWords);
                // The 1 is for the space after the word. A word that does not fit is dropped, not
                // carried over; the next line draws a new one.
                if (line.size() + word.size() + 1 > columns)
                    break;
                line += word;
                line += ' ';
                if (rng.chance(0.06))
                    break;
            }
            s.text({ area.low.x, y }, h, line);
            if (!rng.chance(0.3))
                line.clear();
        }
    }

    // Splits the area into cells of about 120 * k millimetres, then stretches them to fill it: the
    // 180 mm of an A4 frame give round(1.5) = 2 columns of 90 mm.
    void viewGrid(const Box& area)
    {
        const double cell = 120 * k;
        const int columns = std::max(1, static_cast<int>(std::lround(area.width() / cell)));
        const int rows = std::max(1, static_cast<int>(std::lround(area.height() / cell)));
        const double w = area.width() / columns;
        const double h = area.height() / rows;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const Point o { area.low.x + c * w, area.low.y + r * h };
                // The 16 percent kept free at the right and the 22 percent below take dimensions,
                // caption and tolerance frame; the 12 percent above takes the leader note.
                const Box inner { { o.x + 0.06 * w, o.y + 0.12 * h },
                    { o.x + 0.84 * w, o.y + 0.78 * h } };
                switch (rng.between(0, 4)) {
                case 0:
                    plate(inner);
                    break;
                case 1:
                    flange(inner);
                    break;
                case 2:
                    shaft(inner);
                    break;
                case 3:
                    bracket(inner);
                    break;
                default:
                    threadDetail(inner);
                    break;
                }
                leaderNote({ inner.low.x + inner.width() * rng.uniform(0.2, 0.8), inner.low.y },
                    { o.x + 0.45 * w, o.y + 0.05 * h });
                if (rng.chance(0.5))
                    toleranceFrame({ o.x + 0.55 * w, o.y + 0.92 * h });
                s.text({ inner.low.x, o.y + 0.9 * h }, lettering * 1.4, pick(rng, kCaptions));
            }
    }

    /// A note on a leader: arrow at `target`, a slanted line to `knee`, a shoulder, the text.
    void leaderNote(Point target, Point knee)
    {
        std::string text = number(rng.between(2, 8)) + "X ";
        text += pick(rng, kWords);
        text += ' ';
        text += pick(rng, kWords);
        const double shoulder = 3 * k;
        s.line(target, knee, thin);
        s.arrowhead(target, knee, 2.5 * k, 0.9 * k);
        s.line(knee, { knee.x + shoulder, knee.y }, thin);
        s.text({ knee.x + shoulder + 0.8 * k, knee.y - lettering / 2 }, lettering, text);
    }

    /// A geometric tolerance frame: characteristic, tolerance, datum.
    void toleranceFrame(Point at)
    {
        constexpr std::array<std::string_view, 4> kinds = { "//", "O", "=", "+" };
        const std::array<std::string, 3> cells
            = { std::string(kinds[static_cast<std::size_t>(rng.between(0, 3))]),
                  "0.0" + number(rng.between(1, 9)),
                  std::string(1, static_cast<char>('A' + rng.between(0, 3))) };
        const double h = lettering * 1.8;
        double x = at.x;
        for (const std::string& cell : cells) {
            // The next cell begins at this one's right edge, so they share a line. At 2.5 mm,
            // "0.05" takes 2.5 / 7 * 23 = 8.2 mm, and its cell 10.2 mm when k is 1.
            const double w = Sketch::textWidth(lettering, cell.size()) + 2 * k;
            s.box({ x, at.y }, { x + w, at.y + h }, thin);
            s.text({ x + k, at.y + (h - lettering) / 2 }, lettering, cell);
            x += w;
        }
    }

    void centreCross(Point c, double reach)
    {
        // The chain pattern opens with an 8 mm dash, so a cross with a reach of 4 mm or less comes
        // out as two unbroken strokes.
        s.patterned({ c.x - reach, c.y }, { c.x + reach, c.y }, thin, kChain);
        s.patterned({ c.x, c.y - reach }, { c.x, c.y + reach }, thin, kChain);
    }

    // Extension lines start a gap away from the object and run past the dimension line. dir is 1
    // when that line lies below the object and -1 above it.
    void dimensionAcross(double x0, double x1, double yObject, double yLine)
    {
        const double gap = 1.0 * k;
        const double over = 1.5 * k;
        const double dir = yLine > yObject ? 1 : -1;
        s.line({ x0, yObject + dir * gap }, { x0, yLine + dir * over }, thin);
        s.line({ x1, yObject + dir * gap }, { x1, yLine + dir * over }, thin);
        s.line({ x0, yLine }, { x1, yLine }, thin);
        s.arrowhead({ x0, yLine }, { x1, yLine }, 2.5 * k, 0.9 * k);
        s.arrowhead({ x1, yLine }, { x0, yLine }, 2.5 * k, 0.9 * k);
        // The number is twice the length on paper: 45.3 mm reads 91.
        const std::string value = number((x1 - x0) * 2);
        const double h = lettering;
        s.text(
            { (x0 + x1 - Sketch::textWidth(h, value.size())) / 2, yLine - h - 0.8 * k }, h, value);
    }

    // The vertical counterpart, without a direction: xLine must lie to the right of xObject. Its
    // number stays horizontal, to the right of the line and centred on its length.
    void dimensionDown(double y0, double y1, double xObject, double xLine)
    {
        const double gap = 1.0 * k;
        const double over = 1.5 * k;
        s.line({ xObject + gap, y0 }, { xLine + over, y0 }, thin);
        s.line({ xObject + gap, y1 }, { xLine + over, y1 }, thin);
        s.line({ xLine, y0 }, { xLine, y1 }, thin);
        s.arrowhead({ xLine, y0 }, { xLine, y1 }, 2.5 * k, 0.9 * k);
        s.arrowhead({ xLine, y1 }, { xLine, y0 }, 2.5 * k, 0.9 * k);
        const std::string value = number((y1 - y0) * 2);
        const double h = lettering;
        s.text({ xLine + 1.0 * k, (y0 + y1 - h) / 2 }, h, value);
    }

    /// A plate with rounded corners, a pattern of holes and a hidden pocket.
    void plate(const Box& area)
    {
        const double w = area.width() * rng.uniform(0.6, 1.0);
        const double h = area.height() * rng.uniform(0.5, 1.0);
        const Box p { area.low, { area.low.x + w, area.low.y + h } };
        // The straight edges stop r short of the corners, and the arcs centred r inside them join
        // the ends tangentially. Each arc must have the quadrant that faces its corner.
        const double r = std::min(w, h) * rng.uniform(0.05, 0.15);
        s.line({ p.low.x + r, p.low.y }, { p.high.x - r, p.low.y }, thick);
        s.line({ p.low.x + r, p.high.y }, { p.high.x - r, p.high.y }, thick);
        s.line({ p.low.x, p.low.y + r }, { p.low.x, p.high.y - r }, thick);
        s.line({ p.high.x, p.low.y + r }, { p.high.x, p.high.y - r }, thick);
        s.arc({ p.low.x + r, p.low.y + r }, r, thick, Ring::UpperLeft);
        s.arc({ p.high.x - r, p.low.y + r }, r, thick, Ring::UpperRight);
        s.arc({ p.high.x - r, p.high.y - r }, r, thick, Ring::LowerRight);
        s.arc({ p.low.x + r, p.high.y - r }, r, thick, Ring::LowerLeft);

        const int nx = rng.between(1, 4);
        const int ny = rng.between(1, 3);
        // The radius stays below a fifth of the smaller spacing and the cross reaches 1.5 times as
        // far, so neighbouring holes and crosses do not touch.
        const double hole = std::min(w / nx, h / ny) * rng.uniform(0.08, 0.2);
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j) {
                // Half steps centre the pattern: 4 holes on 80 mm lie at 10, 30, 50 and 70.
                const Point c { p.low.x + w * (i + 0.5) / nx, p.low.y + h * (j + 0.5) / ny };
                s.arc(c, hole, thick);
                centreCross(c, hole * 1.5);
            }
        if (rng.chance(0.6)) {
            const Box pocket { { p.low.x + w * 0.2, p.low.y + h * 0.35 },
                { p.high.x - w * 0.2, p.high.y - h * 0.35 } };
            s.patterned(pocket.low, { pocket.high.x, pocket.low.y }, thin, kHidden);
            s.patterned({ pocket.high.x, pocket.low.y }, pocket.high, thin, kHidden);
            s.patterned(pocket.high, { pocket.low.x, pocket.high.y }, thin, kHidden);
            s.patterned({ pocket.low.x, pocket.high.y }, pocket.low, thin, kHidden);
        }
        dimensionAcross(p.low.x, p.high.x, p.high.y, p.high.y + 8 * k);
        dimensionDown(p.low.y, p.high.y, p.high.x, p.high.x + 8 * k);
    }

    /// A flange in front view: rims, bore with keyway, bolt circle with holes.
    void flange(const Box& area)
    {
        // The rings stay apart because all are fractions of this radius: the keyway reaches at
        // most 1.25 * 0.4 = 0.5, the inner rim is at 0.55, the bolt holes span 0.71 to 0.85.
        const double radius = std::min(area.width(), area.height()) / 2;
        const Point c = area.centre();
        s.arc(c, radius, thick);
        s.arc(c, radius * 0.55, thin);
        const double bore = radius * rng.uniform(0.25, 0.4);
        s.arc(c, bore, thick);
        const double key = bore * 0.25;
        s.box({ c.x - key, c.y - bore - key }, { c.x + key, c.y - bore + key * 0.3 }, thick);
        const double boltCircle = radius * 0.78;
        s.arc(c, boltCircle, thin);
        const int bolts = rng.between(4, 12);
        for (int i = 0; i < bolts; ++i) {
            // The first hole lies to the right of the centre and the rest follow clockwise, as y
            // points down.
            const double a = 2 * std::numbers::pi * i / bolts;
            const Point b { c.x + boltCircle * std::cos(a), c.y + boltCircle * std::sin(a) };
            s.arc(b, radius * 0.07, thick);
            centreCross(b, radius * 0.11);
        }
        centreCross(c, radius * 1.15);
        dimensionAcross(c.x - radius, c.x + radius, c.y + radius, c.y + radius + 8 * k);
    }

    /// A stepped shaft in section: hatched steps, chamfered ends, a chain of dimensions.
    void shaft(const Box& area)
    {
        const int steps = rng.between(3, 5);
        // Five steps at most need six edges; x and share must grow with the upper bound of steps.
        std::array<double, 6> x {};
        x[0] = area.low.x;
        double total = 0;
        std::array<double, 5> share {};
        for (int i = 0; i < steps; ++i)
            total += share[static_cast<std::size_t>(i)] = rng.uniform(0.6, 1.4);
        const double axis = area.centre().y;
        for (int i = 0; i < steps; ++i) {
            const auto n = static_cast<std::size_t>(i);
            // Dividing by the total makes the steps fill the area: shares of 1.0, 0.8 and 1.2 on
            // 90 mm give 30, 24 and 36 mm.
            x[n + 1] = x[n] + area.width() * share[n] / total;
            const double half = area.height() / 2 * rng.uniform(0.35, 1.0);
            s.box({ x[n], axis - half }, { x[n + 1], axis + half }, thick);
            s.hatchBox(
                { x[n], axis - half }, { x[n + 1], axis + half }, 2.0 * k, thin, i % 2 ? 1 : -1);
            // The first and last steps get a stroke across each outer corner; in points inwards,
            // so its sign changes at the right end.
            if (i == 0 || i == steps - 1) {
                const double end = i == 0 ? x[n] : x[n + 1];
                const double in = i == 0 ? 1.5 * k : -1.5 * k;
                s.line({ end, axis - half + 1.5 * k }, { end + in, axis - half }, thick);
                s.line({ end, axis + half - 1.5 * k }, { end + in, axis + half }, thick);
            }
            // The chain runs above the area and measures from its top edge, whatever the height of
            // the step.
            dimensionAcross(x[n], x[n + 1], area.low.y, area.low.y - 4 * k);
        }
        s.patterned({ area.low.x - 4 * k, axis },
            { x[static_cast<std::size_t>(steps)] + 4 * k, axis }, thin, kChain);
        dimensionAcross(
            area.low.x, x[static_cast<std::size_t>(steps)], area.high.y, area.high.y + 6 * k);
    }

    /// An angle bracket: outline with an inner fillet, a slot, a pin in section, a hidden bore.
    void bracket(const Box& area)
    {
        const Box b = area;
        // t is the thickness of both legs. The outline starts at the upper left corner and goes
        // clockwise; the fillet's centre lies in the open corner, so its lower left quadrant
        // touches both legs.
        const double t = std::min(b.width(), b.height()) * rng.uniform(0.18, 0.3);
        const double r = t * 0.6;
        s.line(b.low, { b.low.x + t, b.low.y }, thick);
        s.line({ b.low.x + t, b.low.y }, { b.low.x + t, b.high.y - t - r }, thick);
        s.arc({ b.low.x + t + r, b.high.y - t - r }, r, thick, Ring::LowerLeft);
        s.line({ b.low.x + t + r, b.high.y - t }, { b.high.x, b.high.y - t }, thick);
        s.line({ b.high.x, b.high.y - t }, b.high, thick);
        s.line(b.high, { b.low.x, b.high.y }, thick);
        s.line({ b.low.x, b.high.y }, b.low, thick);

        // A slot in the foot: two half circles joined by straight edges.
        const double sr = t * 0.25;
        const double sy = b.high.y - t / 2;
        const double s0 = b.low.x + t + r + sr * 2;
        const double s1 = b.high.x - sr * 2;
        // The slot is width - 2.6 * t long between its centres. With t at most 0.3 of the width
        // that is at least 0.22 of it, so the test matters only if the ranges above change.
        if (s1 > s0) {
            s.arc({ s0, sy }, sr, thick, Ring::UpperLeft | Ring::LowerLeft);
            s.arc({ s1, sy }, sr, thick, Ring::UpperRight | Ring::LowerRight);
            s.line({ s0, sy - sr }, { s1, sy - sr }, thick);
            s.line({ s0, sy + sr }, { s1, sy + sr }, thick);
            s.patterned({ s0 - sr * 2, sy }, { s1 + sr * 2, sy }, thin, kChain);
        }
        // A pin through the upright, cut: a hatched disc.
        const Point pin { b.low.x + t / 2, b.low.y + (b.height() - t) * 0.4 };
        s.arc(pin, t * 0.3, thick);
        // Hatch and outline share a radius, so the outline covers the ends of the strokes. The
        // bore's edges at 0.45 * t stay clear of the pin's 0.3 * t.
        s.hatchDisc(pin, t * 0.3, 1.2 * k, thin, 1);
        // A bore hidden behind the upright.
        s.patterned(
            { b.low.x, pin.y - t * 0.45 }, { b.low.x + t, pin.y - t * 0.45 }, thin, kHidden);
        s.patterned(
            { b.low.x, pin.y + t * 0.45 }, { b.low.x + t, pin.y + t * 0.45 }, thin, kHidden);
        dimensionAcross(b.low.x, b.high.x, b.high.y, b.high.y + 8 * k);
        dimensionDown(b.low.y, b.high.y, b.high.x, b.high.x + 8 * k);
    }

    /// A bolt's thread enlarged inside a detail circle: many short flank strokes.
    void threadDetail(const Box& area)
    {
        const Point c = area.centre();
        const double radius = std::min(area.width(), area.height()) / 2;
        s.arc(c, radius, thin);
        const double half = radius * 0.35;
        // The floor of 0.8 mm limits the number of strokes in small views, where the fraction
        // would be finer.
        const double pitch = std::max(0.8, radius * rng.uniform(0.04, 0.08));
        const double depth = pitch * 0.6;
        const double x0 = c.x - radius * 0.8;
        const double x1 = c.x + radius * 0.8;
        s.line({ x0, c.y - half + depth }, { x1, c.y - half + depth }, thin);
        s.line({ x0, c.y + half - depth }, { x1, c.y + half - depth }, thin);
        // Stops before a pitch that would not fit whole. Subtracting side * depth moves the root
        // towards the axis on the upper and the lower row alike.
        for (double x = x0; x + pitch <= x1; x += pitch) {
            for (const double side : { -1.0, 1.0 }) {
                const double crest = c.y + side * half;
                const double root = crest - side * depth;
                s.line({ x, crest }, { x + pitch / 2, root }, thick);
                s.line({ x + pitch / 2, root }, { x + pitch, crest }, thick);
            }
        }
        s.patterned({ c.x - radius, c.y }, { c.x + radius, c.y }, thin, kChain);
        // Appended, not `"M" + ...`: GCC 12 at -O3 misreads that as an overlapping copy.
        std::string callout = "M";
        // Twice the thread's diameter, the same doubling as in the dimensions: a radius of 30 mm
        // gives half 10.5 and M42, and a pitch of 1.5 gives X3.
        callout += number(half * 4);
        callout += 'X';
        callout += number(pitch * 2);
        s.text({ c.x - radius * 0.8, c.y + half + 2 * k }, lettering, callout);
    }

    Sketch& s;
    Random& rng;
    double width;
    double height;
    double k; // shrinks margins, lettering and views on sheets smaller than A4
    double thick;
    // Members are initialized in the order of declaration: thin is computed from thick and
    // lettering from k, so those must stay above them.
    double thin;
    double lettering;
};

} // namespace

// The composer never sees pixelsPerMm, so a seed gives the same layout at any density. The sketch
// and the random source live until take has moved the list out.
std::vector<Primitive> composeTechnicalDrawing(
    double widthMm, double heightMm, double pixelsPerMm, std::uint64_t seed)
{
    Sketch sketch(pixelsPerMm);
    Random rng(seed);
    Composer(sketch, rng, widthMm, heightMm).compose();
    return sketch.take();
}
