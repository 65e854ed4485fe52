#include "Pieces.h"

#include <algorithm>
#include <array>
#include <memory>

namespace fixtures {

namespace {

struct PieceState {
    std::span<const std::uint8_t> rest;
    PieceSizes sizes;
    std::unique_ptr<std::uint8_t[]> piece; // the piece given last
};

} // namespace

std::size_t PieceSizes::next()
{
    if (cut_.size != 0)
        return cut_.size;
    // The largest size a random piece may take is picked first, so that short pieces and long
    // ones both come often.
    constexpr std::array<std::size_t, 6> kLargest = { 1, 8, 64, 512, 4096, 65536 };
    const std::size_t largest = kLargest[random_() % kLargest.size()];
    return 1 + random_() % largest;
}

std::function<std::span<const std::uint8_t>()> pieces(std::span<const std::uint8_t> data, Cut cut)
{
    auto state = std::make_shared<PieceState>(PieceState { data, PieceSizes(cut), {} });
    return [state]() -> std::span<const std::uint8_t> {
        state->piece.reset();
        if (state->rest.empty())
            return {};
        const std::size_t n = std::min(state->rest.size(), state->sizes.next());
        state->piece = std::make_unique<std::uint8_t[]>(n);
        std::copy_n(state->rest.begin(), n, state->piece.get());
        state->rest = state->rest.subspan(n);
        return { state->piece.get(), n };
    };
}

std::function<std::span<const std::uint8_t>()> pieces(const std::string& data, Cut cut)
{
    return pieces(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), cut);
}

} // namespace fixtures
