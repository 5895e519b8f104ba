/*
 * Wraps the C allocator so that a failed allocation throws std::bad_alloc instead of returning
 * null, and overwrites memory whose contents should not linger.
 */
#include "zqmemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zqsrv {

void* MallocOrThrow(size_t size)
{
    // malloc(0) may return null, which would look like a failure.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* CallocOrThrow(size_t count, size_t size)
{
    void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* ReallocOrThrow(void* block, size_t size)
{
    // On failure the old block stays allocated and still belongs to the caller.
    void* moved = std::realloc(block, size == 0 ? 1 : size);
    if (moved == nullptr) {
        throw std::bad_alloc();
    }
    return moved;
}

void SafeFree(void* block)
{
    if (block != nullptr) {
        std::free(block);
    }
}

char* DuplicateString(const char* text)
{
    const size_t n = text == nullptr ? 0 : std::strlen(text);
    char* copy = static_cast<char*>(MallocOrThrow(n + 1));
    if (n > 0) {
        std::memcpy(copy, text, n);
    }
    copy[n] = '\0';
    return copy;
}

void WipeAndFree(char* text)
{
    if (text == nullptr) {
        return;
    }
    // Covers the text up to its first NUL.
    SecureFill(text, std::strlen(text));
    std::free(text);
}

void SecureZero(void* block, size_t size)
{
    // Volatile writes are carried out even if the block is freed right after, where plain ones
    // could be optimized away.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
    for (size_t i = 0; i < size; ++i) {
        p[i] = 0;
    }
}

void SecureFill(void* block, size_t size)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
    for (size_t i = 0; i < size; ++i) {
        p[i] = 0xFF;
    }
}

} // namespace zqsrv
