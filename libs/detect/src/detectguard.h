#pragma once

#include "vnic/tpmlogcontext.h"
#include "vnic/vnicconstants.h"
#include "zqstring.h"

#include <exception>

namespace detectguard {

// The operation's result, or -35 with one log line when it throws: no exception leaves
// a detection step.
template <class F>
int caught(const TPMLogContext& log, F operation, const char* standardPrefix = "Generic Exception ",
           const char* unknown = "Unknown Exception")
{
    try {
        return operation();
    } catch (const std::exception& e) {
        log.Log(TPMLogContext::Error, zqsrv::String(standardPrefix) + e.what());
    } catch (...) {
        log.Log(TPMLogContext::Error, unknown);
    }
    return -35;
}

// The same for a step of module "UTIL" with a log context of its own.
template <class F> int caughtStep(const zqsrv::String& hostAppId, const char* operationName, F operation)
{
    try {
        const TPMLogContext log(hostAppId, Ombrix::VNIC::kModuleUtil, operationName);
        return caught(log, [&] { return operation(log); });
    } catch (...) {
        return -35;
    }
}

} // namespace detectguard
