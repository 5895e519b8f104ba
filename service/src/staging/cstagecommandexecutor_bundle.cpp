// The stage's choice of a bundle's packages: the self-discovery components of the update
// manager's bundle database, and the clean-up of what the inventory did not select.
#include "cstagecommandexecutor.h"

#include "cdbconnection.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "cglobal.h"
#include "clogger.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

namespace {

// Packages that find their own devices: a software key whose expected path names the
// self-discovery part, or firmware of one of these device classes.
const char kSelfDiscoveryQuery[] =
    "SELECT DISTINCT c.component_file_name_h_STRING FROM CComponent c "
    "JOIN CSWKey k ON c.h_id_h_LONGLONG = k.attachable_id_h_LONGLONG "
    "WHERE (c.component_file_name_h_STRING LIKE '%.rpm' OR c.component_file_name_h_STRING LIKE '%.vqexe') "
    "AND (k.sw_key_expected_path_h_STRING LIKE '%:sd:%' "
    "OR (k.sw_key_expected_path_h_STRING LIKE '%firmware%' AND ("
    "k.sw_key_expected_path_h_STRING LIKE '%:QLOGIC%' OR k.sw_key_expected_path_h_STRING LIKE '%:EMULEX%' "
    "OR k.sw_key_expected_path_h_STRING LIKE '%:BROCADE%' OR k.sw_key_expected_path_h_STRING LIKE '%:NIC%' "
    "OR k.sw_key_expected_path_h_STRING LIKE '%:INTEL_NIC%' OR k.sw_key_expected_path_h_STRING LIKE '%:NETXEN_NIC%' "
    "OR k.sw_key_expected_path_h_STRING LIKE '%:TAPE%' OR k.sw_key_expected_path_h_STRING LIKE '%:SEP%' "
    "OR k.sw_key_expected_path_h_STRING LIKE '%:BPM%' OR k.sw_key_expected_path_h_STRING LIKE '%:broadcom%' "
    "OR k.sw_key_expected_path_h_STRING LIKE '%:sashba%' OR k.sw_key_expected_path_h_STRING LIKE '%:lom%' "
    "OR k.sw_key_expected_path_h_STRING LIKE '%:legacy%' OR k.sw_key_expected_path_h_STRING LIKE '%:sactrl%')))";

// Every package the database knows.
const char kKnownPackagesQuery[] =
    "SELECT DISTINCT component_file_name_h_STRING FROM CComponent "
    "WHERE component_file_name_h_STRING LIKE '%.rpm' OR component_file_name_h_STRING LIKE '%.vqexe'";

const char kRpm[] = ".rpm";
const char kVqexe[] = ".vqexe";
const char kCompsig[] = ".compsig";
const char kConf[] = "_conf";

// The non-empty texts of the query's first column; false, rows untouched, when it could
// not be prepared or a step failed (also after some rows).
bool collect(CDBConnection& connection, const char* sql, QStringList& rows)
{
    const CDBStatementGuard statement(connection, QLatin1String(sql));
    if (!statement || statement->lastResult() != SQLITE_OK) {
        NUV_ERROR(QStringLiteral("Unable to create query statement."));
        return false;
    }
    QStringList found;
    bool stepped = statement->execute();
    for (; stepped && statement->lastResult() == SQLITE_ROW; stepped = statement->next()) {
        const QString text = statement->columnText(0);
        if (!text.isEmpty()) {
            found.append(text);
        }
    }
    if (statement->lastResult() != SQLITE_DONE) {
        NUV_ERROR(QStringLiteral("Unable to execute the statement: %1").arg(QLatin1String(sql)));
        return false;
    }
    rows.append(found);
    return true;
}

bool endsWith(const QString& name, const char* suffix)
{
    return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

QString cut(const QString& name, const char* suffix)
{
    return name.left(name.size() - static_cast<int>(qstrlen(suffix)));
}

// A package's base name: its file name without ".vqexe" or ".rpm"; empty for any other name.
QString packageBase(const QString& name)
{
    if (endsWith(name, kVqexe)) {
        return cut(name, kVqexe);
    }
    return endsWith(name, kRpm) ? cut(name, kRpm) : QString();
}

// The base name of the package an entry belongs to. A signature file's name begins with
// its package's base name: it belongs to the longest base name of the known packages
// that begins it, so that "B2.compsig" is never taken for the signature of "B".
QString ownerBase(const QString& entry, const QStringList& knownBases)
{
    if (!packageBase(entry).isEmpty()) {
        return packageBase(entry);
    }
    if (endsWith(entry, kConf)) {
        return cut(entry, kConf);
    }
    QString stem = cut(entry, kCompsig);
    if (!packageBase(stem).isEmpty()) {
        stem = packageBase(stem);
    }
    QString owner = stem;
    int longest = -1;
    for (const QString& base : knownBases) {
        if (stem.startsWith(base, Qt::CaseInsensitive) && base.size() > longest) {
            owner = base;
            longest = base.size();
        }
    }
    return owner;
}

bool containsIgnoringCase(const QStringList& list, const QString& text)
{
    for (const QString& item : list) {
        if (item.compare(text, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int CStageCommandExecutor::readSelfDiscoveryComponents(QStringList& names, const QString& databasePath,
                                                       const QString& packageDirectory)
{
    // A connection of its own: the object store's pool stays on the program's database.
    CDBConnection connection(databasePath, CDBConnection::Access::ReadOnly);
    if (!connection.open()) {
        NUV_ERROR(QStringLiteral("Unable to connect to Database."));
        return 1;
    }
    QStringList selfDiscovery;
    QStringList known;
    const bool selfDiscoveryRead = collect(connection, kSelfDiscoveryQuery, selfDiscovery);
    const bool knownRead = collect(connection, kKnownPackagesQuery, known);
    if (!selfDiscoveryRead && !knownRead) {
        return 1;
    }
    const QStringList listed =
        QDir(packageDirectory)
            .entryList({QStringLiteral("*.rpm"), QStringLiteral("*.vqexe")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : selfDiscovery) {
        if (listed.contains(name)) {
            names.append(name);
        }
    }
    for (const QString& name : listed) {
        if (!known.contains(name)) {
            names.append(name);
        }
    }
    return 0;
}

int CStageCommandExecutor::deleteInapplicableComponents(const QString& directory, const HIntentList& components)
{
    QStringList keptBases;
    for (const HSharedPtr& component : components) {
        bool found = false;
        const QString name = component.isNull() ? QString() : component->getString(QStringLiteral("filename"), found);
        const QString base = endsWith(name, kVqexe) ? cut(name, kVqexe) : name.left(name.size() - 4);
        if (base.isEmpty()) {
            return 1; // a component without a package name: nothing can be told apart
        }
        keptBases.append(base);
    }
    if (keptBases.isEmpty()) {
        return 1;
    }
    const QDir dir(directory);
    const QFileInfoList candidates = dir.entryInfoList(
        {QStringLiteral("*.rpm"), QStringLiteral("*.vqexe"), QStringLiteral("*.compsig"), QStringLiteral("*_conf")},
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QStringList knownBases = keptBases;
    for (const QFileInfo& entry : candidates) {
        if (!packageBase(entry.fileName()).isEmpty()) {
            knownBases.append(packageBase(entry.fileName()));
        }
    }
    int result = 1;
    for (const QFileInfo& entry : candidates) {
        if (containsIgnoringCase(keptBases, ownerBase(entry.fileName(), knownBases))) {
            continue;
        }
        const QString path = dir.filePath(entry.fileName());
        // By the entry itself: a directory goes as a tree, anything else (a link too) as a file.
        const bool tree = entry.isDir() && !entry.isSymLink();
        if (tree ? CGlobal::removeDirectoryRecursively(path) : CGlobal::removeFile(path)) {
            result = 0;
        } else {
            NUV_INFO(
                (tree ? QStringLiteral("Unable to delete folder %1") : QStringLiteral("Unable to delete component %1"))
                    .arg(path));
        }
    }
    return result;
}
