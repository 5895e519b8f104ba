/*
 * Performs no locking: each member only writes a trace line, and WaitSignal returns the stored
 * handle at once, so holding this object keeps no other process out.
 */
#include "tpm/ctpmsemaphore.h"

#include "zqdebuglog.h"

namespace Ombrix {
namespace VNIC {

namespace {

void info(const char* message)
{
    zqsrv::DebugPrint(zqsrv::ZQ_DBG_TRACE, "%s\n", message);
}

} // namespace

CTPMSemaphore::CTPMSemaphore()
{
    info("Semaphore object is not implemented for RIZere");
}

int CTPMSemaphore::WaitSignal()
{
    info("Semaphore lock operation is not implemented for RIZere");
    return m_handle;
}

void CTPMSemaphore::ReleaseSignal()
{
    info("ReleaseSignal is not implemented for RIZere");
}

} // namespace VNIC
} // namespace Ombrix
