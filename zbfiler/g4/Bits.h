#pragma once
/// Big-endian loads and stores: Group 4 data puts the first bit in the high bit of each byte.

#include <bit>
#include <cstdint>
#include <cstring>

namespace g4 {

inline std::uint64_t loadBigEndian64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    return v;
}

inline void storeBigEndian64(std::uint8_t* p, std::uint64_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

inline void storeBigEndian32(std::uint8_t* p, std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

} // namespace g4
