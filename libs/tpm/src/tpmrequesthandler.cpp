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

int TPMRequestHandler::SaveAppToken(TPMUtility** store, const zqsrv::String& hostAppId, const zqsrv::String& token,
                                    const zqsrv::String& salt)
{
    return guarded(hostAppId, "SaveAppToken", [&] {
        Ombrix::VNIC::SaveAppTokenRespForm form;
        form.hostAppId = hostAppId;
        form.salt = BytesFromString(salt);
        form.token = BytesFromString(token);
        storeOf(store).SaveAppToken(form);
        return form.status;
    });
}

int TPMRequestHandler::RetrieveAppToken(TPMUtility** store, const zqsrv::String& hostAppId, const zqsrv::String& salt,
                                        zqsrv::String& token)
{
    return guarded(hostAppId, "RetrieveAppToken", [&] {
        Ombrix::VNIC::RetrieveAppTokenRespForm form;
        form.hostAppId = hostAppId;
        form.salt = BytesFromString(salt);
        storeOf(store).RetrieveAppToken(form);
        token.WipeAndClear();
        if (form.status == 0 && form.found) {
            token = StringFromBytes(form.token);
        }
        return form.status;
    });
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
