#pragma once

// The library's stored sample type: a signed 24-bit integer in three bytes, least significant
// byte first. Sample buffers are plain byte arrays of packed Int24 values, one array per channel,
// never interleaved; these helpers move values in and out of them. Any thread: they neither wait
// nor allocate.

#include <cstddef>
#include <cstdint>

namespace zo {

struct Int24 {
    std::uint8_t bytes[3];
};
static_assert(sizeof(Int24) == 3, "Int24 must stay three packed bytes");

inline constexpr std::int32_t kInt24Max = 8388607;
inline constexpr std::int32_t kInt24Min = -8388608;
inline constexpr std::size_t kInt24Bytes = 3;

// The value at p, sign-extended to 32 bits.
inline std::int32_t readInt24(const std::uint8_t* p) {
    const std::uint32_t u =
        std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
    return std::int32_t(u ^ 0x800000u) - 0x800000;
}

// Stores the lowest three bytes of v at p: values outside the 24-bit range wrap.
inline void writeInt24(std::uint8_t* p, std::int32_t v) {
    const auto u = std::uint32_t(v);
    p[0] = std::uint8_t(u);
    p[1] = std::uint8_t(u >> 8);
    p[2] = std::uint8_t(u >> 16);
}

} // namespace zo
