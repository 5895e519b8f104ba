// The stage's choice of a bundle's packages: the self-discovery components of the update
// manager's bundle database, and the clean-up of what the inventory did not select.
#include "cstagecommandexecutor.h"

#include "cclock.h"
#include "cdbconnection.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "cglobal.h"
#include "clogger.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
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

// The database comes with the image: a sound one answers in well under a second with a
// few thousand rows of short names, so reads past these bounds (a view without end, rows
// without end, values computed without end) make it unusable rather than hold the stage
// or the host's memory.
const qint64 kReadLimitMs = 60000;
const int kRowLimit = 100000;
// One text or blob, and one statement's text (the schema's included): a package name or
// a key path is far below a page of text.
const int kValueLimit = 64 * 1024;
const int kSqlLimit = 64 * 1024;
// The names one read keeps.
const qint64 kKeptBytesLimit = 16 * 1024 * 1024;
// Virtual-machine steps between two looks at the clock: a step can cost up to a value's
// limit, so the deadline is kept to well under a second.
const int kStepsPerCheck = 100;

// Ends the statement running once program time passes the deadline.
struct ReadBound
{
    int64_t deadline;
    bool passed;
    bool byStage; // the deadline is the stage's budget, not the read's own limit
};

int pastDeadline(void* bound)
{
    ReadBound& read = *static_cast<ReadBound*>(bound);
    read.passed = read.passed || CClock::monotonicMs() > read.deadline;
    return read.passed ? 1 : 0;
}

enum class Read {
    Done,
    Failed,
    Bounded, // stopped by the time or the rows: the database is not used
};

// The non-empty texts of the query's first column; rows untouched unless Done, which a
// failed step (also after some rows) is not.
Read collect(CDBConnection& connection, const char* sql, QStringList& rows, const ReadBound& bound)
{
    const CDBStatementGuard statement(connection, QLatin1String(sql));
    if (!statement || statement->lastResult() != SQLITE_OK) {
        NUV_ERROR(QStringLiteral("Unable to create query statement."));
        return bound.passed ? Read::Bounded : Read::Failed;
    }
    QStringList found;
    int count = 0;
    qint64 kept = 0;
    bool stepped = statement->execute();
    for (; stepped && statement->lastResult() == SQLITE_ROW; stepped = statement->next()) {
        if (++count > kRowLimit) {
            NUV_ERROR(QStringLiteral("The bundle database is not used: it answers more than %1 rows").arg(kRowLimit));
            return Read::Bounded;
        }
        const QString text = statement->columnText(0);
        kept += text.size();
        if (kept > kKeptBytesLimit) {
            NUV_ERROR(QStringLiteral("The bundle database is not used: its names take more than %1 bytes")
                          .arg(kKeptBytesLimit));
            return Read::Bounded;
        }
        if (!text.isEmpty()) {
            found.append(text);
        }
    }
    if (statement->lastResult() == SQLITE_TOOBIG) {
        NUV_ERROR(QStringLiteral("The bundle database is not used: a value is longer than %1 bytes").arg(kValueLimit));
        return Read::Bounded;
    }
    if (bound.passed) {
        NUV_ERROR(
            bound.byStage
                ? QStringLiteral("The bundle database is not used: it does not answer in the time the stage allows")
                : QStringLiteral("The bundle database is not used: it does not answer within %1 ms").arg(kReadLimitMs));
        return Read::Bounded;
    }
    if (statement->lastResult() != SQLITE_DONE) {
        NUV_ERROR(QStringLiteral("Unable to execute the statement: %1").arg(QLatin1String(sql)));
        return Read::Failed;
    }
    rows.append(found);
    return Read::Done;
}

// A default as the schema may write it without running anything: a number, a text, a
// blob, NULL, TRUE, FALSE or the current time.
bool isLiteral(const QString& value)
{
    static const QRegularExpression literal(
        QStringLiteral("^(?:[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?|[+-]?0[xX][0-9a-fA-F]+|"
                       "'(?:[^']|'')*'|[xX]'(?:[0-9a-fA-F]{2})*'|NULL|TRUE|FALSE|CURRENT_TIME|CURRENT_DATE|"
                       "CURRENT_TIMESTAMP)$"),
        QRegularExpression::CaseInsensitiveOption);
    return literal.match(value.trimmed()).hasMatch();
}

// Why the two tables the read uses would run the image's own expressions, or empty. A
// generated column is computed as its row is read, and one computation can hold a
// single step of the statement for seconds, where the read's deadline is never looked
// at; a default stands for the value of a row written before its column, and a library
// that computed it would do the same. A virtual table's reads are its module's code.
// Nothing here reads a row.
QString computedSchema(CDBConnection& connection)
{
    const CDBStatementGuard tables(connection, QStringLiteral("PRAGMA main.table_list"));
    for (bool row = tables && tables->execute(); row && tables->lastResult() == SQLITE_ROW; row = tables->next()) {
        const QString name = tables->columnText(1);
        if ((name.compare(QLatin1String("CComponent"), Qt::CaseInsensitive) == 0 ||
             name.compare(QLatin1String("CSWKey"), Qt::CaseInsensitive) == 0) &&
            tables->columnText(2) != QLatin1String("table")) {
            return QStringLiteral("%1 is a %2 table").arg(CGlobal::printableText(name), tables->columnText(2));
        }
    }
    for (const char* table : {"CComponent", "CSWKey"}) {
        const CDBStatementGuard columns(connection, QStringLiteral("PRAGMA main.table_xinfo('%1')").arg(table));
        for (bool row = columns && columns->execute(); row && columns->lastResult() == SQLITE_ROW;
             row = columns->next()) {
            // cid, name, type, notnull, dflt_value, pk, hidden (2 and 3: generated).
            const QString column = CGlobal::printableText(columns->columnText(1));
            if (columns->columnInt(6) >= 2) {
                return QStringLiteral("column %1 of %2 is computed").arg(column, QLatin1String(table));
            }
            if (columns->columnType(4) != SQLITE_NULL && !isLiteral(columns->columnText(4))) {
                return QStringLiteral("column %1 of %2 has a default that is no literal")
                    .arg(column, QLatin1String(table));
            }
        }
    }
    return QString();
}

// The image's database is read as data, never as code: no writes to its file or schema
// (defensive), no functions its schema names run (schema untrusted), and the two
// classes are tables where they exist, since a view could compute anything.
bool isPlainBundleDatabase(CDBConnection& connection, const QString& path)
{
    sqlite3* handle = connection.handle();
    if (sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
        sqlite3_exec(handle, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr) != SQLITE_OK) {
        NUV_ERROR(QStringLiteral("The bundle database is not used: it cannot be opened defensively (%1)").arg(path));
        return false;
    }
    const CDBStatementGuard others(connection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type <> "
                                                              "'table' AND name COLLATE NOCASE IN ('CComponent', "
                                                              "'CSWKey')"));
    if (!others || !others->execute() || others->columnText(0) != QLatin1String("0")) {
        NUV_ERROR(QStringLiteral("The bundle database is not used: CComponent or CSWKey is no table (%1)").arg(path));
        return false;
    }
    const QString refusal = computedSchema(connection);
    if (!refusal.isEmpty()) {
        NUV_ERROR(QStringLiteral("The bundle database is not used: %1 (%2)").arg(refusal, path));
        return false;
    }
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
        // A self-extracting package keeps its whole name: "<B>.vqexe_conf" is B's.
        const QString stem = cut(entry, kConf);
        return endsWith(stem, kVqexe) ? cut(stem, kVqexe) : stem;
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
    // Bounded before the schema is first read: its text is the image's too.
    (void)sqlite3_limit(connection.handle(), SQLITE_LIMIT_LENGTH, kValueLimit);
    (void)sqlite3_limit(connection.handle(), SQLITE_LIMIT_SQL_LENGTH, kSqlLimit);
    if (!isPlainBundleDatabase(connection, databasePath)) {
        return 1;
    }
    // Within what is left of the stage's budget, and never long.
    const qint64 remaining = remainingStageTime(gStagingStopwatch.elapsedMs());
    const qint64 allowed = qMin(kReadLimitMs, remaining);
    ReadBound bound{CClock::monotonicMs() + allowed, allowed <= 0, remaining <= kReadLimitMs};
    sqlite3_progress_handler(connection.handle(), kStepsPerCheck, pastDeadline, &bound);
    QStringList selfDiscovery;
    QStringList known;
    const Read selfDiscoveryRead = collect(connection, kSelfDiscoveryQuery, selfDiscovery, bound);
    const Read knownRead =
        selfDiscoveryRead == Read::Bounded ? Read::Bounded : collect(connection, kKnownPackagesQuery, known, bound);
    sqlite3_progress_handler(connection.handle(), 0, nullptr, nullptr);
    if (knownRead == Read::Bounded || (selfDiscoveryRead != Read::Done && knownRead != Read::Done)) {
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
                    .arg(CGlobal::printableText(path)));
        }
    }
    return result;
}
