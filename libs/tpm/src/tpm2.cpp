/*
 * Builds TPM 2.0 commands as big-endian bytes, sends them through the attached device and
 * unmarshals the answers. The command methods share one path: they fill a handle area and a
 * parameter area, Execute adds the header and session, repeats the command while the TPM is busy
 * and strips the framing, and the results are then read in order. A TPM error throws TpmException
 * unless errors were allowed for that one command; the result is then empty and the code is kept
 * until the next command.
 */
#include "tpm/tpm2.h"

#include "cclock.h"
#include "tpm/tpmnames.h"

#include <tss2/tss2_mu.h>

namespace TpmCpp {

namespace {

// Room for the largest structure marshalled here (a signature or a 1024-byte buffer).
const size_t kMarshalRoom = 2048;
// At most 20 sends with 19 pauses between them, so about 950 ms of waiting; a TPM still busy after
// that is reported like any other error.
const int kBusyAttempts = 20;
const int64_t kBusyPauseMs = 50;

void put8(ByteVec& out, uint8_t v)
{
    out.push_back(v);
}

void put16(ByteVec& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32(ByteVec& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// Does not check the length; callers must know that four bytes exist at offset.
uint32_t get32(const ByteVec& in, size_t offset)
{
    return (uint32_t(in[offset]) << 24) | (uint32_t(in[offset + 1]) << 16) | (uint32_t(in[offset + 2]) << 8) |
           uint32_t(in[offset + 3]);
}

// A sized buffer with a 16-bit length in front: AA BB CC becomes 00 03 AA BB CC. A longer input
// throws, as its length would otherwise be cut to 16 bits.
void put2b(ByteVec& out, const ByteVec& bytes)
{
    if (bytes.size() > 0xFFFF) {
        throw std::runtime_error("TPM command parameter too large");
    }
    put16(out, static_cast<uint16_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

template <typename T> void put(ByteVec& out, const T& value, TSS2_RC (*marshal)(const T*, uint8_t[], size_t, size_t*))
{
    uint8_t buffer[kMarshalRoom];
    size_t offset = 0;
    if (marshal(&value, buffer, sizeof(buffer), &offset) != TSS2_RC_SUCCESS) {
        throw std::runtime_error("Cannot marshal a TPM command parameter");
    }
    out.insert(out.end(), buffer, buffer + offset);
}

// Moves offset past the structure it read, so successive calls must follow the order of the fields
// in the response.
template <typename T>
T take(const ByteVec& in, size_t& offset, TSS2_RC (*unmarshal)(const uint8_t[], size_t, size_t*, T*))
{
    T value{};
    if (unmarshal(in.data(), in.size(), &offset, &value) != TSS2_RC_SUCCESS) {
        throw std::runtime_error("Malformed TPM response");
    }
    return value;
}

ByteVec digestBytes(const TPM2B_DIGEST& digest)
{
    return ByteVec(digest.buffer, digest.buffer + digest.size);
}

ByteVec nameBytes(const TPM2B_NAME& name)
{
    return ByteVec(name.name, name.name + name.size);
}

} // namespace

TpmException::TpmException(uint32_t responseCode)
    : std::runtime_error("TPM Error - TPM_RC::" + ResponseCodeName(responseCode)), m_responseCode(responseCode)
{
}

uint32_t Tpm2::BaseResponseCode(uint32_t responseCode)
{
    // Format one: error number in bits 0-5, the handle, session or parameter number above bit 7.
    if (responseCode & TPM2_RC_FMT1) {
        // For example 0x98E, an authorization failure on session 1, becomes 0x8E, so callers can
        // compare with the plain constants.
        return responseCode & (TPM2_RC_FMT1 | 0x3F);
    }
    return responseCode;
}

ByteVec Tpm2::Execute(TPM2_CC commandCode, const ByteVec& handles, bool passwordSession, const ByteVec& parameters)
{
    // The permission is used up before anything can throw, so it never carries over to a later
    // command.
    const bool allowErrors = m_allowErrors;
    m_allowErrors = false;
    m_lastResponseCode = TPM2_RC_SUCCESS;
    if (m_device == nullptr) {
        throw std::runtime_error("TPM command issued without a TPM device");
    }

    ByteVec command;
    put16(command, passwordSession ? TPM2_ST_SESSIONS : TPM2_ST_NO_SESSIONS);
    put32(command, 0); // size, set below
    put32(command, commandCode);
    command.insert(command.end(), handles.begin(), handles.end());
    if (passwordSession) {
        // The session area is 9 bytes: a 4-byte handle, an empty nonce (2), attributes (1) and an
        // empty password (2). It must stand between the handles and the parameters.
        put32(command, 9); // one password session with an empty password
        put32(command, TPM2_RH_PW);
        put16(command, 0);
        put8(command, 0);
        put16(command, 0);
    }
    command.insert(command.end(), parameters.begin(), parameters.end());
    const uint32_t size = static_cast<uint32_t>(command.size());
    // The size field starts at offset 2, after the tag, and counts the whole command, so it can be
    // filled in only now. A GetRandom command is 10 header bytes plus 2, giving 00 00 00 0C.
    for (int i = 0; i < 4; ++i) {
        command[2 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }

    ByteVec response;
    uint32_t responseCode = TPM2_RC_SUCCESS;
    for (int attempt = 1;; ++attempt) {
        m_device->DispatchCommand(command);
        response = m_device->GetResponse();
        // The header is a 2-byte tag, the total size at offset 2 and the response code at offset
        // 6. A size that disagrees with the bytes received means a cut or mixed-up answer.
        if (response.size() < 10 || get32(response, 2) != response.size()) {
            throw std::runtime_error("Malformed TPM response");
        }
        responseCode = get32(response, 6);
        // A TPM that is busy or still testing itself asks for the same command again.
        const bool busy =
            responseCode == TPM2_RC_RETRY || responseCode == TPM2_RC_YIELDED || responseCode == TPM2_RC_TESTING;
        if (!busy || attempt == kBusyAttempts) {
            break;
        }
        CClock::sleepMs(kBusyPauseMs);
    }
    // Must come before the session layout is read, because an error response ends after its
    // 10-byte header.
    if (responseCode != TPM2_RC_SUCCESS) {
        m_lastResponseCode = BaseResponseCode(responseCode);
        if (allowErrors) {
            return ByteVec();
        }
        throw TpmException(m_lastResponseCode);
    }
    size_t begin = 10;
    size_t end = response.size();
    // With a session, the parameters follow their own 4-byte size and the session's answer comes
    // after them. A 100-byte response with a parameter size of 81 yields bytes 14 to 94 and drops
    // the last 5. A command that returns a handle would have it at offset 10, before that size;
    // none of the commands here does.
    if (passwordSession) {
        if (response.size() < 14) {
            throw std::runtime_error("Malformed TPM response");
        }
        const uint32_t parameterSize = get32(response, 10);
        begin = 14;
        // Compared by subtraction, as adding 14 to a huge parameterSize could wrap around and
        // pass.
        if (parameterSize > response.size() - begin) {
            throw std::runtime_error("Malformed TPM response");
        }
        end = begin + parameterSize;
    }
    return ByteVec(response.begin() + static_cast<long>(begin), response.begin() + static_cast<long>(end));
}

// The TPM may return fewer bytes than requested, so callers must check the length.
ByteVec Tpm2::GetRandom(uint16_t bytesRequested)
{
    ByteVec parameters;
    put16(parameters, bytesRequested);
    const ByteVec out = Execute(TPM2_CC_GetRandom, ByteVec(), false, parameters);
    if (out.empty()) {
        return ByteVec();
    }
    size_t offset = 0;
    return digestBytes(take<TPM2B_DIGEST>(out, offset, Tss2_MU_TPM2B_DIGEST_Unmarshal));
}

HashResponse Tpm2::Hash(const ByteVec& data, TPMI_ALG_HASH hashAlg, TPMI_RH_HIERARCHY hierarchy)
{
    ByteVec parameters;
    put2b(parameters, data);
    put16(parameters, hashAlg);
    put32(parameters, hierarchy);
    const ByteVec out = Execute(TPM2_CC_Hash, ByteVec(), false, parameters);
    HashResponse result;
    if (out.empty()) {
        return result;
    }
    size_t offset = 0;
    result.outHash = digestBytes(take<TPM2B_DIGEST>(out, offset, Tss2_MU_TPM2B_DIGEST_Unmarshal));
    // The ticket shows that the TPM itself computed the digest; Sign passes it on, and a
    // restricted key requires it.
    result.validation = take<TPMT_TK_HASHCHECK>(out, offset, Tss2_MU_TPMT_TK_HASHCHECK_Unmarshal);
    return result;
}

ReadPublicResponse Tpm2::ReadPublic(TPMI_DH_OBJECT objectHandle)
{
    ByteVec handles;
    put32(handles, objectHandle);
    const ByteVec out = Execute(TPM2_CC_ReadPublic, handles, false, ByteVec());
    ReadPublicResponse result;
    if (out.empty()) {
        return result;
    }
    size_t offset = 0;
    result.outPublic = take<TPM2B_PUBLIC>(out, offset, Tss2_MU_TPM2B_PUBLIC_Unmarshal);
    result.name = nameBytes(take<TPM2B_NAME>(out, offset, Tss2_MU_TPM2B_NAME_Unmarshal));
    result.qualifiedName = nameBytes(take<TPM2B_NAME>(out, offset, Tss2_MU_TPM2B_NAME_Unmarshal));
    return result;
}

// Authorizes with the empty password, so a key that has a password of its own answers with an
// error.
TPMT_SIGNATURE Tpm2::Sign(TPMI_DH_OBJECT keyHandle, const ByteVec& digest, const TPMT_SIG_SCHEME& scheme,
                          const TPMT_TK_HASHCHECK& validation)
{
    ByteVec handles;
    put32(handles, keyHandle);
    ByteVec parameters;
    put2b(parameters, digest);
    put(parameters, scheme, Tss2_MU_TPMT_SIG_SCHEME_Marshal);
    put(parameters, validation, Tss2_MU_TPMT_TK_HASHCHECK_Marshal);
    const ByteVec out = Execute(TPM2_CC_Sign, handles, true, parameters);
    if (out.empty()) {
        return TPMT_SIGNATURE{};
    }
    size_t offset = 0;
    return take<TPMT_SIGNATURE>(out, offset, Tss2_MU_TPMT_SIGNATURE_Unmarshal);
}

// A signature that does not match arrives as a TPM error, not as a false result, so by default it
// throws.
TPMT_TK_VERIFIED Tpm2::VerifySignature(TPMI_DH_OBJECT keyHandle, const ByteVec& digest, const TPMT_SIGNATURE& signature)
{
    ByteVec handles;
    put32(handles, keyHandle);
    ByteVec parameters;
    put2b(parameters, digest);
    put(parameters, signature, Tss2_MU_TPMT_SIGNATURE_Marshal);
    const ByteVec out = Execute(TPM2_CC_VerifySignature, handles, false, parameters);
    if (out.empty()) {
        return TPMT_TK_VERIFIED{};
    }
    size_t offset = 0;
    return take<TPMT_TK_VERIFIED>(out, offset, Tss2_MU_TPMT_TK_VERIFIED_Unmarshal);
}

void Tpm2::DictionaryAttackLockReset(TPMI_RH_LOCKOUT lockHandle)
{
    ByteVec handles;
    put32(handles, lockHandle);
    Execute(TPM2_CC_DictionaryAttackLockReset, handles, true, ByteVec());
}

// Sends a single request; when moreData is set, the caller must ask again from a later property.
GetCapabilityResponse Tpm2::GetCapability(TPM2_CAP capability, uint32_t property, uint32_t propertyCount)
{
    ByteVec parameters;
    put32(parameters, capability);
    put32(parameters, property);
    put32(parameters, propertyCount);
    const ByteVec out = Execute(TPM2_CC_GetCapability, ByteVec(), false, parameters);
    GetCapabilityResponse result;
    if (out.empty()) {
        return result;
    }
    size_t offset = 0;
    result.moreData = take<BYTE>(out, offset, Tss2_MU_BYTE_Unmarshal) != 0;
    result.capabilityData = take<TPMS_CAPABILITY_DATA>(out, offset, Tss2_MU_TPMS_CAPABILITY_DATA_Unmarshal);
    return result;
}

void Tpm2::FlushContext(TPMI_DH_CONTEXT flushHandle)
{
    // TPM 2.0 defines this handle as a parameter, so it does not go into the handle area as in the
    // other commands.
    ByteVec parameters;
    put32(parameters, flushHandle);
    Execute(TPM2_CC_FlushContext, ByteVec(), false, parameters);
}

} // namespace TpmCpp
