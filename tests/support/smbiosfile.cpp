#include "smbiosfile.h"

#include "nuvtest.h"

#include <arpa/inet.h>

#include <algorithm>

#include <stdexcept>

namespace nuvtest {

namespace {

constexpr size_t kEntryPoint = 31;

} // namespace

SmbiosFile& SmbiosFile::add(uint8_t type, const Bytes& fields, const std::vector<std::string>& strings)
{
    if (fields.size() + 4 > 255) {
        throw std::invalid_argument("an SMBIOS formatted area holds at most 255 bytes");
    }
    const uint16_t handle = m_nextHandle++;
    m_table.push_back(type);
    m_table.push_back(static_cast<uint8_t>(fields.size() + 4));
    m_table.push_back(static_cast<uint8_t>(handle & 0xFF));
    m_table.push_back(static_cast<uint8_t>(handle >> 8));
    m_table.insert(m_table.end(), fields.begin(), fields.end());
    for (const std::string& s : strings) {
        m_table.insert(m_table.end(), s.begin(), s.end());
        m_table.push_back(0);
    }
    if (strings.empty()) {
        m_table.push_back(0);
    }
    m_table.push_back(0);
    return *this;
}

SmbiosFile& SmbiosFile::addRaw(const Bytes& bytes)
{
    m_table.insert(m_table.end(), bytes.begin(), bytes.end());
    return *this;
}

SmbiosFile& SmbiosFile::addSystem(const Bytes& uuid, const std::vector<std::string>& strings)
{
    // Offsets from 4: manufacturer, product, version, serial (strings 1-4), UUID
    // at 8, wake-up type at 24, SKU and family (strings 5 and 6) at 25 and 26.
    Bytes fields(27 - 4, 0);
    for (size_t i = 0; i < 4 && i < strings.size(); ++i) {
        fields[i] = static_cast<uint8_t>(i + 1);
    }
    for (size_t i = 0; i < 16 && i < uuid.size(); ++i) {
        fields[8 - 4 + i] = uuid[i];
    }
    fields[24 - 4] = 6;
    if (strings.size() > 4) {
        fields[25 - 4] = 5;
    }
    if (strings.size() > 5) {
        fields[26 - 4] = 6;
    }
    return add(1, fields, strings);
}

SmbiosFile& SmbiosFile::addOemStatus(uint8_t status, uint8_t byte6)
{
    return add(224, {status, 0, byte6, 0});
}

SmbiosFile& SmbiosFile::addHostInterface(const std::vector<Bytes>& protocols, uint8_t interfaceType, uint8_t deviceType)
{
    // The interface type, 9 bytes of USB device data (device type, vendor and product
    // ids, an empty serial number), the protocol count.
    Bytes fields = {interfaceType, 9, deviceType, 0x34, 0x12, 0x78,
                    0x56,          0, 0,          0,    0,    static_cast<uint8_t>(protocols.size())};
    for (const Bytes& p : protocols) {
        fields.insert(fields.end(), p.begin(), p.end());
    }
    return add(42, fields);
}

SmbiosFile& SmbiosFile::addVnic(const std::string& ipv4, int port)
{
    return addHostInterface({redfishOverIp(1, addressBytes(ipv4), port)});
}

SmbiosFile& SmbiosFile::addEndOfTable()
{
    return add(127, {});
}

Bytes SmbiosFile::bytes() const
{
    Bytes out = {'_', 'S', 'M', '3', '_'};
    out.resize(kEntryPoint, 0);
    out.insert(out.end(), m_table.begin(), m_table.end());
    return out;
}

void SmbiosFile::write(const std::string& path) const
{
    const Bytes b = bytes();
    writeFile(path.empty() ? nuvtest::path(kPath) : path, std::string(b.begin(), b.end()));
}

Bytes protocolRecord(uint8_t id, const Bytes& data)
{
    // Sized once and copied into: an insert here trips a false array-bounds warning of
    // optimising compilers.
    Bytes out(data.size() + 2);
    out[0] = id;
    out[1] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), out.begin() + 2);
    return out;
}

Bytes redfishOverIp(uint8_t serviceFormat, const Bytes& serviceAddress, int port, const std::string& hostName,
                    uint8_t hostFormat, const Bytes& hostAddress)
{
    // Offsets in the data: service UUID 0-15, host IP assignment 16, host address
    // format 17 and address 18-33, mask 34-49, service assignment 50, service
    // address format 51, address 52-67, mask 68-83, port 84-85, VLAN 86-89, host
    // name length 90 and the name from 91.
    Bytes data(91, 0);
    data[17] = hostFormat;
    for (size_t i = 0; i < 16 && i < hostAddress.size(); ++i) {
        data[18 + i] = hostAddress[i];
    }
    data[51] = serviceFormat;
    for (size_t i = 0; i < 16 && i < serviceAddress.size(); ++i) {
        data[52 + i] = serviceAddress[i];
    }
    data[84] = static_cast<uint8_t>(port & 0xFF);
    data[85] = static_cast<uint8_t>((port >> 8) & 0xFF);
    data[90] = static_cast<uint8_t>(hostName.size());
    data.resize(91 + hostName.size());
    std::copy(hostName.begin(), hostName.end(), data.begin() + 91);
    if (hostName.empty()) {
        data.push_back(0); // the data is longer than 91 bytes in every case
    }
    return protocolRecord(4, data);
}

Bytes addressBytes(const std::string& text)
{
    Bytes out(16, 0);
    if (::inet_pton(AF_INET, text.c_str(), out.data()) == 1 || ::inet_pton(AF_INET6, text.c_str(), out.data()) == 1) {
        return out;
    }
    throw std::invalid_argument("not an address: " + text);
}

} // namespace nuvtest
