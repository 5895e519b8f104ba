#pragma once

#include "tpm/tpmdevice.h"

#include <string>

namespace TpmCpp {

// The host's TPM, reached in this order: the kernel device "/dev/tpm0", the
// access-broker TCTI library, the kernel resource manager "/dev/tpmrm0", then a
// user-mode resource manager on 127.0.0.1:2323 (only where its socket library is
// installed). Device and library paths go through the root path. A test may name a
// TPM in NUV_TPM_TCTI (unset in production), which is tried before all of them:
// "tcp:<host>:<port>" or "unix:<socket path>", a resource manager's socket framing.
class TpmTbsDevice : public TpmDevice
{
public:
    enum : uint32_t {
        kDeviceFile = 0x2000,
        kTcti = 0x8000,
        kSocket = 0x1000,
        kOlderSocketLibrary = 0x4000,
        kNotTpm0 = 0x0002,
        kAlways = 0x0030,
    };

    // The TCTI receive wait, in milliseconds.
    static constexpr int32_t kTctiTimeoutMs = 300000;
    static constexpr size_t kResponseBufferSize = 4096;

    TpmTbsDevice() = default;
    ~TpmTbsDevice() override;
    TpmTbsDevice(const TpmTbsDevice&) = delete;
    TpmTbsDevice& operator=(const TpmTbsDevice&) = delete;

    bool Connect() override;
    void Close() override;
    void DispatchCommand(const ByteVec& command) override;
    ByteVec GetResponse() override;
    bool IsResponseReady() override { return true; }
    void PowerCtl(bool on) override;
    void AssertPhysicalPresence(bool on) override;
    void SetLocality(uint8_t locality) override;

    // The last step of Connect: the user-mode resource manager's socket.
    bool ConnectToLinuxuserModeTrm();

    // Where the TCTI libraries are loaded from: the system library directory only.
    static std::string TctiLibraryPath(const char* name);

private:
    bool ConnectToTctiSetting();
    bool LoadAbrmd();
    void FreeTcti();

    int m_fd = -1;
    void* m_tctiContext = nullptr; // owned, malloc'ed; the library's context structure
    void* m_library = nullptr;     // dlopen handle
};

} // namespace TpmCpp
