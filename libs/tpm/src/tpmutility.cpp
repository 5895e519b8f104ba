/*
 * Provides the TPM side of the app-token store: a connection guarded by a semaphore, signing with
 * the attestation key, random bytes for new records, and the AES transform for tokens. ConnectTPM
 * takes the semaphore and then opens the device, and DisconnectTPM closes the device before
 * releasing the semaphore, so TPM commands belong between the two. Callers pass a form in and read
 * the status and results from it, with 0 for success. EncryptDecrypt needs no connection, because
 * it works with OpenSSL and the SMBIOS UUID. RecoverTPM and CleanHandlesOfType expect a connection
 * that is already open.
 */
#include "tpm/tpmutility.h"

#include "operationlog.h"
#include "smbios/smbios.h"
#include "tpm/tpmnames.h"
#include "tpm/tpmtbsdevice.h"
#include "tpm/tpmutilitycfgimpl.h"
#include "vnic/tpmlogcontext.h"
#include "vnic/tpmresponseforms.h"
#include "vnic/vnicbytes.h"
#include "zqdebuglog.h"
#include "zqmemory.h"
#include "zqtext.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Ombrix {
namespace VNIC {

namespace {

const char* const kModule = "TPMUtility";

enum : int { kInfo = kLogInfo, kWarning = kLogWarning, kError = kLogError };

// Statuses that Sign puts in its form, one per step that can fail. An exception there gives -35
// and a failed signature check -1, both written as literals.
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

// Every operation of the TPM access logs under this module.
class Log : public OperationLog
{
public:
    Log(const zqsrv::String& hostAppId, const char* operation) noexcept : OperationLog(hostAppId, kModule, operation) {}
};

// Reads the code of the last command, so it has to be called before another command replaces it.
std::string rcText(const TpmCpp::Tpm2& tpm)
{
    return "TPM::RC:" + TpmCpp::ResponseCodeName(tpm.LastResponseCode());
}

std::string lastFour(const zqsrv::String& hostAppId)
{
    const std::string id = hostAppId.ToStdString();
    return id.size() > 4 ? id.substr(id.size() - 4) : id;
}

// Frees the cipher context on every road out.
struct CipherContext
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP_CIPHER_CTX_free accepts null, so a failed allocation needs no check here.
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// The SMBIOS system UUID as the cipher mixes it in: 36 upper-case characters.
zqsrv::String systemUuidText()
{
    zqsrv::String text;
    GuidToUpperString(SystemSMBIOS().GetSystemUUID(), text);
    return text;
}

// AES-256 in CFB mode with 128-bit segments: no padding, the output as long as the input.
ByteVector aes256Cfb128(const uint8_t key[32], const ByteVector& iv, const ByteVector& input, bool encrypt)
{
    // OpenSSL gets just a pointer to the IV and reads 16 bytes from it, so a shorter vector would
    // be read past its end.
    if (iv.size() != 16) {
        throw std::runtime_error("the IV is not 16 bytes");
    }
    CipherContext cipher;
    // The extra 16 bytes are spare room for the cipher, and the resize at the end cuts them off.
    // In this mode a 20-byte input gives n = 20 and tail = 0, so 20 bytes are returned.
    ByteVector output(input.size() + 16);
    int n = 0;
    int tail = 0;
    if (cipher.ctx == nullptr ||
        EVP_CipherInit_ex(cipher.ctx, EVP_aes_256_cfb128(), nullptr, key, iv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(cipher.ctx, output.data(), &n, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(cipher.ctx, output.data() + n, &tail) != 1) {
        // A failure half way can leave decrypted bytes in the buffer, so it is wiped before the
        // throw.
        WipeBytes(output);
        throw std::runtime_error("the AES-256-CFB128 transform failed");
    }
    output.resize(static_cast<size_t>(n + tail));
    return output;
}

} // namespace

TPMUtility::TPMUtility() = default;

TPMUtility::~TPMUtility() = default;

// The caller owns the object put in *utility and gives it back through Destroy.
void TPMUtility::Create(TPMUtility** utility)
{
    if (utility == nullptr) {
        throw std::invalid_argument("no place for the app-token store object");
    }
    *utility = new TPMUtilityCFGImpl();
}

// Null is accepted at both levels. The caller's pointer keeps its old value after the delete, so
// it must not be used or passed here again.
void TPMUtility::Destroy(TPMUtility** utility)
{
    if (utility != nullptr && *utility != nullptr) {
        delete *utility;
    }
}

// Derives the cipher key as SHA-256 over the form's key, the system UUID text and the salt, then
// runs the transform in the direction form.encrypt asks for. Decryption therefore needs the same
// key, salt, IV and machine UUID as encryption did. CFB has no check of its own, so status 0 says
// that the transform ran, not that the key was the right one.
void TPMUtility::EncryptDecrypt(EncryptDecryptResponseForm& form)
{
    const Log log(form.hostAppId, "EncryptDecrypt");
    uint8_t cipherKey[32] = {};
    ByteVector material;
    try {
        material = form.key;
        const zqsrv::String uuid = systemUuidText();
        // The order key, UUID, salt is part of the stored format: changing it gives another
        // digest, and tokens already saved could no longer be decrypted. A 32-byte key, the 36
        // UUID characters and an 8-byte salt make 76 bytes to hash.
        material.insert(material.end(), uuid.Text(), uuid.Text() + uuid.Length());
        material.insert(material.end(), form.salt.begin(), form.salt.end());
        unsigned int digestLength = 0;
        if (EVP_Digest(material.data(), material.size(), cipherKey, &digestLength, EVP_sha256(), nullptr) != 1 ||
            digestLength != sizeof(cipherKey)) {
            throw std::runtime_error("the SHA-256 digest of the key material failed");
        }
        form.output = aes256Cfb128(cipherKey, form.iv, form.input, form.encrypt);
        form.status = 0;
        log(kInfo, "Success");
    } catch (const std::exception& e) {
        form.status = -35;
        log(kError, "Generic Exception ", e.what());
    }
    // Placed after the catch so that the key material is wiped both on success and after a caught
    // exception.
    WipeBytes(material);
    zqsrv::SecureFill(cipherKey, sizeof(cipherKey));
}

// On true the semaphore is held and m_tpm is ready for commands, and both last until
// DisconnectTPM.
bool TPMUtility::ConnectTPM(const zqsrv::String& hostAppId)
{
    const Log log(hostAppId, "ConnectTPM");
    try {
        // Connections are not counted: a second call just returns true, and a single DisconnectTPM
        // then ends the connection for both callers.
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
        // The semaphore is taken before the device is opened, so a second user of the same
        // semaphore waits here and does not reach the TPM.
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
        // Calling this without a connection costs no more than a warning in the log, which lets
        // error paths call it without knowing how far the connecting got.
        if (!m_connected) {
            log(kWarning, "Already Disconnected !");
            return;
        }
        // m_tpm holds a plain pointer to the device that m_device owns, so it is detached before
        // the device is destroyed.
        m_tpm.SetDevice(nullptr);
        m_device->Close();
        m_device.reset();
        m_connected = false;
        // The signal is released after the device is closed, so that the next holder does not
        // overlap with this connection.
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
    // The IV is 16 bytes because aes256Cfb128 refuses other lengths. The 32-byte key is not used
    // as the AES key directly; EncryptDecrypt hashes it with the UUID and salt. If a draw throws,
    // the disconnect below is skipped and falls to the caller, as SaveAppToken does in its catch
    // blocks.
    iv = m_tpm.GetRandom(16);
    key = m_tpm.GetRandom(32);
    DisconnectTPM(hostAppId);
}

bool TPMUtility::EncodeToBase64(const zqsrv::String& hostAppId, const std::vector<uint8_t>& bytes,
                                std::vector<uint8_t>& out)
{
    const Log log(hostAppId, "EncodeToBase64");
    try {
        // The encoder returns a C string that has to be freed with SafeFree; the unique_ptr does
        // so even if the line-feed step throws.
        std::unique_ptr<char, void (*)(void*)> text(zqsrv::EncodeBase64(bytes.data(), bytes.size()), zqsrv::SafeFree);
        const ByteVector plain = text ? ByteVector(text.get(), text.get() + std::strlen(text.get())) : ByteVector();
        out = InsertLineFeeds(plain);
        return true;
    } catch (const std::exception& e) {
        log(kError, "Generic Exception ", e.what());
        return false;
    }
}

// Hashes the data in the TPM, signs the digest with the attestation key, has the TPM verify the
// result, and then encodes it as Base64. Commands go through AllowErrors and are checked one by
// one, so a refusal by the TPM gets the status of its own step. Returns after a successful connect
// disconnect first, because the semaphore is held until then.
void TPMUtility::Sign(SignResponseForm& form)
{
    const Log log(form.hostAppId, "Sign");
    try {
        if (!ConnectTPM(form.hostAppId)) {
            form.status = kConnectFailed;
            log(kError, "Connect TPM Failed");
            return;
        }
        // Hashing in the TPM also yields a ticket, hash.validation, which shows that the TPM made
        // the digest itself. A restricted signing key accepts a digest only with such a ticket.
        const TpmCpp::HashResponse hash = m_tpm.AllowErrors().Hash(form.dataToSign, TPM2_ALG_SHA256, TPM2_RH_OWNER);
        if (!m_tpm.LastCommandSucceeded()) {
            DisconnectTPM(form.hostAppId);
            form.status = kHashFailed;
            log(kError, "TPM_HashFailed " + rcText(m_tpm));
            return;
        }
        // The public area is not used; the read just finds out whether the key exists.
        m_tpm.AllowErrors().ReadPublic(kSystemAttestationKey);
        if (!m_tpm.LastCommandSucceeded()) {
            DisconnectTPM(form.hostAppId);
            form.status = kReadPublicFailed;
            log(kError, "TPM_SIAKReadPublicFailed " + rcText(m_tpm));
            // For this one code the failure status set above is replaced by 0. A caller therefore
            // has to look at keyPresent before using the signature, since status 0 alone does not
            // promise one.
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
        // The TPM is no longer needed from here on, so the semaphore is given up before the
        // copying and encoding.
        DisconnectTPM(form.hostAppId);
        // sigAlg tells which member of the signature union is valid, so it is checked before
        // rsassa is read.
        if (signature.sigAlg != TPM2_ALG_RSASSA) {
            form.status = kCastFailed;
            log(kError, "TPM_CastFailed");
            return;
        }
        const TPM2B_PUBLIC_KEY_RSA& sig = signature.signature.rsassa.sig;
        // The buffer has a fixed capacity and just its first sig.size bytes belong to the
        // signature.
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

// Resets the dictionary-attack lockout and then flushes transient objects left in the TPM. It does
// not connect by itself. A refused reset is tolerated, and the flush goes ahead regardless.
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

// Walks the handles of one type with indexes from first up to, but not including, end, and flushes
// the transient ones. The TPM returns handles in batches, so the loop asks again from just after
// the last handle seen. hostAppId serves the log alone.
void TPMUtility::CleanHandlesOfType(const zqsrv::String& hostAppId, uint8_t handleType, uint32_t first, uint32_t end)
{
    const Log log(hostAppId, "CleanHandlesOfType");
    try {
        // The type is the top byte and the index the lower 24 bits: type 0x80 with first 0 starts
        // at 0x80000000.
        uint32_t start = (uint32_t(handleType) << 24) | (first & 0xFFFFFF);
        // An end at or below first gives 0 instead of wrapping round, and the loop is then
        // skipped.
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
            // The count comes from the answer, so the loop is also held to the size of the array.
            for (uint32_t i = 0; i < handles.count && i < TPM2_MAX_CAP_HANDLES; ++i) {
                const uint32_t handle = handles.handle[i];
                // The count sent to the TPM limits how many handles come back, not how high they
                // go, so the end of the range is checked on each handle.
                if ((handle & 0xFFFFFF) >= end) {
                    pastEnd = true;
                    break;
                }
                // Handles of other types are walked but not flushed, so cleaned stays 0 for them.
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
                // A handle that could not be flushed counts as passed too, so the next query
                // starts after it and does not meet it again.
                ++passed;
                start = handle + 1;
            }
            // With passed at 0 the start has not moved, and asking again would repeat the same
            // query without end.
            if (!answer.moreData || pastEnd || passed == 0) {
                break;
            }
            // The remaining count shrinks by what was seen: 16777215 less a batch of 100 leaves
            // 16777115.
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
