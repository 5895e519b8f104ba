#pragma once

#include "tpm/tpmutility.h"
#include "vnic/vnicbytes.h"
#include "zqstring.h"

#include <vector>

class AppTokenFixedBlob;

namespace Ombrix {
namespace VNIC {

class OperationLog;

// The app-token store: the record of "AppToken.dat" in the vital directory that
// the last four characters of the host app id choose. Nothing is cached: every
// operation reads the file afresh, and every change replaces the whole file
// through the atomic writer (CAtomicFile: mode 0600, the old file's owner kept),
// so that an interrupted write never loses the tokens. The file must exist (empty, or one record); the store never
// creates it. The TPM is reached only to draw the IV and key of a new record. Every operation reports through the
// form's status and never throws.
class TPMUtilityCFGImpl : public TPMUtility
{
public:
    TPMUtilityCFGImpl();
    ~TPMUtilityCFGImpl() override;

    void SaveAppToken(SaveAppTokenRespForm& form) override;
    void RetrieveAppToken(RetrieveAppTokenRespForm& form) override;
    void RemoveAppToken(RemoveAppTokenRespForm& form) override;
    void GetAppIdsInBlob(TPMResponseForm& form, std::vector<zqsrv::String>& appIds) override;
    // The id must have a current token; 0, -37 or a store failure.
    void SavePendingAppToken(SaveAppTokenRespForm& form) override;
    void RetrievePendingAppToken(RetrieveAppTokenRespForm& form) override;

    // The vital directory of the id (below the root-path seam) and "AppToken.dat";
    // empty when the id's suffix has none.
    void GetVitalFilePath(const zqsrv::String& hostAppId, zqsrv::String& path) const;
    bool IsValidFilePath(const zqsrv::String& hostAppId, const zqsrv::String& path) const;
    // 0, -56, -57, -59 or -35 (also for anything but a regular file, which is never
    // opened in a way that could block).
    int ReadVitalFile(const zqsrv::String& hostAppId, ByteVector& bytes) const;
    // 0, -56, -58, -59 or -35 (anything but a regular file).
    int WriteVitalFile(const zqsrv::String& hostAppId, const ByteVector& bytes) const;
    // The record of the file; found is false for an empty file. 0, -42 or a read failure.
    int FetchBlob(const zqsrv::String& hostAppId, AppTokenFixedBlob& blob, bool& found) const;

private:
    enum class Fetched { Failed, Empty, Record };
    // FetchBlob for an operation's form: a failure sets its code and is logged.
    Fetched fetchFor(TPMResponseForm& form, AppTokenFixedBlob& blob, const OperationLog& log) const;
    // An operation that acts on the file's record; an empty file answers emptyStatus
    // with nothing done, an exception -35.
    template <class Operation>
    void onRecord(TPMResponseForm& form, const char* operation, Operation withRecord, int emptyStatus = 0);
    // The token cipher under the record's key and the IV given; true when it worked.
    bool transform(const zqsrv::String& hostAppId, const AppTokenFixedBlob& blob, const ByteVector& iv,
                   const ByteVector& salt, const ByteVector& input, bool encrypt, ByteVector& output);
    // The form's token under the cipher with iv; false with status -36 (logged) when it failed.
    bool encryptToken(SaveAppTokenRespForm& form, const AppTokenFixedBlob& blob, const ByteVector& iv,
                      ByteVector& encrypted, const OperationLog& log);
};

} // namespace VNIC
} // namespace Ombrix
