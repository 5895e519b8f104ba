// Request execution: the refusals, the locked attempts with their pauses, the read-back
// after a write, the error reply's message id and the recovery from an invalid session.
#include "crvxadapter.h"

#include "cglobal.h"
#include "chintent.h"
#include "chintentjson.h"
#include "clogger.h"
#include "credfishlib.h"
#include "credfishlogtext.h"
#include "crequestlock.h"
#include "cstoprequest.h"
#include "cwipedtext.h"
#include "zqrc.h"

namespace {

// This counts calls to executeRedfishCall within one hold of the lock, the first included. A
// request repeated after a new login starts again with a full set.
const int kAttempts = 3;
const int kPauseMs = 2000;
// What a detection and login under the lock may take before the first attempt: the PCI
// road's ten esxcli runs with their pauses, the virtual NIC's and the channel's.
const int64_t kDetectionAndLoginMs = 30LL * 60 * 1000;
// The build stops here when kAttempts, kPauseMs or the download exchange time grows past what
// kLockWaitMs allows, so these limits have to be changed together. The detection share alone is
// 1,800,000 ms.
static_assert(CRVXAdapter::kLockWaitMs >
                  kAttempts * CRedfishLib::kDownloadExchangeMs + (kAttempts - 1) * kPauseMs + kDetectionAndLoginMs,
              "a request must outwait the longest hold of another process's request");

bool isOperation(const QString& operation, const char* name)
{
    return operation.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// Decides which operations executeWithRetry reads back. "rawget" must stay out of this list,
// because the read-back is itself a "rawget" and would otherwise call itself without end.
bool isWrite(const QString& operation)
{
    return isOperation(operation, "rawpatch") || isOperation(operation, "rawput") || isOperation(operation, "rawpost");
}

// The first "MessageId" of a Redfish error reply, or a null text (with the reason logged
// where the reply had something to say).
QString errorMessageId(const QByteArray& response, bool& hasEntry)
{
    // Cleared first so that each early return reports no entry. The caller needs the flag because
    // a null text alone does not say whether the reply held an entry.
    hasEntry = false;
    const int brace = response.indexOf('{');
    if (brace < 0) {
        return QString();
    }
    // The JSON may be surrounded by other bytes: whatever stands before the first brace is
    // dropped, and the text ends at the first NUL. For example, "abc{...}\0xyz" is parsed as
    // "{...}".
    QByteArray text = response.mid(brace);
    const int nul = text.indexOf('\0');
    if (nul >= 0) {
        text.truncate(nul);
    }
    const HSharedPtr reply = CHIntentJson::parseJson(QString::fromUtf8(text));
    if (reply.isNull()) {
        NUV_INFO(QStringLiteral("No error details in response"));
        return QString();
    }
    bool found = false;
    const HSharedPtr error = reply->getObject(QStringLiteral("error"), found);
    if (error.isNull()) {
        return QString();
    }
    const HIntentList details = error->getObjectList(QStringLiteral("@Message.ExtendedInfo"), found);
    if (details.isEmpty() || details.first().isNull()) {
        NUV_INFO(QStringLiteral("No error details in response"));
        return QString();
    }
    hasEntry = true;
    return details.first()->getString(QStringLiteral("MessageId"), found);
}

} // namespace

int CRVXAdapter::performOperation(const QString& operation, const QString& uri, QByteArray& response, QString& etag,
                                  const CHIntent& body)
{
    NUV_INFO(QStringLiteral("Performing %1 onto %2").arg(operation, CRedfishLogText::link(uri)));
    // Until the flag is set this check is skipped, and executeWithRetry calls ensureRedfishLib
    // under the lock. The result is not needed here, as the pointer and the detected type are
    // tested directly.
    if (m_redfishlibcreated) {
        ensureRedfishLib();
        if (!m_redfishlib || !m_redfishlib->isOmbrixTypeDetected()) {
            NUV_INFO(QStringLiteral("Ombrix type detection failed. Operation %1 onto %2 skipped.")
                         .arg(operation, CRedfishLogText::link(uri)));
            return 1;
        }
    }
    if (!m_sessionvalid && isVnicMode()) {
        NUV_INFO(QStringLiteral("Invalid session. Operation %1 onto %2 skipped.")
                     .arg(operation, CRedfishLogText::link(uri)));
        return 1;
    }
    // Converted once, so the repeat after a new login sends the same text as the first round.
    const QString text = CHIntentJson::toJson(body);
    const int rc = executeWithRetry(operation, uri, response, text, etag);
    if (rc == 0) {
        return 0;
    }
    // The management appliance's pages are often missing; their absence is no error.
    if (operation == QLatin1String("rawget") && uri.contains(QLatin1String("ZqServerSettings"), Qt::CaseInsensitive)) {
        // Leaving here also keeps the previous ombrixErrorMsgId and skips the session recovery,
        // whatever the reply says.
        return rc;
    }
    bool hasEntry = false;
    const QString id = errorMessageId(response, hasEntry);
    if (!hasEntry) {
        return rc;
    }
    // An entry without an id must not erase the id kept from an earlier error.
    if (!id.isNull()) {
        ombrixErrorMsgId = id;
    }
    NUV_INFO(QStringLiteral("Ombrix Error Msg ID is %1").arg(id));
    if (!id.contains(QLatin1String("NoValidSession"), Qt::CaseInsensitive) || !isVnicMode()) {
        return rc;
    }

    QString userName;
    QString password;
    getCredentials(userName, password);
    const bool credentials = !userName.isEmpty() && !password.isEmpty();
    // Either the account or a complete pair of credentials is enough to try a new login.
    // ensureAppAccount stands first in the condition, so it runs even when the credentials are
    // complete.
    if (!ensureAppAccount(true) && !credentials) {
        m_sessionvalid = false;
        return rc;
    }
    NUV_INFO(QStringLiteral("Reset session..."));
    const bool loggedIn = recreateRedfishLib(userName, password);
    // Both texts are wiped as soon as the login has used them, whether it succeeded or not, and
    // before the request is repeated.
    CWipedText::wipe(userName);
    CWipedText::wipe(password);
    m_sessionvalid = loggedIn;
    // The repeat calls executeWithRetry and not this method, so a second invalid session cannot
    // start another recovery and the two cannot loop. After a failed login the caller gets the
    // code of the first round.
    return loggedIn ? executeWithRetry(operation, uri, response, text, etag) : rc;
}

int CRVXAdapter::executeWithRetry(const QString& operation, const QString& uri, QByteArray& response,
                                  const QString& body, QString& etag)
{
    // Only this request's own answer may tell the guidance that the controller refused it.
    m_loginrefused = false;
    // Checked here as well because downloadComponent comes straight to this method, without the
    // refusals of performOperation.
    if (!m_sessionvalid && isVnicMode()) {
        NUV_INFO(QStringLiteral("Invalid session. Operation %1 onto %2 skipped.")
                     .arg(operation, CRedfishLogText::link(uri)));
        return 1;
    }
    // One hold covers the library's setup, all attempts and the pauses between them, so other
    // requests that need the lock wait for the whole series.
    CRequestLock lock(*this);
    if (!lock.held()) {
        NUV_ERROR(QStringLiteral("Unable to lock ombrixrest.lock"));
        return 1;
    }
    if (!ensureRedfishLib()) {
        return 1;
    }
    const bool post = isOperation(operation, "rawpost");
    int rc = 1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Each attempt starts with an empty reply, so the caller never reads bytes left by an
        // earlier one.
        response.clear();
        rc = m_redfishlib->executeRedfishCall(operation, uri, body, response, etag, 0);
        // These results end the series at once. Codes 124 and 125 do so only outside the virtual
        // NIC mode; within it they can be tried again. The series also ends when the library no
        // longer reports a detected type, since a repeat would have nothing to talk to.
        if (rc == 0 || rc == 20 || rc == 22 || !m_redfishlib->isOmbrixTypeDetected() || rc == 131 ||
            (!m_redfishlib->isVnicMode() && (rc == 124 || rc == 125))) {
            break;
        }
        // A POST the controller may have acted on is not sent again: a second one could
        // create the resource twice.
        if (post && mayHaveReachedController(rc)) {
            NUV_INFO(QStringLiteral("The POST onto %1 may have reached Ombrix; it is not repeated")
                         .arg(CRedfishLogText::link(uri)));
            break;
        }
        // A stopping service makes no more attempts: its stop must not wait for them.
        if (CStopRequest::isRequested()) {
            NUV_INFO(QStringLiteral("The service is stopping; %1 onto %2 is not retried")
                         .arg(operation, CRedfishLogText::link(uri)));
            break;
        }
        NUV_ERROR(QStringLiteral("REST call failed, wait 2 seconds before retrying %1 time\n").arg(attempt));
        CStopRequest::sleepUnlessRequested(kPauseMs);
    }
    // Set after the loop, so only the last attempt counts: in the virtual NIC mode, 125 followed
    // by 0 leaves the flag false.
    m_loginrefused = rc == 22 || rc == 125;
    // Released before the read-back, because the nested call takes a lock of its own.
    lock.release();
    if (isWrite(operation) && (rc == 0 || rc == 20)) {
        // After a write the caller receives the reply, etag and code of this GET, not those of the
        // write. A write that ended with 20 therefore returns 0 when the read succeeds, and a
        // failed read is returned as the result of the whole operation.
        return executeWithRetry(QStringLiteral("rawget"), uri, response, body, etag);
    }
    return rc;
}

bool CRVXAdapter::mayHaveReachedController(int rc) const
{
    // These two codes are judged before the HTTP status, so they block a repeated POST even when a
    // status is present.
    if (rc == 18 || rc == 128) {
        return true;
    }
    if (m_redfishlib->lastHttpStatus() != 0) {
        return false; // the controller answered, and refused
    }
    // Only the four listed errors count as proof that the request did not get through. Any other
    // value, including one added to the library later, counts as possibly delivered, which costs a
    // retry but avoids a duplicate resource.
    switch (m_redfishlib->GetLastError()) {
    case ZQSRV_RC_CantConnect:
    case ZQSRV_RC_NotConnected:
    case ZQSRV_RC_InvalidServerName:
    case ZQSRV_RC_InvalidParameter:
        return false;
    default:
        return true;
    }
}

int CRVXAdapter::downloadComponent(const QString& component, const QString& destination, bool test)
{
    NUV_INFO(QStringLiteral("Performing component download from %1 to path %2").arg(component, destination));
    if (test) {
        NUV_ERROR(QStringLiteral("The test download from MockData is not part of this program"));
        return 1;
    }
    QByteArray response;
    QString etag;
    // The destination path travels in the body parameter and the component in the uri parameter.
    // Going past performOperation means that a failed download triggers no new login.
    return executeWithRetry(QStringLiteral("downloadcomp"), component, response, destination, etag);
}

bool CRVXAdapter::recreateRedfishLib(const QString& userName, const QString& password)
{
    // Taken here because performOperation calls this after executeWithRetry has given up its own
    // lock. It is held until the login state has been read.
    const CRequestLock lock(*this);
    if (!lock.held()) {
        NUV_ERROR(QStringLiteral("Unable to lock ombrixrest.lock"));
        return false;
    }
    createRedfishLib(userName, password);
    return m_redfishlib->isLoggedIn();
}

int CRVXAdapter::getResource(const QString& uri, HSharedPtr& out, QString& etag, bool /*test*/)
{
    QByteArray response;
    const int rc = performOperation(QStringLiteral("rawget"), uri, response, etag, CHIntent());
    if (rc != 0) {
        // Every failure leaves out untouched, and 0 is returned only with a parsed object. Callers
        // rely on this when they use the pointer without a null check after a 0.
        return rc;
    }
    const int brace = response.indexOf('{');
    if (brace < 0) {
        return 1;
    }
    const HSharedPtr parsed = CHIntentJson::parseJson(QString::fromUtf8(response.mid(brace)));
    if (parsed.isNull()) {
        return 1;
    }
    out = parsed;
    return 0;
}

int CRVXAdapter::getJson(const QString& address, HSharedPtr& result, bool& notFound)
{
    QString etag;
    const int rc = getResource(address, result, etag, false);
    // Written on every call, so the caller can tell an absent resource from other failures without
    // knowing the code.
    notFound = rc == 72;
    return rc;
}

QString CRVXAdapter::getOmbrixDateTime(const QString& /*etag*/)
{
    HSharedPtr manager;
    QString etag;
    // The time is requested anew on each call, and the etag of that reply is dropped. A failed
    // read gives a null text.
    if (getResource(m_datetimeuri, manager, etag, false) == 0) {
        bool found = false;
        return manager->getString(QStringLiteral("DateTime"), found);
    }
    NUV_INFO(QStringLiteral("Unable to get OMBRIX Time at this moment."));
    return QString();
}
