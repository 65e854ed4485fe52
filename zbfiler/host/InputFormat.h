#pragma once
/// An input format of save, declared once, beside its reader, by the library that reads it: its
/// names, how its first bytes are told, its extensions, how it counts pages, and its reader.
/// The lists that users see (the inputs a walk takes, --help's and the man page's list of
/// inputs, the message for a file of no known kind) are made from these declarations.

#include "BilevelRule.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class ImageInput;
class InputFile;

/// What the command that reads asks of every reader; each takes what applies to its format.
struct ReadOptions {
    /// Makes a greyscale or colour image bi-level; without one such an image is refused.
    Threshold threshold;
    /// The --dpi given, which an input that states no density falls back on.
    std::optional<std::uint32_t> dpi;
};

/// The most first bytes a format's recognition may look at (InputFile::peek's limit).
inline constexpr std::size_t kMaxHeadBytes = 64;

struct InputFormat {
    /// Short, as lists of inputs name the format: "PNG"; "PBM, PGM, PPM, PAM" for a family.
    std::string_view names;
    /// As --help and the man page name it, with what tells its kinds apart: "PBM (P1, P4), ...".
    std::string_view kinds;
    /// How many first bytes `recognises` needs at most (up to kMaxHeadBytes).
    std::size_t headBytes = 0;
    /// True when `head`, a file's first bytes (up to headBytes; fewer when the file is
    /// shorter), begin a file of this format. A file so told may still be broken past them.
    bool (*recognises)(std::span<const std::uint8_t> head) = nullptr;
    /// The extensions (lower case, without the dot) by which a folder walk takes a file of this
    /// format whatever it holds; a file of another name is taken by its first bytes.
    std::span<const std::string_view> extensions;
    /// How it counts pages: true for a file of one page, whose reader is opened at page 1 and
    /// has none after it; false when its reader, opened at page 0, moves from page to page
    /// (ImageInput::nextPage) and counts them (ImageInput::pageCount).
    bool onePage = false;
    /// Its reader of `file` at page `page` (0 before the first when !onePage). Throws FileError.
    std::unique_ptr<ImageInput> (*open)(
        std::unique_ptr<InputFile> file, std::uint32_t page, const ReadOptions& options)
        = nullptr;
    /// Why a file of this format that a walk or a list meets is no input after all (a PDF none of
    /// whose pages is one image), or empty when it is one or when it cannot be told (a damaged
    /// file, which fails as an input). Null when every file of the format is an input.
    std::string (*notAnInput)(const std::string& path) = nullptr;
};

/// A table of formats, in the order lists show them.
using InputFormats = std::span<const InputFormat* const>;

/// The formats this library reads itself: Netpbm, PNG and TIFF.
InputFormats hostFormats();

/// The format of the table whose first bytes `head` begins, or null when none is.
const InputFormat* formatOf(std::span<const std::uint8_t> head, InputFormats formats);

/// The most first bytes that the formats of the table look at.
std::size_t headBytesOf(InputFormats formats);

/// The formats' names joined for a sentence: "PBM, PGM, PPM, PAM, PNG or TIFF"; with `kinds`,
/// their kinds: "PBM (P1, P4), ..., PNG or TIFF".
std::string formatNames(InputFormats formats, bool kinds = false);

/// Every extension of the table's formats, in its order.
std::vector<std::string_view> extensionsOf(InputFormats formats);

} // namespace host
