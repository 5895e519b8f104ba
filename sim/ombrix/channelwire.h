#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Little-endian fields of channel packets held in strings, for the simulator's side.
namespace ombrix {
namespace wire {

inline uint32_t get(const std::string& p, size_t offset, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        const size_t at = offset + static_cast<size_t>(i);
        v = v << 8 | (at < p.size() ? static_cast<unsigned char>(p[at]) : 0u);
    }
    return v;
}

inline void put(std::string& p, size_t offset, int width, uint32_t v)
{
    if (p.size() < offset + static_cast<size_t>(width)) {
        p.resize(offset + static_cast<size_t>(width), '\0');
    }
    for (int i = 0; i < width; ++i) {
        p[offset + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
}

// A NUL-terminated text in a field of width bytes.
inline std::string text(const std::string& p, size_t offset, size_t width)
{
    if (offset >= p.size()) {
        return std::string();
    }
    const size_t room = std::min(width, p.size() - offset);
    return std::string(p.data() + offset, ::strnlen(p.data() + offset, room));
}

inline void putText(std::string& p, size_t offset, size_t width, const std::string& value)
{
    std::string field = value.substr(0, width - 1);
    field.resize(width, '\0');
    if (p.size() < offset + width) {
        p.resize(offset + width, '\0');
    }
    p.replace(offset, width, field);
}

// A reply of the given length to the request: its Sequence, Command and ServiceId.
inline std::string reply(const std::string& request, size_t length)
{
    std::string r(length, '\0');
    put(r, 0, 2, static_cast<uint32_t>(length));
    put(r, 2, 2, get(request, 2, 2));
    put(r, 4, 2, get(request, 4, 2));
    r[6] = request.size() > 6 ? request[6] : 0;
    return r;
}

} // namespace wire
} // namespace ombrix
