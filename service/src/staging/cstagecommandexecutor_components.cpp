// The stage's copy of the component packages with their signature files, configuration
// directories and the bundle description, and the program's own package, which stays
// only as a self-update candidate.
#include "cstagecommandexecutor.h"

#include "cboundedfile.h"
#include "cglobal.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "crvxadapter.h"
#include "cstagingsettings.h"
#include "csyncbatch.h"
#include "czqtoolssettingsns.h"
#include "namespacename.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>

namespace {

const QString kFileName = QStringLiteral("filename");
const QString kBundleDescription = QStringLiteral("bp*.xml");
const QString kStageFailed = QStringLiteral("StageFailed");

// A null record gives an empty text. Whether the member was found is dropped, so callers treat an
// empty answer as no value.
QString text(const HSharedPtr& record, const QString& member)
{
    bool found = false;
    return record.isNull() ? QString() : record->getString(member, found);
}

// A record's package: "filename", or a direct deploy's "InstallComponent" where that is missing.
QString packageName(const HSharedPtr& record)
{
    bool found = false;
    const QString name = record.isNull() ? QString() : record->getString(kFileName, found);
    // A "filename" that is present but empty is answered as it is; only a missing one falls back
    // to "InstallComponent".
    return found ? name : text(record, QStringLiteral("InstallComponent"));
}

bool containsIgnoringCase(const QStringList& list, const QString& name)
{
    return list.contains(name, Qt::CaseInsensitive);
}

// The regular files of the directory (links are not packages of the image).
QStringList filesOf(const QString& directory, const QStringList& patterns)
{
    // The patterns are wildcards matched without regard to letter case, so "*.rpm" also finds
    // "A.RPM". An empty pattern list sets no name filter and lists every regular file, which
    // callers use to get the names that listedPlainName checks against.
    return QDir(directory).entryList(patterns, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
}

QStringList configurationDirectoriesOf(const QString& source)
{
    // Used for the copy and for the space count alike, so that what is counted is what gets
    // copied. A linked directory is in neither.
    return QDir(source).entryList({QStringLiteral("*_conf")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
}

// The bundle description a component copy takes, none or one: the first "bp*.xml" file,
// no link.
QStringList bundleDescriptionOf(const QString& source)
{
    // The listing is sorted by name, so with "bp1.xml" and "bp2.xml" the answer is "bp1.xml"
    // alone. Taking it with mid keeps an empty listing harmless: the answer is then an empty list.
    return QDir(source).entryList({kBundleDescription}, QDir::Files | QDir::NoSymLinks).mid(0, 1);
}

// What a copy writes for one entry of the source: a file's apparent size (a sparse one
// is written out whole), a directory's whole tree, a link or a missing name nothing.
quint64 bytesToCopy(const QString& source, const QString& name)
{
    const QString path = source + QLatin1Char('/') + name;
    const QFileInfo entry(path);
    // Asked before isDir and isFile, because both of these follow a link and would count the size
    // of what it points to.
    if (entry.isSymLink()) {
        return 0;
    }
    if (entry.isDir()) {
        return static_cast<quint64>(CGlobal::copiedSize(path, QStringList(), true));
    }
    return entry.isFile() ? static_cast<quint64>(entry.size()) : 0;
}

// The signature files of a package, as copyCompsigFiles selects them.
QStringList signatureFilesOf(const QString& source, QString package)
{
    // "a.rpm" becomes "a*.compsig", which finds "a.compsig" and "a.rpm.compsig", but also
    // "ab.compsig" of a package "ab.rpm". The lists of two packages can therefore overlap, and
    // whoever adds up sizes has to remove duplicates first.
    return filesOf(source, {package.replace(QStringLiteral(".rpm"), QStringLiteral("*.compsig"), Qt::CaseInsensitive)});
}

// The configuration directories of the source, copied whole; failures are only logged.
void copyConfigurationDirectories(const QString& source, const QString& staging)
{
    const QStringList directories = configurationDirectoriesOf(source);
    for (const QString& name : directories) {
        // The empty pattern list stands for the whole directory. A failure here does not reach the
        // caller: a stage goes on without the configuration directory.
        if (CGlobal::copyDirectoryWithRetry(source + QLatin1Char('/') + name, staging + QLatin1Char('/') + name,
                                            QStringList(), true, false, false, QStringList(), 0)) {
            NUV_INFO(QStringLiteral("Copied config directory %1").arg(CGlobal::printableText(name)));
        } else {
            NUV_WARN(QStringLiteral("Unable to copy config directory %1").arg(CGlobal::printableText(name)));
        }
    }
}

// "<name with every .rpm removed>_conf": the configuration directory of one package.
QString configurationDirectoryOf(QString package)
{
    // "a.rpm" gives "a_conf", while "a.vqexe" keeps its whole name and gives "a.vqexe_conf".
    // deleteInapplicableComponents relies on the same naming when it looks for a directory's
    // package.
    return package.remove(QStringLiteral(".rpm"), Qt::CaseInsensitive) + QStringLiteral("_conf");
}

// The package's configuration directory, copied whole when the source has it.
void copyConfigurationDirectory(const QString& source, const QString& staging, const QString& name)
{
    const QString directory = configurationDirectoryOf(name);
    const QFileInfo found(source + QLatin1Char('/') + directory);
    // isDir follows links, so the link has to be ruled out separately. A package without such a
    // directory is a normal case and is not logged.
    if (!found.isDir() || found.isSymLink()) {
        return;
    }
    if (CGlobal::copyDirectoryWithRetry(found.filePath(), staging + QLatin1Char('/') + directory, QStringList(), true,
                                        false, false, QStringList(), 0)) {
        NUV_INFO(QStringLiteral("Copied config directory %1\n").arg(CGlobal::printableText(directory)));
    } else {
        NUV_WARN(QStringLiteral("Unable to copy config directory %1\n").arg(CGlobal::printableText(directory)));
    }
}

// The bundle description is read by the stage as well as copied, so it is copied as the
// reader takes it: a regular file within the reader's bound, never through a link. A copy
// that failed is tried again, 2000 ms later, unless the file was refused for what it is.
bool copyBundleDescription(const QString& source, const QString& target)
{
    const int attempts = 3;
    // Only the outcome Failed is worth another attempt; a refusal would be the same the next time.
    // Three failed attempts mean two pauses, so a description that cannot be copied costs at least
    // 4000 ms before the answer is false.
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::string why;
        const CBoundedFile::Outcome copied =
            CBoundedFile::copy(QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(),
                               CBoundedFile::kOutsideFileMost, why);
        if (copied == CBoundedFile::Outcome::Done) {
            return true;
        }
        if (copied != CBoundedFile::Outcome::Failed || attempt == attempts) {
            NUV_ERROR(
                QStringLiteral("Not copied, %1: %2").arg(QString::fromStdString(why), CGlobal::printableText(source)));
            return false;
        }
        CGlobal::sleepMilliseconds(2000);
    }
    return false;
}

bool copyBundleDescriptions(const QString& source, const QString& staging, const QStringList& names)
{
    // Ends at the first description that cannot be copied; those before it stay in the staging
    // directory. No names at all counts as success.
    for (const QString& name : names) {
        if (!copyBundleDescription(source + QLatin1Char('/') + name, staging + QLatin1Char('/') + name)) {
            return false;
        }
    }
    return true;
}

// The package names that a direct deploy's install set names, each once; empty when
// the settings cannot be read (installSet then stays as it was).
QStringList installSetPatterns(CRVXAdapter* adapter, HIntentList& installSet)
{
    QStringList patterns;
    CZQToolsSettingsNS settings;
    QString etag;
    // An unreadable install set is not reported as an error from here: the caller sees an empty
    // pattern list and an install set that has not changed.
    if (adapter == nullptr || adapter->getSettings(settings, etag) != 0) {
        return patterns;
    }
    bool found = false;
    settings.convertToList(QStringLiteral("InstallSet"));
    // From here on the caller's install set is the controller's, even when that one is empty.
    installSet = settings.getObjectList(QStringLiteral("InstallSet"), found);
    if (installSet.isEmpty()) {
        return patterns;
    }
    NUV_INFO(QStringLiteral("There are %1 components in the install set.").arg(installSet.size()));
    for (const HSharedPtr& record : installSet) {
        bool has = false;
        const QString name = record.isNull() ? QString() : record->getString(QStringLiteral("InstallComponent"), has);
        // Names that differ only in letter case would match the same files, so "A.rpm" and "a.rpm"
        // give one pattern. A null record or one without "InstallComponent" adds none.
        if (has && !containsIgnoringCase(patterns, name)) {
            patterns.append(name);
        }
    }
    return patterns;
}

} // namespace

// Turns a name from a report or a database into one that may be joined to a directory path.
// "../a.rpm" is refused for its slash and "a*.rpm" for its wildcard; "A.RPM" is answered as
// "a.rpm" when the directory lists that. Callers must go on with the answer, not with the name
// they passed in.
QString CStageCommandExecutor::listedPlainName(const QString& name, const QStringList& listing)
{
    static const QRegExp special(QStringLiteral("[/*?\\[\\]\\\\]"));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(special)) {
        return QString();
    }
    // The exact spelling goes first: with "A.rpm" and "a.rpm" both listed, "a.rpm" has to give
    // itself and not the first entry that matches without regard to case.
    if (listing.contains(name)) {
        return name;
    }
    for (const QString& entry : listing) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) {
            return entry;
        }
    }
    return QString();
}

bool CStageCommandExecutor::hasSpaceForComponents(const QString& source, const QStringList& names,
                                                  const QString& staging, quint64& required)
{
    quint64 available = 0;
    // Free space that cannot be read does not stop the stage; the copy itself then shows whether
    // there is room.
    if (!CGlobal::getFreeDiskSpace(staging, available)) {
        return true;
    }
    quint64 total = 0;
    for (const QString& name : names) {
        // The names are taken literally as entries of the source, so patterns have to be resolved
        // by a listing before they get here.
        total += bytesToCopy(source, name);
    }
    // Entries of 300 MB together need 600 MB free, and exactly 600 MB is enough. The caller's
    // required is written only when the answer is false.
    if (available >= 2 * total) {
        return true;
    }
    required = 2 * total;
    NUV_INFO(QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
    return false;
}

bool CStageCommandExecutor::copyCompsigFiles(const QString& source, const QString& target, QStringList& names)
{
    // The caller's list is rewritten in place, so both callers hand over a list of their own:
    // copyInstallSet a copy of its listing, copyComponent a list made for one package.
    for (QString& name : names) {
        name.replace(QStringLiteral(".rpm"), QStringLiteral("*.compsig"), Qt::CaseInsensitive);
    }
    // Asked first because a package without signature files is no failure.
    if (filesOf(source, names).isEmpty()) {
        NUV_INFO(QStringLiteral("No components have compsig files"));
        return true;
    }
    return CGlobal::copyDirectoryWithRetry(source, target, names, false, false, false, QStringList(), 0);
}

int CStageCommandExecutor::copyInstallSet(const QString& source, const QString& staging, HIntentList& installSet,
                                          const QStringList& selfDiscovery, bool directDeploy, bool debranded,
                                          bool& activated)
{
    const CSyncBatch copies; // the packages, synced at the end of their copy
    QStringList patterns;
    // The order of the cases decides: a direct deploy ignores the self-discovery names, and the
    // general "*.rpm" is used only when there are neither. The built-in package names are added to
    // that last case alone.
    if (directDeploy) {
        patterns = installSetPatterns(m_rvxAdapter, installSet);
    } else if (!selfDiscovery.isEmpty()) {
        patterns = selfDiscovery;
    } else {
        patterns << QStringLiteral("*.rpm");
        if (!debranded) {
            patterns << CStagingSettings::read().bundledPackageNames;
        }
    }
    NUV_INFO(QStringLiteral("dir = :%1").arg(CGlobal::printableText(source)));
    const QStringList listing = filesOf(source, patterns);
    // The controller's names are patterns, and one the image lacks matches nothing; only a
    // path is refused. The database's are names, each one file of the image.
    const QStringList everything = filesOf(source, QStringList());
    for (const QString& name : patterns) {
        // In a direct deploy "sub/a.rpm" is refused while "a*.rpm" passes as a pattern. A
        // self-discovery name has to be a listed file, so there "a*.rpm" is refused too. The
        // general patterns fall under neither test.
        const bool refused = directDeploy ? name.contains(QLatin1Char('/')) || name.contains(QLatin1String(".."))
                                          : !selfDiscovery.isEmpty() && listedPlainName(name, everything).isEmpty();
        if (refused) {
            NUV_ERROR(QStringLiteral("The package name [%1] is not a file of %2")
                          .arg(CGlobal::printableText(name), CGlobal::printableText(source)));
            QString state = kStageFailed;
            return finishStage(state,
                               QStringLiteral("Components could not be copied to staging directory/swpackages; "
                                              "Staging Failed"),
                               SC_FileCopyError, false, kNoDetail, QStringList(), QString());
        }
    }
    // The descriptions are copied on their own, bounded as the stage reads them.
    const QStringList descriptions = filesOf(source, {kBundleDescription});
    // Comes after the refusals, so that a refused name ends as a failure and not as a server that
    // is up to date. A direct deploy whose patterns match nothing ends here. Bundle descriptions
    // do not count, unless a pattern names them.
    if (listing.isEmpty()) {
        NUV_INFO(QStringLiteral("There are no components in the provided WPK. Thus moving the state to activated"));
        QString state = QStringLiteral("Activated");
        activated = true;
        return finishStage(state,
                           QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"),
                           SC_Success, true, kNoDetail, QStringList(), QString());
    }
    // Done before the space check, which asks for the free space of the file system this directory
    // lies on.
    if (!QFileInfo(staging).isDir()) {
        NUV_INFO(QStringLiteral("swpackages directory not present in staging directory...creating it"));
        QDir base;
        QString path = staging;
        if (CGlobal::makePath(base, path)) {
            NUV_INFO(QStringLiteral("swpackages directory successfully created"));
        }
    }
    int result = SC_Success;
    quint64 required = 0;
    bool stopped = false;
    // The room for every byte the copy writes: the packages, the bundle descriptions, the
    // signature files and the configuration directories.
    QStringList copied = listing + descriptions + configurationDirectoriesOf(source);
    // The same condition guards the copy of the signature files below. The two have to change
    // together, or the space check no longer counts what is written.
    if (directDeploy && debranded) {
        for (const QString& name : listing) {
            copied += signatureFilesOf(source, name);
        }
    }
    // A signature file can match the patterns of two packages, and a direct deploy's pattern can
    // name a bundle description as well; without this such files would be counted twice.
    copied.removeDuplicates();
    // From here the three outcomes exclude each other: no room and a failed copy answer what
    // finishStage gives back, and only the last branch leaves SC_Success standing. An empty
    // pattern list skips the package copy, since to copyDirectoryWithRetry it would mean the whole
    // directory.
    if (!hasSpaceForComponents(source, copied, staging, required)) {
        QString state = kStageFailed;
        result = finishStage(state,
                             QStringLiteral("Insufficient available disk space to copy the components; Staging "
                                            "Failed"),
                             SC_InsufficientDiskSpace, false, SC_InsufficientDiskSpaceDetail,
                             {staging, QString::number(required)}, QString());
    } else if ((!patterns.isEmpty() && !CGlobal::copyDirectoryWithRetry(source, staging, patterns, false, false, false,
                                                                        descriptions, kStageBudgetMs, &stopped)) ||
               !copyBundleDescriptions(source, staging, descriptions)) {
        NUV_ERROR(QStringLiteral("Copying failed"));
        // Tells a lack of time from a real copy error: a copy that fails at 7,300,000 ms is past
        // the 7,200,000 ms budget and gives 55, one that fails at 60,000 ms gives 45 unless the
        // budget stopped it.
        const int status = copyFailureStatus(gStagingStopwatch.elapsedMs(), stopped);
        QString state = kStageFailed;
        result = finishStage(state,
                             status == SC_FileCopyError
                                 ? QStringLiteral("Components could not be copied to staging directory/swpackages; "
                                                  "Staging Failed")
                                 : QStringLiteral("Components could not be copied in the alloted time for staging"),
                             status, false, kNoDetail, QStringList(), QString());
    } else {
        // Signature files and configuration directories are extras at this point: their failures
        // are logged and the answer stays SC_Success.
        if (directDeploy && debranded) {
            QStringList names = listing;
            if (copyCompsigFiles(source, staging, names)) {
                NUV_INFO(QStringLiteral("copied the compsig files"));
            } else {
                NUV_ERROR(QStringLiteral("compsig files copying failed"));
            }
        }
        copyConfigurationDirectories(source, staging);
        // The successful way out writes no state through finishStage, so the files are synced
        // here; on the failing ways finishStage does it before it writes.
        syncCopies();
    }
    NUV_INFO(QStringLiteral("Elapsed time = %1").arg(gStagingStopwatch.elapsedMs()));
    return result;
}

int CStageCommandExecutor::copyComponent(HIntentList& installSet, const QString& staging, const QString& source,
                                         const QString& ownName, bool& selfUpdate, bool& ownFound)
{
    // Asked for the whole selection before the first package is written. Unlike copyInstallSet,
    // this method writes no end state itself: it answers a code and leaves the state to its
    // caller.
    if (!hasSpaceForComponentFiles(source, installSet, staging)) {
        return 1;
    }
    const CSyncBatch copies; // the selected packages, synced at the end of their copy
    const QStringList listing = filesOf(source, QStringList());
    QStringList staged;
    // The loop runs over a copy because keepHighestOwnComponent may take a record out of
    // installSet while it is going on.
    const HIntentList records = installSet;
    for (const HSharedPtr& record : records) {
        const QString file = text(record, kFileName);
        const QString display = text(record, QStringLiteral("name"));
        // The report's texts, shown only printable.
        const QString shownFile = CGlobal::printableText(file);
        const QString shownDisplay = CGlobal::printableText(display);
        NUV_INFO(QStringLiteral("\tCopying %1 from %2 to %3 ").arg(shownFile, CGlobal::printableText(source), staging));
        // Source and target are both built from the listed entry. The report's own spelling could
        // name another file beside it, such as a link.
        const QString entry = listedPlainName(file, listing);
        if (entry.isEmpty() ||
            !CGlobal::copyFileWithRetry(source + QLatin1Char('/') + entry, staging + QLatin1Char('/') + entry, false,
                                        CFileCopy::Links::Refuse)) {
            if (display.isEmpty()) {
                output(QStringLiteral("Staging failed %1\n").arg(shownFile), true, true, OK_ERROR, AK_NONE);
            } else {
                output(QStringLiteral("Staging failed %1 : %2").arg(shownFile, shownDisplay), true, true, OK_ERROR,
                       AK_NONE);
            }
            // A package that could not be staged fails the stage.
            return SC_FileCopyError;
        }
        const bool own = file.trimmed().compare(ownName.trimmed(), Qt::CaseInsensitive) == 0;
        bool retained = false;
        // The package has to be in the staging directory by now, because keepHighestOwnComponent
        // examines it there. Once that answers false it has also cleared selfUpdate, so a later
        // record with the same name is not examined again.
        if (own && selfUpdate) {
            QString name = ownName;
            retained = keepHighestOwnComponent(selfUpdate, name, installSet, staging, ownFound);
        }
        // An own package that is not retained is not reported as staged, and its signature files
        // and configuration directory are not copied. The stage goes on with the next record.
        if (own && !retained) {
            continue;
        }
        output(display.isEmpty() ? QStringLiteral("Staging %1").arg(shownFile)
                                 : QStringLiteral("Staging %1 : %2").arg(shownFile, shownDisplay),
               true, true, OK_INFO, AK_NONE);
        staged.append(file);
        // A list of its own, since copyCompsigFiles turns the names into patterns; the file name
        // is still needed unchanged in staged.
        QStringList signatures = {file};
        if (copyCompsigFiles(source, staging, signatures)) {
            NUV_INFO(QStringLiteral("Compsig file is copied successfully"));
        } else {
            NUV_WARN(QStringLiteral("Copy of compsig file failed"));
        }
        // The package staged is the listed entry, whatever the report's spelling: so is its configuration.
        copyConfigurationDirectory(source, staging, entry);
    }
    // The status carries the names in the report's spelling, joined by commas as in "a.rpm,b.rpm".
    // With nothing staged it is not written.
    if (!staged.isEmpty()) {
        setGranularStatus(SC_StageComponent, staged.join(QLatin1Char(',')), false);
    }
    CGlobal::sleepMilliseconds(10000);
    const QString description = bundleDescriptionOf(source).value(0);
    const QString target = staging + QLatin1Char('/') + description;
    // The order of the tests matters: with an empty description the target would be the staging
    // directory's own path, which must not reach removeFile. Here a missing description fails the
    // copy, whereas copyInstallSet goes on without one.
    if (description.isEmpty() || !CGlobal::removeFile(target) ||
        !copyBundleDescription(source + QLatin1Char('/') + description, target)) {
        NUV_ERROR(QStringLiteral("Could not copy the %1 file from swpackages to staging directory")
                      .arg(CGlobal::printableText(description)));
        return SC_FileCopyError;
    }
    NUV_INFO(QStringLiteral("Successfully copied %1 file from swpackages to staging directory")
                 .arg(CGlobal::printableText(description)));
    syncCopies();
    return 0;
}

bool CStageCommandExecutor::findOwnComponentVersion(const QString& directory, QString& fileName, bool& isOwn)
{
    // Built before the name is lower-cased, because the file has to be found under its real
    // spelling.
    const QString path = directory + QLatin1Char('/') + fileName;
    fileName = fileName.toLower();
    QString version;
    // A name with "nuv" anywhere in it counts as the program's own; without "nuv-" the version
    // stays empty and the package is no candidate. isOwn is only ever set to true here, so callers
    // have to start it as false.
    if (fileName.contains(QStringLiteral("nuv"))) {
        isOwn = true;
        const int at = fileName.indexOf(QStringLiteral("nuv-"));
        if (at >= 0) {
            // "nuv-6.7.0-12.linux.rpm" first becomes "6.7.0-12.linux.rpm" and then "6.7.0-12". A
            // marker that is missing gives indexOf -1, and left(-1) keeps the whole text, so both
            // cuts may be applied without a test.
            version = fileName.mid(at + 4);
            version = version.left(version.indexOf(QStringLiteral("nuv-")));
            version = version.left(version.indexOf(QStringLiteral(".linux")));
        }
    }
    NUV_INFO(QStringLiteral("product version is %1").arg(CGlobal::printableText(version)));
    // The build is looked at only when the version equals the current one; a newer version is
    // enough by itself, and an older one is turned down without opening the package.
    const bool candidate =
        !version.isEmpty() && (CGlobal::isNewerThanCurrentVersion(version) ||
                               (CGlobal::isCurrentVersion(version) && CGlobal::getInstalledComponentBuild(path)));
    if (candidate) {
        NUV_INFO(QStringLiteral("Available NUV component is %1").arg(CGlobal::printableText(fileName)));
    }
    return candidate;
}

bool CStageCommandExecutor::findNewerOwnComponent(const HIntentList& installSet, const QString& directory,
                                                  QString& ownName)
{
    for (const HSharedPtr& record : installSet) {
        QString name = packageName(record);
        if (name.isEmpty()) {
            continue;
        }
        // findOwnComponentVersion lower-cases the name it is given, but ownName has to keep the
        // record's spelling.
        const QString original = name;
        bool isOwn = false;
        const bool candidate = findOwnComponentVersion(directory, name, isOwn);
        // The first own package ends the search, candidate or not. ownName is set in both cases,
        // so that keepHighestOwnComponent knows which package to remove when the answer is false.
        if (isOwn) {
            ownName = original;
            return candidate;
        }
    }
    return false;
}

bool CStageCommandExecutor::keepHighestOwnComponent(bool& selfUpdate, QString& ownName, HIntentList& installSet,
                                                    const QString& directory, bool& ownFound)
{
    if (!ownName.isEmpty()) {
        // Checked on a copy, since the check lower-cases its argument and ownName is still needed
        // for the removal below.
        QString name = ownName;
        bool isOwn = false;
        if (findOwnComponentVersion(directory, name, isOwn)) {
            return true;
        }
    } else {
        if (findNewerOwnComponent(installSet, directory, ownName)) {
            return true;
        }
        // Reached also when an own package was found that is not newer; ownName then names it and
        // the removal below applies to it.
        ownFound = false;
        NUV_LOG(LL_INFO, AK_SERVICE,
                QStringLiteral("Unable to find the higher version of nuv component in the staging directory\n"));
    }
    // From here on the own package is no candidate. The flag, the file and the record go in turn,
    // and a file that cannot be removed is logged without keeping the record.
    selfUpdate = false;
    if (hasFacade(QStringLiteral("IsSelfUpdate"))) {
        (void)m_metadataInterface->setBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"), false);
    }
    if (!ownName.isEmpty()) {
        // The name comes from the inventory: only a file the directory lists is removed.
        const QString entry = listedPlainName(ownName, filesOf(directory, QStringList()));
        if (entry.isEmpty() || !CGlobal::removeFile(directory + QLatin1Char('/') + entry)) {
            NUV_INFO(QStringLiteral("Unable to delete NUV component %1").arg(CGlobal::printableText(ownName)));
        }
    }
    // Removes the first matching record and stops, so the index is not used again after the list
    // has shifted. Without an own name the loop does not start, which keeps records that have no
    // package name from matching an empty one.
    for (int i = 0; i < installSet.size() && !ownName.isEmpty(); ++i) {
        if (packageName(installSet.at(i)).compare(ownName, Qt::CaseInsensitive) == 0) {
            installSet.removeAt(i);
            break;
        }
    }
    return false;
}

bool CStageCommandExecutor::hasSpaceForComponentFiles(const QString& source, const HIntentList& installSet,
                                                      const QString& target)
{
    quint64 available = 0;
    if (!CGlobal::getFreeDiskSpace(target, available)) {
        return true;
    }
    // Every byte the copy writes: each package as the directory lists it, its signature
    // files and its configuration directory, and the bundle description.
    const QStringList listing = filesOf(source, QStringList());
    // This list has to follow what copyComponent writes; a kind of file added there but not here
    // would make the check too generous.
    QStringList copied = bundleDescriptionOf(source);
    for (const HSharedPtr& record : installSet) {
        const QString entry = listedPlainName(text(record, kFileName), listing);
        // A record whose package is not listed adds nothing here and is no lack of room:
        // copyComponent fails on it when its turn comes.
        if (!entry.isEmpty()) {
            copied << entry << signatureFilesOf(source, entry) << configurationDirectoryOf(entry);
        }
    }
    // Two records may name the same package, and signature patterns may overlap; each entry is to
    // count once.
    copied.removeDuplicates();
    quint64 total = 0;
    for (const QString& name : copied) {
        total += bytesToCopy(source, name);
    }
    // Packages and extras of 400 MB need 800 MB free. The amount is not handed back, unlike in
    // hasSpaceForComponents, so the caller learns only that there is no room.
    if (available < 2 * total) {
        NUV_INFO(QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
        return false;
    }
    return true;
}
