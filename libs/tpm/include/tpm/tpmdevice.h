#pragma once

#include <cstdint>
#include <vector>

namespace TpmCpp {

using ByteVec = std::vector<uint8_t>;

// A transport that carries TPM 2.0 command and response buffers. The connection
// word is 0 while not connected; each device kind gives its bits their meaning.
class TpmDevice
{
public:
    virtual ~TpmDevice() = default;

    // A connection that cannot be made is reported as false.
    virtual bool Connect() = 0;
    virtual void Close() = 0;
    // Transfer errors throw std::runtime_error or std::system_error.
    virtual void DispatchCommand(const ByteVec& command) = 0;
    virtual ByteVec GetResponse() = 0;
    virtual bool IsResponseReady() = 0;
    // Platform signals; only a simulator offers them.
    virtual void PowerCtl(bool on) = 0;
    virtual void AssertPhysicalPresence(bool on) = 0;
    virtual void SetLocality(uint8_t locality) = 0;

    uint32_t ConnectionBits() const { return m_bits; }
    bool IsConnected() const { return m_bits != 0; }

protected:
    uint32_t m_bits = 0;
};

} // namespace TpmCpp
