// The bundle description and the combined report of a stage or verify run, the
// update manager's journal files and the presence of its files.
#include "czqxupadapter.h"

#include "cglobal.h"
#include "clogger.h"
#include "crootpath.h"
#include "cxupreport.h"
#include "cxuptempdirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

// Looked for as a part of a component's name, without regard to case, so a longer name that
// contains it counts as well.
const QString kOwnComponent = QStringLiteral("Nuvarro Tools");
const char kBundleMissing[] = "Bundle XML file is not found in this ISO; ISO is not a valid WPK";
const char kOfflineReportDirectory[] = "/tmp/ZQXUP/localhost/";

const QString kFileName = QStringLiteral("filename");
const QString kName = QStringLiteral("name");
const QString kVersion = QStringLiteral("version");
const QString kKind = QStringLiteral("typeofcomponent");

// Every kind of entry, hidden ones too.
const QDir::Filters kAllEntries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

// The names of the combined reports of the naming in the directory, in name order:
// files, and links whose file may have gone meanwhile.
QStringList combinedReportsIn(const QDir& directory, bool debranded)
{
    // A name filter has to match the whole file name, so the short pattern does not pick up
    // "ZQXUP_Combined_Report1.xml": a run sees the reports of its own naming alone.
    const QString pattern =
        debranded ? QStringLiteral("XUP_Combined_Report*.xml") : QStringLiteral("ZQXUP_Combined_Report*.xml");
    QStringList names;
    for (const QFileInfo& entry :
         directory.entryInfoList({pattern}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name | QDir::IgnoreCase)) {
        // QDir::System is what brings broken links into the listing, but it also brings FIFOs,
        // sockets and devices, which this test drops again.
        if (entry.isFile() || entry.isSymLink()) {
            names << entry.fileName();
        }
    }
    return names;
}

// The bundle descriptions of the directory in name order: every kind of entry, or its
// regular files alone (judged without following a link).
QFileInfoList bundleDescriptionsIn(const QString& directory, bool regularOnly)
{
    return QDir(directory).entryInfoList({QStringLiteral("bp*.xml")},
                                         regularOnly ? QDir::Files | QDir::NoSymLinks | QDir::Hidden : kAllEntries,
                                         QDir::Name | QDir::IgnoreCase);
}

} // namespace

// Returns true when a description was found. Of several, the first by name without regard to case
// wins, so "bp1.xml" comes before "BP2.xml". On false, path keeps what the caller had in it.
bool CZQXUPAdapter::findBundleXml(const QString& directory, QString& path)
{
    // A link would show what it names (another file of the host) as the image's; a FIFO
    // or a device is no description either.
    const QFileInfoList entries = bundleDescriptionsIn(directory, true);
    if (entries.isEmpty()) {
        return false;
    }
    path = entries.first().absoluteFilePath();
    return true;
}

// The answer is the reverse of findBundleXml: true means that no usable description exists, and
// the reason has then been logged.
bool CZQXUPAdapter::isBundleXmlMissing(const QString& directory)
{
    QString path;
    if (findBundleXml(directory, path)) {
        return false;
    }
    // No regular file matched, so what this second, wider listing finds are links, directories or
    // special files with a fitting name. Logging them explains why a directory that seems to hold
    // a description is refused.
    for (const QFileInfo& entry : bundleDescriptionsIn(directory, false)) {
        NUV_ERROR(QStringLiteral("Not read, it is no regular file: %1")
                      .arg(CGlobal::printableText(entry.absoluteFilePath())));
    }
    NUV_ERROR(QLatin1String(kBundleMissing));
    return true;
}

// Returns true on failure, unlike findBundleXml, and then leaves version untouched. A caller must
// not read false as "no version".
bool CZQXUPAdapter::getBundleVersion(QString& version) const
{
    QString path;
    if (!findBundleXml(m_sourcepath, path)) {
        NUV_ERROR(QLatin1String(kBundleMissing));
        return true;
    }
    const QString shown = CGlobal::printableText(path);
    const HSharedPtr bundle = CXupReport::read(path);
    if (bundle.isNull()) {
        NUV_ERROR(QStringLiteral("Failed to read the contents of file %1").arg(shown));
        return true;
    }
    const HSharedPtr element = CXupReport::child(bundle, kVersion);
    if (element.isNull()) {
        NUV_INFO(QStringLiteral("version field is empty in xml file %1").arg(shown));
        return true;
    }
    const QString value = CXupReport::text(element, QStringLiteral("value__attr"));
    const QString revision = CXupReport::text(element, QStringLiteral("revision__attr"));
    // The revision is optional: value "3.1" with revision "A" gives "3.1 A", and without a
    // revision just "3.1", with no trailing blank.
    version = revision.isEmpty() ? value : value + QLatin1Char(' ') + revision;
    NUV_LOG(
        LL_INFO, AK_SERVICE,
        QStringLiteral("Bundle XML file is : %1 and WPK version is : %2").arg(shown, CGlobal::printableText(version)));
    return false;
}

// Works through the tree depth first and returns true only if each removal succeeded. A directory
// with no journals, or one that does not exist, lists nothing and so counts as success.
bool CZQXUPAdapter::removeDatabaseJournalFiles(const QString& directory)
{
    const QDir dir(directory);
    bool removed = true;
    for (const QFileInfo& journal : dir.entryInfoList({QStringLiteral("*.pdb-wal"), QStringLiteral("*.pdb-shm")},
                                                      QDir::Files | QDir::Hidden, QDir::Name)) {
        // The removal stands left of the &&, so it still runs after an earlier failure. With the
        // operands swapped, the first failure would leave the remaining journals in place. The
        // recursive call below is ordered the same way.
        removed = QFile::remove(journal.absoluteFilePath()) && removed;
    }
    // A linked directory may lead anywhere: only the tree itself is cleaned.
    for (const QFileInfo& sub :
         dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        removed = removeDatabaseJournalFiles(sub.absoluteFilePath()) && removed;
    }
    return removed;
}

// Returns 0 when every expected file is present and 1 at the first one missing. The names of the
// three directories are pooled, so a file may lie in any of them; an empty list of expected files
// gives 0.
int CZQXUPAdapter::compareZQXUPFiles() const
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::compareZQXUPFiles():\n"));
    QStringList present;
    for (const QString& directory :
         {m_stagingdirectory, programDirectory(), programDirectory() + QStringLiteral("/rest")}) {
        present << QDir(directory).entryList(kAllEntries);
    }
    for (const QString& file : m_xupfiles) {
        NUV_INFO(QStringLiteral("XUP Files : %1\n").arg(file));
        if (!present.contains(file, Qt::CaseInsensitive)) {
            return 1;
        }
    }
    return 0;
}

// Gives the absolute path of the one report to read, or an empty string when there is none, more
// than one, or one that is refused. Callers test only for the empty string; the log tells the
// cases apart.
QString CZQXUPAdapter::findCombinedReport() const
{
    QDir directory(m_stagingdirectory);
    QStringList names = combinedReportsIn(directory, m_debranded);
    bool shared = false;
    // The shared directory is a fallback for offline mode only, and only when staging holds no
    // report at all. Two reports in staging do not lead here; they fail below as ambiguous.
    if (m_offlinemode && names.isEmpty()) {
        NUV_INFO(QStringLiteral("The combined report xml file was not found in default path checking in "
                                "/tmp/ZQXUP/localhost path as well"));
        directory.setPath(CRootPath::path(kOfflineReportDirectory));
        names = combinedReportsIn(directory, m_debranded);
        shared = true;
    }
    // Nothing tells which of several reports belongs to the current run, so none is chosen. This
    // is why verify clears old reports before it starts.
    if (names.size() > 1) {
        NUV_ERROR(QStringLiteral("There are multiple reports found, Staging will fail."));
        return QString();
    }
    if (names.isEmpty()) {
        NUV_INFO(QStringLiteral("The combined report xml file does not exists in %1\n").arg(m_stagingdirectory));
        return QString();
    }
    // Any local account may have made that directory's name: only the program's user's
    // report is read from it.
    const QString refusal = shared ? CXupTempDirectory::refusal(names.first()) : QString();
    if (!refusal.isEmpty()) {
        NUV_ERROR(QStringLiteral("No combined report is taken from %1: %2")
                      .arg(CGlobal::printableText(directory.path()), CGlobal::printableText(refusal)));
        return QString();
    }
    // The directory object was redirected if the fallback was used, so this joins the name to the
    // place where it was really found.
    return directory.absolutePath() + QLatin1Char('/') + names.first();
}

// Returns 1 when no report could be located or read, else 0. On 1, nothingToInstall is not set, so
// callers initialise it. The two own-component outputs are changed only when verifyMode is false,
// through mapComponentKinds.
int CZQXUPAdapter::readCombinedReport(HIntentList& needsInstall, bool& ownComponentFound, QString& ownComponentFile,
                                      bool& nothingToInstall, bool verifyMode)
{
    needsInstall.clear();
    const QString path = findCombinedReport();
    if (path.isEmpty()) {
        return 1;
    }
    if (!QFileInfo::exists(path)) {
        NUV_INFO(QStringLiteral("The combined report xml file does not exist"));
        return 1;
    }
    NUV_INFO(QStringLiteral("Reading the report xml file %1").arg(CGlobal::printableText(path)));
    const HSharedPtr report = CXupReport::read(path);
    if (report.isNull()) {
        NUV_INFO(QStringLiteral("Error in reading the mapping file %1").arg(CGlobal::printableText(path)));
        return 1;
    }
    const HSharedPtr needs = report->getObjectByPath(
        {QStringLiteral("updatetobeappliedreport"), QStringLiteral("system"), QStringLiteral("needs_install")});
    if (needs.isNull()) {
        nothingToInstall = true;
        NUV_INFO(QStringLiteral("needs to install components is empty in the combined report"));
        return 0;
    }
    nothingToInstall = false;
    m_needsinstallcomponents = CXupReport::list(needs, QStringLiteral("component"));
    // Has to come before the emptiness test: a report that lists only this program's own
    // component, in a version that is not wanted, then counts as nothing to install.
    skipOwnComponentIfNotNewer(m_needsinstallcomponents);
    if (m_needsinstallcomponents.isEmpty()) {
        NUV_INFO(QStringLiteral("There are no needs install components in the combined report"));
        nothingToInstall = true;
    } else {
        // The list holds shared pointers, so this copy refers to the same component objects. The
        // kinds that mapComponentKinds sets afterwards therefore show up in the caller's list too.
        needsInstall = m_needsinstallcomponents;
        if (verifyMode) {
            checkSataDriverComponents(nothingToInstall);
        } else {
            mapComponentKinds(report, ownComponentFound, ownComponentFile);
        }
    }
    readFailedDependencies(report, path);
    return 0;
}

// Joins two parts of the report by file name: the inventory knows each component's kind, the
// needs-install list lacks it. An inventory entry "a.bin" of kind "X" puts "X" on the
// needs-install entry "a.bin". The same pass looks for the program's own component.
void CZQXUPAdapter::mapComponentKinds(const HSharedPtr& report, bool& ownComponentFound, QString& ownComponentFile)
{
    QHash<QString, QString> kinds;
    const HSharedPtr inventory = CXupReport::child(report, QStringLiteral("inventoryreport"));
    if (inventory.isNull()) {
        NUV_INFO(QStringLiteral("There are no components in inventory report"));
    }
    for (const HSharedPtr& component : CXupReport::list(inventory, QStringLiteral("component"))) {
        // Both members must be plain strings; an entry where either is absent or nested would put
        // a useless key or kind into the table. If a file name occurs twice, the later kind
        // replaces the earlier one.
        if (component->memberType(kFileName) == QMetaType::QString &&
            component->memberType(kKind) == QMetaType::QString) {
            kinds.insert(CXupReport::text(component, kFileName), CXupReport::text(component, kKind));
        }
    }
    for (const HSharedPtr& component : m_needsinstallcomponents) {
        const QString file = CXupReport::text(component, kFileName);
        // A component without a counterpart in the inventory keeps whatever kind it already had.
        if (component->memberType(kFileName) == QMetaType::QString && kinds.contains(file)) {
            component->setString(kKind, kinds.value(file));
        }
        // The first match wins, since the flag stops later ones from overwriting the file name. A
        // caller that passes the flag in as true turns the search off.
        if (!ownComponentFound && CXupReport::text(component, kName).contains(kOwnComponent, Qt::CaseInsensitive)) {
            ownComponentFound = true;
            ownComponentFile = file;
        }
    }
}

// Takes the two summary flags from the report and, if dependencies failed, turns each failed
// component into a record for the result lists. Without the system element the flags keep their
// former values.
void CZQXUPAdapter::readFailedDependencies(const HSharedPtr& report, const QString& reportPath)
{
    const HSharedPtr system =
        report->getObjectByPath({QStringLiteral("updatetobeappliedreport"), QStringLiteral("system")});
    if (system.isNull()) {
        NUV_INFO(QStringLiteral("The content inside %1 tag is empty").arg(QStringLiteral("system")));
    } else {
        m_hasfaileddependencies = CXupReport::flag(system, QStringLiteral("has_failed_dependencies"));
        m_hasomittedcomponents = CXupReport::flag(system, QStringLiteral("has_omitted_components"));
    }
    if (!m_hasfaileddependencies) {
        return;
    }
    const HSharedPtr failed =
        report->getObjectByPath({QStringLiteral("faileddependencyreport"), QStringLiteral("system")});
    if (failed.isNull()) {
        NUV_INFO(QStringLiteral("Failed to read failed dependency components from report xml file %1")
                     .arg(CGlobal::printableText(reportPath)));
        return;
    }
    const HIntentList components = CXupReport::list(failed, QStringLiteral("component"));
    NUV_INFO(QStringLiteral("Reading %1 number of failed dependency components").arg(components.size()));
    const QString signatureFailure = m_stagingsettings.signatureFailureReason;
    for (const HSharedPtr& component : components) {
        // Every reason counts: one of several may be the failed signature.
        const QStringList reasons =
            CXupReport::texts(CXupReport::child(component, QStringLiteral("failed_dependencies_list")),
                              QStringLiteral("failed_dependency"));
        HSharedPtr record(new CHIntent());
        record->setString(QStringLiteral("ComponentFileName"), CXupReport::text(component, kFileName));
        record->setString(QStringLiteral("ComponentName"), CXupReport::text(component, kName));
        record->setString(QStringLiteral("VersionInBaseline"), CXupReport::text(component, kVersion));
        record->setString(QStringLiteral("ReasonForFailedDependency"), reasons.join(QStringLiteral("; ")));
        // The configured reason has to equal one whole reason, apart from case; a reason that
        // merely contains it does not count. With no reason configured, no component is classed as
        // a signature failure. A match goes into both lists, which share the one record.
        if (!signatureFailure.isEmpty() && reasons.contains(signatureFailure, Qt::CaseInsensitive)) {
            m_verificationfailedcomponents.append(record);
        }
        m_faileddependencycomponents.append(record);
    }
}

// Decides about the first component that carries the program's own name and then stops, whatever
// the outcome. All other components stay in the list, in their order.
void CZQXUPAdapter::skipOwnComponentIfNotNewer(HIntentList& components) const
{
    for (int i = 0; i < components.size(); ++i) {
        const HSharedPtr& component = components.at(i);
        if (!CXupReport::text(component, kName).contains(kOwnComponent, Qt::CaseInsensitive)) {
            continue;
        }
        const QString version = CXupReport::text(component, kVersion);
        const QString file = CXupReport::text(component, kFileName);
        // The component stays if its version is newer, or if the version is equal and the build
        // check on the package in the source directory agrees. The build is looked at only for
        // equal versions, as || and && stop early.
        if (CGlobal::isNewerThanCurrentVersion(version) ||
            (CGlobal::isCurrentVersion(version) &&
             CGlobal::getInstalledComponentBuild(m_sourcepath + QLatin1Char('/') + file))) {
            return;
        }
        // From here on component, a reference into the list, must not be used; the log line works
        // with the file name copied above. Returning right after also spares the loop from
        // correcting its index.
        components.removeAt(i);
        NUV_LOG(LL_INFO, AK_SERVICE,
                QStringLiteral("Skipping NUV component[%1] to block rewrite to lower build number")
                    .arg(CGlobal::printableText(file)));
        return;
    }
}

// Sets nothingToInstall to true when all that remains are SATA driver packages and otherwise
// leaves it alone, so the caller sets it to false first. If "a" and "b" remain and only "a" is
// such a package, "b" is noted as still needed and the flag stays false.
void CZQXUPAdapter::checkSataDriverComponents(bool& nothingToInstall)
{
    bool onlySata = true;
    for (const HSharedPtr& component : m_needsinstallcomponents) {
        const QString file = CXupReport::text(component, kFileName);
        if (m_stagingsettings.sataDriverPackages.contains(file)) {
            continue;
        }
        onlySata = false;
        m_stillneededcomponents << file;
        NUV_INFO(QStringLiteral("names of needs_install field components %1").arg(CGlobal::printableText(file)));
    }
    if (onlySata) {
        NUV_INFO(QStringLiteral("SATA drivers are present "));
        nothingToInstall = true;
    }
}
