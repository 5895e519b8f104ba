#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

// What the platform's file writers leave behind, as the cases look at it.
namespace filesoftest {

// The permission bits of the entry itself (a link is not followed); -1 when there is none.
inline int modeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Names in the directory, sorted, so that a left-over temporary file shows.
inline std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace filesoftest
