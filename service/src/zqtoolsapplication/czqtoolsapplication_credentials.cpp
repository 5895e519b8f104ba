// The controller-credential step of a one-shot command: credential parameters are taken
// out of the command's list before any executor is built, so only the adapter ever holds
// them.
#include "czqtoolsapplication.h"

#include "cglobal.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "commandid.h"
#include "crvxadapter.h"
#include "cwipedtext.h"

#include <QFileInfo>

namespace {

const QString kParameterName = QStringLiteral("parameter_name");
const QString kParameterValue = QStringLiteral("parameter_value");

bool isNamed(const QString& name, const char* expected)
{
    return name.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}

// A reply of the terminal (or of a plain line on other input), trimmed.
QString askLine(const char* prompt, bool echo)
{
    return CGlobal::readConsoleLine(QLatin1String(prompt), echo).trimmed();
}

void tell(const char* message)
{
    const QString text = QLatin1String(message);
    CGlobal::printToConsole(text, true);
    NUV_INFO(text);
}

// The client certificate named on the command line, with the private key and its
// password asked for when the files are there; the adapter gets whatever was found.
void takeCertificate(CRVXAdapter& adapter, const QString& certificatePath)
{
    QString privateKeyPath;
    QString privateKeyPassword;
    if (QFileInfo::exists(certificatePath)) {
        privateKeyPath = askLine("Enter private key path :", true);
        if (QFileInfo::exists(privateKeyPath)) {
            const QString reply = askLine("Does private key has an associated password(yes/no) :", true);
            if (reply.contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
                privateKeyPassword = askLine("Enter private key password :", false);
            }
        }
    }
    adapter.setCertificate(certificatePath, privateKeyPath, privateKeyPassword);
    CWipedText::wipe(privateKeyPassword);
}

} // namespace

bool CZQTOOLSApplication::handleOMBRIXCredentials(int commandId, const HSharedPtr& command, HIntentList& parameters)
{
    Q_UNUSED(command);
    return applyCredentialParameters(m_metadataInterface, m_rvxAdapter, commandId, parameters);
}

bool CZQTOOLSApplication::applyCredentialParameters(CNUVMetadataInterface& metadata, CRVXAdapter& adapter,
                                                    int commandId, HIntentList& parameters)
{
    // The app-account commands carry a password of their own that is no controller login.
    if (commandId == CMD_DELETE || commandId == CMD_CREATE) {
        return true;
    }
    NUV_INFO(QStringLiteral("In handleOMBRIXCredentials()"));
    QString userName;
    QString password;
    for (auto it = parameters.begin(); it != parameters.end();) {
        const HSharedPtr& parameter = *it;
        bool found = false;
        const QString name = parameter.isNull() ? QString() : parameter->getString(kParameterName, found);
        bool hasValue = false;
        QString value = found ? parameter->getString(kParameterValue, hasValue) : QString();
        if (isNamed(name, "OMBRIXUSERNAME")) {
            if (hasValue) {
                userName = value;
            }
        } else if (isNamed(name, "OMBRIXPASSWORD")) {
            if (hasValue) {
                CWipedText::wipe(password);
                password = value;
            }
        } else if (isNamed(name, "OMBRIXCERTIFICATE") && hasValue) {
            takeCertificate(adapter, value);
        } else {
            ++it;
            continue;
        }
        CWipedText::wipe(value);
        it = parameters.erase(it);
    }

    if (userName.isEmpty()) {
        CWipedText::wipe(password);
        metadata.loadControllerCredentials();
        return true;
    }
    if (password.isEmpty()) {
        password = CGlobal::readPassword(QStringLiteral("Provide Ombrix password for Ombrix username: ")).trimmed();
    }
    metadata.setControllerCredentials(userName, password);
    bool stored = true;
    if (commandId == CMD_SET) {
        // The pair itself is tried, never the run's session, and an empty password (input
        // that ended at the prompt) never replaces a stored one.
        stored = false;
        if (password.isEmpty() || !adapter.isManagersReachableWith(userName, password)) {
            tell("Ombrix cannot be accessed with the username and password supplied.");
        } else if (metadata.saveControllerCredentials(userName, password) == 0) {
            tell("Successfully saved Ombrix credentials. Use the command nuv -clearombrixcreds to clear stored "
                 "Ombrix credentials.");
            stored = true;
        } else {
            tell("Error while saving credentials to database.");
        }
    }
    CWipedText::wipe(password);
    return stored;
}
