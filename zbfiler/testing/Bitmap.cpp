/*
 * Makes the 1-bit test pictures, writes and reads them as PBM, and turns them upright as a
 * reference for the code under test. The pictures share one layout: rows packed into whole bytes,
 * leftmost pel in the highest bit, a set bit black. That is also the raster of a raw PBM, so
 * pbmRaw and readPbm copy it whole. Both drawings depend on their arguments alone, so a test can
 * draw the same picture again and compare.
 */
#include "Bitmap.h"

#include "Files.h"

#include <algorithm>
#include <cctype>

namespace fixtures {

namespace {

// Advances the caller's `state`, wrapping at 32 bits, so one seed gives one sequence. The low 8
// bits are dropped because in a generator of this kind they repeat after short periods.
std::uint32_t nextRandom(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

} // namespace

// There is no range check, so x and y must lie inside the bitmap. For x = 10 the byte is 1 and the
// mask 0x80 >> 2 = 0x20.
void Bitmap::set(std::uint32_t x, std::uint32_t y, bool black)
{
    auto& byte = bits[y * rowBytes() + x / 8];
    const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
    byte = black ? byte | mask : byte & ~mask;
}

void Bitmap::clearPadding()
{
    // Needed for whole-byte widths: the shift below would be 8 and the mask 0, wiping the last 8
    // pels of each row.
    if (width % 8 == 0)
        return;
    // For width 37 the shift is 3 and the mask 0xF8, which keeps the 5 pels of the last byte.
    const auto keep = static_cast<std::uint8_t>(0xFFu << (8 - width % 8));
    for (std::uint32_t y = 0; y < height; ++y)
        bits[y * rowBytes() + rowBytes() - 1] &= keep;
}

Bitmap drawing(std::uint32_t width, std::uint32_t height, unsigned seed)
{
    Bitmap b(width, height);
    std::uint32_t state = seed;
    const auto cx = static_cast<std::int64_t>(width / 2),
               cy = static_cast<std::int64_t>(height / 2);
    // A 64 x 64 drawing gets r = 21 and a ring from 18 to 21 pels out. With a side under 6, r is
    // at most 1 and no pel meets both ring conditions.
    const std::int64_t r = std::min(width, height) / 3;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The centre is a signed 64-bit value, so pels left of it or above it give negative
            // distances instead of wrapping.
            const std::int64_t dx = x - cx, dy = y - cy;
            const std::int64_t d = dx * dx + dy * dy;
            bool black = d <= r * r && d >= (r - 3) * (r - 3); // a ring
            black = black || (x >= width / 8 && x < width / 8 + 5); // a bar
            black = black || (x + y) % 37 == 0; // diagonals
            black = black || (y == height / 4 && x % 2 == 0); // dashes
            // The modulus width + 1 lets a run be anything from empty to the full row: at width
            // 64, row 3 has 21 black pels and row 14 has 98 % 65 = 33.
            black = black || (x < (y * 7) % (width + 1) && y % 11 == 3); // runs of every length
            // Replaces the shapes in the bottom right corner instead of adding to them; about one
            // pel in four is black.
            if (x > width * 2 / 3 && y > height * 2 / 3)
                black = (nextRandom(state) & 3) == 0; // noise
            b.set(x, y, black);
        }
    }
    return b;
}

Bitmap framedDrawing(std::uint32_t w, std::uint32_t h)
{
    Bitmap b(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool frame = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
            // Both diagonals are scaled to reach across any shape of image. The products are
            // 32-bit, so w * h has to stay below 2^32.
            const bool diagonal = x == y * w / h || x == (h - 1 - y) * w / h;
            // The bar is y % 11 pels long: at width 37, row 3 sets x = 13 to 15.
            const bool bar = y % 7 == 3 && x > w / 3 && x < w / 3 + 1 + y % 11;
            const bool corner = x < w / 4 && y < h / 5; // marks the top left
            if (frame || diagonal || bar || corner)
                b.set(x, y);
        }
    }
    return b;
}

// The pad bits go out as they stand, so equal pictures give equal files only if their padding is
// equal. `headerComment` must be a single line.
std::string pbmRaw(const Bitmap& bitmap, const std::string& headerComment)
{
    std::string out = "P4\n";
    if (!headerComment.empty())
        out += "# " + headerComment + "\n";
    out += std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
    out.append(bitmap.bits.begin(), bitmap.bits.end());
    return out;
}

std::string pbmPlain(const Bitmap& bitmap)
{
    std::string out = "P1\n# plain\n" + std::to_string(bitmap.width) + " "
        + std::to_string(bitmap.height) + "\n";
    for (std::uint32_t y = 0; y < bitmap.height; ++y) {
        for (std::uint32_t x = 0; x < bitmap.width; ++x) {
            out += bitmap.pixel(x, y) ? '1' : '0';
            // 35 pels with a separator each make 70 characters, the longest line plain PBM allows.
            out += (x % 35 == 34) ? '\n' : ' ';
        }
        out += '\n';
    }
    return out;
}

// Gives nullopt for another magic number or a raster that is too short; a size that is no number
// makes std::stoul throw.
std::optional<Bitmap> readPbm(const std::string& path)
{
    const std::string text = readFile(path);
    std::size_t at = 0;
    // Skips whitespace and # comments, then takes the text up to the next whitespace and leaves
    // `at` on it. At the end of the text it returns an empty string.
    auto token = [&]() -> std::string {
        for (;;) {
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
                ++at;
            if (at < text.size() && text[at] == '#') {
                at = text.find('\n', at);
                if (at == std::string::npos)
                    at = text.size();
                continue;
            }
            break;
        }
        const std::size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        return text.substr(start, at - start);
    };
    if (token() != "P4")
        return std::nullopt;
    const unsigned long w = std::stoul(token());
    const unsigned long h = std::stoul(token());
    ++at; // the one whitespace byte before the raster
    Bitmap b(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    // `at` can be one past the end after the step above, and std::min keeps the subtraction from
    // wrapping: "P4 8 1" with no raster leaves 0 bytes, less than the 1 needed.
    if (text.size() - std::min(at, text.size()) < b.bits.size())
        return std::nullopt;
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), b.bits.size(), b.bits.begin());
    b.clearPadding();
    return b;
}

// Sends each black pel from its stored place to its page place, the opposite direction to
// UprightRows, which looks up a stored pel for each page pel. `code` indexes the tables below, so
// it must be 0 to 7.
Bitmap upright(const Bitmap& stored, unsigned code)
{
    const std::uint32_t w = stored.width, h = stored.height;
    const bool columns = code >= 4;
    Bitmap page(columns ? h : w, columns ? w : h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            if (!stored.pixel(x, y))
                continue;
            // One entry for each code. In code 5, stored pel (0, 0) of a 37 x 23 image goes to x =
            // 0, y = 36, the bottom left of a page 23 wide and 37 high.
            const std::uint32_t px[] = { x, w - 1 - x, x, w - 1 - x, y, y, h - 1 - y, h - 1 - y };
            const std::uint32_t py[] = { y, y, h - 1 - y, h - 1 - y, x, w - 1 - x, x, w - 1 - x };
            page.set(px[code], py[code]);
        }
    return page;
}

} // namespace fixtures
