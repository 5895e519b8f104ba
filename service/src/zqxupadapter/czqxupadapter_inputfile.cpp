#include "czqxupadapter.h"

#include "ccryptointerface.h"
#include "cglobal.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "crvxadapter.h"
#include "cxuploggatherer.h"

namespace {

const QString kSettings = QStringLiteral("Settings");

// Whether the value keeps to one line of the file: the file has no escapes, so a line
// break or NUL would start a keyword of its own, and it is Latin-1 on the way out.
bool fitsOneLine(const QString& value)
{
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (u == '\r' || u == '\n' || u == 0 || u > 0xff) {
            return false;
        }
    }
    return true;
}

} // namespace

bool CZQXUPAdapter::appendValue(QString& text, const char* keyword, const QString& value) const
{
    if (!fitsOneLine(value)) {
        NUV_ERROR(QStringLiteral("The value of %1 cannot be written into the XUP input file: it holds a line break, "
                                 "a NUL or a character outside Latin-1")
                      .arg(QLatin1String(keyword)));
        return false;
    }
    text += QLatin1String(keyword) + QLatin1Char('=') + value;
    return true;
}

bool CZQXUPAdapter::prepareInputFileContents(const QString& operation, QString& text)
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::prepareInputFileContents():"));
    const auto getBool = [this](const QString& name, const QString& member) {
        return m_metadatainterface != nullptr && m_metadatainterface->getBool(name, member);
    };
    text.clear();
    if (m_debranded) {
        // The directory the log gatherer collects, so the debug logs of a run are found.
        if (!appendValue(text, "DEBUGLOGDIR", CXupLogGatherer::debugLogDirectory(m_stagingdirectory))) {
            return false;
        }
        text += QLatin1Char('\n');
    }
    text += QStringLiteral("SILENT=YES\n");
    if (!appendValue(text, "SOURCEPATH", m_sourcepath)) {
        return false;
    }
    const bool directDeploy = getBool(kSettings, QStringLiteral("DirectDeploy"));
    const bool deploy = operation == QLatin1String("Deploy");
    const bool verify = operation == QLatin1String("Verify");
    if (!deploy) {
        text += QStringLiteral("\nDRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\n");
        if (!appendValue(text, "REPORTDIR", m_stagingdirectory)) {
            return false;
        }
    } else if (directDeploy) {
        text += QStringLiteral("\nONFAILEDDEPENDENCY=OMITCOMPONENT");
    }

    const HSharedPtr options = m_metadatainterface != nullptr
                                   ? m_metadatainterface->getHIntent(kSettings, QStringLiteral("InstallationOptions"))
                                   : HSharedPtr();
    const auto option = [&options](const char* name) {
        bool found = false;
        return !options.isNull() && options->getBool(QLatin1String(name), found);
    };
    const bool softwareOnly = option("SoftwareOnly");
    const bool firmwareOnly = option("FirmwareOnly");
    if (softwareOnly && !firmwareOnly) {
        text += QStringLiteral("\nSOFTWAREONLY=YES");
    } else if (firmwareOnly && !softwareOnly) {
        text += QStringLiteral("\nROMONLY=YES");
    } else if (softwareOnly && firmwareOnly && !verify) {
        text += QStringLiteral("\nFORCEALL=YES");
    }
    if (!verify && option("Rewrite")) {
        text += QStringLiteral("\nREWRITE=YES");
    }
    if (!verify && option("Downgrade")) {
        text += QStringLiteral("\nDOWNGRADE=YES");
    }
    NUV_INFO(QStringLiteral("XUP input file content is %1").arg(text));

    // Logged before the block exists: the credentials reach no log.
    CRVXAdapter* adapter = rvxAdapter();
    if (versionNumber() >= 8.1 && adapter != nullptr) {
        QString userName;
        QString password;
        adapter->getCredentials(userName, password);
        if (!userName.isEmpty() && !password.isEmpty()) {
            text += QStringLiteral("\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\n");
            if (!appendValue(text, "OMBRIX_USERNAME", userName)) {
                return false;
            }
            text += QLatin1Char('\n');
            if (!appendValue(text, "OMBRIX_PASSWORD", password)) {
                return false;
            }
            text += QStringLiteral("\n[END]");
            NUV_INFO(
                QStringLiteral("Additional information required by XUP to run in Ombrix High Security Mode is added"));
        }
    }
    return true;
}

int CZQXUPAdapter::encryptInputFile(const QString& text, const QString& filePath, QString& key)
{
    CCryptoInterface crypto(16);
    int rc = crypto.generateKey(CCryptoInterface::SessionKey);
    if (rc != 0) {
        return rc;
    }
    QString cipher;
    rc = crypto.encrypt(text, cipher);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Failed to encrypt XUP input file"));
        return rc;
    }
    if (!CGlobal::writeTextFile(cipher, filePath)) {
        NUV_ERROR(QStringLiteral("Failed to create the encrypted XUP input file"));
        return 1;
    }
    // The update manager takes the key wrapped under the empty pass phrase (a key of zero
    // bytes), which protects nothing: the key is safe only because it travels through the
    // child's standard input alone, never a file, a log line or an argument list.
    rc = crypto.exportKey(CCryptoInterface::SessionKey, key, true);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Failed to export the key used to encrypt XUP input file"));
        return rc;
    }
    return 0;
}
