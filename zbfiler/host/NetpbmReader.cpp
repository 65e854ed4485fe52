/*
 * Reads a run of Netpbm images from one input, front to back, and hands out rows of one bit a
 * pixel. advance() passes what is left of the current raster, reads the next header and counts the
 * page; takePage() then builds the rule that turns samples into bits, and readRows() delivers the
 * rows. Each header clears the rule, so takePage() has to come between advance() and readRows()
 * for all but PBM. rowsRead_ is shared by reading and skipping, so a page may be left half read.
 */
#include "NetpbmReader.h"

#include "FileError.h"
#include <zbfiler/calsformat/AsciiCase.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace host {

namespace {

bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

std::string rowsMessage(std::uint32_t done, std::uint32_t height)
{
    return "the image data ends after " + std::to_string(done) + " of " + std::to_string(height)
        + " rows";
}

// The PAM tuple types read here: samples a pixel, and what they are.
struct TupleType {
    std::string_view name;
    std::uint32_t depth;
    unsigned colours;
    bool alpha;
};

// The BLACKANDWHITE and GRAYSCALE entries have equal layouts; the names still matter, as
// chooseRule() holds the first to a MAXVAL of 1.
constexpr TupleType kTupleTypes[] = {
    { "BLACKANDWHITE", 1, 1, false },
    { "BLACKANDWHITE_ALPHA", 2, 1, true },
    { "GRAYSCALE", 1, 1, false },
    { "GRAYSCALE_ALPHA", 2, 1, true },
    { "RGB", 3, 3, false },
    { "RGB_ALPHA", 4, 3, true },
};

// A PAM without TUPLTYPE is taken by its depth.
constexpr std::string_view kTupleTypeOfDepth[]
    = { "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA" };

constexpr std::size_t kMaxHeaderWord = 64; // a PAM header word or TUPLTYPE longer is refused

} // namespace

NetpbmReader::NetpbmReader(std::unique_ptr<InputFile> file, std::uint32_t page, Threshold threshold)
    : file_(std::move(file))
    , threshold_(threshold)
{
    std::uint8_t magic[2];
    // The magic is only peeked at, so that readHeader() finds it again.
    const std::size_t got = file_->peek(magic, sizeof magic);
    if (got == 0)
        throw FileError("is empty");
    if (got < 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7')
        throw FileError("is not a Netpbm (PBM, PGM, PPM or PAM) file");
    // With page 0 no header is read yet and page_ stays 0; the first advance() then starts at
    // image 1.
    if (page == 0)
        return;
    // For page 3 of a file with two images, advance() succeeds twice and then returns false with
    // page_ at 2, which is the count the message gives.
    while (page_ < page) {
        if (!advance()) {
            // A raster cut short on the way is reported as such, since the number of images is
            // then unknown.
            if (!cut_.empty())
                throw FileError(cut_);
            throw FileError("has no page " + std::to_string(page) + ": it holds "
                + std::to_string(page_) + (page_ == 1 ? " image" : " images")
                + (after_ == Start::Other ? ", then bytes that are not an image" : ""));
        }
    }
    takePage();
}

// Returns false when no further image can be reached and throws when its header is broken. Both
// set ended_, so a later call returns false without touching the input.
bool NetpbmReader::advance()
{
    if (ended_)
        return false;
    // Before the first header there is no raster to pass.
    if (page_ > 0) {
        try {
            skipRaster();
        } catch (const FileError& e) {
            ended_ = true; // the next image's start is not known
            cut_ = e.what();
            return false;
        }
        // Images may be parted by white space; what follows the last is not another image.
        while (isBlank(file_->peek()))
            file_->get();
    }
    Start start = Start::End;
    try {
        start = readHeader();
    } catch (const FileError&) {
        ended_ = true; // a header that is broken: where its raster ends is not known
        // The broken image is counted before the rethrow, so pageNumber() names the page that
        // failed.
        ++page_;
        throw;
    }
    if (start != Start::Image) {
        ended_ = true;
        // Kept so that the constructor can tell a plain end of file from stray bytes after the
        // last image.
        after_ = start;
        return false;
    }
    ++page_;
    return true;
}

void NetpbmReader::takePage()
{
    // Only a page read needs a threshold; those passed are only skipped.
    if (kind_ != '1' && kind_ != '4')
        rule_.emplace(layout_, threshold_, kindText_);
}

std::string NetpbmReader::formName() const
{
    switch (kind_) {
    case '1':
    case '4':
        return "PBM";
    case '2':
    case '5':
        return "PGM";
    case '3':
    case '6':
        return "PPM";
    default:
        return "PAM";
    }
}

// A '#' starts a comment wherever this is called, so also between the pixels or samples of a plain
// raster. The comment's line end is taken along with it.
int NetpbmReader::skipBlanks()
{
    for (;;) {
        const int c = file_->peek();
        if (c == '#') {
            int d;
            do
                d = file_->get();
            while (d >= 0 && d != '\n' && d != '\r');
        } else if (isBlank(c)) {
            file_->get();
        } else {
            return c;
        }
    }
}

// Stops at the first byte that is not a digit and leaves it in the input; endHeader() relies on
// that to check what follows the last number.
std::uint32_t NetpbmReader::readNumber(const char* what)
{
    const std::string invalid = "is not a valid " + formName() + " file: ";
    const int first = skipBlanks();
    if (first == '-')
        throw FileError(invalid + "its " + what + " is negative");
    if (!isDigit(first))
        throw FileError(invalid + "no " + what + " in the header");
    std::uint64_t value = 0;
    while (isDigit(file_->peek())) {
        value = value * 10 + static_cast<std::uint64_t>(file_->get() - '0');
        // Tested after each digit: the value before a step fits 32 bits, so ten times it plus 9
        // cannot overflow 64, however many digits come.
        if (value > UINT32_MAX)
            throw FileError(invalid + "its " + what + " is too large");
    }
    return static_cast<std::uint32_t>(value);
}

// No more than one byte may go, because a raw raster can itself begin with a byte that looks like
// a blank, such as 0x0A. The end of the file is accepted here: an image of no pixels may stop at
// this point, and for others the raster reads report the missing rows.
void NetpbmReader::endHeader(const char* after)
{
    // Exactly one white-space byte (a comment counts as one) ends the header.
    const int c = file_->get();
    if (c == '#') {
        int d;
        do
            d = file_->get();
        while (d >= 0 && d != '\n' && d != '\r');
    } else if (c >= 0 && !isBlank(c)) {
        throw FileError(
            "is not a valid " + formName() + " file: no white space after the " + after);
    }
}

// Looks at the magic before taking it. On End or Other, nothing is consumed and the state of the
// previous image stands; after a good magic, all state of that image is replaced.
NetpbmReader::Start NetpbmReader::readHeader()
{
    std::uint8_t magic[2];
    const std::size_t got = file_->peek(magic, sizeof magic);
    if (got == 0)
        return Start::End;
    if (got < 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7')
        return Start::Other;
    file_->get();
    kind_ = static_cast<char>(file_->get());
    plain_ = kind_ == '1' || kind_ == '2' || kind_ == '3';
    info_ = PageInfo {};
    rowsRead_ = 0;
    rule_.reset();
    // readSamples() sizes these buffers only when they are empty, so they must be emptied for an
    // image of another width or sample size.
    raw_.clear();
    samples_.clear();
    if (kind_ == '7') {
        readPamHeader();
        return Start::Image;
    }
    info_.width = readNumber("width");
    info_.height = readNumber("height");
    // PBM has no maxval: its raster follows the height directly.
    if (kind_ == '1' || kind_ == '4') {
        endHeader("height");
        return Start::Image;
    }
    maxValue_ = readNumber("maxval");
    endHeader("maxval");
    chooseRule({}, kind_ == '2' || kind_ == '5' ? 1 : 3);
    return Start::Image;
}

void NetpbmReader::readPamHeader()
{
    const std::string invalid = "is not a valid PAM file: ";
    // Header lines of a word and a value, up to ENDHDR; '#' lines are comments.
    const auto readWord = [&] {
        std::string word;
        while (file_->peek() >= 0 && !isBlank(file_->peek())) {
            // Tested before the byte is added: 64 characters pass, the 65th is refused, so input
            // without blanks cannot grow the string further.
            if (word.size() == kMaxHeaderWord)
                throw FileError(invalid + "a header word of over " + std::to_string(kMaxHeaderWord)
                    + " characters");
            word += static_cast<char>(file_->get());
        }
        return word;
    };
    std::optional<std::uint32_t> width, height, depth, maxValue;
    std::string tupleType;
    for (;;) {
        const int c = skipBlanks();
        if (c < 0)
            throw FileError(invalid + "the header ends without ENDHDR");
        const std::string word = readWord();
        if (word == "ENDHDR")
            break;
        // The four numeric lines may come in any order; the pointer picks the one to fill, and an
        // optional already filled shows a repeated line.
        std::optional<std::uint32_t>* number = word == "WIDTH" ? &width
            : word == "HEIGHT"                                 ? &height
            : word == "DEPTH"                                  ? &depth
            : word == "MAXVAL"                                 ? &maxValue
                                                               : nullptr;
        if (number != nullptr) {
            const std::string what = calsformat::lowerAscii(word);
            if (*number)
                throw FileError(invalid + "it gives " + word + " twice");
            *number = readNumber(what.c_str());
        } else if (word == "TUPLTYPE") {
            // Only spaces and tabs are passed, not line ends, so a TUPLTYPE without a value yields
            // an empty word and does not swallow the next line.
            while (file_->peek() == ' ' || file_->peek() == '\t')
                file_->get();
            // Repeated TUPLTYPE lines are joined with a space. Such a name matches no entry of
            // kTupleTypes, so chooseRule() refuses it.
            if (!tupleType.empty())
                tupleType += ' ';
            tupleType += readWord();
        } else {
            throw FileError(invalid + "an unknown header line " + word);
        }
    }
    // ENDHDR ends its line: the raster starts after the line end.
    while (file_->peek() == ' ' || file_->peek() == '\t' || file_->peek() == '\r')
        file_->get();
    // One line feed at most is taken, since the next byte may be a sample of value 10.
    if (file_->peek() == '\n')
        file_->get();
    for (const auto& [value, name] : { std::pair { &width, "WIDTH" }, { &height, "HEIGHT" },
             { &depth, "DEPTH" }, { &maxValue, "MAXVAL" } }) {
        // Only absence is refused here. A zero width or height passes and gives an image of no
        // pixels; a zero MAXVAL is caught in chooseRule().
        if (!*value)
            throw FileError(invalid + "no " + name + " in the header");
    }
    info_.width = *width;
    info_.height = *height;
    maxValue_ = *maxValue;
    chooseRule(tupleType, *depth);
}

// Needs kind_ and maxValue_ set. Sets layout_ and kindText_, from which takePage() makes the rule;
// the rule is not made here because a page that is only skipped needs none. tupleType counts for
// PAM alone.
void NetpbmReader::chooseRule(const std::string& tupleType, std::uint32_t depth)
{
    const std::string invalid = "is not a valid " + formName() + " file: ";
    // The upper bound also ensures that a raw sample fits two bytes and a uint16_t.
    if (maxValue_ == 0 || maxValue_ > 65535)
        throw FileError(invalid + "its maxval " + std::to_string(maxValue_) + " is not 1 to 65535");
    std::string kind;
    if (kind_ == '7') {
        std::string_view name = tupleType;
        if (name.empty()) {
            if (depth == 0 || depth > std::size(kTupleTypeOfDepth))
                throw FileError(invalid + "it has DEPTH " + std::to_string(depth)
                    + " and no TUPLTYPE; this host reads 1 to 4");
            // DEPTH 2 without a TUPLTYPE picks index 1, GRAYSCALE_ALPHA: one colour and an alpha
            // sample.
            name = kTupleTypeOfDepth[depth - 1];
        }
        const auto* type = std::find_if(std::begin(kTupleTypes), std::end(kTupleTypes),
            [&](const TupleType& t) { return t.name == name; });
        if (type == std::end(kTupleTypes))
            throw FileError("is a PAM image of TUPLTYPE " + tupleType
                + ", which this host does not read (BLACKANDWHITE, GRAYSCALE, RGB and their "
                  "_ALPHA forms)");
        // Row sizes are later worked out from the layout and not from DEPTH, so the two must agree
        // or each row would start at the wrong sample.
        if (depth != type->depth)
            throw FileError(invalid + "its DEPTH " + std::to_string(depth) + " is not the "
                + std::to_string(type->depth) + " of TUPLTYPE " + tupleType);
        // The prefix test covers BLACKANDWHITE_ALPHA as well.
        if (name.starts_with("BLACKANDWHITE") && maxValue_ != 1)
            throw FileError(invalid + "its MAXVAL " + std::to_string(maxValue_)
                + " is not the 1 of TUPLTYPE " + tupleType);
        layout_ = { .colours = type->colours, .alpha = type->alpha, .maxValue = maxValue_ };
        kind = "a PAM image of TUPLTYPE " + std::string(name) + " and";
    } else {
        layout_ = { .colours = depth, .maxValue = maxValue_ };
        kind = depth == 1 ? "a greyscale PGM image of" : "a colour PPM image of";
    }
    kindText_ = kind + " maxval " + std::to_string(maxValue_);
}

// Passes 10000 bytes as pieces of 4096, 4096 and 1808. A short read means the file has ended, and
// the message counts the whole rows passed before this one.
void NetpbmReader::skipBytes(std::uint64_t bytes)
{
    std::uint8_t piece[4096];
    while (bytes > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, bytes));
        if (file_->read(piece, want) != want)
            throw FileError(rowsMessage(rowsRead_, info_.height));
        bytes -= want;
    }
}

// Starts at rowsRead_, so after a page that was read in part only its remaining rows are passed,
// and after one read in full none.
void NetpbmReader::skipRaster()
{
    // An image of no pixels has no raster, however many rows it claims.
    if (info_.width == 0 || info_.height == 0)
        return;
    if (kind_ == '1') {
        for (; rowsRead_ < info_.height; ++rowsRead_)
            for (std::uint32_t x = 0; x < info_.width; ++x)
                nextPlainPixel(); // each takes a byte at least: ends with the file
        return;
    }
    if (plain_) {
        // Taken in 64 bits, as a width near the 32-bit limit times several samples would overflow
        // 32.
        const std::uint64_t samples = std::uint64_t { info_.width } * layout_.samples();
        for (; rowsRead_ < info_.height; ++rowsRead_)
            for (std::uint64_t s = 0; s < samples; ++s)
                nextPlainSample();
        return;
    }
    // A raw raster is skipped in pieces, a row at a time, whatever its rows' size: every row
    // takes a byte at least, so a false height ends with the file.
    const std::uint64_t bytes = kind_ == '4'
        ? rowBytes()
        : std::uint64_t { info_.width } * layout_.samples() * (maxValue_ > 255 ? 2 : 1);
    // rowsRead_ moves only after a whole row, which keeps the row count in an error exact.
    for (; rowsRead_ < info_.height; ++rowsRead_)
        skipBytes(bytes);
}

// Takes one byte a pixel, so the digits need no space between them: "0110" is four pixels.
int NetpbmReader::nextPlainPixel()
{
    const int c = skipBlanks();
    if (c == '0' || c == '1') {
        file_->get();
        return c - '0';
    }
    if (c < 0)
        throw FileError(rowsMessage(rowsRead_, info_.height));
    throw FileError("is not a valid PBM file: '" + std::string(1, static_cast<char>(c))
        + "' in the image data of row " + std::to_string(rowsRead_ + 1));
}

// Unlike plain PBM pixels, samples need something between them: "12 34" is two samples, "1234"
// one. A wrong byte right after a number is left there and fails at the next call.
std::uint32_t NetpbmReader::nextPlainSample()
{
    const int c = skipBlanks();
    if (c < 0)
        throw FileError(rowsMessage(rowsRead_, info_.height));
    if (!isDigit(c))
        throw FileError("is not a valid " + formName() + " file: '"
            + std::string(1, static_cast<char>(c)) + "' in the image data of row "
            + std::to_string(rowsRead_ + 1));
    std::uint32_t value = 0;
    // With the cap applied at each digit, the sum is at most 65536 * 10 + 9 = 655369, so 32 bits
    // are enough for a number of any length.
    while (isDigit(file_->peek())) {
        // A sample over 65535 is over every maxval; it counts as the maxval, as any over it.
        value = std::min<std::uint32_t>(
            value * 10 + static_cast<std::uint32_t>(file_->get() - '0'), 65536);
    }
    return value;
}

void NetpbmReader::readPlainRows(std::uint8_t* rows, std::uint32_t count)
{
    const std::size_t bytes = rowBytes();
    for (std::uint32_t y = 0; y < count; ++y) {
        std::uint8_t* row = rows + y * bytes;
        // Cleared first because only black pixels are written below; the spare bits of the last
        // byte thus stay 0.
        std::memset(row, 0, bytes);
        for (std::uint32_t x = 0; x < info_.width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (nextPlainPixel() != 0)
                row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
        ++rowsRead_;
    }
}

void NetpbmReader::readSamples()
{
    const std::size_t count = static_cast<std::size_t>(info_.width) * layout_.samples();
    // Done at the first row read, so images that are merely skipped allocate no row buffer,
    // whatever width they claim.
    if (samples_.empty())
        samples_.resize(count);
    if (plain_) {
        // The limit comes before the cast: nextPlainSample() may return 65536, which would turn
        // into 0 in 16 bits.
        for (std::size_t s = 0; s < count; ++s)
            samples_[s]
                = static_cast<std::uint16_t>(std::min<std::uint32_t>(nextPlainSample(), 65535));
        return;
    }
    const bool wide = maxValue_ > 255;
    const std::size_t bytes = count * (wide ? 2 : 1);
    if (raw_.empty())
        raw_.resize(bytes);
    const std::size_t got = file_->read(raw_.data(), bytes);
    if (got != bytes)
        throw FileError(rowsMessage(rowsRead_, info_.height));
    // Two-byte samples have the high byte first: 0x01 0x2C is 300.
    if (wide) {
        for (std::size_t s = 0; s < count; ++s)
            samples_[s] = static_cast<std::uint16_t>(raw_[2 * s] << 8 | raw_[2 * s + 1]);
    } else {
        std::copy(raw_.begin(), raw_.end(), samples_.begin());
    }
}

void NetpbmReader::readRows(std::uint8_t* rows, std::uint32_t count)
{
    // rowsRead_ never exceeds the height, so the subtraction cannot wrap. With 98 of 100 rows
    // read, a count of 3 is refused before any byte is taken.
    if (count > info_.height - rowsRead_)
        throw FileError("asked for rows past the end of the image");
    if (kind_ == '1') {
        readPlainRows(rows, count);
        return;
    }
    const std::size_t bytes = rowBytes();
    if (kind_ == '4') {
        // P4 rows are already what the encoder takes: MSB first, 1 for black.
        const std::size_t got = file_->read(rows, bytes * count);
        // Whole rows of the short read still count in the message: 25 bytes at 10 a row add 2.
        if (got != bytes * count)
            throw FileError(
                rowsMessage(rowsRead_ + static_cast<std::uint32_t>(got / bytes), info_.height));
        rowsRead_ += count;
        return;
    }
    // Each row is counted once it is packed, so an error in readSamples() names the right row.
    // rule_ must hold a value here.
    for (std::uint32_t y = 0; y < count; ++y, ++rowsRead_) {
        readSamples();
        rule_->pack(samples_.data(), info_.width, rows + y * bytes);
    }
}

namespace {

constexpr std::string_view kNetpbmExtensions[] = { "pbm", "pgm", "ppm", "pnm", "pam" };

// P1 to P7, then white space, a comment or the end of what was looked at.
bool isNetpbm(std::span<const std::uint8_t> m)
{
    if (m.size() < 2 || m[0] != 'P' || m[1] < '1' || m[1] > '7')
        return false;
    // A head of just two bytes is accepted, leaving the verdict to the header reader; "P4x" is
    // not.
    return m.size() == 2 || isBlank(m[2]) || m[2] == '#';
}

std::unique_ptr<ImageInput> openNetpbm(
    std::unique_ptr<InputFile> file, std::uint32_t page, const ReadOptions& options)
{
    return std::make_unique<NetpbmReader>(std::move(file), page, options.threshold);
}

} // namespace

// The three head bytes are the magic and the byte after it, all that isNetpbm() looks at.
const InputFormat kNetpbmFormat {
    .names = "PBM, PGM, PPM, PAM",
    .kinds = "PBM (P1, P4), PGM (P2, P5), PPM (P3, P6), PAM (P7)",
    .headBytes = 3,
    .recognises = isNetpbm,
    .extensions = kNetpbmExtensions,
    .onePage = false,
    .open = openNetpbm,
    .notAnInput = nullptr,
};

} // namespace host
