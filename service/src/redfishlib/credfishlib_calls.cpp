// The operations by name, the map from HTTP status and library codes to result codes,
// and the re-login after an authorisation failure.
#include "credfishlib.h"

#include "clogger.h"
#include "credfishlogtext.h"
#include "cwipedtext.h"
#include "zqrc.h"

namespace {

// Download and Blob stand apart from the raw calls: they bring their own result code, which
// executeRedfishCall does not replace with one drawn from the HTTP status.
enum class Operation { Get, Post, Patch, Put, Delete, Download, Blob, Unknown };

// Compares the whole name without regard to case, so "RawGet" gives Get; a name that is not in the
// table, an empty one included, gives Unknown.
Operation operationOf(const QString& name)
{
    static const struct
    {
        const char* name;
        Operation operation;
    } names[] = {
        {"rawget", Operation::Get},   {"rawpost", Operation::Post},     {"rawpatch", Operation::Patch},
        {"rawput", Operation::Put},   {"rawdelete", Operation::Delete}, {"downloadcomp", Operation::Download},
        {"zqrimbo", Operation::Blob},
    };
    for (const auto& entry : names) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            return entry.operation;
        }
    }
    return Operation::Unknown;
}

// Copies by length, so zero bytes inside the body survive and the result outlasts the next Reset()
// of m_response.
QByteArray bodyOf(const zqsrv::HttpResponse& response)
{
    return QByteArray(response.body.Text(), static_cast<int>(response.body.Length()));
}

} // namespace

// Runs one operation, turns its outcome into a result code and, after a refusal, logs in again and
// repeats the call once. The raw calls leave their reply in m_response, from which status, body
// and etag are read. For example, a rawget answered with 401 in vNIC mode becomes 22 in
// validateOutput, leads to Logout() and login(), and runs again with retry 1; a 200 with a JSON
// object then returns 0. Only retry 0 allows a repeat, which ends the recursion.
int CRedfishLib::executeRedfishCall(const QString& operation, const QString& link, const QString& body,
                                    QByteArray& response, QString& etag, int retry)
{
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("In executeRedfishCall(), the operation is %1 the link is %2")
                .arg(operation, CRedfishLogText::link(link)));
    const Operation kind = operationOf(operation);
    // The type number counts only once it was detected. isVnicMode() is tested first below, so it
    // wins when both hold.
    const bool channelRoad = m_ombrixtypedetected && (m_ombrixtype == 5 || m_ombrixtype == 6);
    // Stays 1 for a download when neither road is open.
    int rc = 1;
    switch (kind) {
    case Operation::Get:
        rc = getResource(link);
        break;
    case Operation::Post:
        rc = sendWithBody("POST", link, body);
        break;
    case Operation::Patch:
        rc = sendWithBody("PATCH", link, body);
        break;
    case Operation::Put:
        rc = sendWithBody("PUT", link, body);
        break;
    case Operation::Delete:
        rc = deleteResource(link);
        break;
    case Operation::Download:
        if (isVnicMode()) {
            rc = downloadFromRepository(link, body);
        } else if (channelRoad) {
            rc = downloadFromRepositoryOverChannel(link, body);
        }
        break;
    case Operation::Blob:
        rc = blobOperation(link, response);
        break;
    case Operation::Unknown:
        NUV_ERROR(QStringLiteral("The provided operation does not correspond to any of the existing calls"));
        return 1;
    }
    etag = etagOf(m_response);
    // For the raw calls the status overrides the code of the transaction: a failure mapped to 1
    // with status 404 ends as 72. The code of a download or blob stands, and the blob call was
    // handed response itself, so bodyOf must not overwrite it.
    const bool judgedByStatus = kind != Operation::Download && kind != Operation::Blob;

    if (isVnicMode()) {
        if (judgedByStatus) {
            // Without a connection there is no reply to judge, so response is left as it was.
            if (rc == 131) {
                return rc;
            }
            response = bodyOf(m_response);
            rc = validateOutput(operation, m_response.status, response);
        }
        // A download or blob that returned 22 gets here too. Once m_loginfailed is set, the
        // refusal is returned without another login.
        if (rc != 22 || m_loginfailed) {
            return rc;
        }
        // The client logs in only without a token: the refused session goes first.
        Logout();
        const int loginRc = login();
        if (loginRc != 0) {
            NUV_ERROR(QStringLiteral("Error value from re-login is : %1 and error name is: %2")
                          .arg(loginRc)
                          .arg(QLatin1String(GetErrorString(loginRc))));
            if (!m_username.isEmpty() && !m_password.isEmpty()) {
                NUV_ERROR(QStringLiteral("Invalid Credentials."));
            }
            // The caller gets 22 whatever code the login failed with; that code is only logged.
            return 22;
        }
        // Tested after the login: when the repeat is refused as well, the session is renewed once
        // more, but 22 is returned instead of a third attempt.
        if (retry == 0) {
            // A repeat that ends in 131 returns before it writes response, so the refused body
            // must go now.
            response.clear();
            return executeRedfishCall(operation, link, body, response, etag, 1);
        }
        return 22;
    }

    if (channelRoad) {
        // These three codes come from the library, not from an HTTP reply. Judging them by status
        // would replace them before shouldReloginOverChannel can tell them apart.
        if (judgedByStatus && rc != 124 && rc != 125 && rc != 128) {
            response = bodyOf(m_response);
            rc = validateOutput(operation, m_response.status, response);
        }
        if (!shouldReloginOverChannel(rc)) {
            return rc;
        }
        Reset();
        if (login() != 0) {
            NUV_ERROR(QStringLiteral("Unable to login to Ombrix"));
            // Unlike the vNIC branch, a failed login here keeps the code of the call itself.
            return rc;
        }
        if (retry == 0) {
            response.clear();
            return executeRedfishCall(operation, link, body, response, etag, 1);
        }
        return rc;
    }

    NUV_ERROR(QStringLiteral("Invalid Ombrix type detected."));
    return rc;
}

bool CRedfishLib::shouldReloginOverChannel(int rc)
{
    // Only an I/O error asks the controller for its state.
    QString state;
    if (rc == 128) {
        getSecurityState(state);
    }
    return reloginWanted(rc, !m_username.isEmpty() && !m_password.isEmpty(), !m_certificatepath.isEmpty(), state);
}

// Decides from its arguments alone. 22 and 124 are always worth a login; 125 only when there is
// something to log in with, a certificate or a user name together with a password; 128 unless the
// state is exactly "Production", so an unknown, empty state leads to a login.
bool CRedfishLib::reloginWanted(int rc, bool credentials, bool certificate, const QString& securityState)
{
    switch (rc) {
    case 22:
    case 124:
        return true;
    case 125:
        return credentials || certificate;
    case 128:
        return securityState != QLatin1String("Production");
    default:
        return false;
    }
}

// Maps the status of a raw call to a result code. A non-zero result need not be an HTTP error: 204
// gives 20. A status outside the table, such as 503, gives 32.
int CRedfishLib::validateOutput(const QString& operation, int httpStatus, const QByteArray& body)
{
    NUV_INFO(QStringLiteral("In validateOutput(),operation=%1 httpreturncode = %2").arg(operation).arg(httpStatus));
    int rc = 32;
    if (operationOf(operation) == Operation::Blob || operationOf(operation) == Operation::Download) {
        rc = 0;
    } else {
        switch (httpStatus) {
        case 200:
            // A GET must bring an object: a 200 with an empty body or with [1,2] gives 23, while
            // the same reply to a POST gives 0.
            rc = operationOf(operation) == Operation::Get && !body.contains('{') ? 23 : 0;
            break;
        case 201:
            rc = 0;
            break;
        case 412:
            rc = 17;
            break;
        case 500:
            rc = 18;
            break;
        case 204:
            rc = 20;
            break;
        case 400:
            rc = 21;
            break;
        case 401:
            rc = 22;
            break;
        case 404:
            rc = 72;
            break;
        case 415:
            rc = 99;
            break;
        default:
            rc = 32;
            break;
        }
    }
    NUV_INFO(QStringLiteral("Return value from validateOutput() is %1").arg(rc));
    return rc;
}

// Keeps apart the codes that reloginWanted treats differently; the other failures fold into 1.
int CRedfishLib::mapLibraryError(int code)
{
    switch (code) {
    case ZQSRV_RC_Success:
        return 0;
    case ZQSRV_RC_DriverNotInstalled:
        return 124;
    case ZQSRV_RC_AccessDenied:
        return 125;
    case ZQSRV_RC_IOError:
        return 128;
    default:
        return 1;
    }
}

// Only the missing connection is told apart, because executeRedfishCall returns 131 at once.
int CRedfishLib::mapConnectError(int code)
{
    switch (code) {
    case ZQSRV_RC_Success:
        return 0;
    case ZQSRV_RC_NotConnected:
        return 131;
    default:
        return 1;
    }
}

// Takes the first ETag header, its name compared without case, and cuts out what stands between
// the first two quotes: W/"abc" gives abc. An unquoted value is kept whole; without the header the
// result is empty.
QString CRedfishLib::etagOf(const zqsrv::HttpResponse& response)
{
    QString etag;
    for (uint64_t i = 0; i < zqsrv::HttpHeaderCount(response.headers); ++i) {
        const zqsrv::HttpHeader* header = zqsrv::HttpHeaderAt(response.headers, i);
        if (header->name.CompareNoCase("ETag") == 0) {
            etag = QString::fromUtf8(header->value.Text(), static_cast<int>(header->value.Length()));
            break;
        }
    }
    if (etag.contains(QLatin1Char('"'))) {
        etag = etag.section(QLatin1Char('"'), 1, 1);
    }
    return etag;
}

// Until the type is detected the connect mapping applies, as in vNIC mode, so 124, 125 and 128
// arise only on a detected type outside that mode.
int CRedfishLib::mapTransaction(int code)
{
    if (!m_ombrixtypedetected || isVnicMode()) {
        return mapConnectError(code);
    }
    return mapLibraryError(code);
}

// Reads the library's last error, so it has to run before another library call can change it. A
// failure without an HTTP error status logs nothing here.
void CRedfishLib::logHttpFailure(int auditKind)
{
    if (GetLastError() != ZQSRV_RC_HttpErrorStatus) {
        return;
    }
    NUV_ERROR(QStringLiteral("HTTP status: %1").arg(m_response.status));
    NUV_LOG(LL_INFO, auditKind,
            QStringLiteral("HTTP status output is: %1").arg(CRedfishLogText::replyBody(bodyOf(m_response))));
}

int CRedfishLib::failedTransaction(int rc, const char* message, const QString& link)
{
    // The last two arguments are filled in one step, so a percent escape in the link, such as %20,
    // is not taken for a placeholder. The log shows the library's own code, the caller gets the
    // mapped one.
    NUV_ERROR(QString::fromLatin1(message).arg(rc).arg(QLatin1String(GetErrorString(rc)), CRedfishLogText::link(link)));
    const int mapped = mapTransaction(rc);
    logHttpFailure(AK_SERVICE);
    return mapped;
}

int CRedfishLib::getResource(const QString& link)
{
    m_response.Reset();
    const QByteArray uri = link.toUtf8();
    const int rc = Transaction("GET", uri.constData(), nullptr, nullptr, 0, m_response);
    return rc == 0 ? 0
                   : failedTransaction(rc, "Error value from Transaction is : %1 and error name is: %2 on thr link: %3",
                                       link);
}

int CRedfishLib::sendWithBody(const char* method, const QString& link, const QString& body)
{
    m_response.Reset();
    const QByteArray uri = link.toUtf8();
    QByteArray bytes = body.toUtf8();
    // Taken before the wipe, which empties bytes; the log line below still needs the size.
    const int size = bytes.size();
    const int rc = Transaction(method, uri.constData(), &m_providerheaders, size == 0 ? nullptr : bytes.constData(),
                               static_cast<size_t>(size), m_response);
    // A body can carry a password: no copy of it stays behind, and it is never logged.
    CWipedText::wipe(bytes);
    if (rc == 0) {
        return 0;
    }
    NUV_INFO(QStringLiteral("Content provided for the Transaction is %1 bytes").arg(size));
    return failedTransaction(rc, "Error value from Transaction is : %1 and error name is is: %2 on the link: %3", link);
}

int CRedfishLib::deleteResource(const QString& link)
{
    m_response.Reset();
    const QByteArray uri = link.toUtf8();
    const int rc = Transaction("DELETE", uri.constData(), &m_providerheaders, nullptr, 0, m_response);
    return rc == 0 ? 0
                   : failedTransaction(
                         rc, "Error value from Transaction is : %1 and error name is is: %2 on the link: %3 ", link);
}

// Sends bytes that the caller has already compressed, under a header set of its own instead of
// m_providerheaders. A failed transaction returns the mapped library code; only a successful one
// is judged by its status.
int CRedfishLib::putCompressed(const QString& link, const char* bytes, size_t length, bool provider)
{
    zqsrv::Buffer headers;
    zqsrv::SetHttpHeader(headers, "X-DXLV-RVX-PROVIDER-ID", provider ? "NUV-PROVIDER" : "ZQNUV-PROVIDER", true);
    zqsrv::SetHttpHeader(headers, "Content-Encoding", "gzip", true);
    zqsrv::SetHttpHeader(headers, "Content-Type", "application/json", true);
    m_response.Reset();
    const QByteArray uri = link.toUtf8();
    const int rc = Transaction("PUT", uri.constData(), &headers, bytes, length, m_response);
    // Freed ahead of the error check, so both ways out release the headers.
    zqsrv::FreeHttpHeaders(headers);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Error value from Transaction is : %1 and error name is is %2")
                      .arg(rc)
                      .arg(QLatin1String(GetErrorString(rc))));
        const int mapped = mapTransaction(rc);
        logHttpFailure(AK_NONE);
        return mapped;
    }
    // The name only selects the status table: a download or blob name would give 0 for every
    // status.
    return validateOutput(QStringLiteral("rawput"), m_response.status, bodyOf(m_response));
}
