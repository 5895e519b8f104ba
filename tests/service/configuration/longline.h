#pragma once

#include <fstream>
#include <string>

namespace configtest {

// A configuration file whose one value line under the key holds this many MiB of the
// character, written a block at a time.
inline void writeLongValueLine(const std::string& path, const std::string& key, int mebibytes, char fill)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "[<" << key << ">]\n";
    const std::string block(1024 * 1024, fill);
    for (int i = 0; i < mebibytes; ++i) {
        file << block;
    }
    file << "\n";
}

} // namespace configtest
