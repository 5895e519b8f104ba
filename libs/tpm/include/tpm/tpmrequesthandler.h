#pragma once

#include "tpm/tpmutility.h"
#include "zqstring.h"

#include <vector>

// The one way in which the virtual-NIC operations use the app-token store: each
// front function wraps one request in its form, calls the store object the caller
// made with TPMUtility::Create (passed as a pointer to the caller's pointer) and
// returns the form's status. A standard exception on the way becomes -35 and
// leaves the out values as they were. Nothing is logged on success.
class TPMRequestHandler
{
public:
    TPMRequestHandler() = delete;

    static int SaveAppToken(Ombrix::VNIC::TPMUtility** store, const zqsrv::String& hostAppId,
                            const zqsrv::String& token, const zqsrv::String& salt);
    // The token, or an empty text unless the store answered 0 and found it.
    static int RetrieveAppToken(Ombrix::VNIC::TPMUtility** store, const zqsrv::String& hostAppId,
                                const zqsrv::String& salt, zqsrv::String& token);
    // The token a login is renewing, kept until SaveAppToken settles it (which also
    // drops it); -37 when the id has no current token.
    static int SavePendingAppToken(Ombrix::VNIC::TPMUtility** store, const zqsrv::String& hostAppId,
                                   const zqsrv::String& token, const zqsrv::String& salt);
    // The pending token, or an empty text when there is none.
    static int RetrievePendingAppToken(Ombrix::VNIC::TPMUtility** store, const zqsrv::String& hostAppId,
                                       const zqsrv::String& salt, zqsrv::String& token);
    // The ids of the file of the id's own vital directory; emptied on failure.
    static int GetAppIdsInBlob(Ombrix::VNIC::TPMUtility** store, const zqsrv::String& hostAppId,
                               std::vector<zqsrv::String>& appIds);
    static int RemoveAppToken(Ombrix::VNIC::TPMUtility** store, const zqsrv::String& hostAppId);
    // The Base64 text of the signature and whether the key exists, whatever the status.
    static int Sign(Ombrix::VNIC::TPMUtility** store, const zqsrv::String& hostAppId, const zqsrv::String& data,
                    zqsrv::String& base64Text, bool& keyPresent);
};
