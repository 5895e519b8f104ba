#pragma once

#include "tpm/tpmdevice.h"

#include <tss2/tss2_tpm2_types.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace TpmCpp {

// A TPM error answer of a command that did not allow errors.
class TpmException : public std::runtime_error
{
public:
    explicit TpmException(uint32_t responseCode);
    uint32_t ResponseCode() const { return m_responseCode; }

private:
    uint32_t m_responseCode;
};

struct HashResponse
{
    ByteVec outHash;
    TPMT_TK_HASHCHECK validation{};
};

struct ReadPublicResponse
{
    TPM2B_PUBLIC outPublic{};
    ByteVec name;
    ByteVec qualifiedName;
};

struct GetCapabilityResponse
{
    bool moreData = false;
    TPMS_CAPABILITY_DATA capabilityData{};
};

// The TPM 2.0 commands the program issues, marshalled by hand over a borrowed
// device. A command issued while no device is bound throws std::runtime_error, as
// do transfer errors and malformed answers. A TPM error throws TpmException, unless
// AllowErrors() was called before the command: then the command answers empty
// outputs and LastResponseCode() holds the code.
class Tpm2
{
public:
    // Borrowed; nullptr detaches.
    void SetDevice(TpmDevice* device) { m_device = device; }
    TpmDevice* Device() const { return m_device; }

    // For the next command only.
    Tpm2& AllowErrors()
    {
        m_allowErrors = true;
        return *this;
    }
    // The base code of the last command's answer (format-one codes without their
    // handle, session or parameter number), 0 for success.
    uint32_t LastResponseCode() const { return m_lastResponseCode; }
    bool LastCommandSucceeded() const { return m_lastResponseCode == TPM2_RC_SUCCESS; }

    // The TPM may return fewer bytes than asked.
    ByteVec GetRandom(uint16_t bytesRequested);
    HashResponse Hash(const ByteVec& data, TPMI_ALG_HASH hashAlg, TPMI_RH_HIERARCHY hierarchy);
    ReadPublicResponse ReadPublic(TPMI_DH_OBJECT objectHandle);
    // Authorised with the key's empty password.
    TPMT_SIGNATURE Sign(TPMI_DH_OBJECT keyHandle, const ByteVec& digest, const TPMT_SIG_SCHEME& scheme,
                        const TPMT_TK_HASHCHECK& validation);
    TPMT_TK_VERIFIED VerifySignature(TPMI_DH_OBJECT keyHandle, const ByteVec& digest, const TPMT_SIGNATURE& signature);
    // Authorised with the lockout hierarchy's empty password.
    void DictionaryAttackLockReset(TPMI_RH_LOCKOUT lockHandle);
    GetCapabilityResponse GetCapability(TPM2_CAP capability, uint32_t property, uint32_t propertyCount);
    void FlushContext(TPMI_DH_CONTEXT flushHandle);

    static uint32_t BaseResponseCode(uint32_t responseCode);

private:
    // Sends one command and answers its parameter area; empty after an allowed error.
    ByteVec Execute(TPM2_CC commandCode, const ByteVec& handles, bool passwordSession, const ByteVec& parameters);

    TpmDevice* m_device = nullptr;
    bool m_allowErrors = false;
    uint32_t m_lastResponseCode = TPM2_RC_SUCCESS;
};

} // namespace TpmCpp
