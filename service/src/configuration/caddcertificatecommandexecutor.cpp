/*
 * Runs the interactive add-certificate command as a chain of gates, each of which ends the run
 * with its own exit code. The firmware check comes first, then the certificate path from the
 * command's parameters, then the key path and optional password typed at the console. Only when
 * both files exist does addCertificate hand the three texts to the adapter, try a login and save
 * them. Nothing is stored before that login has worked.
 */
#include "caddcertificatecommandexecutor.h"

#include "cglobal.h"
#include "crvxadapter.h"
#include "cwipedtext.h"
#include "statuscode.h"

#include <QFileInfo>
#include <QtMath>

namespace {

// The first firmware of generation 5 that takes certificate logins, in hundredths.
const int kFirstCertificateFirmware = 210;

// Prompts on the console and returns the reply without surrounding white space. The callers pass
// echo as false only for the password, so that it does not show while it is typed.
QString answer(const char* prompt, bool echo)
{
    return CGlobal::readConsoleLine(QLatin1String(prompt), echo).trimmed();
}

} // namespace

CAddCertificateCommandExecutor::CAddCertificateCommandExecutor(bool serviceFlag, bool quietFlag,
                                                               CNUVMetadataInterface* metadataInterface,
                                                               CRVXAdapter* rvxAdapter, const HIntentList& parameters)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter), m_parameters(parameters)
{
}

CAddCertificateCommandExecutor::~CAddCertificateCommandExecutor()
{
    CWipedText::wipe(m_privateKeyPassword);
}

// A null adapter and a failed version query end the same way, with a log entry and no console
// message. Firmware that is too old is told to the user as well.
bool CAddCertificateCommandExecutor::isCommandAllowed()
{
    int generation = 0;
    float version = 0.0f;
    if (m_rvxAdapter == nullptr || m_rvxAdapter->getFirmwareVersion(generation, version, QString(), false) != 0) {
        NUV_ERROR(QStringLiteral("Failed to get Ombrix version"));
        return false;
    }
    NUV_INFO(QStringLiteral("Ombrix version is %1, %2").arg(generation).arg(version));
    // The version comes parsed from two minor digits: compared in hundredths, "2.10"
    // passes and "2.09" does not, whatever the float makes of them.
    if (generation > 5 || (generation == 5 && qRound(version * 100) >= kFirstCertificateFirmware)) {
        return true;
    }
    output(QStringLiteral("Adding certificates is supported only for Ombrix 5 with version greater than or equal to "
                          "2.10"),
           true, true, OK_INFO, AK_SERVICE);
    return false;
}

int CAddCertificateCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        return SC_StateNotAllowed;
    }
    // Only the first parameter is looked at. If the list is empty or that parameter is not
    // FILENAME, the certificate path stays empty, and the file check below then ends the command
    // with 1.
    const HSharedPtr first = m_parameters.isEmpty() ? HSharedPtr() : m_parameters.first();
    bool found = false;
    if (!first.isNull() && first->getString(QStringLiteral("parameter_name"), found) == QLatin1String("FILENAME")) {
        m_certificatePath = first->getString(QStringLiteral("parameter_value"), found);
    }
    // Answers true, after telling the user, when the path is no regular file. A directory and an
    // empty path therefore count as missing too.
    const auto missing = [this](const QString& path) {
        if (QFileInfo(path).isFile()) {
            return false;
        }
        output(QStringLiteral("The file %1 is not present in the provided location").arg(path), true, true, OK_ERROR,
               AK_NONE);
        return true;
    };
    if (missing(m_certificatePath)) {
        return 1;
    }
    m_privateKeyPath = answer("Enter private key path :", true);
    if (missing(m_privateKeyPath)) {
        return 1;
    }
    // Any reply that contains "yes" in any case counts, so "Yes please" asks for the password. Any
    // other reply, an empty one included, leaves the password empty, which stands for a key
    // without one.
    if (answer("Does private key has an associated password(yes/no) :", true)
            .contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
        m_privateKeyPassword = answer("Enter private key password :", false);
    }
    return addCertificate();
}

// Relies on execute having checked the adapter for null and both paths for existing files, since
// it repeats neither check.
int CAddCertificateCommandExecutor::addCertificate()
{
    NUV_INFO(QStringLiteral("Adding the certificate"));
    m_rvxAdapter->setCertificate(m_certificatePath, m_privateKeyPath, m_privateKeyPassword);
    // The test login is a login of its own, with the certificate alone: the session the
    // command started with, or stored user credentials to fall back on, would let a
    // certificate the controller refuses pass the test.
    (void)m_rvxAdapter->recreateRedfishLib(QString(), QString());
    const char* message = "Ombrix connection was unsuccessful. Try again or verify Ombrix is in CAC mode and that "
                          "this certificate has been imported";
    // The failure result and the connection message are the defaults. Result becomes 0 only when
    // the controller answers and the save returns 0 as well.
    int result = 1;
    if (m_rvxAdapter->isManagersReachable()) {
        if (m_rvxAdapter->saveOmbrixCertificate(m_certificatePath, m_privateKeyPath, m_privateKeyPassword) == 0) {
            message = "Successfully connected to Ombrix. Use the command nuv -clearcertificate to clear stored Ombrix "
                      "certificate.";
            result = 0;
        } else {
            message = "Error while saving certificate to database.";
        }
    }
    // Printed directly rather than through output, which the other messages of this command use.
    CGlobal::printToConsole(QLatin1String(message), true);
    NUV_INFO(QLatin1String(message));
    return result;
}
