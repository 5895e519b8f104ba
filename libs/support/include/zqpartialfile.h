#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zqsrv {

// A download on its way to a destination file: the bytes go to a file of a unique name
// beside the destination (created readable by everyone: a package, not a secret), which
// is synced and renamed over the destination once it is complete, and the directory
// synced after the rename. Anything not committed is removed, so a failed download
// leaves nothing behind.
//
// Writing back to the disk starts while the download runs, so the closing sync of a
// large package waits for its tail only. The starts run on a thread of the file's own
// (made at the first one, ended by Commit and Discard): a busy disk makes them wait,
// and the download must not wait with them. The thread only starts write-backs of what
// Append has written; it never touches the file's bytes or its name.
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
    // Asks for the write-back of everything written up to end.
    void writeBackUpTo(uint64_t end);
    // Ends the write-back thread; what it has not started the closing sync writes.
    void stopWriteBack();
    void writeBackLoop();

    std::string m_destination;
    std::string m_path;
    int m_fd = -1; // not changed while the write-back thread runs
    uint64_t m_written = 0;
    uint64_t m_asked = 0; // the file's start whose write-back has been asked for

    std::thread m_writeBack;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint64_t m_wanted = 0; // under m_mutex: the end of what the thread is to write back
    bool m_stop = false;   // under m_mutex
};

} // namespace zqsrv
