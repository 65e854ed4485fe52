#pragma once
/// Data handed to a streamed reader in pieces, as a file, a pipe or a socket may hand it over:
/// whole, in pieces of one size, or cut at random places. A reader must read the same whatever
/// the cut; the tests of every streamed decoder run over each of kCuts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <span>
#include <string>

namespace fixtures {

/// How data is cut: pieces of `size` bytes (the last may be shorter); with a size of 0, pieces
/// of random sizes, from 1 byte to 64 KiB, drawn from `seed`.
struct Cut {
    const char* name; ///< for a test's name: letters, digits and underscores
    std::size_t size;
    std::uint32_t seed = 0;
};

inline constexpr std::size_t kWhole = SIZE_MAX;

/// The cuts the decoder tests run over: one piece, a byte at a time, sizes that meet the
/// decoder's 8-byte loads at every offset, the sizes of zbhost's own reads, and random cuts.
inline constexpr Cut kCuts[] = {
    { "Whole", kWhole },
    { "Pieces1", 1 },
    { "Pieces2", 2 },
    { "Pieces3", 3 },
    { "Pieces7", 7 },
    { "Pieces64", 64 },
    { "Pieces4096", 4096 },
    { "Pieces65536", 65536 },
    { "Random1", 0, 1 },
    { "Random2", 0, 2 },
    { "Random3", 0, 3 },
};

/// The sizes of the pieces `cut` makes, one after another.
class PieceSizes {
public:
    explicit PieceSizes(Cut cut)
        : cut_(cut)
        , random_(cut.seed)
    {
    }
    /// The next piece's size, at least 1 (kWhole for the whole).
    std::size_t next();

private:
    Cut cut_;
    std::mt19937 random_;
};

/// A source of the bytes of `data`, which must outlive it, in the pieces `cut` makes; empty at
/// the end, and from then on. Each piece is a copy in a block of its own, exactly its size, and
/// freed at the next call: a reader that reads past a piece, or keeps one after asking for the
/// next, is caught by AddressSanitizer and valgrind.
std::function<std::span<const std::uint8_t>()> pieces(std::span<const std::uint8_t> data, Cut cut);
std::function<std::span<const std::uint8_t>()> pieces(const std::string& data, Cut cut);

/// How a test shows a cut: by its name.
inline void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.name; }

/// For a parameterised test's name: the cut's name.
struct CutName {
    template <class Info> std::string operator()(const Info& info) const { return info.param.name; }
};

} // namespace fixtures
