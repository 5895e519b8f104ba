#include "tpm/tpmnames.h"

#include "tpm/tpm2.h"

#include <cstdio>

namespace TpmCpp {

namespace {

struct Name
{
    uint32_t value;
    const char* name;
};

#define NUV_RC(x)                                                                                                      \
    {                                                                                                                  \
        TPM2_RC_##x, #x                                                                                                \
    }
const Name kResponseCodes[] = {
    NUV_RC(SUCCESS),
    NUV_RC(BAD_TAG),
    // Format zero
    NUV_RC(INITIALIZE),
    NUV_RC(FAILURE),
    NUV_RC(SEQUENCE),
    NUV_RC(PRIVATE),
    NUV_RC(HMAC),
    NUV_RC(DISABLED),
    NUV_RC(EXCLUSIVE),
    NUV_RC(AUTH_TYPE),
    NUV_RC(AUTH_MISSING),
    NUV_RC(POLICY),
    NUV_RC(PCR),
    NUV_RC(PCR_CHANGED),
    NUV_RC(UPGRADE),
    NUV_RC(TOO_MANY_CONTEXTS),
    NUV_RC(AUTH_UNAVAILABLE),
    NUV_RC(REBOOT),
    NUV_RC(UNBALANCED),
    NUV_RC(COMMAND_SIZE),
    NUV_RC(COMMAND_CODE),
    NUV_RC(AUTHSIZE),
    NUV_RC(AUTH_CONTEXT),
    NUV_RC(NV_RANGE),
    NUV_RC(NV_SIZE),
    NUV_RC(NV_LOCKED),
    NUV_RC(NV_AUTHORIZATION),
    NUV_RC(NV_UNINITIALIZED),
    NUV_RC(NV_SPACE),
    NUV_RC(NV_DEFINED),
    NUV_RC(BAD_CONTEXT),
    NUV_RC(CPHASH),
    NUV_RC(PARENT),
    NUV_RC(NEEDS_TEST),
    NUV_RC(NO_RESULT),
    NUV_RC(SENSITIVE),
    // Format one
    NUV_RC(ASYMMETRIC),
    NUV_RC(ATTRIBUTES),
    NUV_RC(HASH),
    NUV_RC(VALUE),
    NUV_RC(HIERARCHY),
    NUV_RC(KEY_SIZE),
    NUV_RC(MGF),
    NUV_RC(MODE),
    NUV_RC(TYPE),
    NUV_RC(HANDLE),
    NUV_RC(KDF),
    NUV_RC(RANGE),
    NUV_RC(AUTH_FAIL),
    NUV_RC(NONCE),
    NUV_RC(PP),
    NUV_RC(SCHEME),
    NUV_RC(SIZE),
    NUV_RC(SYMMETRIC),
    NUV_RC(TAG),
    NUV_RC(SELECTOR),
    NUV_RC(INSUFFICIENT),
    NUV_RC(SIGNATURE),
    NUV_RC(KEY),
    NUV_RC(POLICY_FAIL),
    NUV_RC(INTEGRITY),
    NUV_RC(TICKET),
    NUV_RC(RESERVED_BITS),
    NUV_RC(BAD_AUTH),
    NUV_RC(EXPIRED),
    NUV_RC(POLICY_CC),
    NUV_RC(BINDING),
    NUV_RC(CURVE),
    NUV_RC(ECC_POINT),
    // Warnings
    NUV_RC(CONTEXT_GAP),
    NUV_RC(OBJECT_MEMORY),
    NUV_RC(SESSION_MEMORY),
    NUV_RC(MEMORY),
    NUV_RC(SESSION_HANDLES),
    NUV_RC(OBJECT_HANDLES),
    NUV_RC(LOCALITY),
    NUV_RC(YIELDED),
    NUV_RC(CANCELED),
    NUV_RC(TESTING),
    NUV_RC(NV_RATE),
    NUV_RC(LOCKOUT),
    NUV_RC(RETRY),
    NUV_RC(NV_UNAVAILABLE),
};
#undef NUV_RC

const Name kHandleTypes[] = {
    {TPM2_HT_PCR, "PCR"},
    {TPM2_HT_NV_INDEX, "NV_INDEX"},
    {TPM2_HT_HMAC_SESSION, "HMAC_SESSION"},
    {TPM2_HT_POLICY_SESSION, "POLICY_SESSION"},
    {TPM2_HT_PERMANENT, "PERMANENT"},
    {TPM2_HT_TRANSIENT, "TRANSIENT"},
    {TPM2_HT_PERSISTENT, "PERSISTENT"},
};

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

} // namespace

std::string ResponseCodeName(uint32_t responseCode)
{
    const uint32_t base = Tpm2::BaseResponseCode(responseCode);
    for (const Name& n : kResponseCodes) {
        if (n.value == base) {
            return n.name;
        }
    }
    return hex(responseCode);
}

std::string HandleTypeName(uint8_t handleType)
{
    for (const Name& n : kHandleTypes) {
        if (n.value == handleType) {
            return n.name;
        }
    }
    return hex(handleType);
}

} // namespace TpmCpp
