/*
 * Implements a byte buffer that either owns a heap block or borrows a caller's block. Capacity
 * tells the two apart: above 0 the block is owned and goes to free, while 0 with a pointer means
 * borrowed bytes that are copied before being changed in place. Growth goes through Reserve, which
 * also turns a borrowed block into an owned copy. Release resets all three fields together, and
 * the moves empty their source, so one block never has two owners.
 */
#include "zqbuffer.h"

#include "zqmemory.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zqsrv {

namespace {
// Gives the next power of two above n, so repeated appends reallocate rarely: 100 has its top bit
// at 6 and becomes 128, and 64 also becomes 128. From 2^31 up to 2^32 - 1 the result is
// 4294967295.
uint64_t roundedSize(uint64_t n)
{
    if (n == 0) {
        return 0;
    }
    const int high = 63 - __builtin_clzll(n);
    if (high >= 32) {
        return n; // beyond the 32-bit rule: grow exactly
    }
    if (high == 31) {
        return 4294967295ull;
    }
    return uint64_t(1) << (high + 1);
}
} // namespace

Buffer::Buffer(uint64_t n)
{
    SetLength(n, true);
}

Buffer::Buffer(const void* bytes, uint64_t n)
{
    Assign(bytes, n);
}

Buffer::Buffer(const Buffer& other)
{
    Assign(other.m_data, other.m_length);
}

Buffer::Buffer(Buffer&& other) noexcept : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity)
{
    other.m_data = nullptr;
    other.m_length = 0;
    other.m_capacity = 0;
}

Buffer& Buffer::operator=(const Buffer& other)
{
    // The copy is finished before the old block is released, so an exception while copying leaves
    // this buffer unchanged.
    if (this != &other) {
        Buffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept
{
    if (this != &other) {
        Release();
        m_data = other.m_data;
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        other.m_data = nullptr;
        other.m_length = 0;
        other.m_capacity = 0;
    }
    return *this;
}

void Buffer::Adopt(void* block, uint64_t n)
{
    // Checked before Release, so a rejected call keeps the present contents. An adopted block must
    // come from the malloc family, because Release passes it to free.
    if (block == nullptr && n > 0) {
        throw std::invalid_argument("Buffer::Adopt: null block with a non-zero size");
    }
    Release();
    m_data = static_cast<uint8_t*>(block);
    m_length = n;
    m_capacity = n;
}

void Buffer::Attach(const void* bytes, uint64_t n)
{
    Release();
    m_data = const_cast<uint8_t*>(static_cast<const uint8_t*>(bytes));
    m_length = bytes == nullptr ? 0 : n;
}

// Small sizes go up in steps of 16 after any rounding: exact 20 gives 32, while inexact 20 is
// first rounded to 32 and then gives 48. A request for 0 returns at once, even on a borrowed
// block.
void Buffer::Reserve(uint64_t n, bool exact)
{
    if (m_capacity >= n) {
        return;
    }
    if (!exact) {
        n = roundedSize(n);
    }
    uint64_t capacity = n;
    if (n <= 15) {
        capacity = 16;
    } else if (n <= 31) {
        capacity = 32;
    } else if (n <= 47) {
        capacity = 48;
    } else if (n < 64) {
        capacity = 64;
    }
    if (m_capacity > 0) {
        m_data = static_cast<uint8_t*>(ReallocOrThrow(m_data, capacity));
    } else {
        uint8_t* owned = static_cast<uint8_t*>(MallocOrThrow(capacity));
        // A borrowed block is exactly its length long; nothing beyond it is read.
        const uint64_t keep = m_length < capacity ? m_length : capacity;
        if (m_data != nullptr && keep > 0) {
            std::memcpy(owned, m_data, keep);
        }
        m_data = owned;
        m_length = keep;
    }
    m_capacity = capacity;
}

void Buffer::SetLength(uint64_t n, bool exact)
{
    Reserve(n, exact);
    m_length = n;
}

void Buffer::Assign(const void* bytes, uint64_t n)
{
    if (bytes == nullptr || n == 0) {
        if (m_capacity > 0) {
            m_length = 0;
        } else {
            Release();
        }
        return;
    }
    // The bytes are copied into a fresh block before the old one goes, so they may point into this
    // buffer itself.
    Buffer fresh;
    fresh.Reserve(n, true);
    std::memcpy(fresh.m_data, bytes, n);
    fresh.m_length = n;
    *this = std::move(fresh);
}

void Buffer::Append(const void* bytes, uint64_t n)
{
    if (bytes == nullptr || n == 0) {
        return;
    }
    // Insert may move the owned block, so a source inside it is remembered as an offset and found
    // again afterwards.
    const bool inside = m_capacity > 0 && static_cast<const uint8_t*>(bytes) >= m_data &&
                        static_cast<const uint8_t*>(bytes) < m_data + m_capacity;
    const uint64_t offset = inside ? static_cast<uint64_t>(static_cast<const uint8_t*>(bytes) - m_data) : 0;
    const uint64_t at = m_length;
    uint8_t* gap = Insert(at, n);
    std::memmove(gap, inside ? m_data + offset : bytes, n);
}

void Buffer::MakeOwned()
{
    if (m_capacity > 0 || m_data == nullptr) {
        return;
    }
    if (m_length == 0) {
        Release();
        return;
    }
    Reserve(m_length, true);
}

void Buffer::Shrink()
{
    if (m_capacity == 0) {
        return;
    }
    // An owned block cannot be kept at capacity 0, since that value would mark it as borrowed and
    // it would never be freed.
    if (m_length == 0) {
        Release();
        return;
    }
    m_data = static_cast<uint8_t*>(ReallocOrThrow(m_data, m_length));
    m_capacity = m_length;
}

// Returns the start of the gap, whose bytes the caller must fill. The pointer lasts until the
// block is next reallocated or released.
uint8_t* Buffer::Insert(uint64_t position, uint64_t n)
{
    if (position > m_length) {
        position = m_length;
    }
    Reserve(m_length + n, false);
    if (n > 0) {
        std::memmove(m_data + position + n, m_data + position, m_length - position);
        m_length += n;
    }
    return m_data + position;
}

void Buffer::Erase(uint64_t position, uint64_t n)
{
    if (position >= m_length || n == 0) {
        return;
    }
    MakeOwned();
    // Compared by subtraction so that a huge n cannot overflow: length 10, position 7 and n 5
    // erase 3 bytes.
    if (n > m_length - position) {
        n = m_length - position;
    }
    std::memmove(m_data + position, m_data + position + n, m_length - position - n);
    m_length -= n;
}

void Buffer::Release()
{
    if (m_capacity > 0) {
        std::free(m_data);
    }
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
}

} // namespace zqsrv
