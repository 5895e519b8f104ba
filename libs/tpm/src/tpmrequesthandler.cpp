#include "tpm/tpmrequesthandler.h"

#include "operationlog.h"
#include "vnic/tpmresponseforms.h"
#include "vnic/vnicconstants.h"

#include <exception>
#include <stdexcept>

using Ombrix::VNIC::kLogError;
using Ombrix::VNIC::OperationLog;
using Ombrix::VNIC::TPMUtility;

namespace {

TPMUtility& storeOf(TPMUtility** store)
{
    if (store == nullptr || *store == nullptr) {
        throw std::invalid_argument("no app-token store object");
    }
    return **store;
}

// Runs one request; a standard exception is logged and becomes -35.
template <class Request> int guarded(const zqsrv::String& hostAppId, const char* operation, Request request)
{
    const OperationLog log(hostAppId, Ombrix::VNIC::kModuleRequestHandler, operation);
    try {
        return request();
    } catch (const std::exception& e) {
        log(kLogError, "Generic Exception ", e.what());
        return -35;
    }
}

} // namespace

namespace {

using SaveOperation = void (TPMUtility::*)(Ombrix::VNIC::SaveAppTokenRespForm&);
using RetrieveOperation = void (TPMUtility::*)(Ombrix::VNIC::RetrieveAppTokenRespForm&);

int save(TPMUtility** store, const char* name, SaveOperation operation, const zqsrv::String& hostAppId,
         const zqsrv::String& token, const zqsrv::String& salt)
{
    return guarded(hostAppId, name, [&] {
        Ombrix::VNIC::SaveAppTokenRespForm form;
        form.hostAppId = hostAppId;
        form.salt = BytesFromString(salt);
        form.token = BytesFromString(token);
        (storeOf(store).*operation)(form);
        return form.status;
    });
}

int retrieve(TPMUtility** store, const char* name, RetrieveOperation operation, const zqsrv::String& hostAppId,
             const zqsrv::String& salt, zqsrv::String& token)
{
    return guarded(hostAppId, name, [&] {
        Ombrix::VNIC::RetrieveAppTokenRespForm form;
        form.hostAppId = hostAppId;
        form.salt = BytesFromString(salt);
        (storeOf(store).*operation)(form);
        token.WipeAndClear();
        if (form.status == 0 && form.found) {
            token = StringFromBytes(form.token);
        }
        return form.status;
    });
}

} // namespace

int TPMRequestHandler::SaveAppToken(TPMUtility** store, const zqsrv::String& hostAppId, const zqsrv::String& token,
                                    const zqsrv::String& salt)
{
    return save(store, "SaveAppToken", &TPMUtility::SaveAppToken, hostAppId, token, salt);
}

int TPMRequestHandler::RetrieveAppToken(TPMUtility** store, const zqsrv::String& hostAppId, const zqsrv::String& salt,
                                        zqsrv::String& token)
{
    return retrieve(store, "RetrieveAppToken", &TPMUtility::RetrieveAppToken, hostAppId, salt, token);
}

int TPMRequestHandler::SavePendingAppToken(TPMUtility** store, const zqsrv::String& hostAppId,
                                           const zqsrv::String& token, const zqsrv::String& salt)
{
    return save(store, "SavePendingAppToken", &TPMUtility::SavePendingAppToken, hostAppId, token, salt);
}

int TPMRequestHandler::RetrievePendingAppToken(TPMUtility** store, const zqsrv::String& hostAppId,
                                               const zqsrv::String& salt, zqsrv::String& token)
{
    return retrieve(store, "RetrievePendingAppToken", &TPMUtility::RetrievePendingAppToken, hostAppId, salt, token);
}

int TPMRequestHandler::GetAppIdsInBlob(TPMUtility** store, const zqsrv::String& hostAppId,
                                       std::vector<zqsrv::String>& appIds)
{
    return guarded(hostAppId, "GetAppIdsInBlob", [&] {
        Ombrix::VNIC::TPMResponseForm form;
        form.hostAppId = hostAppId;
        storeOf(store).GetAppIdsInBlob(form, appIds);
        if (form.status != 0) {
            appIds.clear();
        }
        return form.status;
    });
}

int TPMRequestHandler::RemoveAppToken(TPMUtility** store, const zqsrv::String& hostAppId)
{
    return guarded(hostAppId, "RemoveAppToken", [&] {
        Ombrix::VNIC::RemoveAppTokenRespForm form;
        form.hostAppId = hostAppId;
        storeOf(store).RemoveAppToken(form);
        return form.status;
    });
}

int TPMRequestHandler::Sign(TPMUtility** store, const zqsrv::String& hostAppId, const zqsrv::String& data,
                            zqsrv::String& base64Text, bool& keyPresent)
{
    return guarded(hostAppId, "Sign", [&] {
        Ombrix::VNIC::SignResponseForm form;
        form.hostAppId = hostAppId;
        form.dataToSign = BytesFromString(data);
        storeOf(store).Sign(form);
        keyPresent = form.keyPresent;
        base64Text = StringFromBytes(form.base64Text);
        return form.status;
    });
}
