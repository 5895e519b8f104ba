#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds SMBIOS files as the platform presents them: a 31-byte entry point,
// then the structure table. Records are given by their formatted area after
// the 4-byte header (type, length, handle) and their strings.
namespace nuvtest {

using Bytes = std::vector<uint8_t>;

class SmbiosFile
{
public:
    static constexpr const char* kPath = "/vmfs/devices/char/mem/smbios";

    // A record with the given fields after its header; handles count up from 0x100.
    SmbiosFile& add(uint8_t type, const Bytes& fields, const std::vector<std::string>& strings = {});
    // Bytes as they stand, for tables that break the rules.
    SmbiosFile& addRaw(const Bytes& bytes);

    // Type 1 with the UUID and the strings manufacturer, product, version, serial, SKU, family.
    SmbiosFile& addSystem(const Bytes& uuid, const std::vector<std::string>& strings = {});
    // Type 224 with byte 4 (status bits) and byte 6.
    SmbiosFile& addOemStatus(uint8_t status, uint8_t byte6 = 0);
    // Type 42 of a USB network host interface with these protocol records (see redfishOverIp).
    SmbiosFile& addHostInterface(const std::vector<Bytes>& protocols, uint8_t interfaceType = 0x40,
                                 uint8_t deviceType = 2);
    // The usual virtual NIC: one Redfish-over-IP record for an IPv4 service address.
    SmbiosFile& addVnic(const std::string& ipv4, int port);
    SmbiosFile& addEndOfTable();

    // Entry point and table.
    Bytes bytes() const;
    // To the SMBIOS file below the current test's root (or to path).
    void write(const std::string& path = std::string()) const;

private:
    Bytes m_table;
    uint16_t m_nextHandle = 0x100;
};

// A Redfish-over-IP protocol record (identifier 4) with 92 bytes of data plus
// the host name: service address format (1 IPv4, 2 IPv6) and its 16 bytes,
// the port (little-endian), the host address format and bytes.
Bytes redfishOverIp(uint8_t serviceFormat, const Bytes& serviceAddress, int port, const std::string& hostName = "",
                    uint8_t hostFormat = 1, const Bytes& hostAddress = Bytes());
// Another protocol record (identifier and data).
Bytes protocolRecord(uint8_t id, const Bytes& data);
// The 16 address bytes of an IPv4 or IPv6 text.
Bytes addressBytes(const std::string& text);

} // namespace nuvtest
