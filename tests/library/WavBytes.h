#pragma once

// Builds WAV file bytes chunk by chunk, well-formed or not, for the reader's and writer's tests.

#include "library/Int24.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zo::test {

inline void put16(std::string& to, std::uint32_t v) {
    to += char(v & 0xFF);
    to += char((v >> 8) & 0xFF);
}

inline void put32(std::string& to, std::uint32_t v) {
    put16(to, v & 0xFFFF);
    put16(to, v >> 16);
}

// A chunk: 4-byte id, 32-bit size (by default the body's length) and the body, no pad byte.
inline std::string chunk(const std::string& id, const std::string& body, std::int64_t size = -1) {
    std::string c = id.substr(0, 4);
    put32(c, std::uint32_t(size < 0 ? std::int64_t(body.size()) : size));
    return c + body;
}

// The 16 bytes of a format chunk's body.
inline std::string fmtBody(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate,
                           std::uint32_t blockAlign, std::uint32_t bits) {
    std::string b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * blockAlign);
    put16(b, blockAlign);
    put16(b, bits);
    return b;
}

// The format chunk of a mono 24-bit PCM file.
inline std::string fmtMono24(std::uint32_t rate) {
    return chunk("fmt ", fmtBody(1, 1, rate, 3, 24));
}

// "RIFF", the size of what follows, "WAVE" and the chunks.
inline std::string riff(const std::string& chunks) {
    std::string r = "RIFF";
    put32(r, std::uint32_t(chunks.size() + 4));
    return r + "WAVE" + chunks;
}

// Packs 32-bit values as 24-bit samples.
inline std::string packInt24(const std::vector<std::int32_t>& values) {
    std::string bytes(values.size() * 3, '\0');
    for (std::size_t i = 0; i < values.size(); ++i)
        writeInt24(reinterpret_cast<std::uint8_t*>(&bytes[i * 3]), values[i]);
    return bytes;
}

// n sample values from start, step apart: a signal whose every sample differs from its neighbours.
inline std::vector<std::int32_t> ramp(std::size_t n, std::int32_t start = -4000000,
                                      std::int32_t step = 7919) {
    std::vector<std::int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = start + std::int32_t(i) * step;
    return v;
}

// Unpacks frames 24-bit samples.
inline std::vector<std::int32_t> unpackInt24(const std::uint8_t* bytes, std::int64_t frames) {
    std::vector<std::int32_t> values(std::size_t(frames > 0 ? frames : 0));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = readInt24(bytes + i * 3);
    return values;
}

} // namespace zo::test
