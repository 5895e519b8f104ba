#pragma once

#include "tpm/tpmdevice.h"

#include <string>

namespace TpmCpp {

// A TPM simulator over two TCP sockets: commands on the port, platform signals on
// the port above it. Nothing in the program constructs one. The connection word
// holds the TPM property word that the simulator reports.
class TpmTcpDevice : public TpmDevice
{
public:
    TpmTcpDevice(std::string host, int port);
    ~TpmTcpDevice() override;
    TpmTcpDevice(const TpmTcpDevice&) = delete;
    TpmTcpDevice& operator=(const TpmTcpDevice&) = delete;

    // Sets the address (locality back to 0) and, when asked, connects at once.
    bool SetTarget(const std::string& host, int port, bool connectNow = false);

    bool Connect() override;
    void Close() override;
    void DispatchCommand(const ByteVec& command) override;
    ByteVec GetResponse() override;
    bool IsResponseReady() override;
    void PowerCtl(bool on) override;
    void AssertPhysicalPresence(bool on) override;
    void SetLocality(uint8_t locality) override { m_locality = locality; }

    uint8_t Locality() const { return m_locality; }

private:
    void Signal(uint32_t signal);
    void ReadEndTag(int sock);

    std::string m_host;
    int m_port = 0;
    int m_commandSocket = -1;
    int m_platformSocket = -1;
    uint8_t m_locality = 0;
};

} // namespace TpmCpp
