/*
 * Unpacks a downloaded component, picks a route by the unpacked file's ending, runs the installer
 * and cleans up. deployComponent() drives it: validateBundleZip() descends through nested
 * archives, attempt() runs the route, for some results twice, and removeDownload() deletes the
 * package. The answer is returned, while kind and the result word travel by reference; kind alone
 * decides on the retry and the logged return code. The carrier and self-extracting routes reset
 * the shared parser before each use and open the component log before they install anything,
 * because their log text is read back from it.
 */
#include "cinstall.h"

#include "ccommandtextmask.h"
#include "cconsolelogcommand.h"
#include "cesxclioutputparser.h"
#include "cglobal.h"
#include "cinstall_p.h"
#include "clogger.h"
#include "crootpath.h"
#include "installcommands.h"
#include "updateresultword.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace InstallCommands;

namespace {
// Archives opened one inside the other before validateBundleZip() gives up.
const int kNestingLevels = 3;
// The kind before any route has reported one: not retried, and logged as return code -1.
const int kFailedInstall = 100;

// Unpacked installers must run, and only for the owner; links are left as they are.
void restrictEntries(const QString& directory)
{
    // Only the directory's own entries are listed; what lies in subdirectories keeps its
    // permissions. Hidden entries are asked for explicitly, since QDir leaves them out otherwise.
    const QFileInfoList entries =
        QDir(directory).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        struct stat info = {};
        const QByteArray path = QFile::encodeName(entry.absoluteFilePath());
        // lstat looks at the entry itself, whereas chmod follows links, so without the link test
        // the mode of a link's target would change.
        if (::lstat(path.constData(), &info) == 0 && !S_ISLNK(info.st_mode) && ::chmod(path.constData(), 0700) != 0) {
            NUV_WARN(QStringLiteral("Unable to set the permissions of %1").arg(entry.absoluteFilePath()));
        }
    }
}

bool isRetryable(int kind)
{
    // On the carrier and self-extracting routes kind can be an installer's exit status, so an
    // installer that exits with 6 or 7 is run a second time as well.
    return kind == 6 || kind == 7;
}
} // namespace

namespace InstallDetail {

QString withoutZip(const QString& name)
{
    // Removes each lower-case ".zip", not just the ending: "a.zip.b.zip" gives "a.b". The result
    // can be empty or a dot name ("..zip" gives "."), which is why callers test it with
    // isPlainName() before creating a directory from it.
    return QString(name).remove(QStringLiteral(".zip"));
}

bool isPlainName(const QString& name)
{
    // A name that passes is a single path component, so joined to a directory it stays directly
    // inside it. A null character is refused because system calls would end the path there.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString absolutePath(const QString& directory, const QString& name)
{
    // Commands may run in another working directory, from which a relative path would be resolved;
    // an absolute one names the same file everywhere.
    return QDir(directory).absoluteFilePath(name);
}

QString workFile(const QString& name)
{
    return QDir(CInstall::workDirectory()).filePath(name);
}

QStringList nonEmpty(const QStringList& parameters)
{
    // A list of nothing but empty strings comes back empty, so that the routes fall back to the
    // default installer parameters.
    QStringList kept;
    for (const QString& p : parameters) {
        if (!p.isEmpty()) {
            kept << p;
        }
    }
    return kept;
}

} // namespace InstallDetail

using namespace InstallDetail;

CInstall::CInstall() : parser(new CEsxcliOutputParser)
{
    // The number and flag arrays are plain types that start out indeterminate; the QString array
    // needs no such step.
    for (int piece = 0; piece < kPieces; ++piece) {
        for (int slot = 0; slot < 2; ++slot) {
            pieceNumbers[piece][slot] = 0;
            pieceIsText[piece][slot] = false;
        }
    }
}

// Defined here because the header only declares the parser class, and unique_ptr needs the
// complete type to delete it.
CInstall::~CInstall() = default;

QString CInstall::workDirectory()
{
    QString path;
    CGlobal::setWorkDirectory(path);
    return path;
}

int CInstall::resultCodeFromKind(int kind)
{
    return kind >= 0 && kind <= 2 ? kind : -1;
}

int CInstall::esxiMajorVersion()
{
    QString osName;
    QString version;
    CGlobal::detectEsxiVersion(osName, version);
    bool ok = false;
    // The first three characters are read as a number and cut to the whole part: "6.7.0" gives
    // "6.7", then 6. An unreadable version gives 0, which the carrier route treats like any
    // release below 7.
    const double release = version.left(3).toDouble(&ok);
    return ok ? static_cast<int>(release) : 0;
}

int CInstall::deployComponent(const QString& location, const QString& fileName, const QStringList& parameters,
                              QString& log, QString& resultWord, qint64 packageSize)
{
    NUV_INFO(QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                 .arg(fileName, location, CCommandTextMask::mask(parameters.join(QLatin1Char(' ')))));
    // Its extraction directory is named after it: anything but a plain name would put
    // that directory, and its removal, somewhere else (the staging directory itself).
    if (!isPlainName(fileName) || !isPlainName(withoutZip(fileName))) {
        NUV_ERROR(QStringLiteral("The component name [%1] is not a plain file name; nothing is unpacked or removed")
                      .arg(fileName));
        return kNotInstalled;
    }
    // validateBundleZip() overwrites its arguments, so it gets copies; the cleanup needs the
    // original name and location.
    QString file = fileName;
    QString directory = location;
    if (!validateBundleZip(file, directory)) {
        NUV_ERROR(
            QStringLiteral("Failed to get the bundle zip from the component %1 located at %2").arg(fileName, location));
        // Deeper levels are unpacked inside the first extraction directory, so removing that one
        // also clears a descent that stopped halfway.
        removeDownload(location, fileName, false);
        return kNotInstalled;
    }
    NUV_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(file, directory));
    const QString trimmed = file.trimmed();
    Route route = Bundle;
    // The carrier ending is tested first because a carrier is itself a ZIP file. Whatever matches
    // none of the three endings goes the bundle route.
    if (trimmed.endsWith(QLatin1String(kCarrierEnding), Qt::CaseInsensitive)) {
        route = Carrier;
    } else if (trimmed.endsWith(QLatin1String(kSelfExtracting64Ending), Qt::CaseInsensitive) ||
               trimmed.endsWith(QLatin1String(kSelfExtractingEnding), Qt::CaseInsensitive)) {
        route = SelfExtracting;
    }

    // These start as a failure, so a route that returns before it has a result, say because the
    // component log cannot be opened, is reported as failed and not retried.
    int kind = kFailedInstall;
    QString word = QString::fromLatin1(UpdateResultWord::kUpdateFailed);
    QString consoleText;
    Removal removal;
    int attempts = 1;
    int answer = attempt(route, directory, file, parameters, kind, word, packageSize, consoleText, removal);
    // The second attempt gets the same variables. A component removed during the first one
    // therefore stays recorded in removal and is still reported if the second fails.
    if (isRetryable(kind)) {
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Retrying the deployment of %1").arg(file));
        attempts = 2;
        answer = attempt(route, directory, file, parameters, kind, word, packageSize, consoleText, removal);
    }
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("Component %1 had been attempted to install %2 time(s)").arg(file).arg(attempts));
    const int returnCode = resultCodeFromKind(kind);

    if (route == Bundle) {
        QString removalNote;
        // Both tests are needed: the bundle route can answer 0 while its kind, for example 6,
        // still means failure and gives return code -1.
        if (!removal.component.isEmpty() && (answer == kNotInstalled || returnCode < 0)) {
            // The host now lacks what it had: say so where the administrator looks.
            removalNote = QStringLiteral("\nComponent %1 version %2 was removed before this installation, which "
                                         "failed; it is no longer installed.\n")
                              .arg(removal.component, removal.version);
            NUV_ERROR(QStringLiteral("Component %1 version %2 was removed for the downgrade to %3, whose installation "
                                     "failed; the host no longer has it")
                          .arg(removal.component, removal.version, file));
        }
        log = QLatin1String(kInstallationLogBanner) + QStringLiteral("\nComponent name : %1\n").arg(file) +
              consoleText + removalNote + QStringLiteral("Return Code : %1").arg(returnCode) +
              QLatin1String(kInstallationLogClosing);
    } else {
        // These routes wrote their banner to the component log, so the newest section there is
        // this installation's.
        log = readInstallOutput(returnCode, false);
    }
    resultWord = word;
    if (gLogger != nullptr) {
        gLogger->writeAudit(log, returnCode, file, true, 3, 1);
    }
    // Takes the names as they came in, not the unpacked file's, since the download and its
    // extraction directory are named after those.
    removeDownload(location, fileName, route == Carrier);
    return answer;
}

int CInstall::attempt(Route route, const QString& directory, const QString& file, const QStringList& parameters,
                      int& kind, QString& word, qint64 packageSize, QString& consoleText, Removal& removal)
{
    if (route == Carrier) {
        return deployComponentBundle(directory, file, parameters, kind, word);
    }
    if (route == SelfExtracting) {
        return deploySelfExtractingComponent(directory, file, parameters, kind, word, packageSize);
    }
    // Packages with this prefix skip the downgrade check, so no installed component is removed
    // ahead of them.
    if (!file.trimmed().startsWith(QLatin1String(kOwnPackagePrefix))) {
        QString installed;
        QString version;
        if (isDowngrade(file, installed, version)) {
            NUV_INFO(QStringLiteral("Downgrade scenario is detected.Component %1 will be uninstalled before upgrade")
                         .arg(installed));
            if (removeComponent(installed, workFile(withoutZip(file) + QStringLiteral("_uninstallOutput.log")), 7) ==
                0) {
                // Recorded only when the removal succeeded, so the failure note never claims a
                // loss that did not happen. The installation goes ahead either way.
                removal = {installed, version};
            }
        }
    }
    return deployBundleZip(directory, file, parameters, kind, word, consoleText);
}

bool CInstall::validateBundleZip(QString& fileName, QString& location)
{
    // Each round unpacks one archive and looks for a component in it. With "c.zip" in S, round one
    // unpacks to S/c and finds, say, "d.zip"; if that is no bundle, round two unpacks S/c/d.zip to
    // S/c/d. fileName and location change only on success.
    QString directory = location;
    QString archive = QDir(directory).filePath(fileName);
    QString subName = withoutZip(fileName);
    for (int level = 1; level <= kNestingLevels; ++level) {
        QDir base(directory);
        QString sub = subName;
        // From the second round on the name comes from inside an archive, so it is tested again
        // here. makePath() works on copies, which leaves subName and directory intact for the path
        // built below.
        if (!isPlainName(subName) || !CGlobal::makePath(base, sub)) {
            NUV_ERROR(
                QStringLiteral("Failed to create a sub directory %1 inside %2 directory %2").arg(subName, directory));
            return false;
        }
        const QString extraction = QDir(directory).filePath(subName);
        if (CGlobal::unzipArchive(archive, extraction) != 0) {
            NUV_ERROR(QStringLiteral("Failed to unzip the component %1 to directory %2").arg(archive, extraction));
            return false;
        }
        QString found;
        if (CGlobal::findComponentFiles(extraction, found, level) != 0) {
            NUV_ERROR(QStringLiteral("Unable find bundle zip file at location[%1]").arg(extraction));
            return false;
        }
        // A file that is not an archive is taken as installable without a bundle check and made
        // executable for the owner, as the self-extracting route runs it directly.
        if (!found.endsWith(QLatin1String("zip"))) {
            fileName = found;
            location = extraction;
            restrictEntries(extraction);
            return true;
        }
        const QString foundPath = absolutePath(extraction, found);
        CConsoleLogCommand check = CConsoleLogCommand::fromWords(QLatin1String(kBundleCheck));
        check.value(foundPath).consoleLog(workFile(withoutZip(found) + QStringLiteral("_validate.log")),
                                          CConsoleLogCommand::Replace);
        NUV_INFO(QStringLiteral("Running command [%1] to validate the bundle file").arg(check.text()));
        // Exit status 0 marks a bundle. A carrier must pass this too, as its name also ends in
        // "zip"; any other status means one more archive to open.
        if (check.run() == 0) {
            fileName = found;
            location = extraction;
            return true;
        }
        NUV_INFO(QStringLiteral("Zip file [%1] is not a bundle zip file").arg(foundPath));
        archive = foundPath;
        directory = extraction;
        subName = withoutZip(found);
    }
    NUV_ERROR(QStringLiteral("Component %1 at location %2 has %3 number zip nesting levels, expected zip nesting level "
                             "is %4")
                  .arg(fileName, location)
                  .arg(kNestingLevels + 1)
                  .arg(kNestingLevels));
    return false;
}

int CInstall::deployComponentBundle(const QString& location, const QString& fileName, QStringList parameters, int& kind,
                                    QString& word)
{
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                .arg(fileName, location, CCommandTextMask::mask(parameters.join(QLatin1Char(' ')))));
    NUV_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(fileName, location));
    // Comes before esxcli so that this run has its own section in the log. A failure here returns
    // with nothing applied, hence nothing to uninstall.
    if (openComponentLog(fileName) != 0) {
        NUV_ERROR(QStringLiteral("Unable to configure component log"));
        return kNotInstalled;
    }
    const int major = esxiMajorVersion();
    parameters = nonEmpty(parameters);
    // The controller's one word for esxcli; everything else is the carrier installer's.
    const bool noSignatureCheck = parameters.removeAll(QLatin1String(kNoSignatureCheck)) > 0;
    const QString packagePath = absolutePath(location, fileName);
    // The dot stays when "zip" is cut out: "fw_VMw.zip" gives "fw_VMw.log".
    const QString consoleLog = workFile(QString(fileName).remove(QStringLiteral("zip")) + QStringLiteral("log"));
    CConsoleLogCommand apply(QString::fromLatin1(kEsxcli));
    apply.words(QLatin1String(major < 7 ? kVibInstall : kComponentApply));
    if (noSignatureCheck) {
        apply.words(QLatin1String(kNoSignatureCheck));
        NUV_INFO(QStringLiteral("Setting the passed parameters %1").arg(QLatin1String(kNoSignatureCheck)));
    }
    // The depot option comes last among the words so that the package path directly follows it as
    // its operand.
    apply.words(QLatin1String(kDepotOption)).value(packagePath).consoleLog(consoleLog, CConsoleLogCommand::Replace);
    NUV_INFO(QStringLiteral("Deploying component (%1) using command (%2)").arg(packagePath, apply.text()));
    // The exit status is not used; the verdict comes from the console text parsed below.
    apply.run();

    int answer = kNotInstalled;
    QString text;
    parser->reset();
    if (!CGlobal::readTextFile(text, consoleLog)) {
        NUV_ERROR(QStringLiteral("Unable to read from console log file : [%1]").arg(consoleLog));
    } else if (parser->parse(text, CEsxcliOutputParser::ComponentInstall) != 0 || parser->getResult(kind, word) != 0) {
        NUV_ERROR(QStringLiteral("Processing esxcli console output failed"));
    } else if (kind == kFailedInstall) {
        // Not pursued: the carrier did not get onto the host.
    } else if (resultCodeFromKind(kind) < 0) {
        // Whatever lies in the carrier's directory now was not laid down by this run.
        NUV_ERROR(QStringLiteral("esxcli did not apply %1 (result %2, %3); its installer is not run")
                      .arg(fileName)
                      .arg(kind)
                      .arg(word));
        // The kind doubles as the answer, and since it stays in kind, a 6 or 7 leads to the second
        // attempt.
        answer = kind;
    } else {
        answer = runCarrierInstaller(fileName, parameters, consoleLog, kind, word);
    }
    // Runs whether or not the installer succeeded, so the carrier does not stay behind and a
    // second attempt applies it afresh. It comes after the parsing because its output is appended
    // to the same log.
    uninstallComponent(fileName, consoleLog, major);
    return answer;
}

int CInstall::runCarrierInstaller(const QString& file, const QStringList& parameters, const QString& consoleLog,
                                  int& kind, QString& word)
{
    // The installer lies in a directory named after the package: "fw_VMw.zip" gives "fw". It is
    // started by a relative path, so the working directory set below decides which one runs.
    const QString carrierDirectory =
        CRootPath::path(kCarrierDirectory) + QLatin1Char('/') + QString(file).remove(QLatin1String(kCarrierEnding));
    CConsoleLogCommand installer(QString::fromLatin1(kCarrierInstaller));
    // "--no-sig-check" has already been taken out, so a list holding only that gets the defaults
    // here, unlike on the self-extracting route.
    if (parameters.isEmpty()) {
        NUV_INFO(QStringLiteral("Setting the default fw component parameters %1 ")
                     .arg(QLatin1String(kDefaultInstallerParameters)));
        installer.words(QLatin1String(kDefaultInstallerParameters));
    } else {
        NUV_INFO(QStringLiteral("Setting the fw component parameters %1 ")
                     .arg(CCommandTextMask::mask(parameters.join(QLatin1Char(' ')))));
        installer.values(parameters);
    }
    // Appended, because the log already holds esxcli's output for this carrier.
    installer.workingDirectory(carrierDirectory).consoleLog(consoleLog, CConsoleLogCommand::Append);
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("Execute_Component file path %1 and l_command %2 ").arg(carrierDirectory, installer.text()));
    const int status = installer.run();
    NUV_INFO(QStringLiteral("Execute_Component executed with return code %1").arg(status));
    parser->reset();
    parser->setResult(status, word);
    // Replaces the kind esxcli gave: an installer exiting with 3 ends as return code -1 although
    // the carrier was applied.
    kind = status;
    return status;
}

int CInstall::deploySelfExtractingComponent(const QString& location, const QString& fileName, QStringList parameters,
                                            int& kind, QString& word, qint64 packageSize)
{
    NUV_INFO(QStringLiteral("Deploying component %1 at location %2 ").arg(fileName, location));
    NUV_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(fileName, location));
    const QString packagePath = absolutePath(location, fileName);
    // Marked as outside because the name comes from the package; it is then shown shell-quoted in
    // log entries.
    CConsoleLogCommand package(packagePath, true);
    parameters = nonEmpty(parameters);
    // Tested before the removal: a list of only "--no-sig-check" leaves no arguments at all.
    const bool defaults = parameters.isEmpty();
    if (defaults) {
        NUV_INFO(QStringLiteral("Setting the default fw component parameters %1")
                     .arg(QLatin1String(kDefaultInstallerParameters)));
    } else {
        // The package has no signature check to switch off.
        parameters.removeAll(QLatin1String(kNoSignatureCheck));
        NUV_INFO(QStringLiteral("Setting the fw component parameters %1")
                     .arg(CCommandTextMask::mask(parameters.join(QLatin1Char(' ')))));
    }
    // Placed ahead of the installer parameters, and only for packages strictly above the limit; it
    // points the temporary directory at the package's own location.
    if (packageSize > kLargePackageBytes) {
        package.value(QString::fromLatin1(kTemporaryDirectoryOption).arg(location));
    }
    if (defaults) {
        package.words(QLatin1String(kDefaultInstallerParameters));
    } else {
        package.values(parameters);
    }
    if (packageSize > kLargePackageBytes) {
        NUV_INFO(QStringLiteral("Setting additional fw component parameters %1")
                     .arg(CCommandTextMask::mask(package.arguments().join(QLatin1Char(' ')))));
    }
    if (openComponentLog(fileName) != 0) {
        NUV_ERROR(QStringLiteral("Unable to configure component log"));
        return kNotInstalled;
    }
    // Dots become underscores, so "fw.vmexe" logs to "fw_vmexe.log".
    const QString consoleLog =
        workFile(QString(fileName).replace(QLatin1Char('.'), QLatin1Char('_')) + QStringLiteral(".log"));
    package.workingDirectory(location).consoleLog(consoleLog, CConsoleLogCommand::Replace);
    NUV_INFO(QStringLiteral("Deploying component (%1) using command (%2)").arg(fileName, package.text()));
    const int status = package.run();
    parser->reset();
    parser->setResult(status, word);
    kind = status;
    // Must follow the run: it overwrites what the package printed with the newest section of the
    // component log.
    CConsoleLogCommand::replaceConsoleLog(consoleLog, readInstallOutput(status, false));
    return status;
}

void CInstall::removeDownload(const QString& location, const QString& fileName, bool carrier) const
{
    // A failure is only logged, so the remaining steps still run and the installation's answer is
    // unaffected.
    if (!QFile::remove(QDir(location).filePath(fileName))) {
        NUV_ERROR(QStringLiteral("Failed to remove the file %1").arg(fileName));
    }
    const QString extraction = QDir(location).filePath(withoutZip(fileName));
    // When unpacking never began there is no such directory, and that is not reported as an error.
    if (QFileInfo(extraction).isDir() && !CGlobal::removeDirectoryRecursively(extraction)) {
        NUV_ERROR(QStringLiteral("Failed to remove the folder %1").arg(extraction));
    }
    if (carrier) {
        // Removes the common parent of all carrier directories, not just the one this package was
        // run from.
        const QString carrierDirectory = CRootPath::path(kCarrierDirectory);
        if (CGlobal::removeDirectoryRecursively(carrierDirectory)) {
            NUV_INFO(QStringLiteral("Brevik_Component folder Successfully removed "));
        } else {
            NUV_ERROR(QStringLiteral("Failed to remove the folder %1").arg(carrierDirectory));
        }
    }
}
