#pragma once

#include "vnic/tpmlogcontext.h"
#include "zqhttp.h"
#include "zqstring.h"

#include <cstdint>

enum class IPFormat : int { None = 0, IPv4 = 1, IPv6 = 2 };

// The discovery sources, tried in this order.
enum class ServiceSource : int { SMBIOS = 0, DefaultIP = 1, EnvVariable = 2 };

// What one discovery source gave.
struct ServiceDetails
{
    int ipFormat = 0; // an IPFormat value
    zqsrv::String ipAddress;
    int port = 0; // 443 where a source gives none
};

// The controller's virtual network interface: where its Redfish service
// listens, and whether a TCP connection to it opens. The address that worked
// last is kept for the rest of the process; every ReadyToUse searches afresh.
// Free operations only; process-wide state without a lock (main thread).
// No operation lets an exception escape. A namespace rather than a class, so
// that the app-account operations above the Redfish client (libs/appaccount)
// join it under the same name.
namespace VNIC {

// Environment variables of the last source.
inline constexpr const char kEnvServiceIp[] = "ZQX_VNIC_SERVICE_IP";
inline constexpr const char kEnvServicePort[] = "ZQX_VNIC_SERVICE_PORT";

// A usable type 42 record (network host interface over USB with a
// Redfish-over-IP protocol record for IPv4) is present.
bool Exists();
void GetServiceDetails(int source, ServiceDetails& details, bool& found);
IPFormat GetIPFormat(const char* address);
// 0, -60 (not root), -50 (no source connects) or -35.
int ReadyToUse();
// One source, up to three attempts with a pause between them.
bool VerifyConnectivity(const ServiceDetails& details);
// ReadyToUse, then the address found (empty on failure) or the port (443 on failure).
zqsrv::String GetIPAddress();
int GetServicePort();
// 0 for a JSON reply with a status of 200 to 206; -3, -12 or -35.
int IsValidRedfishResponse(const zqsrv::String& hostAppId, const zqsrv::HttpResponse& response);

// Fields of the record that nothing in the program reads.
zqsrv::String GetFQDN();
zqsrv::String GetHostAddress();
zqsrv::String GetDeviceID();
zqsrv::String GetSubnet();
void FormatAddress(int kind, const uint8_t address[16], zqsrv::String& out);
int ConfigureOSNetworkStack();

// The setting DefaultVnicServiceAddress: the controller's factory-default
// virtual-NIC service address (IPv4 text), the second source.
zqsrv::String DefaultServiceAddress();
void SetDefaultServiceAddress(const char* address);

// Forgets the accepted record and the address, and drops the SMBIOS table,
// so that the next call reads the table again.
void ResetState();

} // namespace VNIC
