/*
 * Runs the update manager from the staging directory's "x64" directory and translates its exit
 * codes. install() goes through runWithInputFile(), which composes and encrypts the input file,
 * and runZQXUP(), which hands the key to the program on standard input while a watcher thread
 * publishes progress. getXupVersion() fills m_xupversion, which addTpmBypass() and
 * isVersionAllowedInSecurityState() depend on, so it has to run before them. The debranded flag
 * selects program names and log paths.
 */
#include "czqxupadapter.h"

#include "cglobal.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "crootpath.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "cxupgranularupdate.h"
#include "cxuploggatherer.h"
#include "statuscode.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {

const char kBanner[] = "Nuvarro Manager";
const char kDeployInputFile[] = "deployinputfile.txt";

// The part as a decimal integer; text that is not a number reads as 0.
int numberOf(const QString& part)
{
    bool ok = false;
    const int value = part.toInt(&ok, 10);
    return ok ? value : 0;
}

// The output as text up to its first NUL byte.
QString textOf(QByteArray bytes)
{
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    return QString::fromUtf8(bytes);
}

} // namespace

CZQXUPAdapter::CZQXUPAdapter(const QString& stagingDirectory, const QString& sourcePath,
                             CNUVMetadataInterface* metadataInterface, bool offlineMode, bool debranded)
    : CZQXUPAdapter(stagingDirectory, sourcePath, metadataInterface, offlineMode, debranded, CStagingSettings::read())
{
}

CZQXUPAdapter::CZQXUPAdapter(const QString& stagingDirectory, const QString& sourcePath,
                             CNUVMetadataInterface* metadataInterface, bool offlineMode, bool debranded,
                             CStagingSettings settings)
    : m_sourcepath(sourcePath), m_stagingdirectory(stagingDirectory), m_metadatainterface(metadataInterface),
      m_offlinemode(offlineMode), m_debranded(debranded), m_stagingsettings(std::move(settings))
{
    // The program named in each list must stay the one programName() returns for the same flag.
    if (m_debranded) {
        m_xupfiles << QStringLiteral("zqoncfg") << QStringLiteral("xup_bin_x64") << QStringLiteral("libzqoncfg64.so")
                   << QStringLiteral("xup_service_x64") << QStringLiteral("gatherlogs.sh")
                   << QStringLiteral("ombrixrest") << QStringLiteral("ombrixrest_tunl.so")
                   << QStringLiteral("redfish.conf");
    } else {
        m_xupfiles << QStringLiteral("zqoncfg") << QStringLiteral("zqxup_bin_x64") << QStringLiteral("libzqoncfg64.so")
                   << QStringLiteral("zqxup_service_x64") << QStringLiteral("gatherlogs.sh");
    }
}

CZQXUPAdapter::~CZQXUPAdapter() = default;

// Null when there is no metadata interface or it has no RVX interface. Callers must expect that:
// addTpmBypass() then adds nothing, and isVersionAllowedInSecurityState() sets no limit.
CRVXAdapter* CZQXUPAdapter::rvxAdapter() const
{
    CRVXInterface* rvx = m_metadatainterface != nullptr ? m_metadatainterface->rvxInterface() : nullptr;
    return rvx != nullptr ? rvx->adapter() : nullptr;
}

QString CZQXUPAdapter::programDirectory() const
{
    return m_stagingdirectory + QStringLiteral("/x64");
}

QString CZQXUPAdapter::programName() const
{
    return m_debranded ? QStringLiteral("xup_bin_x64") : QStringLiteral("zqxup_bin_x64");
}

double CZQXUPAdapter::versionNumber() const
{
    bool ok = false;
    // A version that was not read yet is an empty text and gives 0.0, lower than the limit it is
    // compared with.
    const double value = m_xupversion.toDouble(&ok);
    return ok ? value : 0.0;
}

int CZQXUPAdapter::getXupVersion()
{
    const QString directory = QFileInfo(programDirectory()).absoluteFilePath();
    QByteArray output;
    if (!CGlobal::runProcessCaptureOutput(directory, directory + QLatin1Char('/') + programName(),
                                          {QStringLiteral("-v")}, output, kVersionTimeoutMs)) {
        return m_debranded ? SC_XUPExecutionError : SC_ZQXUPExecutionError;
    }
    const QString text = textOf(output).trimmed();
    const int at = text.indexOf(QLatin1String(kBanner), 0, Qt::CaseInsensitive);
    // Drops the banner and what stands before it. sizeof counts the closing NUL, hence the minus
    // one: 15 characters go, and "Nuvarro Manager 8.2.0" leaves "8.2.0".
    const QString version = (at >= 0 ? text.mid(at) : text).trimmed().mid(int(sizeof kBanner) - 1).trimmed();
    NUV_INFO(QStringLiteral("XUP version : %1").arg(CGlobal::printableText(version)));

    // Splitting an empty text still gives one empty part, so parts.at(0) exists in any case; it
    // then reads as major version 0 and fails the minimum.
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() >= 2) {
        // Only major and minor are kept, the form addTpmBypass() compares with: "7.4.1" is stored
        // as "7.4". A version without a dot leaves the member as it was.
        m_xupversion = parts.at(0) + QLatin1Char('.') + parts.at(1);
    }
    const int major = numberOf(parts.at(0));
    // The minimum is 7.4, compared part by part as integers: "7.4", "7.10" and "8" pass, "7.3" and
    // "7" do not.
    const bool minimum = major >= 8 || (major == 7 && parts.size() >= 2 && numberOf(parts.at(1)) >= 4);
    if (!minimum) {
        return SC_ZQXUPVersionMismatch;
    }
    // On a server that is not supported the security state is not asked for, and the minimum
    // version alone decides.
    if (!gServerSupported) {
        return 0;
    }
    return isVersionAllowedInSecurityState() ? 0 : SC_XUPVersionMismatchInHighSecurityMode;
}

bool CZQXUPAdapter::isVersionAllowedInSecurityState()
{
    CRVXAdapter* adapter = rvxAdapter();
    QString state;
    if (adapter == nullptr || adapter->getSecurityState(state) != 0 || !CRVXAdapter::isHigherSecurityState(state)) {
        return true;
    }
    // The text "8.1" and this literal convert to the same double, so 8.1 itself passes while 8.0
    // does not.
    return versionNumber() >= 8.1;
}

// The bypass goes either on the command line or into the input file, depending on the version,
// which is why both are handed in for change. It must be called before the input file is
// encrypted, or the added line would be lost.
void CZQXUPAdapter::addTpmBypass(QStringList& arguments, QString& text)
{
    CRVXAdapter* adapter = rvxAdapter();
    if (adapter == nullptr || adapter->checkTpmModule() != 0) {
        return;
    }
    NUV_INFO(QStringLiteral("TPMModule is Enabled and Present, hence passing tpmbypass flag"));
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("XUP version %1 ").arg(CGlobal::printableText(m_xupversion)));
    // Whole texts are compared, which works because getXupVersion() cut the version to two parts.
    // Any other version, an empty one included, gets the line in the input file.
    if (m_xupversion == QLatin1String("7.4")) {
        arguments << QStringLiteral("-tpmbypass");
    } else if (m_xupversion == QLatin1String("7.5")) {
        arguments << QStringLiteral("-ignore_tpm");
    } else {
        NUV_INFO(QStringLiteral("Added TPMBYPASS=YES in the inputfile"));
        text += QStringLiteral("TPMBYPASS=YES\n");
    }
}

// Appends to what addTpmBypass() may already have put into the list. The two switches each belong
// to one operation, while the input file is passed for every operation.
void CZQXUPAdapter::buildArgumentList(QStringList& arguments, const QString& inputFilePath, const QString& operation)
{
    if (operation == QLatin1String("Stage")) {
        arguments << QStringLiteral("-overridedb");
    }
    if (operation == QLatin1String("Deploy") && m_metadatainterface != nullptr &&
        m_metadatainterface->getBool(QStringLiteral("Settings"), QStringLiteral("IgnoreWarnings"))) {
        arguments << QStringLiteral("-ignore_warnings");
    }
    arguments << QStringLiteral("-inputfileenc") << inputFilePath;
}

int CZQXUPAdapter::install()
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::install():"));
    const QString inputFile = m_stagingdirectory + QLatin1Char('/') + QLatin1String(kDeployInputFile);
    // Removes the input file of an earlier run, so that none is left under this name if preparing
    // the new one fails.
    CGlobal::removeFile(inputFile);
    // This is only the wish for a bypass, from the setting or from the requestor's name in any
    // case. addTpmBypass() still adds nothing unless the TPM check returns 0.
    const bool requested =
        m_metadatainterface != nullptr &&
        (m_metadatainterface->getBool(QStringLiteral("Settings"), QStringLiteral("TpmByPassFlag")) ||
         m_metadatainterface->getString(QStringLiteral("ZQNUV"), QStringLiteral("OperationRequestor"))
                 .compare(QLatin1String("ZQTrovane"), Qt::CaseInsensitive) == 0);
    const int result = runWithInputFile(QStringLiteral("Deploy"), inputFile, requested,
                                        m_offlinemode ? kShortTimeoutMs : kInstallTimeoutMs, QString());
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("XUP completed return code : %1").arg(result));
    return result;
}

int CZQXUPAdapter::runWithInputFile(const QString& operation, const QString& inputFile, bool applyTpm, int timeoutMs,
                                    const QString& rootValue)
{
    QStringList arguments;
    // Lines that go in front of the prepared contents; both are encrypted together as one file.
    QString text;
    if (applyTpm) {
        addTpmBypass(arguments, text);
    }
    QString contents;
    QString key;
    // Without a complete input file and its key the update manager would run on nothing.
    if (!prepareInputFileContents(operation, contents) || encryptInputFile(text + contents, inputFile, key) != 0) {
        return XupRunResult::Failed;
    }
    // Reached only with an encrypted file in place, whose key is passed on to runZQXUP() and is
    // not part of the arguments that are logged there.
    buildArgumentList(arguments, inputFile, operation);
    return runZQXUP(arguments, timeoutMs, key, rootValue);
}

int CZQXUPAdapter::runZQXUP(const QStringList& arguments, int timeoutMs, const QString& key, const QString& rootValue)
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::runZQXUP():"));
    const QString directory = programDirectory();
    const QString program = directory + QLatin1Char('/') + programName();
    NUV_INFO(QStringLiteral("In runZQXUP(); programName=%1 argList=%2").arg(program, arguments.join(QLatin1Char(' '))));

    // Listed before the program starts, since the watcher needs these names to tell an earlier
    // run's report from the one about to be written. They are only looked up by name, so the order
    // does not matter.
    const QStringList reportsAtStart =
        QDir(executionDetailsDirectory())
            .entryList({QLatin1String(kExecutionDetailsPattern)}, QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    std::unique_ptr<CXupGranularUpdate> watcher(new CXupGranularUpdate(reportsAtStart, m_metadatainterface));
    watcher->start(QThread::InheritPriority);

    QByteArray input = key.toLatin1();
    QByteArray output;
    QByteArray error;
    int exitCode = 0;
    // The update manager may read on after the key, so its standard input stays open
    // until it has ended.
    const bool ended = CGlobal::runProcessWithInput(QFileInfo(directory).absoluteFilePath(), program, arguments, input,
                                                    output, error, exitCode, timeoutMs, rootValue, m_debranded, true);
    // Overwrites this copy of the key once the program has been run, before the wait for the
    // watcher.
    input.fill('\0');
    // exitCode starts at 0, which validateCommandResponse() takes for success, so it may be used
    // only when the program has ended by itself as far as the call reports; otherwise the result
    // is Failed.
    const int result = ended ? validateCommandResponse(exitCode) : XupRunResult::Failed;

    watcher->stopWatcher();
    // Time for the watcher, which polls every 10 seconds, to publish the final status.
    CGlobal::sleepMilliseconds(kWatcherPauseMs);
    // The thread must have ended before reset(), because Qt aborts the program when a running
    // QThread is destroyed. After this the metadata interface is no longer used by the watcher
    // either.
    watcher->wait();
    watcher.reset();
    NUV_INFO(QStringLiteral("output = [%1] error = [%2]")
                 .arg(CGlobal::printableText(textOf(output)), CGlobal::printableText(textOf(error))));
    return result;
}

int CZQXUPAdapter::validateCommandResponse(int exitCode) const
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::validateCommandResponse():"));
    // An exit status keeps only the low eight bits, so a program that returns -1 is seen as 255,
    // -2 as 254 and -3 as 253. Both spellings are accepted.
    switch (exitCode) {
    case 0:
        return XupRunResult::Success;
    case 1:
        return XupRunResult::SuccessRebootRequired;
    case 3:
        return XupRunResult::UptoDate;
    case -1:
    case 255:
        return XupRunResult::GeneralFailure;
    case -2:
    case 254:
        return XupRunResult::BadParameter;
    case -3:
    case 253:
        return XupRunResult::FailedToRunComponent;
    default:
        return XupRunResult::Failed;
    }
}

QString CZQXUPAdapter::convertToRVXNodeStatus(int exitCode) const
{
    QString status = QStringLiteral("Unknown");
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::convertToRVXNodeStatus():"));
    // Reads the same exit codes as validateCommandResponse(), but as texts. Here -4, or 252, has a
    // name of its own, while there it falls under Failed; a code not listed stays "Unknown".
    switch (exitCode) {
    case 0:
        status = QStringLiteral("Success");
        break;
    case 1:
        status = QStringLiteral("SuccessRebootRequired");
        break;
    case 3:
        status = QStringLiteral("UptoDate");
        break;
    case -4:
    case 252:
        status = QStringLiteral("CommandFailed");
        break;
    case -3:
    case 253:
        status = QStringLiteral("FailedToRunComponent");
        break;
    case -2:
    case 254:
        status = QStringLiteral("BadParameter");
        break;
    case -1:
    case 255:
        status = QStringLiteral("GeneralFailure");
        break;
    default:
        break;
    }
    return status;
}

bool CZQXUPAdapter::isZQXUPRunning() const
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::isZQXUPRunning():"));
    return false;
}

bool CZQXUPAdapter::getXupTempDirectory(QString& path) const
{
    // The path is only composed, neither created nor checked, so the result is true in every case.
    path = CRootPath::path("/tmp/ZQXUP/");
    return true;
}

QString CZQXUPAdapter::getLogDirectory(bool debranded)
{
    return CRootPath::path(debranded ? "/var/log/xup/localhost" : "/var/zq/log/localhost");
}

QString CZQXUPAdapter::getInstallDetailsFilePath(bool debranded)
{
    // The flag changes both the directory and the file name, so a caller has to pass the flavour
    // that wrote the file.
    return QFileInfo(getLogDirectory(debranded)).absoluteFilePath() + QLatin1Char('/') +
           (debranded ? QStringLiteral("XUP_InstallDetails.xml") : QStringLiteral("ZQXUP_InstallDetails.xml"));
}

bool CZQXUPAdapter::removeInstallDetailsFile(bool debranded)
{
    return !CGlobal::removeFile(getInstallDetailsFilePath(debranded));
}

bool CZQXUPAdapter::isXupVersionAbove81(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    const int major = numberOf(parts.at(0));
    // Minor versions are compared as integers, so "8.10" counts as above 8.1, just as "8.2" and
    // "9" do; "8.1.5" does not, because the third part is ignored.
    return (major == 8 && parts.size() >= 2 && numberOf(parts.at(1)) >= 2) || major >= 9;
}

QString CZQXUPAdapter::executionDetailsDirectory()
{
    // runZQXUP() lists the reports here at the start and the watcher searches here later. Both
    // must use the same directory, or the names known at the start would mean nothing to the
    // watcher.
    return CRootPath::path("/var/log/xup");
}

// This method and the two after it only pass the call on, so a change to how logs are gathered
// belongs in CXupLogGatherer.
bool CZQXUPAdapter::gatherlogs(const QString& operation, bool useStaged, bool move, const QString& stagingDirectory,
                               QString& archivePath, bool ownLogs, bool debranded)
{
    return CXupLogGatherer::gatherlogs(operation, useStaged, move, stagingDirectory, archivePath, ownLogs, debranded);
}

bool CZQXUPAdapter::isDebrandedXup(const QString& directory)
{
    return CXupLogGatherer::isDebrandedXup(directory);
}

QString CZQXUPAdapter::logsDirectory()
{
    return CXupLogGatherer::logsDirectory();
}
