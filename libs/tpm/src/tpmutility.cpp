#include "tpm/tpmutility.h"

#include "tpm/tpmnames.h"
#include "tpm/tpmtbsdevice.h"
#include "vnic/tpmlogcontext.h"
#include "vnic/tpmresponseforms.h"
#include "vnic/vnicbytes.h"
#include "zqdebuglog.h"
#include "zqmemory.h"
#include "zqtext.h"

#include <cstring>
#include <string>

namespace Ombrix {
namespace VNIC {

namespace {

const char* const kModule = "TPMUtility";

enum : int { kInfo = 0, kWarning = 1, kError = 2 };

enum : int {
    kCastFailed = -41,
    kReadPublicFailed = -44,
    kSignFailed = -45,
    kEncodeFailed = -46,
    kHashFailed = -49,
    kConnectFailed = -52,
};

// The whole 24-bit index range of a handle type.
const uint32_t kLastHandleIndex = 16777215;

// The operation's log context. Neither building it nor a line ever throws, so that
// an operation's catch handlers can log what they caught.
class Log
{
public:
    Log(const zqsrv::String& hostAppId, const char* operation) noexcept
    {
        try {
            m_context = std::make_unique<TPMLogContext>(hostAppId, kModule, operation);
        } catch (...) {
            m_context.reset();
        }
    }
    void operator()(int level, const char* text, const char* detail = "") const noexcept
    {
        try {
            if (m_context) {
                m_context->Log(level, zqsrv::String(text) + detail);
            }
        } catch (...) {
        }
    }
    void operator()(int level, const std::string& text) const noexcept { (*this)(level, text.c_str()); }

private:
    std::unique_ptr<TPMLogContext> m_context;
};

std::string rcText(const TpmCpp::Tpm2& tpm)
{
    return "TPM::RC:" + TpmCpp::ResponseCodeName(tpm.LastResponseCode());
}

std::string lastFour(const zqsrv::String& hostAppId)
{
    const std::string id = hostAppId.ToStdString();
    return id.size() > 4 ? id.substr(id.size() - 4) : id;
}

} // namespace

TPMUtility::TPMUtility() = default;

TPMUtility::~TPMUtility() = default;

bool TPMUtility::ConnectTPM(const zqsrv::String& hostAppId)
{
    const Log log(hostAppId, "ConnectTPM");
    try {
        if (m_connected) {
            log(kWarning, "Already Connected !");
            return true;
        }
        m_semaphore = std::make_unique<CTPMSemaphore>();
        if (!m_semaphore->IsValid()) {
            DropSemaphore();
            log(kError, "Semaphore object or CreateSeamphore creation failed.");
            return false;
        }
        if (m_semaphore->WaitSignal() != 0) {
            DropSemaphore();
            log(kError, "Semaphore WaitSignal failed.");
            return false;
        }
        log(kInfo, "Semaphore object grabbed successfully.");
        m_device = std::make_unique<TpmCpp::TpmTbsDevice>();
        if (!m_device->Connect()) {
            m_device.reset();
            log(kError, "TPM_ConnectTPMFailed");
            return false;
        }
        m_connected = true;
        m_tpm.SetDevice(m_device.get());
        return true;
    } catch (const std::exception& e) {
        log(kError, "Generic Exception ", e.what());
    } catch (...) {
        log(kError, "Unknown Exception");
    }
    DropSemaphore();
    return false;
}

void TPMUtility::DisconnectTPM(const zqsrv::String& hostAppId)
{
    const Log log(hostAppId, "DisconnectTPM");
    try {
        if (!m_connected) {
            log(kWarning, "Already Disconnected !");
            return;
        }
        m_tpm.SetDevice(nullptr);
        m_device->Close();
        m_device.reset();
        m_connected = false;
        if (m_semaphore && m_semaphore->IsValid()) {
            m_semaphore->ReleaseSignal();
            log(kInfo, "Semaphore object released successfully.");
        }
        DropSemaphore();
        return;
    } catch (const std::exception& e) {
        log(kError, "Generic Exception ", e.what());
    } catch (...) {
        log(kError, "Unknown Exception");
    }
    DropSemaphore();
}

void TPMUtility::DrawIvAndKey(const zqsrv::String& hostAppId, std::vector<uint8_t>& iv, std::vector<uint8_t>& key)
{
    ConnectTPM(hostAppId);
    iv = m_tpm.GetRandom(16);
    key = m_tpm.GetRandom(32);
    DisconnectTPM(hostAppId);
}

bool TPMUtility::EncodeToBase64(const zqsrv::String& hostAppId, const std::vector<uint8_t>& bytes,
                                std::vector<uint8_t>& out)
{
    const Log log(hostAppId, "EncodeToBase64");
    try {
        std::unique_ptr<char, void (*)(void*)> text(zqsrv::EncodeBase64(bytes.data(), bytes.size()), zqsrv::SafeFree);
        const ByteVector plain = text ? ByteVector(text.get(), text.get() + std::strlen(text.get())) : ByteVector();
        out = InsertLineFeeds(plain);
        return true;
    } catch (const std::exception& e) {
        log(kError, "Generic Exception ", e.what());
        return false;
    }
}

void TPMUtility::Sign(SignResponseForm& form)
{
    const Log log(form.hostAppId, "Sign");
    try {
        if (!ConnectTPM(form.hostAppId)) {
            form.status = kConnectFailed;
            log(kError, "Connect TPM Failed");
            return;
        }
        const TpmCpp::HashResponse hash = m_tpm.AllowErrors().Hash(form.dataToSign, TPM2_ALG_SHA256, TPM2_RH_OWNER);
        if (!m_tpm.LastCommandSucceeded()) {
            DisconnectTPM(form.hostAppId);
            form.status = kHashFailed;
            log(kError, "TPM_HashFailed " + rcText(m_tpm));
            return;
        }
        m_tpm.AllowErrors().ReadPublic(kSystemAttestationKey);
        if (!m_tpm.LastCommandSucceeded()) {
            DisconnectTPM(form.hostAppId);
            form.status = kReadPublicFailed;
            log(kError, "TPM_SIAKReadPublicFailed " + rcText(m_tpm));
            if (m_tpm.LastResponseCode() == TPM2_RC_HANDLE) {
                // No attestation key on this TPM: an answer, not a failure.
                form.keyPresent = false;
                form.status = 0;
                log(kInfo, "Success");
            }
            return;
        }
        form.keyPresent = true;
        TPMT_SIG_SCHEME scheme{};
        scheme.scheme = TPM2_ALG_RSASSA;
        scheme.details.rsassa.hashAlg = TPM2_ALG_SHA256;
        const TPMT_SIGNATURE signature =
            m_tpm.AllowErrors().Sign(kSystemAttestationKey, hash.outHash, scheme, hash.validation);
        if (!m_tpm.LastCommandSucceeded()) {
            DisconnectTPM(form.hostAppId);
            form.status = kSignFailed;
            log(kError, "TPM_SignFailed " + rcText(m_tpm));
            return;
        }
        m_tpm.AllowErrors().VerifySignature(kSystemAttestationKey, hash.outHash, signature);
        if (!m_tpm.LastCommandSucceeded()) {
            DisconnectTPM(form.hostAppId);
            log(kError, "TPM VerifySignature API failed");
            form.status = -1;
            return;
        }
        DisconnectTPM(form.hostAppId);
        if (signature.sigAlg != TPM2_ALG_RSASSA) {
            form.status = kCastFailed;
            log(kError, "TPM_CastFailed");
            return;
        }
        const TPM2B_PUBLIC_KEY_RSA& sig = signature.signature.rsassa.sig;
        form.signature.assign(sig.buffer, sig.buffer + sig.size);
        if (EncodeToBase64(form.hostAppId, form.signature, form.base64Text)) {
            form.status = 0;
            log(kInfo, "Success");
        } else {
            form.status = kEncodeFailed;
            log(kError, "TPM_EncodeToBase64Failed");
        }
    } catch (const std::exception& e) {
        DisconnectTPM(form.hostAppId);
        form.status = -35;
        log(kError, "Generic Exception ", e.what());
    } catch (...) {
        DisconnectTPM(form.hostAppId);
        log(kError, "Unknown Exception");
    }
}

void TPMUtility::RecoverTPM(const zqsrv::String& hostAppId)
{
    const Log log(hostAppId, "RecoverTPM");
    try {
        if (!m_connected) {
            log(kError, "TPM is not connected !");
            return;
        }
        m_tpm.AllowErrors().DictionaryAttackLockReset(TPM2_RH_LOCKOUT);
        if (m_tpm.LastCommandSucceeded()) {
            log(kInfo, "DictionaryAttackLockReset Success");
        }
        CleanHandlesOfType(hostAppId, TPM2_HT_TRANSIENT, 0, kLastHandleIndex);
    } catch (const std::exception& e) {
        log(kError, "Generic exception ", e.what());
    }
}

void TPMUtility::CleanHandlesOfType(const zqsrv::String& hostAppId, uint8_t handleType, uint32_t first, uint32_t end)
{
    const Log log(hostAppId, "CleanHandlesOfType");
    try {
        uint32_t start = (uint32_t(handleType) << 24) | (first & 0xFFFFFF);
        uint32_t count = end > first ? end - first : 0;
        uint32_t cleaned = 0;
        while (count > 0) {
            const TpmCpp::GetCapabilityResponse answer =
                m_tpm.AllowErrors().GetCapability(TPM2_CAP_HANDLES, start, count);
            if (!m_tpm.LastCommandSucceeded()) {
                log(kError, "GetCapability Failed " + rcText(m_tpm));
                break;
            }
            if (answer.capabilityData.capability != TPM2_CAP_HANDLES) {
                log(kError, "dynamic_cast failed ");
                break;
            }
            const TPML_HANDLE& handles = answer.capabilityData.data.handles;
            uint32_t passed = 0;
            bool pastEnd = false;
            for (uint32_t i = 0; i < handles.count && i < TPM2_MAX_CAP_HANDLES; ++i) {
                const uint32_t handle = handles.handle[i];
                if ((handle & 0xFFFFFF) >= end) {
                    pastEnd = true;
                    break;
                }
                if (handleType == TPM2_HT_TRANSIENT) {
                    m_tpm.AllowErrors().FlushContext(handle);
                    if (m_tpm.LastCommandSucceeded()) {
                        ++cleaned;
                    } else {
                        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR,
                                          "TPMUtility::CleanHandlesOfType: hostAppId: %s, FlushContext Failed, "
                                          "handle  0x%08X: TPM::RC:\"%s\"\n",
                                          lastFour(hostAppId).c_str(), handle,
                                          TpmCpp::ResponseCodeName(m_tpm.LastResponseCode()).c_str());
                    }
                }
                ++passed;
                start = handle + 1;
            }
            if (!answer.moreData || pastEnd || passed == 0) {
                break;
            }
            count = passed < count ? count - passed : 0;
        }
        const std::string type = TpmCpp::HandleTypeName(handleType);
        log(kInfo, cleaned > 0 ? "Cleaned " + std::to_string(cleaned) + " " + type + " dangling handle"
                               : "No dangling " + type + " handle");
    } catch (const std::exception& e) {
        log(kError, "Generic exception ", e.what());
    }
}

} // namespace VNIC
} // namespace Ombrix
