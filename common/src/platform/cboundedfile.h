#pragma once

#include <cstddef>
#include <string>

// A file from outside (an image's description, a report beside it) read whole, but never
// more than a bound: a file that claims to be a few pages of XML and is gigabytes would
// otherwise take the memory of every reader and the room of every copy. It is opened the
// way a copy out of an image opens its source (CFileCopy::openSource: no link, a regular
// file only, never blocking), so the name is judged on the descriptor that is read.
class CBoundedFile
{
public:
    CBoundedFile() = delete;

    // Far above any description or report the update manager writes.
    static constexpr size_t kOutsideFileMost = 16 * 1024 * 1024;

    enum class Outcome {
        Done,
        Missing, // nothing at the name
        Refused, // there, but a link, no regular file or larger than the bound: trying again changes nothing
        Failed,  // it could not be opened, read or (copy) written
    };

    // The whole file into bytes (replaced only when Done). Otherwise why says what the file
    // is or what failed ("it is a link", "it is larger than 16777216 bytes"); mode, when
    // given, gets the opened file's mode.
    static Outcome read(const std::string& path, size_t most, std::string& bytes, std::string& why,
                        unsigned* mode = nullptr);

    // read, then the bytes written to target with the source's permission bits (read,
    // write and execute only) through a temporary file renamed into place, unless a
    // target (a dangling link too) is there already (Failed). Done once copied.
    static Outcome copy(const std::string& source, const std::string& target, size_t most, std::string& why);
};
