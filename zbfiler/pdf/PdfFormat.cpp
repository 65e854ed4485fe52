// What zbhost knows of PDF input without libqpdf.

#include "PdfFormat.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pdf {

namespace {

constexpr std::string_view kSignature = "%PDF-";
static_assert(kSignature.size() == kPdfHeadBytes);

// `text` as one word of a POSIX shell: as it stands when it holds only bytes no shell takes
// apart, else in single quotes; a leading '-' made a path ("./-x") so that no program takes it
// for an option.
std::string shellWord(std::string text)
{
    if (text.starts_with('-') && text != "-")
        text.insert(0, "./");
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("_./-+=:,@%", c) != nullptr;
    });
    if (plain)
        return text;
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

bool isPdf(std::span<const std::uint8_t> head)
{
    return head.size() >= kSignature.size()
        && std::memcmp(head.data(), kSignature.data(), kSignature.size()) == 0;
}

std::string rasteriseCommand(const std::string& input, std::uint32_t page,
    const std::string& output, std::optional<std::uint32_t> dpi, const std::string& saveOptions)
{
    const std::string n = std::to_string(page);
    const std::string r = std::to_string(dpi.value_or(kRasteriseDpi));
    return "pdftoppm -f " + n + " -l " + n + " -r " + r + " -mono " + shellWord(input)
        + " | zbhost save --dpi " + r + (saveOptions.empty() ? "" : " " + saveOptions) + " - "
        + shellWord(output);
}

} // namespace pdf
