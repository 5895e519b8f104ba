// One "ApplyUpdate" item of this program: its component record, the download from the
// controller's repository, the host test, the program's own package, the configuration
// file and the installation, with the payload the walk writes back.
#include "combrixqueuedupdateexecutor.h"

#include "catomicfile.h"
#include "cclock.h"
#include "ccommandtextmask.h"
#include "cconsolelogcommand.h"
#include "cglobal.h"
#include "chintentjson.h"
#include "chostsettings.h"
#include "cinstall.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "combrixupdatetask.h"
#include "crootpath.h"
#include "crvxadapter.h"
#include "cstagingpathrule.h"
#include "namespacename.h"
#include "nuvversion.h"
#include "updateresultword.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QVector>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>

// Takes one item from its component record to a finished installation and leaves the outcome in
// m_taskPayload; nothing here sends it. applyUpdateItem is the entry: it checks the record,
// downloads, tests the package kind and, for the program's own package, the version, and only an
// item that passes them all reaches install. The staging directory must already be set, because
// the download, the installer and the build query all work in it. The cumulative failure and
// reboot flags are only raised here, so one item's outcome carries over to the rest of the walk.
// The metadata mark "IsSelfUpdate" and m_walk.selfUpdateSet change together.
#define SERVICE_LOG(text) NUV_LOG(LL_INFO, AK_SERVICE, (text))

namespace {

const char kOwnProductWords[] = "Nuvarro Tools";
const char kHostPackageTest[] = ".zip";
const char kConfigurationType[] = "File";
const char kTpmBypass[] = "/tpmbypass";
const char kBuildVersionLog[] = "nuvbuildversion.log";
const char kOwnBuildQuery[] = "esxcli software sources vib get -d";
// A configuration file is a small text; anything larger is not one.
constexpr qint64 kMaxConfigurationBytes = 1024 * 1024;
// The controller's store leaves a missing "sizebytes" at this.
constexpr qlonglong kNoSize = -3276890;
// The program carries no build number of its own.
constexpr long long kOwnBuildNumber = 0;

// A null object reads as an empty text, so callers need no null test of their own. The found flag
// is dropped: callers judge by the text alone.
QString member(const HSharedPtr& object, const char* name)
{
    bool found = false;
    return object.isNull() ? QString() : object->getString(QLatin1String(name), found);
}

QString word(const char* text)
{
    return QLatin1String(text);
}

// A name the repository and the staging directory both take as one file of their own:
// no path, no control characters, and something besides ".zip".
bool isPlainComponentFile(const QString& name)
{
    // remove() takes out every ".zip", not just the last: "a.zip" leaves "a", ".zip.zip" leaves
    // nothing and ".zip." leaves ".", so the latter two are refused below.
    const QString stem = QString(name).remove(QLatin1String(kHostPackageTest));
    // ".." is refused anywhere in the name, not only as a path step, so "a..zip" fails too. The
    // backslash is refused along with the slash.
    return !name.isEmpty() && !name.contains(QLatin1String("..")) && !stem.isEmpty() && stem != QLatin1String(".") &&
           !CGlobal::holdsControlCharacters(name) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\'));
}

// The permissions a plain new file gets, from the kernel's record of this process:
// umask() would have to set the mask to read it, and a file another thread made in that
// moment would be world-writable. The record names the process, not the host, so it is
// never taken below NUV_ROOT. Owner-only where it holds no mask.
mode_t newFileMode()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0) {
            // The value is octal, and strtoul skips the blank before it. A mask of 0022 gives 0666
            // & ~0022 = 0644; a mask of 0077 gives 0600.
            const char* digits = line.c_str() + std::strlen("Umask:");
            char* end = nullptr;
            const unsigned long mask = std::strtoul(digits, &end, 8);
            // end equals digits when no digit was read; that case, like a value above 0777, leaves
            // the loop for the owner-only answer.
            if (end != digits && mask <= 0777) {
                return 0666 & ~static_cast<mode_t>(mask);
            }
            break;
        }
    }
    return 0600;
}

// simplified() folds runs of white space into one blank, so a name with two blanks or a tab
// between the words still matches. The words may stand anywhere in the name, in any case.
bool isOwnPackage(const HSharedPtr& component)
{
    return member(component, "name").simplified().contains(QLatin1String(kOwnProductWords), Qt::CaseInsensitive);
}

// The first three dot-separated pieces as numbers; a missing or unreadable piece is 0.
QVector<long long> versionPieces(const QString& version)
{
    // "2026.03.00" gives 2026, 3, 0, and "2026.x" gives 2026, 0, 0. The vector starts as three
    // zeros, so its size holds for short versions and pieces past the third are ignored.
    const QStringList pieces = version.split(QLatin1Char('.'));
    QVector<long long> numbers(3, 0);
    for (int i = 0; i < 3 && i < pieces.size(); ++i) {
        bool number = false;
        const long long value = pieces.at(i).toLongLong(&number, 10);
        numbers[i] = number ? value : 0;
    }
    return numbers;
}

// Where a configuration file is written: an absolute name below the root path, a
// relative one in the working directory. Written as root from the controller's text, so
// a NUL or a ".." step refuses the name instead of being resolved (empty answer), as
// does a name that names no file.
QString configurationTarget(const QString& fileName)
{
    // The name is compared step by step, so "a/../b" is refused while "a..b" stays an ordinary
    // name. A name ending in a slash has an empty last step and would name a directory.
    const QStringList steps = fileName.split(QLatin1Char('/'));
    if (fileName.isEmpty() || fileName.contains(QChar(0)) || steps.contains(QStringLiteral("..")) ||
        steps.last().isEmpty() || steps.last() == QLatin1String(".")) {
        return QString();
    }
    // No ".." step is left in the name here, so folding it cannot climb out of the directory it
    // was placed in; what goes is "." steps and doubled slashes.
    return QDir::cleanPath(QDir::isAbsolutePath(fileName) ? CRootPath::path(fileName)
                                                          : QDir::current().absoluteFilePath(fileName));
}

} // namespace

QString COmbrixQueuedUpdateExecutor::ownBuildVersion()
{
    // QStringLiteral accepts only a string literal, so the macro must expand to one.
    return QStringLiteral(NUV_OWN_BUILD_VERSION);
}

// Shared ending of an item refused before its installation. It raises the failure flag for the
// whole walk and writes the payload without the marker; callers return its answer directly, so
// state, result word and answer cannot drift apart.
int COmbrixQueuedUpdateExecutor::exceptionEnding(const char* resultWord)
{
    m_cumulativeFailureFlag = true;
    setPayload(QStringLiteral("Exception"), word(resultWord), false);
    return CInstall::kNotInstalled;
}

// Each refusal has its own result word: bad parameter for the record, the agent or the file name,
// repository unavailable for the download, invalid OS for a package of another kind. The order
// matters, since the file name must be checked before it is used for the request and the path.
int COmbrixQueuedUpdateExecutor::applyUpdateItem(const HSharedPtr& item, bool& selfUpdate, qint64 timeoutMs)
{
    selfUpdate = false;
    const QString exception = QStringLiteral("Exception");
    bool found = false;
    // A null item and an item without a component end in the same branch; the null test decides,
    // not the found flag.
    const HSharedPtr component = item.isNull() ? HSharedPtr() : item->getObject(QStringLiteral("component"), found);
    if (component.isNull()) {
        NUV_ERROR(QStringLiteral("%1 entry is NULL").arg(QStringLiteral("component")));
        SERVICE_LOG(QStringLiteral("Updating taskqueue state to %1").arg(exception));
        return exceptionEnding(UpdateResultWord::kUpdateBadParameter);
    }
    NUV_INFO(QStringLiteral("Component Content  : %1").arg(COmbrixUpdateTask::logText(component)));
    // The component's own "updatableby" is asked here, not the item's.
    if (!isUpdatableByAgent(component)) {
        SERVICE_LOG(
            QStringLiteral("Component state is set to %1, Component not to be updated by Agent").arg(exception));
        return exceptionEnding(UpdateResultWord::kUpdateBadParameter);
    }
    const QString fileName = member(component, "filename");
    if (!isPlainComponentFile(fileName)) {
        // The refused name may hold control characters, so it is masked and made printable before
        // it reaches the log.
        showError(QStringLiteral("The component file name [%1] is not a plain file name; nothing is downloaded")
                      .arg(CGlobal::printableText(CCommandTextMask::mask(fileName))));
        SERVICE_LOG(QStringLiteral("Updating taskqueue state to %1").arg(exception));
        return exceptionEnding(UpdateResultWord::kUpdateBadParameter);
    }
    show(QStringLiteral("Downloading component %1 to staging directory").arg(fileName));
    if (!downloadInto(fileName)) {
        return exceptionEnding(UpdateResultWord::kUpdateRepositoryUnavailable);
    }
    show(QStringLiteral("Downloading component %1 to staging directory successful").arg(fileName));

    // Tested after the download, so a component refused here has already been fetched into the
    // staging directory, and this branch does not remove it.
    if (!fileName.contains(QLatin1String(kHostPackageTest))) {
        showError(QStringLiteral("The component is not a RIZERE component : %1").arg(fileName));
        if (gLogger != nullptr) {
            gLogger->writeAudit(QStringLiteral("%1 does not apply to RIZERE").arg(fileName), 0, QString(), false, 3, 1);
        }
        SERVICE_LOG(QStringLiteral("Updating taskqueue state to %1").arg(exception));
        return exceptionEnding(UpdateResultWord::kUpdateInvalidOS);
    }
    const bool ownPackage = isOwnPackage(component);
    // ownPackageIsNewer has side effects (it sets the self-update marks or fills the payload), so
    // it must run only for the program's own package. When it answers false the payload is already
    // complete, and 0 ends the item without raising the failure flag.
    if (ownPackage && !ownPackageIsNewer(component, fileName)) {
        return 0;
    }
    return install(component, fileName, ownPackage, timeoutMs);
}

bool COmbrixQueuedUpdateExecutor::downloadInto(const QString& fileName)
{
    // m_stagingDirectory is the name shown in messages; file access goes through the translated
    // host path.
    const QString staging = CStagingPathRule::hostPath(m_stagingDirectory);
    const QString path = QDir(staging).filePath(fileName);
    // A missing directory does not return here: it falls through to the same failure report as a
    // failed download, where the existence test then finds nothing to remove.
    if (!QFileInfo(staging).isDir()) {
        show(QStringLiteral("Component %1 could not be downloaded as staging directory %2 does not exist.")
                 .arg(fileName, m_stagingDirectory));
    } else if (m_updateTask->downloadComponent(fileName, path) == 0) {
        // "sizebytes" only decides where a large package unpacks: the download checks
        // itself against the reply's length.
        return true;
    }
    showError(QStringLiteral("Downloading component %1 to staging directory failed").arg(fileName));
    SERVICE_LOG(
        QStringLiteral("Component state is set to %1, Component download failed").arg(QStringLiteral("Exception")));
    // A partial file would otherwise stay under the package's real name. Failing to remove it is
    // only logged, and the answer is false either way.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        SERVICE_LOG(QStringLiteral("Failed to delete partially downloaded file %1").arg(path));
    }
    SERVICE_LOG(QStringLiteral("Updating taskqueue state to %1").arg(QStringLiteral("Exception")));
    return false;
}

bool COmbrixQueuedUpdateExecutor::ownPackageIsNewer(const HSharedPtr& component, const QString& fileName)
{
    SERVICE_LOG(QStringLiteral("Self Update is detected"));
    const QString offered = member(component, "version").simplified();
    const QString running = ownBuildVersion();
    SERVICE_LOG(QStringLiteral("Available version is %1 and Installed version is %2.").arg(offered, running));
    // With 2026.03.00 running, an offered 2026.04.00 takes this branch; an offered 2026.03.00 or
    // 2026.02.09 goes on to the "AlreadyUpToDate" payload.
    if (isSelfUpdateAllowed(offered, running)) {
        SERVICE_LOG(QStringLiteral("Available version %1 greater than Installed version %2. Setting %3 flag to true")
                        .arg(offered, running, QStringLiteral("IsSelfUpdate")));
        // The mark is stored before the installation starts. install takes it back when nothing
        // was installed; after any other answer it stays set when install returns.
        m_metadataInterface->setBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"), true);
        m_walk.selfUpdateSet = true;
        return true;
    }
    const QString text = QStringLiteral("Component (%1) is already up to date. skipping the update").arg(fileName);
    const QString complete = QStringLiteral("Complete");
    SERVICE_LOG(QStringLiteral("Updating taskqueue state to %1 as NUV installed version is higher or equal to "
                               "available version.")
                    .arg(complete));
    // The item counts as "Complete" although nothing was installed; only the result word and the
    // log text tell the difference.
    m_taskPayload->setString(QStringLiteral("State"), complete);
    m_taskPayload->setString(QStringLiteral("ResultLog"), text);
    setResultWord(word(UpdateResultWord::kAlreadyUpToDate));
    SERVICE_LOG(QStringLiteral("Component state to be set to %1").arg(complete));
    SERVICE_LOG(QStringLiteral("Component results set to %1").arg(word(UpdateResultWord::kAlreadyUpToDate)));
    show(text);
    if (gLogger != nullptr) {
        gLogger->writeAudit(text, 101, QStringLiteral("Application Log"), true, 3, 1);
    }
    return false;
}

int COmbrixQueuedUpdateExecutor::install(const HSharedPtr& component, const QString& fileName, bool ownPackage,
                                         qint64 timeoutMs)
{
    const QString parameterText = member(component, "executionparameters");
    QStringList parameters;
    // Splitting an empty text would yield one empty parameter, so the list is left empty instead.
    if (parameterText.isEmpty()) {
        NUV_INFO(QStringLiteral("Execution Parameters is empty"));
    } else {
        // Only the logged text is masked; the installer gets the parameters as they came.
        NUV_INFO(QStringLiteral("Execution Parameters is [%1]").arg(CCommandTextMask::mask(parameterText)));
        parameters = parameterText.split(QLatin1Char(' '));
    }
    bool found = false;
    const qlonglong size = component->getLongLong(QStringLiteral("sizebytes"), found);
    NUV_INFO(QStringLiteral("component size is [%1]").arg(found ? size : kNoSize));
    // Written before the installation starts. A configuration that cannot be written does not hold
    // the installation back.
    writeConfiguration(member(component, "configuration"));

    show(QStringLiteral("Deploying component (%1) with parameters (%2)")
             .arg(fileName, CCommandTextMask::mask(parameters.join(QLatin1Char(' ')))));
    QString log;
    QString resultWord;
    CStopwatch installation;
    installation.start();
    // log and resultWord are filled by the installer and feed the payload, the component log and
    // the reboot test below. A component without "sizebytes" is passed on with kNoSize.
    const int answer = m_install->deployComponent(CStagingPathRule::hostPath(m_stagingDirectory), fileName, parameters,
                                                  log, resultWord, found ? size : kNoSize);
    // The item's time-out is the controller's estimate; an installation flashing firmware
    // is never cut short for it.
    if (installation.elapsedMs() > timeoutMs) {
        NUV_WARN(QStringLiteral("Installing component %1 took %2 ms, beyond the item's execution time-out of %3 ms")
                     .arg(fileName)
                     .arg(installation.elapsedMs())
                     .arg(timeoutMs));
    }

    // Only 96 becomes "Exception"; any other answer, a failed installation included, gives
    // "Complete", so the result word has to carry the failure.
    const QString state = stateWordForResult(answer);
    m_taskPayload->setString(QStringLiteral("State"), state);
    // The payload takes just the tail of the log, while writeComponentLog below is given the whole
    // of it.
    m_taskPayload->setString(QStringLiteral("ResultLog"), toResultLog(log));
    setResultWord(resultWord);
    SERVICE_LOG(QStringLiteral("Component state to be set to %1").arg(state));
    SERVICE_LOG(QStringLiteral("Component results set to %1").arg(resultWord));
    if (m_install->writeComponentLog(fileName, log) == 1) {
        NUV_WARN(QStringLiteral("Writing component log failed for component %1").arg(fileName));
    }
    // The flag is never lowered here: one component asking for a reset is enough, whatever later
    // items answer.
    if (!m_cumulativeRebootFlag &&
        resultWord.contains(QLatin1String(UpdateResultWord::kSystemResetRequired), Qt::CaseInsensitive)) {
        m_cumulativeRebootFlag = true;
    }
    show(QStringLiteral("Component (%1) deployment completed with (%2)").arg(fileName, resultWord));
    // Nothing was installed, so the self-update announced by ownPackageIsNewer is withdrawn from
    // the metadata and from the walk's state together.
    if (answer == CInstall::kNotInstalled && ownPackage) {
        SERVICE_LOG(QStringLiteral("Setting isselfupdate flag to false as NUV component went into exception state"));
        m_metadataInterface->setBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"), false);
        m_walk.selfUpdateSet = false;
    }
    return answer;
}

void COmbrixQueuedUpdateExecutor::writeConfiguration(const QString& encoded)
{
    if (encoded.isEmpty()) {
        SERVICE_LOG(QStringLiteral("Component configuration is empty"));
        return;
    }
    // fromBase64 skips characters outside its alphabet instead of failing, so a damaged record is
    // noticed only when the JSON does not parse.
    QByteArray bytes = QByteArray::fromBase64(encoded.toLatin1());
    // fromUtf8 on a byte array would carry a NUL and what follows it into the text, so the bytes
    // are cut at the first one and only the part before it is parsed.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    const HSharedPtr configuration = CHIntentJson::parseJson(QString::fromUtf8(bytes));
    if (configuration.isNull()) {
        NUV_ERROR(QStringLiteral("Component configuration data can not be converted to JSON data"));
        return;
    }
    if (member(configuration, "Type").compare(QLatin1String(kConfigurationType), Qt::CaseInsensitive) != 0) {
        NUV_ERROR(QStringLiteral("Only file variable type is supported for component configuration"));
        return;
    }
    if (!writeConfigurationFiles(configuration)) {
        NUV_ERROR(QStringLiteral("Component Configuration file generation failed."));
    }
}

// The first differing piece decides, compared as numbers: 2026.10.0 is above 2026.9.5, although a
// text comparison would say the opposite.
int COmbrixQueuedUpdateExecutor::compareBuildVersions(const QString& version, const QString& other)
{
    const QVector<long long> pieces = versionPieces(version);
    const QVector<long long> otherPieces = versionPieces(other);
    for (int i = 0; i < 3; ++i) {
        if (pieces.at(i) != otherPieces.at(i)) {
            return pieces.at(i) > otherPieces.at(i) ? 1 : -1;
        }
    }
    return 0;
}

bool COmbrixQueuedUpdateExecutor::isSelfUpdateAllowed(const QString& offered, const QString& running)
{
    const int comparison = compareBuildVersions(offered, running);
    if (comparison != 0) {
        return comparison > 0;
    }
    // Reached only when all three pieces are equal, as with "2026.03.00" and "2026.3.0". Equal
    // counts as not newer, and the component version cache is reset in this case alone.
    SERVICE_LOG(QStringLiteral("Upgrade is not allowed if Component versions are same and only build no is different"));
    CGlobal::resetComponentVersionCache();
    return false;
}

bool COmbrixQueuedUpdateExecutor::writeConfigurationFiles(const HSharedPtr& configuration)
{
    if (configuration.isNull()) {
        return false;
    }
    const QString fileName = member(configuration, "FileName");
    // The controller's text, for the log lines only.
    const QString shownName = CGlobal::printableText(fileName);
    // Converted before the size test, so the limit counts UTF-8 bytes, not characters. Exactly
    // 1048576 bytes still pass.
    const QByteArray content = member(configuration, "Content").toUtf8();
    const QString target = configurationTarget(fileName);
    if (target.isEmpty()) {
        NUV_ERROR(QStringLiteral("Component configuration file name [%1] is not a file path that may be written")
                      .arg(shownName));
        return false;
    }
    if (content.size() > kMaxConfigurationBytes) {
        NUV_ERROR(QStringLiteral("Component configuration file %1 would hold %2 bytes, more than %3")
                      .arg(shownName)
                      .arg(content.size())
                      .arg(kMaxConfigurationBytes));
        return false;
    }
    QDir base;
    QString directory = QFileInfo(target).absolutePath();
    // The parent directories are made first, and only after name and size have passed, so a
    // refused configuration leaves no directories behind.
    if (!CGlobal::makePath(base, directory)) {
        NUV_ERROR(QStringLiteral("Unable to create directory for generating component configuration files %1")
                      .arg(shownName));
        return false;
    }
    // Replaced, never written through: a link at the name is replaced by the file. It gets
    // the permissions of a file deleted and made anew, which the umask decides.
    const std::string path = QFile::encodeName(target).toStdString();
    std::string error;
    if (!CAtomicFile::write(path, content.toStdString(), newFileMode(), error)) {
        NUV_ERROR(QStringLiteral("Unable to open component configuration file for edit %1. %2")
                      .arg(shownName, QString::fromStdString(error)));
        return false;
    }
    return true;
}

// Changes the list in place. A TPM answer of 0 (enabled) adds the switch, for listed components
// only; 1 (disabled) removes it, whether the component is listed or not. Any other answer, or no
// adapter, leaves the parameters as they are. The component id is matched in any case, the switch
// only in lower case.
void COmbrixQueuedUpdateExecutor::applyTpmBypassRule(const QString& componentId, QStringList& parameters)
{
    const int tpm = m_rvxAdapter == nullptr ? -1 : m_rvxAdapter->checkTpmModule();
    const bool listed = CHostSettings::tpmBypassComponents().contains(componentId, Qt::CaseInsensitive);
    if (tpm == 0) {
        // The second test keeps the switch from being added twice when the item already brings it.
        if (listed && !parameters.contains(QLatin1String(kTpmBypass))) {
            SERVICE_LOG(QStringLiteral("TPM is enabled but Execution parameter list does not contain /tpmbypass, add "
                                       "/tpmbypass in the list."));
            parameters << QLatin1String(kTpmBypass);
        }
    } else if (tpm == 1) {
        if (parameters.contains(QLatin1String(kTpmBypass))) {
            SERVICE_LOG(QStringLiteral("TPM is disabled but Execution parameter list contains /tpmbypass, remove "
                                       "tpmbypass from the list."));
            // removeAll, since the item's own parameters may hold the switch more than once.
            parameters.removeAll(QLatin1String(kTpmBypass));
        }
    } else {
        SERVICE_LOG(QStringLiteral(
            "Unable to retrieve tpm state, allow component installation with execution parameter list."));
    }
}

// Asks esxcli about the bundle and decides on the build number after the dash alone; the dotted
// version is not compared here. Each failure, from the query to an unreadable number, answers
// false, the same as no newer build.
bool COmbrixQueuedUpdateExecutor::isNewerOwnBuildAvailable(const QString& bundleDirectory,
                                                           const QString& bundleFileName)
{
    const QString log = QDir(CStagingPathRule::hostPath(m_stagingDirectory)).filePath(QLatin1String(kBuildVersionLog));
    CConsoleLogCommand query = CConsoleLogCommand::fromWords(QLatin1String(kOwnBuildQuery));
    query.value(QDir(bundleDirectory).absoluteFilePath(bundleFileName))
        .words(QStringLiteral("-n nuv"))
        .consoleLog(log, CConsoleLogCommand::Replace);
    QString output;
    // The log is read only after a successful run, so text left in it by a failed query is not
    // taken for an answer.
    if (query.run() != 0 || !CGlobal::readTextFile(output, log)) {
        NUV_ERROR(QStringLiteral("Failed to execute the command is : [%1]").arg(query.text()));
        return false;
    }
    // Anchored at both ends: the line may hold nothing but the field and one unbroken value, so a
    // longer field name ending in "Version:" does not match.
    QRegExp versionLine(QStringLiteral("^\\s*Version:\\s*(\\S+)\\s*$"));
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (versionLine.indexIn(line) < 0) {
            continue;
        }
        const QString version = versionLine.cap(1);
        const int dash = version.indexOf(QLatin1Char('-'));
        bool number = false;
        // "2026.03.00-123" yields 123, which is above 0, so the answer is true. Without a dash, or
        // with something other than a number after it, number stays false and so does the answer.
        const long long build = dash < 0 ? 0 : version.mid(dash + 1).toLongLong(&number, 10);
        // The first matching line settles it; later version lines in the output are not looked at.
        return number && build > kOwnBuildNumber;
    }
    NUV_ERROR(QStringLiteral("Could not find version field in the command output"));
    return false;
}
