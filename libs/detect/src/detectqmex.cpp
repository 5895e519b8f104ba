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

int detectUsingQmex(const TPMLogContext& log, OmbrixType& type)
{
    log.Log(TPMLogContext::Info, "Start");
    int generation = 0;
    {
        ChannelLibrary library;
        // The status answers without channel security or a login.
        TunlDisableSecurity();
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
