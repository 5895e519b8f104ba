#pragma once

#include <cstddef>

namespace zqsrv {

// Allocation routines of the library: failure throws std::bad_alloc.
void* MallocOrThrow(size_t size);
void* CallocOrThrow(size_t count, size_t size);
void* ReallocOrThrow(void* block, size_t size);
void SafeFree(void* block);

// Owned copy of a NUL-terminated text; null gives an allocated empty text.
char* DuplicateString(const char* text);

// Overwrites every character with 0xFF, then frees; for decoded passwords and tokens.
void WipeAndFree(char* text);

// Clears n bytes in a way the compiler keeps.
void SecureZero(void* block, size_t size);

// Overwrites n bytes with 0xFF in a way the compiler keeps.
void SecureFill(void* block, size_t size);

} // namespace zqsrv
