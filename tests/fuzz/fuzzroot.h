#pragma once

// A fuzz target whose reader takes a file: one temporary root for the process, made NUV_ROOT so
// that the program's fixed paths land below it, removed when the fuzzer exits normally.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fuzzroot {

inline const std::string& root()
{
    // Never destroyed: the exit handler that removes it runs after static destructors.
    static const std::string* made = [] {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/nuvfuzz.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            __builtin_trap();
        }
        ::setenv("NUV_ROOT", pattern.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(root(), ignored);
        });
        return new std::string(pattern);
    }();
    return *made;
}

// The directory below the root, created on first use.
inline std::string directory(const std::string& below)
{
    const std::string path = root() + below;
    std::filesystem::create_directories(path);
    return path;
}

inline void write(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        __builtin_trap();
    }
}

} // namespace fuzzroot
