// The host-channel road of the generation detection: the controller status command.
#include "detect/detect.h"

#include "detectguard.h"
#include "ombrix.h"
#include "tunl.h"

namespace {

// The channel library started for a scope, the channel closed before it stops.
class ChannelLibrary
{
public:
    ChannelLibrary() { TunlInitialize(nullptr); }
    ~ChannelLibrary() { TunlTerminate(); }
    ChannelLibrary(const ChannelLibrary&) = delete;
    ChannelLibrary& operator=(const ChannelLibrary&) = delete;
};

// Channel security off for the channels made in a scope, and the switch as it was
// afterwards: the library may stay started (another user holds it), and its later
// channels must not lose their security and login to this one query.
class SecurityOffForScope
{
public:
    SecurityOffForScope() : m_wasDisabled(TunlSecurityDisabled()) { TunlDisableSecurity(); }
    ~SecurityOffForScope()
    {
        if (!m_wasDisabled) {
            TunlEnableSecurity();
        }
    }
    SecurityOffForScope(const SecurityOffForScope&) = delete;
    SecurityOffForScope& operator=(const SecurityOffForScope&) = delete;

private:
    bool m_wasDisabled;
};

int detectUsingQmex(const TPMLogContext& log, OmbrixType& type)
{
    log.Log(TPMLogContext::Info, "Start");
    int generation = 0;
    {
        ChannelLibrary library;
        // The status answers without channel security or a login.
        SecurityOffForScope unsecured;
        TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
        generation = Ombrix::GetGeneration(&channel);
    }
    if (generation == 0) {
        log.Log(TPMLogContext::Error, "GetGeneration failed - unable to get Ombrix type");
        return -1;
    }
    if (generation >= 1 && generation <= 7) {
        type = static_cast<OmbrixType>(generation);
    }
    log.Log(TPMLogContext::Info, "End");
    return 0;
}

} // namespace

namespace UTIL {

int DetectOMBRIXUsingQMEX(const zqsrv::String& hostAppId, OmbrixType& type)
{
    return detectguard::caughtStep(hostAppId, "DetectOMBRIXUsingQMEX",
                                   [&](const TPMLogContext& log) { return detectUsingQmex(log, type); });
}

} // namespace UTIL
