/*
 * Presents simulated devices as files in a FUSE mount and moves packets between their openers and
 * a PacketHandler. The C trampolines fetch the DeviceFs from FUSE's private data and forward to
 * its methods. A write goes to the handler with a reply callback; queueReply() puts answers in the
 * device's queue, where read() takes them and poll() reports them. Each Device has its own mutex,
 * and a generation number that ties a reply to the open it belongs to. start() mounts and runs the
 * loop on m_loop; stop() wakes waiting reads, unmounts and joins before destroying the FUSE
 * handle.
 */
#include "devicefs.h"

#include <fuse.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <stdexcept>

namespace ombrix {

const char* const DeviceFs::kNamePrefix = "zqombrix-d0ccb";

namespace {

const size_t kMinPacket = 8;
const size_t kMaxPacket = 4096;
const char kFsName[] = "ombrix-sim";

DeviceFs* self()
{
    return static_cast<DeviceFs*>(fuse_get_context()->private_data);
}

int opGetattr(const char* path, struct stat* st, struct fuse_file_info*)
{
    return self()->getattr(path, st);
}

int opReaddir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags)
{
    // The filler travels as a void pointer because devicefs.h does not include fuse.h; readdir()
    // casts it back.
    return self()->readdir(path, buf, reinterpret_cast<void*>(filler));
}

int opOpen(const char* path, struct fuse_file_info* fi)
{
    return self()->open(path, fi);
}

int opFlush(const char*, struct fuse_file_info* fi)
{
    return self()->flush(fi);
}

int opRelease(const char*, struct fuse_file_info* fi)
{
    return self()->release(fi);
}

int opRead(const char*, char* buf, size_t size, off_t, struct fuse_file_info* fi)
{
    return self()->read(buf, size, fi);
}

int opWrite(const char*, const char* buf, size_t size, off_t, struct fuse_file_info* fi)
{
    return self()->write(buf, size, fi);
}

int opPoll(const char*, struct fuse_file_info* fi, struct fuse_pollhandle* ph, unsigned* reventsp)
{
    return self()->poll(fi, ph, reventsp);
}

int opTruncate(const char*, off_t, struct fuse_file_info*)
{
    return 0; // an open with O_TRUNC is harmless on a device
}

void* opInit(struct fuse_conn_info*, struct fuse_config* cfg)
{
    // Reads must reach read() each time instead of the page cache, and zero timeouts keep the
    // kernel from caching names and attributes.
    cfg->direct_io = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    // FUSE takes init's return value as the new private_data, so self() depends on the same
    // pointer being handed back.
    return fuse_get_context()->private_data;
}

// mountinfo writes characters such as a space as a backslash and three octal digits: "/a\040b"
// becomes "/a b". A backslash with fewer than three characters after it is kept as it is.
std::string unescapeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool detach(const std::string& mountPoint)
{
    if (::umount2(mountPoint.c_str(), MNT_DETACH) == 0) {
        return true;
    }
    // Without the right to unmount, the setuid helper may still do it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("fusermount3", "fusermount3", "-u", "-z", "--", mountPoint.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A helper that cannot be executed ends with status 127 and so counts as a failure, like a
    // failed fork.
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

DeviceFs::DeviceFs(std::string directory, int count, int readWaitMs, PacketHandler& handler)
    : m_dir(std::move(directory)), m_count(count), m_readWaitMs(readWaitMs), m_handler(handler)
{
    // Held by pointer because a Device contains a mutex and cannot be moved when the vector grows.
    for (int i = 0; i < count; ++i) {
        m_devices.push_back(std::make_unique<Device>());
    }
}

DeviceFs::~DeviceFs()
{
    stop();
}

int DeviceFs::cleanStaleMounts(const std::string& directory)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    std::vector<std::string> stale; // ours by type; live ones are refused below
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, mountPoint;
        fields >> id >> parent >> dev >> root >> mountPoint;
        // The number of optional fields before the " - " separator varies, so the type can only be
        // found by starting after it.
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        tail >> type;
        mountPoint = unescapeMountField(mountPoint);
        // The added slash keeps siblings out: for "/run/sim", "/run/sim/dev" matches and
        // "/run/sim2" does not.
        const bool below = mountPoint == directory || mountPoint.compare(0, directory.size() + 1, directory + "/") == 0;
        if (below && type == std::string("fuse.") + kFsName) {
            stale.push_back(mountPoint);
        }
    }
    int n = 0;
    // Taken in reverse, so that a mount listed later, which may lie on top of or below an earlier
    // one, goes first.
    for (auto it = stale.rbegin(); it != stale.rend(); ++it) {
        struct stat st
        {
        };
        // A stat that succeeds means a process still answers for the mount. ENOTCONN is what a
        // mount gives once its server has died; after any other error the mount is left alone.
        if (::stat(it->c_str(), &st) == 0) {
            throw std::runtime_error("another simulator serves the devices at " + *it);
        }
        if (errno != ENOTCONN) {
            continue;
        }
        if (detach(*it)) {
            ++n;
        } else {
            std::cerr << "ombrix-sim: cannot detach the stale mount " << *it << "\n";
        }
    }
    return n;
}

void DeviceFs::start()
{
    struct fuse_operations ops
    {
    };
    ops.getattr = opGetattr;
    ops.readdir = opReaddir;
    ops.open = opOpen;
    ops.flush = opFlush;
    ops.release = opRelease;
    ops.read = opRead;
    ops.write = opWrite;
    ops.poll = opPoll;
    ops.truncate = opTruncate;
    ops.init = opInit;

    struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    // With this subtype the kernel lists the mount as "fuse.ombrix-sim", the type
    // cleanStaleMounts() looks for.
    const std::string options = std::string("fsname=") + kFsName + ",subtype=" + kFsName;
    if (fuse_opt_add_arg(&args, kFsName) != 0 || fuse_opt_add_arg(&args, "-o") != 0 ||
        fuse_opt_add_arg(&args, options.c_str()) != 0) {
        fuse_opt_free_args(&args);
        throw std::runtime_error("cannot prepare the device file system");
    }
    m_fuse = fuse_new(&args, &ops, sizeof(ops), this);
    fuse_opt_free_args(&args);
    if (m_fuse == nullptr) {
        throw std::runtime_error("cannot create the device file system");
    }
    if (fuse_mount(m_fuse, m_dir.c_str()) != 0) {
        fuse_destroy(m_fuse);
        // A null m_fuse makes a later stop(), the destructor's included, return at once.
        m_fuse = nullptr;
        throw std::runtime_error("cannot mount the device files at " + m_dir);
    }
    m_mounted = true;
    // The loop must be multithreaded: a read() waiting for a reply would otherwise hold up the
    // write that brings it.
    m_loop = std::thread([this] {
        struct fuse_loop_config* cfg = fuse_loop_cfg_create();
        fuse_loop_cfg_set_clone_fd(cfg, 0);
        fuse_loop_cfg_set_idle_threads(cfg, 4);
        fuse_loop_mt(m_fuse, cfg);
        fuse_loop_cfg_destroy(cfg);
    });
}

void DeviceFs::stop()
{
    if (m_fuse == nullptr || m_stopping.exchange(true)) {
        return;
    }
    // m_stopping is already set, so a woken read() that finds no reply returns EAGAIN instead of
    // waiting on.
    for (auto& d : m_devices) {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->cv.notify_all();
    }
    fuse_exit(m_fuse);
    if (m_mounted) {
        // A forced unmount aborts the connection even while a client holds a device
        // open (its calls then fail), and the lazy one takes the mount point away at once.
        // The library's own unmount sees the aborted connection and only closes.
        if (::umount2(m_dir.c_str(), MNT_FORCE) != 0) {
            detach(m_dir);
        }
        fuse_unmount(m_fuse);
        m_mounted = false;
    }
    // The loop's threads use the poll handles and m_fuse, so both may be destroyed only after this
    // join.
    if (m_loop.joinable()) {
        m_loop.join();
    }
    for (auto& d : m_devices) {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->pollHandle != nullptr) {
            fuse_pollhandle_destroy(d->pollHandle);
            d->pollHandle = nullptr;
        }
    }
    fuse_destroy(m_fuse);
    m_fuse = nullptr;
}

int DeviceFs::indexOf(const char* path) const
{
    const size_t plen = std::strlen(kNamePrefix);
    if (path[0] != '/' || std::strncmp(path + 1, kNamePrefix, plen) != 0) {
        return -1;
    }
    const char* digits = path + 1 + plen;
    // Refuses a missing number and leading zeros: "0" and "10" pass, "01" does not.
    if (*digits == '\0' || (digits[0] == '0' && digits[1] != '\0')) {
        return -1;
    }
    char* end = nullptr;
    const long n = std::strtol(digits, &end, 10);
    // A number too large for long comes back as LONG_MAX and fails the range test like any other
    // index past the end.
    if (*end != '\0' || n < 0 || n >= m_count) {
        return -1;
    }
    return static_cast<int>(n);
}

int DeviceFs::getattr(const char* path, struct stat* st)
{
    std::memset(st, 0, sizeof(*st));
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (indexOf(path) < 0) {
        return -ENOENT;
    }
    // Regular files: a device node on a FUSE mount would open the host's real device.
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    return 0;
}

int DeviceFs::readdir(const char* path, void* buf, void* filler)
{
    if (std::strcmp(path, "/") != 0) {
        return -ENOTDIR;
    }
    const auto fill = reinterpret_cast<fuse_fill_dir_t>(filler);
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (int i = 0; i < m_count; ++i) {
        fill(buf, (std::string(kNamePrefix) + std::to_string(i)).c_str(), nullptr, 0,
             static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int DeviceFs::open(const char* path, struct fuse_file_info* fi)
{
    const int index = indexOf(path);
    if (index < 0) {
        return -ENOENT;
    }
    Device& d = *m_devices[static_cast<size_t>(index)];
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        // The kernel hands a close's release over after close() has returned; a device
        // that was just closed is free for the next open, as with a driver.
        if (d.held && d.closing) {
            d.cv.wait_for(lock, std::chrono::seconds(1), [&d] { return !d.held; });
        }
        // Either no close was seen, so the device is refused without waiting, or the release did
        // not arrive within the second.
        if (d.held) {
            return -EBUSY;
        }
        d.held = true;
        d.closing = false;
        // Replies to packets of an earlier open now carry an old generation, and queueReply()
        // drops them.
        ++d.generation;
        d.replies.clear();
    }
    // The handler runs without the lock; held is already set, so no second open gets in meanwhile.
    // An exception leaves EIO standing as the result.
    int rc = -EIO;
    try {
        rc = m_handler.onOpen(index);
    } catch (const std::exception& e) {
        std::cerr << "ombrix-sim: device " << index << ": open handler failed: " << e.what() << "\n";
    }
    if (rc < 0) {
        std::lock_guard<std::mutex> lock(d.mutex);
        // FUSE sends no release for an open that failed, so the claim has to be undone here.
        d.held = false;
        return rc;
    }
    fi->fh = static_cast<uint64_t>(index);
    fi->direct_io = 1;
    fi->nonseekable = 1;
    fi->keep_cache = 0;
    return 0;
}

int DeviceFs::flush(struct fuse_file_info* fi)
{
    // Every close() flushes, before it returns; the release follows once the last
    // descriptor of the open is gone.
    Device& d = *m_devices[static_cast<size_t>(fi->fh)];
    std::lock_guard<std::mutex> lock(d.mutex);
    // Closing a duplicated descriptor also arrives here while the open lives on. This is therefore
    // only a hint that lets open() wait, and held stays set until release().
    d.closing = d.held;
    return 0;
}

int DeviceFs::release(struct fuse_file_info* fi)
{
    const int index = static_cast<int>(fi->fh);
    Device& d = *m_devices[static_cast<size_t>(index)];
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.held = false;
        d.closing = false;
        // From here on late replies are dropped, even before anyone opens the device again.
        ++d.generation;
        d.replies.clear();
        if (d.pollHandle != nullptr) {
            fuse_pollhandle_destroy(d.pollHandle);
            d.pollHandle = nullptr;
        }
        // Wakes an open() that is waiting for held to clear.
        d.cv.notify_all();
    }
    m_handler.onClose(index);
    return 0;
}

void DeviceFs::queueReply(int index, uint64_t generation, std::string packet)
{
    Device& d = *m_devices[static_cast<size_t>(index)];
    std::lock_guard<std::mutex> lock(d.mutex);
    // Example: a packet written in generation 3 is answered after the release (4) and the next
    // open (5); 3 differs from 5, so the new holder never sees that reply.
    if (!d.held || d.generation != generation || m_stopping) {
        return;
    }
    d.replies.push_back(std::move(packet));
    d.cv.notify_all();
    // A poll handle serves for one notification. It is destroyed and cleared here, and the next
    // poll() brings a new one.
    if (d.pollHandle != nullptr) {
        fuse_notify_poll(d.pollHandle);
        fuse_pollhandle_destroy(d.pollHandle);
        d.pollHandle = nullptr;
    }
}

int DeviceFs::write(const char* buf, size_t size, struct fuse_file_info* fi)
{
    if (size < kMinPacket || size > kMaxPacket) {
        return -EINVAL;
    }
    const int index = static_cast<int>(fi->fh);
    uint64_t generation = 0;
    {
        Device& d = *m_devices[static_cast<size_t>(index)];
        std::lock_guard<std::mutex> lock(d.mutex);
        // The lock ends with this block, before the handler is called. A handler may reply from
        // inside onPacket(), as EchoHandler does, and queueReply() then takes the same mutex.
        generation = d.generation;
    }
    const PacketReply reply = [this, index, generation](std::string packet) {
        queueReply(index, generation, std::move(packet));
    };
    try {
        const int rc = m_handler.onPacket(index, std::string(buf, size), reply);
        // A packet is taken whole or refused, so success always reports the full size.
        return rc < 0 ? rc : static_cast<int>(size);
    } catch (const std::exception& e) {
        std::cerr << "ombrix-sim: device " << index << ": packet handler failed: " << e.what() << "\n";
        return -EIO;
    }
}

int DeviceFs::read(char* buf, size_t size, struct fuse_file_info* fi)
{
    Device& d = *m_devices[static_cast<size_t>(fi->fh)];
    const bool wait = (fi->flags & O_NONBLOCK) == 0;
    // With O_NONBLOCK the deadline is now, so an empty queue gives EAGAIN on the first pass. A
    // reply that is already queued is returned whatever the deadline, since the loop is not
    // entered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait ? m_readWaitMs : 0);
    std::unique_lock<std::mutex> lock(d.mutex);
    while (d.replies.empty()) {
        if (m_stopping || std::chrono::steady_clock::now() >= deadline) {
            return -EAGAIN;
        }
        if (fuse_interrupted()) {
            return -EINTR;
        }
        // Short slices, so an interrupted or abandoned read ends soon.
        d.cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    const std::string packet = std::move(d.replies.front());
    d.replies.pop_front();
    // A reader with a short buffer gets the start of the packet; the rest is lost, as
    // with a datagram.
    const size_t n = std::min(size, packet.size());
    std::memcpy(buf, packet.data(), n);
    return static_cast<int>(n);
}

int DeviceFs::poll(struct fuse_file_info* fi, struct fuse_pollhandle* ph, unsigned* reventsp)
{
    Device& d = *m_devices[static_cast<size_t>(fi->fh)];
    std::lock_guard<std::mutex> lock(d.mutex);
    // Always reported writable, because write() does not depend on the state of the reply queue.
    unsigned revents = POLLOUT | POLLWRNORM;
    if (!d.replies.empty()) {
        revents |= POLLIN | POLLRDNORM;
    }
    if (ph != nullptr) {
        // Only the newest handle is kept. Each one passed in belongs to this class, which has to
        // destroy the one it replaces.
        if (d.pollHandle != nullptr) {
            fuse_pollhandle_destroy(d.pollHandle);
        }
        d.pollHandle = ph;
    }
    *reventsp = revents;
    return 0;
}

} // namespace ombrix
