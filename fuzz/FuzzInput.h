#pragma once
/// Reads a fuzzer's input bytes as a sequence of choices. Past the end every read gives zero,
/// so any input, however short, is a complete sequence.

#include <cstddef>
#include <cstdint>
#include <span>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : rest(data, size)
    {
    }

    bool empty() const { return rest.empty(); }

    std::uint8_t byte()
    {
        if (rest.empty())
            return 0;
        const std::uint8_t b = rest.front();
        rest = rest.subspan(1);
        return b;
    }

    /// `n` bytes (at most 4), least significant first.
    std::uint32_t bytes(int n)
    {
        std::uint32_t w = 0;
        for (int i = 0; i < n; ++i)
            w |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return w;
    }

    /// Four bytes, least significant first.
    std::uint32_t word()
    {
        std::uint32_t w = 0;
        for (int shift = 0; shift < 32; shift += 8)
            w |= static_cast<std::uint32_t>(byte()) << shift;
        return w;
    }

    /// One of `choices`, chosen by the next byte.
    template <class T> T pick(std::span<const T> choices)
    {
        return choices[byte() % choices.size()];
    }

private:
    std::span<const std::uint8_t> rest;
};
