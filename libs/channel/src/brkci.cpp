/*
 * Exchanges packets with a controller through numbered character device nodes, one open node per
 * channel. BrkCiInitialize counts the nodes, BrkCiCreate opens a free one and returns a
 * heap-allocated handle, BrkCiSend and BrkCiRecv move packets over its descriptor, and BrkCiClose
 * closes and frees it. The device count and the way of waiting for replies are shared by the whole
 * process, so BrkCiCreate fails until an initialization has found a device, and the last
 * BrkCiTerminate resets both.
 */
#include "brkci.h"

#include "cclock.h"
#include "crootpath.h"
#include "zqdebuglog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using zqsrv::DebugPrint;
using zqsrv::ZQ_DBG_ERROR;

struct BRKCI_DEVICE
{
    // BrkCiCreate sets this last, just before handing out the handle. The calls that take a handle
    // refuse it when the value differs.
    uint32_t signature;
    uint64_t sendCount;
    uint64_t sendSize;
    uint64_t recvCount;
    uint64_t recvSize;
    uint32_t priority;
    // The number put into the device path, or -1 until an open has succeeded.
    int deviceNumber;
    int fd;
};

namespace {

// "BrkD": distinct from the channel's "Chan".
constexpr uint32_t kHandleSignature = 0x446B7242;
const char* const kDeviceFormat = "/vmfs/devices/char/vmkdriver/zqombrix-d0ccb%d";

// Initialize and terminate calls nest. The step from 0 to 1 counts the devices, the step from 1 to
// 0 forgets them.
std::atomic<int> g_startCount{0};
std::atomic<int> g_deviceCount{0};
// Set by the first successful open, which tests poll for the whole process. Later channels reuse
// the answer in g_pollMode until the last terminate.
std::atomic<bool> g_pollTested{false};
std::atomic<bool> g_pollMode{false};

std::string devicePath(int number)
{
    char name[96];
    std::snprintf(name, sizeof(name), kDeviceFormat, number);
    return CRootPath::path(std::string(name));
}

bool validHandle(BRKCI_HANDLE handle)
{
    return handle != nullptr && handle->signature == kHandleSignature;
}

int countDevices()
{
    int n = 0;
    struct stat st
    {
    };
    // Counting stops at the first missing number. With nodes 0, 1 and 3 the result is 2, and
    // BrkCiCreate does not try node 3.
    while (n < kBrkCiMaxDevices && ::stat(devicePath(n).c_str(), &st) == 0) {
        ++n;
    }
    return n;
}

// A read that waits with poll: the driver reports a queued reply as input.
size_t recvWithPoll(BRKCI_HANDLE handle, void* buffer, size_t size, int* status, int waitMs)
{
    pollfd pfd{handle->fd, POLLIN, 0};
    int rc;
    // A signal restarts the poll with the full wait instead of ending the receive with an error.
    do {
        rc = ::poll(&pfd, 1, static_cast<int>(CClock::toRealMs(waitMs)));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        *status = BrkCiErrTimeout;
        return 0;
    }
    // A poll error other than EINTR also gets here, and the read's own result then decides the
    // status.
    const ssize_t n = ::read(handle->fd, buffer, size);
    if (n < 0) {
        *status = errno == EAGAIN ? BrkCiErrTimeout : BrkCiErrIO;
        return 0;
    }
    *status = BrkCiSuccess;
    return static_cast<size_t>(n);
}

// The driver's own read waits a while and answers EAGAIN when nothing came.
size_t recvWithDriverWait(BRKCI_HANDLE handle, void* buffer, size_t size, int* status, int waitMs)
{
    // Counts one attempt plus one for each full 2000 ms: a wait of 0 gives 1 read, 2000 gives 2
    // and 5000 gives 3.
    const int attempts = waitMs / 2000 + 1;
    for (int i = 0; i < attempts; ++i) {
        const ssize_t n = ::read(handle->fd, buffer, size);
        if (n >= 0) {
            *status = BrkCiSuccess;
            return static_cast<size_t>(n);
        }
        // EAGAIN and EINTR use up one attempt. Another error ends the wait at once.
        if (errno != EAGAIN && errno != EINTR) {
            *status = BrkCiErrIO;
            return 0;
        }
    }
    *status = BrkCiErrTimeout;
    return 0;
}

} // namespace

int BrkCiInitialize(void*)
{
    // fetch_add returns the old value, so nested calls skip the scan and report the count already
    // found. The start count stays raised even when no device is found, so a terminate call is
    // still due.
    if (g_startCount.fetch_add(1) == 0) {
        const int n = countDevices();
        g_deviceCount = n;
        if (n == 0) {
            DebugPrint(ZQ_DBG_ERROR, "No zqombrix devices found\n");
        }
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        // Seeds the generator that picks the first node in BrkCiCreate. std::rand is process-wide,
        // so the BLOB names made in ombrixblob.cpp draw on the same sequence.
        std::srand(static_cast<unsigned>(tv.tv_usec));
    }
    return g_deviceCount > 0 ? BrkCiSuccess : BrkCiErrNoDevices;
}

void BrkCiTerminate()
{
    const int before = g_startCount.fetch_sub(1);
    // One terminate too many is undone here, so that the next initialize still sees 0 and scans
    // the devices.
    if (before <= 0) {
        g_startCount.fetch_add(1);
        DebugPrint(ZQ_DBG_ERROR, "Negative init count!\n");
        return;
    }
    if (before == 1) {
        g_deviceCount = 0;
        g_pollTested = false;
        g_pollMode = false;
    }
}

int BrkCiCreate(void*, BRKCI_HANDLE* handle, uint64_t sendCount, uint64_t sendSize, uint64_t recvCount,
                uint64_t recvSize, uint32_t priority)
{
    if (handle == nullptr) {
        return BrkCiErrBadParameter;
    }
    *handle = nullptr;
    // Read once, so that the loop bound and the modulo below use the same non-zero number even if
    // a terminate clears the global meanwhile.
    const int count = g_deviceCount;
    if (count == 0) {
        return BrkCiErrNoDevices;
    }
    BRKCI_DEVICE* device = new (std::nothrow) BRKCI_DEVICE();
    if (device == nullptr) {
        return BrkCiErrNoMemory;
    }
    device->sendCount = sendCount;
    device->sendSize = sendSize;
    device->recvCount = recvCount;
    device->recvSize = recvSize;
    device->priority = priority;
    device->deviceNumber = -1;
    device->fd = -1;

    // Starts at a random node and wraps around, which spreads channels over the nodes. With
    // RAND_MAX at 2147483647 the quotient stays below 1: for 4 nodes and a random value of
    // 1610612736 it is 0.75, so the order is 3, 0, 1, 2.
    const int first = static_cast<int>(static_cast<double>(std::rand()) / 2147483648.0 * count);
    for (int i = 0; i < count && device->fd < 0; ++i) {
        const int number = (first + i) % count;
        const std::string path = devicePath(number);
        const int fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
        if (fd >= 0) {
            device->fd = fd;
            device->deviceNumber = number;
            break;
        }
        // Missing permission ends the search at once, without trying the remaining nodes.
        if (errno == EACCES) {
            delete device;
            return BrkCiErrAccessDenied;
        }
        // A busy node is an ordinary case and is passed over without a message. Other errors are
        // logged, and the search goes on after them too.
        if (errno != EBUSY) {
            DebugPrint(ZQ_DBG_ERROR, "BrkCiCreate: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        }
    }
    if (device->fd < 0) {
        delete device;
        DebugPrint(ZQ_DBG_ERROR, "No channel available\n");
        return BrkCiErrNoChannel;
    }
    // The exchange lets a single caller run the test. On a fresh channel poll should report
    // nothing pending; if it returns an event or an error at once, it cannot be used for waiting
    // and receives rely on the driver's own wait.
    if (!g_pollTested.exchange(true)) {
        pollfd pfd{device->fd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) == 0) {
            g_pollMode = true;
        }
    }
    CClock::sleepMs(1);
    device->signature = kHandleSignature;
    *handle = device;
    return BrkCiSuccess;
}

int BrkCiOpen(void*, BRKCI_HANDLE* handle)
{
    if (handle != nullptr) {
        *handle = nullptr;
    }
    return BrkCiErrNotImplemented;
}

int BrkCiClose(BRKCI_HANDLE handle)
{
    if (!validHandle(handle)) {
        return BrkCiErrBadParameter;
    }
    // Descriptors 0 to 2 are the standard streams and are left open.
    if (handle->fd > 2) {
        ::close(handle->fd);
        CClock::sleepMs(1);
    }
    handle->signature = 0;
    delete handle;
    return BrkCiSuccess;
}

size_t BrkCiSend(BRKCI_HANDLE handle, const void* packet, size_t length, int* status)
{
    // Takes the status when the caller passes no pointer, so the code below can set it
    // unconditionally.
    int ignored = 0;
    int& st = status != nullptr ? *status : ignored;
    if (!validHandle(handle) || packet == nullptr || length < kBrkCiMinPacket || length > kBrkCiMaxPacket) {
        st = BrkCiErrBadParameter;
        return 0;
    }
    ssize_t n;
    do {
        n = ::write(handle->fd, packet, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Busy is kept apart from other write errors, so a caller can tell it from a broken
        // channel.
        st = errno == EBUSY ? BrkCiErrBusy : BrkCiErrIO;
        return 0;
    }
    st = BrkCiSuccess;
    return static_cast<size_t>(n);
}

size_t BrkCiRecv(BRKCI_HANDLE handle, void* buffer, size_t size, int* status, const int* waitMs)
{
    int ignored = 0;
    int& st = status != nullptr ? *status : ignored;
    if (!validHandle(handle) || buffer == nullptr) {
        st = BrkCiErrBadParameter;
        return 0;
    }
    // A missing or non-positive wait becomes 0: poll then looks once without blocking, and the
    // other mode makes a single read.
    const int wait = waitMs != nullptr && *waitMs > 0 ? *waitMs : 0;
    return g_pollMode ? recvWithPoll(handle, buffer, size, &st, wait)
                      : recvWithDriverWait(handle, buffer, size, &st, wait);
}

int BrkCiGetChannelNumber(BRKCI_HANDLE handle, int* status)
{
    if (!validHandle(handle)) {
        if (status != nullptr) {
            *status = BrkCiErrBadParameter;
        }
        return -1;
    }
    if (status != nullptr) {
        *status = BrkCiSuccess;
    }
    return handle->deviceNumber;
}
