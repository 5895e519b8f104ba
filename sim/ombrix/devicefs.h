#pragma once

#include "packethandler.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct fuse;
struct fuse_file_info;
struct fuse_pollhandle;
struct stat;

namespace ombrix {

// The host channel device files "zqombrix-d0ccb0" ... served through FUSE in one
// directory, so the program's device layer does what it does on a host: an open is
// exclusive (EBUSY while held), one write is one packet of 8 to 4096 bytes, one read
// is one whole reply packet, poll reports a queued reply, and a read that finds none
// within the driver's wait answers EAGAIN (at once with O_NONBLOCK).
class DeviceFs
{
public:
    static const char* const kNamePrefix;

    // Borrows the handler; it must outlive the file system.
    DeviceFs(std::string directory, int count, int readWaitMs, PacketHandler& handler);
    ~DeviceFs();
    DeviceFs(const DeviceFs&) = delete;
    DeviceFs& operator=(const DeviceFs&) = delete;

    // Mounts the directory (made when missing) and starts serving; throws on failure.
    void start();
    // Unmounts, also while a device is held open, and waits for the serving threads.
    void stop();

    // Detaches the dead FUSE mounts a killed simulator left at or below the directory;
    // answers how many there were. Throws when a live simulator serves there.
    static int cleanStaleMounts(const std::string& directory);

    // FUSE operations (called through C trampolines).
    int getattr(const char* path, struct ::stat* st);
    int readdir(const char* path, void* buf, void* filler);
    int open(const char* path, struct ::fuse_file_info* fi);
    int flush(struct ::fuse_file_info* fi);
    int release(struct ::fuse_file_info* fi);
    int read(char* buf, size_t size, struct ::fuse_file_info* fi);
    int write(const char* buf, size_t size, struct ::fuse_file_info* fi);
    int poll(struct ::fuse_file_info* fi, struct ::fuse_pollhandle* ph, unsigned* reventsp);

private:
    struct Device
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool held = false;
        bool closing = false; // a close was seen; its release may still be on the way
        uint64_t generation = 0;
        std::deque<std::string> replies;
        fuse_pollhandle* pollHandle = nullptr;
    };

    int indexOf(const char* path) const;
    void queueReply(int index, uint64_t generation, std::string packet);

    std::string m_dir;
    int m_count;
    int m_readWaitMs;
    PacketHandler& m_handler;
    std::vector<std::unique_ptr<Device>> m_devices;
    struct fuse* m_fuse = nullptr;
    std::thread m_loop;
    std::atomic<bool> m_stopping{false};
    bool m_mounted = false;
};

} // namespace ombrix
