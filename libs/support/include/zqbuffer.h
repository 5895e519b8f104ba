#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace zqsrv {

// Growable block of bytes. Capacity 0 with data set means the block is
// borrowed: it is never freed or reallocated, and is copied before a change.
// Also the array type of the library (see the Array helpers below).
class Buffer
{
public:
    Buffer() = default;
    // Length n, exact room.
    explicit Buffer(uint64_t n);
    Buffer(const void* bytes, uint64_t n);
    Buffer(const Buffer& other);
    Buffer(Buffer&& other) noexcept;
    ~Buffer() { Release(); }
    Buffer& operator=(const Buffer& other);
    Buffer& operator=(Buffer&& other) noexcept;

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    uint64_t Length() const { return m_length; }
    uint64_t Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }

    // Takes ownership of a block from the allocation routines (n > 0 needs a block).
    void Adopt(void* block, uint64_t n);
    // Borrows the caller's bytes without copying them.
    void Attach(const void* bytes, uint64_t n);
    void Reserve(uint64_t n, bool exact = false);
    // New bytes are not cleared.
    void SetLength(uint64_t n, bool exact = false);
    void Assign(const void* bytes, uint64_t n);
    void Append(const void* bytes, uint64_t n);
    void MakeOwned();
    void Shrink();
    // Opens a gap of n bytes at position; returns its address in the (possibly moved) block.
    uint8_t* Insert(uint64_t position, uint64_t n);
    void Erase(uint64_t position, uint64_t n);
    // Frees owned data and zeroes every field.
    void Release();

private:
    uint8_t* m_data = nullptr;
    uint64_t m_length = 0;
    uint64_t m_capacity = 0;
};

// Arrays kept in a Buffer store their elements back to back; the element
// count is the length divided by the element size. The Buffer does not know
// the element type, so its owner frees the elements (ArrayFree).
template <class T> uint64_t ArrayCount(const Buffer& array)
{
    return array.Length() / sizeof(T);
}

template <class T> T* ArrayAt(Buffer& array, uint64_t index)
{
    return reinterpret_cast<T*>(array.Data()) + index;
}

template <class T> const T* ArrayAt(const Buffer& array, uint64_t index)
{
    return reinterpret_cast<const T*>(array.Data()) + index;
}

template <class T> T& ArrayAppend(Buffer& array, T value)
{
    // Elements are relocated by moving their bytes when the block grows.
    static_assert(std::is_standard_layout<T>::value, "array elements must be relocatable");
    uint8_t* slot = array.Insert(array.Length(), sizeof(T));
    return *new (slot) T(std::move(value));
}

template <class T> void ArrayClear(Buffer& array)
{
    const uint64_t n = ArrayCount<T>(array);
    for (uint64_t i = 0; i < n; ++i) {
        ArrayAt<T>(array, i)->~T();
    }
    if (array.Capacity() > 0) {
        array.SetLength(0);
    } else {
        array.Release();
    }
}

template <class T> void ArrayFree(Buffer& array)
{
    ArrayClear<T>(array);
    array.Release();
}

} // namespace zqsrv
