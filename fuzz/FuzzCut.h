#pragma once
/// The pieces a fuzzer hands its data over in, chosen by its input: three bytes, the first
/// picking one of fixtures::kCuts (testing/Pieces.h), the next two the seed of a random cut. A
/// streamed decoder must read the same bits however its data is cut.

#include "FuzzInput.h"
#include <zbfiler/testing/Pieces.h>

#include <span>

inline constexpr std::size_t kCutBytes = 3;

inline fixtures::Cut fuzzCut(FuzzInput& in)
{
    fixtures::Cut cut = in.pick(std::span<const fixtures::Cut>(fixtures::kCuts));
    const std::uint32_t seed = in.bytes(2);
    if (cut.size == 0)
        cut.seed = seed;
    return cut;
}
