#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zqsrv {

// A download on its way to a destination file: the bytes go to a file of a unique name
// beside the destination (created readable by everyone: a package, not a secret), which
// is synced and renamed over the destination once it is complete, and the directory
// synced after the rename. Anything not committed
// is removed, so a failed download leaves nothing behind. Writing back to the disk starts
// while the download runs, so the closing sync of a large package waits for its tail only.
class PartialFile
{
public:
    explicit PartialFile(const std::string& destination) : m_destination(destination) {}
    ~PartialFile() { Discard(); }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // false with errno set when no file can be made beside the destination.
    bool Open();
    bool IsOpen() const { return m_fd >= 0; }
    bool Append(const uint8_t* data, size_t n);
    // Syncs, closes and renames; false (errno set) when any step fails, the partial file gone.
    bool Commit();
    void Discard();

    uint64_t Written() const { return m_written; }

private:
    std::string m_destination;
    std::string m_path;
    int m_fd = -1;
    uint64_t m_written = 0;
    uint64_t m_writtenBack = 0; // the file's start whose write-back has been started
};

} // namespace zqsrv
