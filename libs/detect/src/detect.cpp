/*
 * Runs the detection steps in order and lets each result choose the next. A PCI reading of 7 ends
 * the search at once. No type from the PCI ids leads to the service root, while 100 leads to the
 * controller status over the host channel, which can narrow the type, and then to the security
 * state. A failed PCI reading is only logged, but an error of a later step is returned.
 */
#include "detect/detect.h"

#include "detectguard.h"
#include "ombrix.h"

namespace {

constexpr uint32_t kHostAppIdLength = 36;

int detect(const TPMLogContext& log, const zqsrv::String& hostAppId, OmbrixType& type, int32_t& securityState)
{
    log.Log(TPMLogContext::Info, "Start");
    if (hostAppId.Length() != kHostAppIdLength) {
        log.Log(TPMLogContext::Error, "InvalidParameter");
        return -2;
    }
    type = kOmbrixUndetermined;
    securityState = 0;
    // Guarded on its own: a throw becomes -35 here and, with type still 0, the virtual NIC is
    // tried, where the outer guard would end the whole detection.
    int rc = detectguard::caught(log, [&] { return DetectOMBRIXUsingPCID(TPMLogContext(log), type); });
    if (rc != 0) {
        log.Log(TPMLogContext::Error, zqsrv::String::FromFormat("DetectOMBRIXUsingPCID failed, error: %d", rc));
    }
    if (type == kOmbrixUndetermined) {
        log.Log(TPMLogContext::Error,
                zqsrv::String::FromFormat("Failed to identify Ombrix type using DetectOMBRIXUsingPCID, error: %d - "
                                          "fallback to DetectOMBRIXUsingVNIC",
                                          rc));
        // What the service root reports is final, 5 and 6 included.
        rc = UTIL::DetectOMBRIXUsingVNIC(hostAppId, type);
        if (rc != 0) {
            log.Log(TPMLogContext::Error, zqsrv::String::FromFormat("DetectOMBRIXUsingVNIC failed, error: %d", rc));
            return rc;
        }
    } else if (type == 5 || type == 6 || type == kOmbrixEarlierByPciIds) {
        log.Log(TPMLogContext::Warning,
                zqsrv::String::FromFormat("Detecting Ombrix generation using QMEX call for Ombrix type %u", type));
        rc = UTIL::DetectOMBRIXUsingQMEX(hostAppId, type);
        if (rc != 0) {
            // Together with the error the caller still gets what the PCI ids showed.
            type = kOmbrixEarlierByPciIds;
            log.Log(TPMLogContext::Error, zqsrv::String::FromFormat("DetectOMBRIXUsingQMEX failed, error: %d", rc));
            return rc;
        }
        securityState = Ombrix::GetSecurityState(nullptr);
    }
    log.Log(TPMLogContext::Info, "End");
    return 0;
}

} // namespace

namespace UTIL {

int DetectOMBRIX(const zqsrv::String& hostAppId, OmbrixType& type, int32_t& securityState)
{
    return detectguard::caughtStep(hostAppId, "DetectOMBRIX", [&](const TPMLogContext& log) {
        return detect(log, hostAppId, type, securityState);
    });
}

} // namespace UTIL
