#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Little-endian fields of the channel's packets, read and written byte by byte so that
// no packet is ever reinterpreted as a struct.
namespace tunlwire {

inline uint16_t get16(const uint8_t* p, size_t offset)
{
    return static_cast<uint16_t>(p[offset] | (p[offset + 1] << 8));
}

inline uint32_t get32(const uint8_t* p, size_t offset)
{
    return static_cast<uint32_t>(p[offset]) | (static_cast<uint32_t>(p[offset + 1]) << 8) |
           (static_cast<uint32_t>(p[offset + 2]) << 16) | (static_cast<uint32_t>(p[offset + 3]) << 24);
}

inline void put16(uint8_t* p, size_t offset, uint16_t v)
{
    p[offset] = static_cast<uint8_t>(v);
    p[offset + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(uint8_t* p, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Header fields.
inline uint16_t size(const uint8_t* p)
{
    return get16(p, 0);
}
inline uint16_t sequence(const uint8_t* p)
{
    return get16(p, 2);
}
inline uint16_t command(const uint8_t* p)
{
    return get16(p, 4);
}

// Writes a header with ServiceId 0.
inline void putHeader(uint8_t* p, uint16_t size, uint16_t sequence, uint16_t command, uint8_t flags)
{
    put16(p, 0, size);
    put16(p, 2, sequence);
    put16(p, 4, command);
    p[6] = 0;
    p[7] = flags;
}

// Copies text into a NUL-terminated field of width bytes, cut to width - 1 characters.
inline void putText(uint8_t* p, size_t offset, size_t width, const char* text)
{
    std::memset(p + offset, 0, width);
    if (text != nullptr) {
        const size_t n = ::strnlen(text, width - 1);
        std::memcpy(p + offset, text, n);
    }
}

} // namespace tunlwire
