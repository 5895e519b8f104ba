// The type 42 record of the virtual NIC and the discovery sources.
#include "vnic/vnic.h"

#include "smbios/smbios.h"
#include "vnic/vnicconstants.h"
#include "vnicdefaultaddress.h"
#include "vnicstate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <regex>
#include <string>

namespace {

constexpr int kHostInterfaceType = 42;
constexpr uint8_t kNetworkHostInterface = 0x40;
constexpr uint8_t kUsbNetworkInterface = 2;
constexpr uint8_t kRedfishOverIp = 4;
// The highest fixed offset below is 91, so 92 bytes put every fixed-offset read of an accepted
// record inside its data. GetFQDN relies on this too: protocolLength - kHostName is at least 1 and
// cannot wrap.
constexpr size_t kMinProtocolData = 92; // up to the host name
constexpr int kDefaultPort = 443;

// Offsets in the Redfish-over-IP protocol data.
enum : size_t {
    kHostAddressFormat = 17,
    kHostAddress = 18,
    kServiceAddressFormat = 51,
    kServiceAddress = 52,
    kServicePort = 84,
    kHostNameLength = 90,
    kHostName = 91,
};

// The setting behind DefaultServiceAddress. It is built on first use, starts with the build's
// default and lasts for the process unless SetDefaultServiceAddress replaces it.
std::string& defaultAddress()
{
    static std::string address = VNIC::kBuildDefaultServiceAddress;
    return address;
}

// Puts an empty record in place of the accepted one, so that the next Exists searches the table
// again instead of answering from the kept pointers.
void forgetRecord()
{
    vnicstate::record() = vnicstate::Record();
}

// The first protocol record of Redfish over IP for IPv4 in a host interface record.
bool findProtocol(const uint8_t* rec, const TPMLogContext& log)
{
    // The second byte of an SMBIOS structure is the length of its formatted area. It is tested
    // before rec[4] and rec[5] are read, so a shorter structure is refused without reading past
    // it.
    const size_t length = rec[1];
    if (length < 6 || rec[4] != kNetworkHostInterface || rec[5] == 0) {
        log.Log(TPMLogContext::Error, "Type 42 SMBIOS Record, Not a Network Interface");
        return false;
    }
    const size_t dataLength = rec[5];
    if (dataLength <= 7 || length <= 6 || rec[6] != kUsbNetworkInterface) {
        log.Log(TPMLogContext::Error, "Type 42 SMBIOS Record, Not a USB Interface");
        return false;
    }
    // Every read stays inside the formatted area, whatever the counts claim.
    size_t pos = 6 + dataLength;
    // The interface data starts at byte 6 and the protocol count follows it: with rec[5] = 8 the
    // count is at 14 and the first protocol record at 15. A position past the formatted area
    // counts as 0 protocols, so the loop does not run.
    const int count = pos < length ? rec[pos] : 0;
    ++pos;
    for (int i = 0; i < count && pos + 2 <= length; ++i) {
        const uint8_t id = rec[pos];
        const size_t dataSize = rec[pos + 1];
        const uint8_t* data = rec + pos + 2;
        // A protocol record is an id byte, a size byte and that many data bytes. One that would
        // end past the formatted area stops the walk, because its size is also what locates the
        // next record.
        if (pos + 2 + dataSize > length) {
            break;
        }
        // The size test comes before the read of data[51], which a shorter protocol record would
        // not contain. The first match ends the search.
        if (id == kRedfishOverIp && dataSize >= kMinProtocolData &&
            data[kServiceAddressFormat] == static_cast<uint8_t>(IPFormat::IPv4)) {
            // Keeps pointers into the SMBIOS table, not a copy of it, so the record is usable only
            // while that table stays loaded.
            vnicstate::record() = vnicstate::Record{rec, data, dataSize};
            return true;
        }
        pos += 2 + dataSize;
    }
    log.Log(TPMLogContext::Error, "No IPv4 protocol");
    return false;
}

void detailsFromEnvironment(ServiceDetails& details, bool& found, const TPMLogContext& log)
{
    const char* ip = std::getenv(VNIC::kEnvServiceIp);
    if (ip == nullptr) {
        log.Log(TPMLogContext::Warning, "Environment Variable: ZQX_VNIC_SERVICE_IP not found");
        return;
    }
    const IPFormat format = VNIC::GetIPFormat(ip);
    if (format == IPFormat::None) {
        log.Log(
            TPMLogContext::Error,
            zqsrv::String::FromFormat("Unknown IP Format in Environment Variable: ZQX_VNIC_SERVICE_IP, value:%s", ip));
        return;
    }
    details.ipFormat = static_cast<int>(format);
    details.ipAddress = ip;
    // Set before the port is looked at: from here on a missing or unusable port only means 443,
    // while a missing or unrecognised address has already returned with found still false.
    found = true;
    details.port = kDefaultPort;
    const char* port = std::getenv(VNIC::kEnvServicePort);
    if (port == nullptr) {
        log.Log(TPMLogContext::Warning, "Environment Variable: ZQX_VNIC_SERVICE_PORT not found, using default");
        return;
    }
    int value = 0;
    // A number outside the port range would be cut to another port by the connect; 0
    // names no port (the connect takes 443 for it, and users of the port take 0 for
    // "not yet found").
    if (zqsrv::String(port).ToInt(value) != 0 || value < 1 || value > 65535) {
        log.Log(TPMLogContext::Error, "Unable to get port from ZQX_VNIC_SERVICE_PORT value, using default");
        return;
    }
    details.port = value;
}

} // namespace

namespace vnicstate {

Record& record()
{
    static Record r;
    return r;
}

Address& address()
{
    static Address a;
    return a;
}

TPMLogContext context(const char* operation, const zqsrv::String& hostAppId)
{
    return TPMLogContext(hostAppId, Ombrix::VNIC::kModuleVnic, operation);
}

} // namespace vnicstate

bool VNIC::Exists()
{
    // Success is remembered and answered without another search; failure is not, so each call
    // after a failure reads the table's records again.
    if (vnicstate::record().record != nullptr) {
        return true;
    }
    try {
        const TPMLogContext log = vnicstate::context("Exists");
        // The inner try lets its handler use log. The outer one catches what the handler cannot: a
        // failure to build the context or the message itself.
        try {
            const uint8_t* rec = SystemSMBIOS().GetFirstRecordOfType(kHostInterfaceType);
            if (rec == nullptr) {
                log.Log(TPMLogContext::Error, "No Type 42 SMBIOS Record present");
                return false;
            }
            if (!findProtocol(rec, log)) {
                forgetRecord();
                return false;
            }
            return true;
        } catch (const std::exception& e) {
            log.Log(TPMLogContext::Error, zqsrv::String("Generic Exception ") + e.what());
        }
    } catch (...) {
    }
    // Only an exception leads here, since every other path has returned. The record may have been
    // set by then, so it is dropped to match the answer false.
    forgetRecord();
    return false;
}

void VNIC::GetServiceDetails(int source, ServiceDetails& details, bool& found)
{
    details = ServiceDetails();
    found = false;
    // The lambda itself returns true, so false means that an exception was caught. The outputs are
    // then reset a second time, because serviceDetails may have filled part of them.
    if (!vnicstate::guarded(false, [&] {
            serviceDetails(source, details, found);
            return true;
        })) {
        details = ServiceDetails();
        found = false;
    }
}

// Does the work of GetServiceDetails, which has already emptied the outputs. A path that returns
// without setting found therefore reports that the source gave nothing.
void VNIC::serviceDetails(int source, ServiceDetails& details, bool& found)
{
    const TPMLogContext log = vnicstate::context("GetServiceDetails");
    switch (static_cast<ServiceSource>(source)) {
    case ServiceSource::SMBIOS: {
        log.Log(TPMLogContext::Info, "Using SMBIOS");
        if (!Exists()) {
            log.Log(TPMLogContext::Error, "VNIC::Exists returned false");
            return;
        }
        const uint8_t* data = vnicstate::record().protocol;
        const int format = data[kServiceAddressFormat];
        if (format != static_cast<int>(IPFormat::IPv4) && format != static_cast<int>(IPFormat::IPv6)) {
            return;
        }
        details.ipFormat = format;
        FormatAddress(format, data + kServiceAddress, details.ipAddress);
        // The port is stored low byte first: bytes BB 01 give 0x01BB, which is 443. A stored 0
        // names no port and is replaced by the default.
        const int port = data[kServicePort] | (data[kServicePort + 1] << 8);
        details.port = port == 0 ? kDefaultPort : port;
        found = true;
        return;
    }
    case ServiceSource::DefaultIP:
        log.Log(TPMLogContext::Info, "Using DefaultIP");
        details.ipFormat = static_cast<int>(IPFormat::IPv4);
        details.ipAddress = DefaultServiceAddress();
        details.port = kDefaultPort;
        // Reported as found without looking at the text. An empty setting is passed over by
        // readyToUse, and text that is not a numeric IPv4 address is refused later by
        // socketAddress.
        found = true;
        return;
    case ServiceSource::EnvVariable:
        log.Log(TPMLogContext::Info, "Using EnvVariable");
        detailsFromEnvironment(details, found, log);
        return;
    }
    // Reached only with a number that is no ServiceSource value; found stays false.
    log.Log(TPMLogContext::Error, "Source not yet implemented ");
}

IPFormat VNIC::GetIPFormat(const char* address)
{
    try {
        static const std::regex ipv4("^((25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\\.){3}"
                                     "(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])$",
                                     std::regex::ECMAScript);
        // Wants all eight groups written out. A shortened form such as "::1" does not match and
        // gives None.
        static const std::regex ipv6("^([a-fA-F0-9]{1,4}:){7}[a-fA-F0-9]{1,4}$", std::regex::ECMAScript);
        if (address == nullptr) {
            return IPFormat::None;
        }
        if (std::regex_match(address, ipv4)) {
            return IPFormat::IPv4;
        }
        if (std::regex_match(address, ipv6)) {
            return IPFormat::IPv6;
        }
    } catch (const std::exception& e) {
        // Building the log text can throw as well, and an exception leaving this handler would
        // escape the function, so it runs under its own guard.
        vnicstate::guarded(0, [&] {
            vnicstate::context("GetIPFormat").Log(TPMLogContext::Error, e.what());
            return 0;
        });
    } catch (...) {
    }
    return IPFormat::None;
}

void VNIC::FormatAddress(int kind, const uint8_t address[16], zqsrv::String& out)
{
    vnicstate::guarded(0, [&] {
        // For any other kind out is left as it was, so GetHostAddress answers with its empty text
        // when the format byte is neither 1 nor 2.
        if (kind == static_cast<int>(IPFormat::IPv4)) {
            out.Printf("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
        } else if (kind == static_cast<int>(IPFormat::IPv6)) {
            char text[INET6_ADDRSTRLEN] = {};
            out = ::inet_ntop(AF_INET6, address, text, sizeof(text)) != nullptr ? text : "[0::0]";
        }
        return 0;
    });
}

zqsrv::String VNIC::GetFQDN()
{
    return vnicstate::guarded(zqsrv::String(), [] {
        zqsrv::String name;
        if (Exists()) {
            const vnicstate::Record& r = vnicstate::record();
            // The name cannot leave the protocol data, whatever its length byte says.
            const size_t n = std::min<size_t>(r.protocol[kHostNameLength], r.protocolLength - kHostName);
            name.Assign(reinterpret_cast<const char*>(r.protocol + kHostName), static_cast<uint32_t>(n));
        }
        return name;
    });
}

zqsrv::String VNIC::GetHostAddress()
{
    return vnicstate::guarded(zqsrv::String(), [] {
        zqsrv::String text;
        if (Exists()) {
            const uint8_t* data = vnicstate::record().protocol;
            FormatAddress(data[kHostAddressFormat], data + kHostAddress, text);
        }
        return text;
    });
}

zqsrv::String VNIC::GetDeviceID()
{
    // The answer is empty with or without a record; the call still has the effect of finding and
    // keeping one.
    Exists();
    return zqsrv::String();
}

zqsrv::String VNIC::GetSubnet()
{
    Exists();
    return zqsrv::String();
}

zqsrv::String VNIC::DefaultServiceAddress()
{
    return vnicstate::guarded(zqsrv::String(), [] { return zqsrv::String::FromStdString(defaultAddress()); });
}

void VNIC::SetDefaultServiceAddress(const char* address)
{
    vnicstate::guarded(0, [address] {
        // A std::string must not be built from a null pointer, so null becomes empty text, which
        // takes this source out of the search.
        defaultAddress() = address == nullptr ? std::string() : address;
        return 0;
    });
}

void VNIC::ResetState()
{
    // The record goes first because it points into the table that Unload drops; kept any longer,
    // it would dangle.
    forgetRecord();
    vnicstate::address() = vnicstate::Address();
    SystemSMBIOS().Unload();
}
