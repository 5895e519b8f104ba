#pragma once

#include <cstddef>
#include <cstdint>

// The host-channel device layer: finds the controller's channel devices (character
// device files of the host driver), opens one per channel and moves whole packets:
// one packet per write, one per read. It knows nothing of packet formats beyond their
// length limits. The channel core (tunl.h) is its only user.

// Device-layer statuses.
enum : int {
    BrkCiSuccess = 0,
    BrkCiErrNoDevices = 1,
    BrkCiErrNoMemory = 3,
    BrkCiErrNoChannel = 12,
    BrkCiErrBusy = 20,
    BrkCiErrTimeout = 21,
    BrkCiErrAccessDenied = 24,
    BrkCiErrNotImplemented = 31,
    BrkCiErrIO = 38,
    BrkCiErrBadParameter = 39,
};

constexpr int kBrkCiMaxDevices = 24;
constexpr size_t kBrkCiMinPacket = 8;
constexpr size_t kBrkCiMaxPacket = 4096;

struct BRKCI_DEVICE;
using BRKCI_HANDLE = BRKCI_DEVICE*;

// Counted start and stop; the start that raises the count from 0 counts the device
// files. Both answer 0 when devices exist, 1 when none do.
int BrkCiInitialize(void* reserved);
void BrkCiTerminate();

// Opens a free device (starting at a random one) and hands out its handle. The counts,
// sizes and priority are kept in the handle; the driver is not told them.
int BrkCiCreate(void* reserved, BRKCI_HANDLE* handle, uint64_t sendCount, uint64_t sendSize, uint64_t recvCount,
                uint64_t recvSize, uint32_t priority);
// Not implemented by this driver: sets the handle to null and answers 31.
int BrkCiOpen(void* reserved, BRKCI_HANDLE* handle);
int BrkCiClose(BRKCI_HANDLE handle);

// One write of the whole packet (8 to 4096 bytes); answers the bytes written.
size_t BrkCiSend(BRKCI_HANDLE handle, const void* packet, size_t length, int* status);
// One packet into the buffer, waiting up to *waitMs (no wait for a null pointer);
// answers the bytes read.
size_t BrkCiRecv(BRKCI_HANDLE handle, void* buffer, size_t size, int* status, const int* waitMs);

// The device number of the handle, or -1 (status 39) for a bad handle.
int BrkCiGetChannelNumber(BRKCI_HANDLE handle, int* status = nullptr);
