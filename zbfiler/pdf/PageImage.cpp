// Reading a page's content for the one image it shows.

#include "PageImage.h"

#include <zbfiler/calsformat/CalsFormat.h>

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace pdf {

namespace {

using Matrix = std::array<double, 6>; // a b c d e f: x' = a x + c y + e, y' = b x + d y + f

constexpr Matrix kIdentity = { 1, 0, 0, 1, 0, 0 };
// How far the image may fall short of or stand over the crop box on each side, in points.
constexpr double kCoverSlack = 1;
// Form XObjects within form XObjects: deeper than this is taken as a loop.
constexpr int kMaxFormDepth = 32;
constexpr double kPointsPerInch = 72;

// `m` applied first, then `n`.
Matrix then(const Matrix& m, const Matrix& n)
{
    // The shift of `m` passes through `n` before that of `n` is added, so the order counts: a
    // scale of 612 by 792 and then a shift by 10, 20 keeps that shift, while the other way round
    // makes it 6120, 15840.
    return { m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3], m[2] * n[0] + m[3] * n[2],
        m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4],
        m[4] * n[1] + m[5] * n[3] + n[5] };
}

std::string shown(const Matrix& m)
{
    std::string text = "[";
    for (std::size_t i = 0; i < m.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%g", i == 0 ? "" : " ", m[i]);
        text += number;
    }
    return text + "]";
}

// Operators that change only the graphics state, mark content, or end a path unpainted.
const std::set<std::string, std::less<>> kStateOperators
    = { "w", "J", "j", "M", "d", "ri", "i", "gs", "BMC", "BDC", "EMC", "MP", "DP" };
const std::set<std::string, std::less<>> kPathOperators = { "m", "l", "c", "v", "y", "h", "re" };
// Inside BT ... ET: text state and positioning, which paint nothing.
const std::set<std::string, std::less<>> kTextStateOperators
    = { "Tc", "Tw", "Tz", "TL", "Tf", "Ts", "Td", "TD", "Tm", "T*" };
const std::set<std::string, std::less<>> kTextShowOperators = { "Tj", "TJ", "'", "\"" };
const std::set<std::string, std::less<>> kPaintOperators
    = { "S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "sh" };
constexpr int kInvisibleText = 3;

// An inline image's abbreviations, and the filter and colour-space names they may use.
const std::map<std::string, std::string, std::less<>> kInlineKeys
    = { { "/BPC", "/BitsPerComponent" }, { "/CS", "/ColorSpace" }, { "/D", "/Decode" },
          { "/DP", "/DecodeParms" }, { "/F", "/Filter" }, { "/H", "/Height" },
          { "/IM", "/ImageMask" }, { "/I", "/Interpolate" }, { "/W", "/Width" },
          { "/L", "/Length" } };
// Kept apart from the keys because a short name can mean two things: /I is /Interpolate as a key
// and /Indexed as a value.
const std::map<std::string, std::string, std::less<>> kInlineNames
    = { { "/AHx", "/ASCIIHexDecode" }, { "/A85", "/ASCII85Decode" }, { "/LZW", "/LZWDecode" },
          { "/Fl", "/FlateDecode" }, { "/RL", "/RunLengthDecode" }, { "/CCF", "/CCITTFaxDecode" },
          { "/DCT", "/DCTDecode" }, { "/G", "/DeviceGray" }, { "/RGB", "/DeviceRGB" },
          { "/CMYK", "/DeviceCMYK" }, { "/I", "/Indexed" } };

// Goes down into arrays, so [/A85 /CCF] becomes [/ASCII85Decode /CCITTFaxDecode] in a new array.
// Dictionaries, and names not in the table, come back as they are.
QPDFObjectHandle expandedName(QPDFObjectHandle value)
{
    if (value.isName()) {
        const auto full = kInlineNames.find(value.getName());
        return full == kInlineNames.end() ? value : QPDFObjectHandle::newName(full->second);
    }
    if (value.isArray()) {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        for (auto& item : value.aitems())
            array.appendItem(expandedName(item));
        return array;
    }
    return value;
}

// The direction on the viewed page of a vector in default user space (y up), once the page is
// turned clockwise by `rotate` degrees; nothing when it is not along an axis.
std::optional<calsformat::PageDirection> direction(double x, double y, int rotate)
{
    using D = calsformat::PageDirection;
    // The tolerance is relative to the other component, so it allows for the rounding left by
    // multiplied matrices at whatever scale, but not for a real slant.
    constexpr double kTiny = 1e-9;
    std::optional<D> d;
    if (std::fabs(y) <= kTiny * std::fabs(x))
        d = x > 0 ? D::Right : D::Left;
    else if (std::fabs(x) <= kTiny * std::fabs(y))
        d = y > 0 ? D::Up : D::Down;
    else
        return std::nullopt;
    // A quarter turn clockwise as seen.
    const auto turn = [](D v) {
        switch (v) {
        case D::Right:
            return D::Down;
        case D::Down:
            return D::Left;
        case D::Left:
            return D::Up;
        case D::Up:
            return D::Right;
        }
        return v;
    };
    // `rotate` must be a multiple of 90 and not negative, as the division drops the rest. At 90,
    // Right becomes Down.
    for (int quarter = 0; quarter < (rotate / 90) % 4; ++quarter)
        d = turn(*d);
    return d;
}

// What q saves and Q restores, as far as it matters here: where an image lands and whether text
// shows.
struct State {
    Matrix ctm = kIdentity;
    int textRender = 0;
};

// Gets the content object by object from qpdf: operands pile up until an operator comes, which
// `operate` then acts on. Forms are read by the same object, so `found` holds for the page and its
// forms together. The public members are the outcome, to be read once parsing has ended without a
// throw.
class ContentReader : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit ContentReader(QPDFObjectHandle resources) { resources_.push_back(resources); }

    void handleObject(QPDFObjectHandle object) override
    {
        // qpdf hands over the data between ID and EI; it waits here until EI paints the image.
        if (object.isInlineImage()) {
            inlineData_ = object.getInlineImageValue();
            return;
        }
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        operate(op);
        operands_.clear();
    }

    // Reached at the end of each form as well as of the page, so it must not conclude anything.
    void handleEOF() override { }

    // Reads a form XObject's content in its own state, as `Do` draws it.
    void drawForm(QPDFObjectHandle form)
    {
        // forms_ holds the forms now being drawn, not those already finished, so a form may be
        // drawn twice in a row but not within itself. resources_ has one entry for the page, so 32
        // nested forms are allowed and the 33rd is refused.
        if (resources_.size() > kMaxFormDepth || !forms_.insert(form.getObjGen()).second)
            throw std::runtime_error("its form XObjects draw one another in a loop");
        QPDFObjectHandle dict = form.getDict();
        Matrix matrix = kIdentity;
        if (QPDFObjectHandle m = dict.getKey("/Matrix"); m.isArray() && m.getArrayNItems() == 6)
            for (int i = 0; i < 6; ++i)
                if (m.getArrayItem(i).isNumber())
                    matrix[i] = m.getArrayItem(i).getNumericValue();
        // The operand of the Do being carried out is still here; if it were not set aside, the
        // form's first operator would find it in front of its own.
        const std::vector<QPDFObjectHandle> saved = std::move(operands_);
        operands_.clear();
        states_.push_back(states_.back());
        // The form's matrix acts first, then the matrix in force at the Do. Working on a pushed
        // copy keeps changes made in the form from its caller.
        states_.back().ctm = then(matrix, states_.back().ctm);
        QPDFObjectHandle own = dict.getKey("/Resources");
        resources_.push_back(own.isDictionary() ? own : resources_.back());
        const std::size_t depth = states_.size();
        QPDFObjectHandle::parseContentStream(form, this);
        // Checked before the pops below, which count on the form's own state being the top one.
        if (states_.size() != depth)
            throw NotOneImage("a form XObject's q and Q do not pair");
        resources_.pop_back();
        states_.pop_back();
        forms_.erase(form.getObjGen());
        operands_ = saved;
    }

    PageImage image;
    bool found = false;
    Matrix imageMatrix = kIdentity;
    bool invisibleText = false;

private:
    [[noreturn]] static void notOne(const std::string& why) { throw NotOneImage(why); }

    // A missing or non-numeric operand is reported as a broken file, not as NotOneImage.
    double number(std::size_t i)
    {
        if (i >= operands_.size() || !operands_[i].isNumber())
            throw std::runtime_error("an operator of its content lacks a number");
        return operands_[i].getNumericValue();
    }

    // Works as a list of what is allowed: an operator that no branch takes is refused at the end,
    // among them colour operators such as g and rg. Branches without a body let their operators
    // through with nothing to note.
    void operate(const std::string& op)
    {
        if (op == "q") {
            states_.push_back(states_.back());
        } else if (op == "Q") {
            // A Q too many is passed over, so states_ is never empty and back() can be relied on.
            if (states_.size() > 1)
                states_.pop_back();
        } else if (op == "cm") {
            // The new matrix goes before the current one, so the latest cm acts first on the
            // image's unit square.
            const Matrix m = { number(0), number(1), number(2), number(3), number(4), number(5) };
            states_.back().ctm = then(m, states_.back().ctm);
        } else if (kStateOperators.contains(op)) {
        } else if (kPathOperators.contains(op)) {
            path_ = true;
        } else if (op == "W" || op == "W*") {
            clip_ = path_;
        } else if (op == "n") {
            path_ = clip_ = false;
        } else if (kPaintOperators.contains(op)) {
            // Colour and size are not looked at: a path painted white is refused as well.
            notOne("it draws vector paths (" + op + ")");
        } else if (op == "BT") {
            inText_ = true;
        } else if (op == "ET") {
            inText_ = false;
        } else if (op == "Tr") {
            states_.back().textRender = static_cast<int>(number(0));
        } else if (inText_ && kTextStateOperators.contains(op)) {
        } else if (inText_ && kTextShowOperators.contains(op)) {
            // The mode is part of State, so after a Q the text is judged by the mode that was
            // restored. Invisible text does not rule the page out; it leads to a warning.
            if (states_.back().textRender != kInvisibleText)
                notOne("it shows text");
            invisibleText = true;
        } else if (op == "Do") {
            doXObject();
        } else if (op == "BI") {
        } else if (op == "ID") {
            // The operands are now the pairs that followed BI: /W 8 /IM true becomes /Width 8 and
            // /ImageMask true. A last key without a value is left out.
            inlineDictionary_ = QPDFObjectHandle::newDictionary();
            for (std::size_t i = 0; i + 1 < operands_.size(); i += 2) {
                if (!operands_[i].isName())
                    throw std::runtime_error("an inline image's dictionary is broken");
                const auto full = kInlineKeys.find(operands_[i].getName());
                inlineDictionary_.replaceKey(
                    full == kInlineKeys.end() ? operands_[i].getName() : full->second,
                    expandedName(operands_[i + 1]));
            }
        } else if (op == "EI") {
            // A null stream marks the image as inline. `paint` comes first because it throws on a
            // second image, before the data of the first could be overwritten.
            paint(QPDFObjectHandle(), inlineDictionary_);
            image.inlineData = std::move(inlineData_);
        } else {
            notOne("its content uses the operator " + op
                + ", which paints or sets what an image alone does not need");
        }
        // Once a path is begun, only path operators, W, W* or n may follow: re W n is accepted, as
        // n has cleared path_, while re followed by cm is refused.
        if (op != "W" && op != "W*" && !kPathOperators.contains(op) && op != "n" && path_)
            notOne("it builds a path that it neither paints nor clips with");
    }

    // Looks only in the innermost resources. A form leads back into handleObject through drawForm;
    // an image ends in `paint`.
    void doXObject()
    {
        if (operands_.empty() || !operands_[0].isName())
            throw std::runtime_error("a Do names no XObject");
        QPDFObjectHandle xobjects = resources_.back().isDictionary()
            ? resources_.back().getKey("/XObject")
            : QPDFObjectHandle::newNull();
        QPDFObjectHandle xobject = xobjects.isDictionary() ? xobjects.getKey(operands_[0].getName())
                                                           : QPDFObjectHandle::newNull();
        if (!xobject.isStream())
            throw std::runtime_error("its content draws the XObject " + operands_[0].getName()
                + ", which its resources lack");
        QPDFObjectHandle subtype = xobject.getDict().getKey("/Subtype");
        if (subtype.isNameAndEquals("/Form"))
            drawForm(xobject);
        else if (subtype.isNameAndEquals("/Image"))
            paint(xobject, xobject.getDict());
        else
            notOne("it draws an XObject of another kind ("
                + (subtype.isName() ? subtype.getName() : "none") + ")");
    }

    void paint(QPDFObjectHandle stream, QPDFObjectHandle dictionary)
    {
        if (found)
            notOne("it paints more than one image");
        found = true;
        image.stream = stream;
        image.dictionary = dictionary;
        // Copied at once, as later operators may change or drop this state.
        imageMatrix = states_.back().ctm;
    }

    std::vector<State> states_ { State {} };
    std::vector<QPDFObjectHandle> resources_;
    std::set<QPDFObjGen> forms_;
    std::vector<QPDFObjectHandle> operands_;
    QPDFObjectHandle inlineDictionary_;
    std::string inlineData_;
    bool inText_ = false;
    bool path_ = false;
    bool clip_ = false;
};

// The upper bound keeps the value within a signed 32-bit integer, so the cast loses nothing.
std::uint32_t dimension(QPDFObjectHandle dictionary, const char* key)
{
    QPDFObjectHandle value = dictionary.getKey(key);
    if (!value.isInteger() || value.getIntValue() < 1 || value.getIntValue() > 0x7FFFFFFF)
        throw std::runtime_error(std::string("its image has no usable ") + key);
    return static_cast<std::uint32_t>(value.getIntValue());
}

} // namespace

// Reads the whole content first, since something drawn after the image also rules the page out;
// only then are size, cover and placement checked.
PageImage findPageImage(QPDFPageObjectHelper page)
{
    ContentReader reader(page.getAttribute("/Resources", false));
    page.parseContents(&reader);
    if (!reader.found)
        throw NotOneImage("it paints no image");
    PageImage image = std::move(reader.image);
    image.width = dimension(image.dictionary, "/Width");
    image.height = dimension(image.dictionary, "/Height");
    if (reader.invisibleText)
        image.warnings.push_back("its invisible text layer (as OCR programs add) is not kept");
    if (QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        annots.isArray() && annots.getArrayNItems() > 0)
        image.warnings.push_back("its annotations are not kept");

    // The image fills the unit square of its space; it must cover the crop box.
    const Matrix& m = reader.imageMatrix;
    QPDFObjectHandle::Rectangle box = page.getCropBox(false, false).getArrayAsRectangle();
    // The corners (0,0), (1,0), (0,1) and (1,1) of the unit square on the page. A turn or mirror
    // can put another one leftmost: [0 792 -612 0 612 0] gives x of 612, 612, 0, 0, so the span is
    // 0 to 612.
    const double xs[] = { m[4], m[4] + m[0], m[4] + m[2], m[4] + m[0] + m[2] };
    const double ys[] = { m[5], m[5] + m[1], m[5] + m[3], m[5] + m[1] + m[3] };
    const double left = *std::min_element(std::begin(xs), std::end(xs));
    const double right = *std::max_element(std::begin(xs), std::end(xs));
    const double bottom = *std::min_element(std::begin(ys), std::end(ys));
    const double top = *std::max_element(std::begin(ys), std::end(ys));
    const double boxLeft = std::min(box.llx, box.urx), boxRight = std::max(box.llx, box.urx);
    const double boxBottom = std::min(box.lly, box.ury), boxTop = std::max(box.lly, box.ury);
    // Compares the bounding box, so a slanted image can get past here; `direction` turns it away
    // below. An image that stands over the box by more than the slack is refused like one that
    // falls short.
    if (std::fabs(left - boxLeft) > kCoverSlack || std::fabs(right - boxRight) > kCoverSlack
        || std::fabs(bottom - boxBottom) > kCoverSlack || std::fabs(top - boxTop) > kCoverSlack)
        throw NotOneImage("its image does not cover the page: the image spans "
            + shown({ left, bottom, right, top, 0, 0 }) + " of the crop box");

    // The stored rows run along the image's u axis; row after row runs against its v axis.
    int rotate = 0;
    // Brings negative and larger turns into 0 to 359: -90 becomes 270, 450 becomes 90.
    if (QPDFObjectHandle r = page.getAttribute("/Rotate", false); r.isInteger())
        rotate = static_cast<int>(((r.getIntValue() % 360) + 360) % 360);
    if (rotate % 90 != 0)
        throw std::runtime_error("its /Rotate is not a multiple of 90");
    // For an upright image of 612 by 792 the pels run along (612, 0), Right, and the rows along
    // (0, -792), Down; with /Rotate 90 these become Down and Left.
    const auto pels = direction(m[0], m[1], rotate);
    const auto rows = direction(-m[2], -m[3], rotate);
    // The index in the table is the orientation code. When either direction is off the axes, the
    // loop is not entered and the throw below is reached.
    for (unsigned code = 0; pels && rows && code < calsformat::kOrientationAxes.size(); ++code)
        if (calsformat::kOrientationAxes[code].pels == *pels
            && calsformat::kOrientationAxes[code].rows == *rows) {
            image.orientation = code;
            // The length of the placed side is used, so a turned image gives the same figure: 2550
            // pels over 612 points, or 8.5 inches, is 300.
            image.rowDensity = image.width / (std::hypot(m[0], m[1]) / kPointsPerInch);
            image.columnDensity = image.height / (std::hypot(m[2], m[3]) / kPointsPerInch);
            return image;
        }
    throw NotOneImage("its image is placed by the matrix " + shown(m)
        + (rotate != 0 ? " on a page turned by " + std::to_string(rotate) : std::string())
        + ", which is no turn or mirror along the page's axes");
}

} // namespace pdf
