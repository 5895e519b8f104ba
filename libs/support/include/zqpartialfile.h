#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zqsrv {

// A download on its way to a destination file: the bytes go to a file of a unique name
// beside the destination (created readable by everyone: a package, not a secret), which
// is flushed, synced and renamed over the destination once it is complete. Anything
// not committed is removed, so a failed download leaves nothing behind.
class PartialFile
{
public:
    explicit PartialFile(const std::string& destination) : m_destination(destination) {}
    ~PartialFile() { Discard(); }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // false with errno set when no file can be made beside the destination.
    bool Open();
    bool IsOpen() const { return m_file != nullptr; }
    bool Append(const uint8_t* data, size_t n);
    // Syncs, closes and renames; false (errno set) when any step fails, the partial file gone.
    bool Commit();
    void Discard();

    uint64_t Written() const { return m_written; }

private:
    std::string m_destination;
    std::string m_path;
    FILE* m_file = nullptr;
    uint64_t m_written = 0;
};

} // namespace zqsrv
