#pragma once

#include "vnic/tpmlogcontext.h"
#include "vnic/vnic.h"
#include "zqstring.h"

#include <cstdint>

// Process-wide state of the virtual-NIC discovery, shared by its source files.
namespace vnicstate {

// The accepted type 42 record and its Redfish-over-IP protocol data (pointers
// into the SMBIOS reader's table), with the data's length.
struct Record
{
    const uint8_t* record = nullptr;
    const uint8_t* protocol = nullptr;
    size_t protocolLength = 0;
};
Record& record();

// The address of the last successful ReadyToUse.
struct Address
{
    int format = 0;
    zqsrv::String text;
    int port = 0;
};
Address& address();

// A log context of the VNIC module for one operation.
TPMLogContext context(const char* operation, const zqsrv::String& hostAppId = zqsrv::String());

// What an operation answers, or fallback when it throws: no exception leaves the class.
template <class R, class F> R guarded(R fallback, F operation) noexcept
{
    try {
        return operation();
    } catch (...) {
        return fallback;
    }
}

} // namespace vnicstate

// The bodies of the public operations, which wrap them so that nothing escapes.
namespace VNIC {
void serviceDetails(int source, ServiceDetails& details, bool& found);
bool verifyConnectivity(const ServiceDetails& details);
int readyToUse(const TPMLogContext& log);
} // namespace VNIC
