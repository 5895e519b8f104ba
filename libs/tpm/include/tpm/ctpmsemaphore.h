#pragma once

namespace Ombrix {
namespace VNIC {

// The TPM lock taken around one connection. This platform has no such lock: the
// operations only log, and connections of two processes meet in the transport.
class CTPMSemaphore
{
public:
    CTPMSemaphore();
    CTPMSemaphore(const CTPMSemaphore&) = delete;
    CTPMSemaphore& operator=(const CTPMSemaphore&) = delete;

    bool IsValid() const { return true; }
    // 0: taken.
    int WaitSignal();
    void ReleaseSignal();

private:
    int m_handle = 0;
};

} // namespace VNIC
} // namespace Ombrix
