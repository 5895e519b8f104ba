#pragma once

#include "tpm/ctpmsemaphore.h"
#include "tpm/tpm2.h"
#include "tpm/tpmdevice.h"
#include "zqstring.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Ombrix {
namespace VNIC {

class TPMResponseForm;
class SaveAppTokenRespForm;
class RetrieveAppTokenRespForm;
class RemoveAppTokenRespForm;
class SignResponseForm;
class EncryptDecryptResponseForm;

// The program's only access to the server's TPM, and the abstract base of the
// app-token store, which implements the store operations. One object lives for
// one request. It owns the device while connected, the command object bound to it
// and the semaphore taken around the connection. Every operation logs through the
// TPM log context, module "TPMUtility"; none throws.
class TPMUtility
{
public:
    // The persistent system attestation key that Sign uses.
    static constexpr uint32_t kSystemAttestationKey = 0x81010002;

    TPMUtility();
    virtual ~TPMUtility();

    // A new app-token store object (TPMUtilityCFGImpl) for one request; an
    // allocation failure throws to the caller.
    static void Create(TPMUtility** utility);
    // Deletes *utility when it is not null; the caller's pointer is left as it is.
    static void Destroy(TPMUtility** utility);
    TPMUtility(const TPMUtility&) = delete;
    TPMUtility& operator=(const TPMUtility&) = delete;

    virtual void SaveAppToken(SaveAppTokenRespForm& form) = 0;
    virtual void RetrieveAppToken(RetrieveAppTokenRespForm& form) = 0;
    virtual void RemoveAppToken(RemoveAppTokenRespForm& form) = 0;
    virtual void GetAppIdsInBlob(TPMResponseForm& form, std::vector<zqsrv::String>& appIds) = 0;
    // The token a login is renewing, kept beside the id's current one until the
    // controller's answer settles it (SaveAppToken settles it, RemoveAppToken drops it).
    virtual void SavePendingAppToken(SaveAppTokenRespForm& form) = 0;
    // found is false, with status 0, when the id has no pending token.
    virtual void RetrievePendingAppToken(RetrieveAppTokenRespForm& form) = 0;

    // Connects through the device layer's route order; true when connected.
    bool ConnectTPM(const zqsrv::String& hostAppId);
    void DisconnectTPM(const zqsrv::String& hostAppId);
    bool IsConnected() const { return m_connected; }

    // The random draw of a new app-token record: connects (its result is not examined:
    // without a TPM the first draw throws), draws the 16-byte IV and then the 32-byte
    // key, and disconnects. Throws what the TPM path throws; the caller disconnects and
    // reports it. The TPM may return fewer bytes than asked.
    void DrawIvAndKey(const zqsrv::String& hostAppId, std::vector<uint8_t>& iv, std::vector<uint8_t>& key);

    // The token cipher: AES-256-CFB128 under SHA-256(record key, system UUID text,
    // salt) with the record's IV; no TPM command. Status 0, or -35 on any failure.
    void EncryptDecrypt(EncryptDecryptResponseForm& form);

    // Standard Base64 with a line feed after every 64 characters; false on an exception.
    bool EncodeToBase64(const zqsrv::String& hostAppId, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out);
    // Signs the form's data with the system attestation key (nothing in the program calls it).
    void Sign(SignResponseForm& form);
    // Resets the dictionary-attack lockout and flushes dangling transient objects (no caller).
    void RecoverTPM(const zqsrv::String& hostAppId);
    // Flushes the loaded handles of a type whose index lies in [first, end) (only
    // transient objects are flushed; other types are only listed).
    void CleanHandlesOfType(const zqsrv::String& hostAppId, uint8_t handleType, uint32_t first, uint32_t end);

protected:
    // Bound to the device while connected.
    TpmCpp::Tpm2& Tpm() { return m_tpm; }

private:
    void DropSemaphore() { m_semaphore.reset(); }

    std::unique_ptr<TpmCpp::TpmDevice> m_device;
    bool m_connected = false;
    TpmCpp::Tpm2 m_tpm;
    std::unique_ptr<CTPMSemaphore> m_semaphore;
};

} // namespace VNIC
} // namespace Ombrix
