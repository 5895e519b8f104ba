/*
 * Carries the Ombrix credential record, a JSON file, from one installed version to the next.
 * migrateDatabase serves start-up and migratePreviousInstall the "-migratedb" call; both answer 0
 * whatever the outcome, which is found in the log. Records from a database and default values pass
 * through replaceRecord, which asks mayReplaceRecord first and reads the file back afterwards.
 * Older installations are removed only once the picked one's record is in place or its database
 * answered that it has none. readClassFromDatabase and writeObjectsToDatabase are a pair of their
 * own that hands rows over in m_objects.
 */
#include "cmigrationsequence.h"

#include "cchildlinks.h"
#include "cdbconnectionpool.h"
#include "cdblease.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "cfinder.h"
#include "cglobal.h"
#include "chintentjson.h"
#include "chintentregistry.h"
#include "cjsondocumentfile.h"
#include "clogger.h"
#include "cnuvombrixdetails.h"
#include "crootpath.h"
#include "crowstore.h"
#include "ctablemapping.h"
#include "nuvversion.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QTextCodec>

#include <algorithm>

// Steps of the migration go to the service's health-log buffer; details do not.
#define MIGRATION_INFO(text) NUV_LOG(LL_INFO, AK_SERVICE, (text))
#define MIGRATION_DETAIL(text) NUV_LOG(LL_INFO, AK_NONE, (text))

namespace {

const char kDatabaseFile[] = "nuv.pdb";
const char kVersionFile[] = "nuvversion.txt";
const char kVersionMember[] = "nuvversionDB";
const char kVitalDirectory[] = "/opt/nuv/vital/";
// Four numbers joined by underscores, matched against the whole name: 2_7_0_1 is an installation,
// 2_7_0 and 2_7_0_1.old are not.
const char kInstallationPattern[] = "\\d+_\\d+_\\d+_\\d+";

QString recordFileName()
{
    return QLatin1String(CNUVOmbrixDetails::kClassName) + QStringLiteral(".json");
}

// The numbers of a version text; a part that is missing or no number counts as 0.
QList<qlonglong> versionNumbers(const QString& text, QChar separator, int count)
{
    // With count 3, "2.x.1" gives 2, 0, 1 and "2" gives 2, 0, 0. A number too large for 64 bits
    // fails to convert and becomes 0 as well; parts beyond count are ignored.
    const QStringList parts = text.split(separator);
    QList<qlonglong> numbers;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        const qlonglong number = i < parts.size() ? parts.at(i).toLongLong(&ok, 10) : 0;
        numbers.append(ok ? number : 0);
    }
    return numbers;
}

bool isGreater(const QList<qlonglong>& left, const QList<qlonglong>& right)
{
    // Asks whether right comes before left, number by number, so equal versions are not greater.
    // 2, 10, 0 is greater than 2, 9, 5, which a comparison of texts would turn round.
    return std::lexicographical_compare(right.begin(), right.end(), left.begin(), left.end());
}

QString dottedVersion(const QString& directoryName)
{
    return QString(directoryName).replace(QLatin1Char('_'), QLatin1Char('.'));
}

// The record of the pooled database; read is false when the database could not be asked.
HSharedPtr findLocalRecord(bool* read = nullptr)
{
    bool status = false;
    const HSharedPtr record =
        CFinder::findFirstByMember(QLatin1String(CNUVOmbrixDetails::kClassName), &status, QStringLiteral("ombrixname"),
                                   QLatin1String(CNUVOmbrixDetails::kLocalOmbrix));
    if (read != nullptr) {
        *read = status;
    }
    return record;
}

// Two distinct files with the same bytes: a copy that can stand in for its source.
bool isVerifiedCopy(const QString& source, const QString& target)
{
    // Resolved paths expose a target that is only a link to its source: its content would vanish
    // with the old installation. A missing file resolves to an empty path and is no copy.
    const QString sourcePath = QFileInfo(source).canonicalFilePath();
    const QString targetPath = QFileInfo(target).canonicalFilePath();
    if (sourcePath.isEmpty() || targetPath.isEmpty() || sourcePath == targetPath) {
        return false;
    }
    QFile from(sourcePath);
    QFile to(targetPath);
    if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::ReadOnly)) {
        return false;
    }
    return from.readAll() == to.readAll();
}

// True when path is directory or lies below it (both resolved).
bool liesWithin(const QString& path, const QString& directory)
{
    // The slash keeps out a neighbour with the same beginning: /a/2_7 holds /a/2_7/bin but not
    // /a/2_70. The caller has to pass directory already resolved.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return !resolved.isEmpty() && (resolved == directory || resolved.startsWith(directory + QLatin1Char('/')));
}

} // namespace

CMigrationSequence::CMigrationSequence()
    : CMigrationSequence(QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath() : QString())
{
}

CMigrationSequence::CMigrationSequence(const QString& programDirectory) : m_programDirectory(programDirectory)
{
    CHIntent::registerMemberTypes();
    m_typeIds[0] = CHIntent::hSharedPtrTypeId();
    m_typeIds[1] = CHIntent::hIntentListTypeId();
    m_typeIds[2] = CHIntent::intListTypeId();
    m_typeIds[3] = CHIntent::doubleListTypeId();
    m_typeIds[4] = CHIntent::boolListTypeId();
}

CMigrationSequence::~CMigrationSequence() = default;

// Has to run before the version is used: an empty m_currentVersion would count as 0.0.0, so no
// installation would be older, and records would be stamped with an empty version.
void CMigrationSequence::startOperation()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_currentVersion = QStringLiteral(NUV_VERSION);
}

// ---- Start-up ----

int CMigrationSequence::migrateDatabase()
{
    // The JSON record comes first: if it is readable, only its version is stamped and the database
    // is not opened here. Otherwise the record is taken from the existing database, and if that
    // has none, defaults are written where mayReplaceRecord lets them.
    startOperation();
    m_workingDirectory.setPath(CRootPath::path(kVitalDirectory));
    const QString databasePath = CDBConnectionPool::ownDatabasePath();
    const bool databaseExists = QFileInfo::exists(databasePath);

    HSharedPtr record;
    RecordState state = readJsonRecord(record);
    if (state == RecordState::Readable) {
        setCurrentVersion(record);
        return 0;
    }
    MIGRATION_INFO(QStringLiteral("The JSON file is empty"));

    CDBConnectionPool& pool = CDBConnectionPool::instance();
    if (databaseExists) {
        pool.initialize(databasePath);
    }
    // A database the pool had to make anew holds no old record, so that case goes on below like a
    // first start.
    if (databaseExists && !pool.madeAnew()) {
        const HSharedPtr stored = findLocalRecord();
        if (!stored.isNull()) {
            stored->setString(QLatin1String(kVersionMember), m_currentVersion);
            replaceRecord(state, stored);
        } else {
            MIGRATION_INFO(QStringLiteral("No entry in the DB..adding default values"));
            state = readJsonRecord(record);
            if (state == RecordState::Readable) {
                MIGRATION_DETAIL(QStringLiteral("NUV DB already initialised"));
            } else if (replaceRecord(state, HSharedPtr())) {
                MIGRATION_DETAIL(QStringLiteral("updated the JSON file"));
            }
        }
        pool.reset();
        return 0;
    }

    // A damaged database is set aside by now: the new one is made as on a first start.
    if (databaseExists) {
        pool.reset();
    }
    MIGRATION_INFO(QStringLiteral("No previous version of NUV DB detected to migrate"));
    // Creates the database with every table; the pool stays on it for the whole process.
    CGlobal::initDatabase();
    MIGRATION_INFO(QStringLiteral("No entry in the DB..adding default values"));
    state = readJsonRecord(record);
    if (state == RecordState::Readable) {
        MIGRATION_DETAIL(QStringLiteral("JSON file is already present, updating the version"));
        setCurrentVersion(record);
    } else if (replaceRecord(state, HSharedPtr())) {
        MIGRATION_DETAIL(QStringLiteral("written to JSON file"));
    }
    return 0;
}

// ---- "-migratedb" ----

int CMigrationSequence::migratePreviousInstall()
{
    // Looks for installations beside this one, picks one, carries its record over and then removes
    // the older directories. It leaves them all in place when the picked one is not older or when
    // its record did not arrive.
    startOperation();
    // With an empty directory the path below would be "/..", and the search for installations to
    // remove would run in the root of the file system.
    if (m_programDirectory.isEmpty()) {
        MIGRATION_INFO(QStringLiteral("The program's directory is unknown: no previous installation is looked for"));
        return 0;
    }
    const QDir root(QDir::cleanPath(m_programDirectory + QStringLiteral("/..")));
    m_workingDirectory = root;

    // Directories that have only the JSON record count when no directory has a database; the two
    // searches are not mixed in one list.
    QStringList candidates = findPreviousInstallations(root, QLatin1String(kDatabaseFile));
    if (candidates.isEmpty()) {
        candidates = findPreviousInstallations(root, recordFileName());
    }
    if (candidates.isEmpty()) {
        MIGRATION_INFO(QStringLiteral("No previous version of NUV detected to migrate, migration is not needed."));
        // The record of this installation is not given up for defaults.
        HSharedPtr record;
        const RecordState state = readJsonRecord(record);
        if (state == RecordState::Readable) {
            MIGRATION_INFO(QStringLiteral("The JSON file is already present and is kept."));
        } else if (replaceRecord(state, HSharedPtr())) {
            MIGRATION_INFO(QStringLiteral("Created JSON file with default values."));
        }
        return 0;
    }

    const QString previous = selectPreviousVersion(candidates);
    const QString previousVersion = dottedVersion(previous);
    if (!isMigrationAllowed(m_currentVersion, previousVersion)) {
        MIGRATION_INFO(QStringLiteral("Migration not allowed from %1 to %2.").arg(previousVersion, m_currentVersion));
        return 0;
    }
    const bool carried = keepsCredentialsInDatabase(previousVersion) ? importDatabaseRecord(root, previous)
                                                                     : carryOverJsonRecord(root, previous);
    if (carried) {
        removePreviousInstallations(root, candidates);
    } else {
        MIGRATION_INFO(QStringLiteral("The record of %1 was not carried over: the installation directories %2 are kept")
                           .arg(previous, candidates.join(QStringLiteral(", "))));
    }
    return 0;
}

// Copies the record file itself. The answer rests on comparing the files and not on the copy call,
// because the caller removes the source's directory on true.
bool CMigrationSequence::carryOverJsonRecord(const QDir& root, const QString& previous) const
{
    MIGRATION_INFO(QStringLiteral("Version is greater than or equal to 270"));
    const QString source = root.filePath(previous + QLatin1Char('/') + recordFileName());
    const QString target = root.filePath(QStringLiteral(NUV_VERSION_DIRECTORY "/") + recordFileName());
    MIGRATION_DETAIL(QStringLiteral("Paths are %1 %2").arg(source, target));
    if (CGlobal::copyFileWithRetry(source, target, false, CFileCopy::Links::Follow)) {
        // The copy takes the source's mode; the record is the owner's alone.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        MIGRATION_DETAIL(QStringLiteral("File copied successfully"));
    }
    // Also true when an earlier run left the same record there.
    const bool verified = isVerifiedCopy(source, target);
    if (!verified) {
        NUV_ERROR(QStringLiteral("The record %1 is not in place as %2").arg(source, target));
    }
    // Stamping the version rewrites the record, so it waits until the bytes were compared; if the
    // target is the record in use, it would differ from the source afterwards.
    HSharedPtr record;
    if (readJsonRecord(record) == RecordState::Readable) {
        setCurrentVersion(record);
    }
    return verified;
}

// Reads the record out of the older installation's database and writes it as JSON. True lets the
// caller remove that installation, so it needs either a stored record that was written and read
// back, or a database that opened, answered and had none. In the second case the answer does not
// depend on whether defaults were written.
bool CMigrationSequence::importDatabaseRecord(const QDir& root, const QString& previous)
{
    MIGRATION_INFO(
        QStringLiteral("Migration will be done from %1 to %2").arg(dottedVersion(previous), m_currentVersion));
    CDBConnectionPool& pool = CDBConnectionPool::instance();
    // Another installation's file: the pool opens it read-only and leaves it as it is.
    const bool opened = pool.initialize(root.filePath(previous + QLatin1Char('/') + QLatin1String(kDatabaseFile)));
    CGlobal::createVersionDirectory(m_programDirectory);
    bool read = false;
    const HSharedPtr stored = findLocalRecord(&read);
    HSharedPtr record;
    const RecordState state = readJsonRecord(record);
    bool imported = false;
    if (!stored.isNull()) {
        if (stored->setString(QLatin1String(kVersionMember), m_currentVersion)) {
            MIGRATION_INFO(QStringLiteral("Updated the version in the JSON file"));
        }
        // A readable record of this installation gives way here: mayReplaceRecord protects it from
        // defaults, not from a record that was carried over.
        imported = replaceRecord(state, stored);
    } else {
        MIGRATION_INFO(QStringLiteral("No entry in the DB..adding default values"));
        if (state == RecordState::Readable) {
            MIGRATION_INFO(QStringLiteral("NUV DB already initialised"));
        } else if (replaceRecord(state, HSharedPtr())) {
            MIGRATION_INFO(QStringLiteral("updated the JSON file"));
        }
        // A database that answered without a record has nothing to carry over; one that
        // could not be read may still hold it.
        imported = opened && read;
    }
    // The pool lets go of the old file before the caller may remove its directory.
    pool.reset();
    return imported;
}

// Goes through the directories found and keeps those that are not older than this version or that
// hold the program or the vital directory. With 2.8.0 running, 2_6_0_1 may go while 2_8_0_3 and
// 2_9_0_0 stay.
void CMigrationSequence::removePreviousInstallations(const QDir& root, const QStringList& candidates) const
{
    // Where this installation really lives, through any links.
    const QStringList running = {QFileInfo(m_programDirectory).canonicalFilePath(),
                                 QFileInfo(CRootPath::path(kVitalDirectory)).canonicalFilePath()};
    for (const QString& name : candidates) {
        const QString path = root.filePath(name);
        if (!QFileInfo(path).isDir()) {
            continue;
        }
        // A candidate can be a link to the running installation, so resolved paths are compared
        // and not names.
        const QString resolved = QFileInfo(path).canonicalFilePath();
        const bool holdsRunning = std::any_of(running.begin(), running.end(), [&](const QString& directory) {
            return !directory.isEmpty() && liesWithin(directory, resolved);
        });
        if (!isMigrationAllowed(m_currentVersion, dottedVersion(name)) || holdsRunning) {
            MIGRATION_INFO(QStringLiteral("The directory %1 is no older installation and is kept").arg(path));
            continue;
        }
        if (CGlobal::removeDirectoryRecursively(path)) {
            MIGRATION_INFO(QStringLiteral("Removed the previous installation directory %1").arg(path));
        } else {
            NUV_ERROR(QStringLiteral("Failed to remove the previous installation directory %1").arg(path));
        }
    }
}

// ---- The credential record ----

CMigrationSequence::RecordState CMigrationSequence::readJsonRecord(HSharedPtr& record)
{
    // Turns the reader's answer into what may be done with the file. When no record was found, a
    // file with content counts as damaged, since writing over it could lose something; no file, or
    // one of 0 bytes, counts as missing.
    switch (CNUVOmbrixDetails::readRecord(record)) {
    case CNUVOmbrixDetails::ReadResult::Read:
        return RecordState::Readable;
    case CNUVOmbrixDetails::ReadResult::Unreadable:
        return RecordState::Unreadable;
    case CNUVOmbrixDetails::ReadResult::Absent:
        break;
    }
    const QFileInfo file(CNUVOmbrixDetails::recordPath());
    return file.exists() && file.size() > 0 ? RecordState::Damaged : RecordState::Missing;
}

// Guards the record before a write. A missing one may be written freely, a readable one yields
// only to a carried-over record, and an unreadable one is left alone. A damaged one also yields
// only to a carried-over record, and only if a copy of it is kept.
bool CMigrationSequence::mayReplaceRecord(RecordState state, bool withDefaults)
{
    const QString path = CNUVOmbrixDetails::recordPath();
    switch (state) {
    case RecordState::Missing:
        return true;
    case RecordState::Readable:
        return !withDefaults;
    case RecordState::Unreadable:
        NUV_ERROR(QStringLiteral("Nothing is written over the unreadable Ombrix credential record %1").arg(path));
        return false;
    case RecordState::Damaged:
        break;
    }
    const QString copy = CJsonDocumentFile::keptCopyOf(QLatin1String(CNUVOmbrixDetails::kClassName));
    if (copy.isEmpty()) {
        NUV_ERROR(QStringLiteral("Nothing is written over the damaged Ombrix credential record %1: it could not be "
                                 "kept aside")
                      .arg(path));
        return false;
    }
    if (withDefaults) {
        NUV_ERROR(QStringLiteral("No default values are written over the damaged Ombrix credential record %1, kept "
                                 "as %2: store the Ombrix credentials again")
                      .arg(path, copy));
        return false;
    }
    NUV_ERROR(QStringLiteral("The migrated record replaces the damaged Ombrix credential record %1, kept as %2")
                  .arg(path, copy));
    return true;
}

// A null record stands for default values. True means the file was written and, read back, gives
// the same JSON as the record in memory; importDatabaseRecord passes this on, and older
// installations are removed on the strength of it.
bool CMigrationSequence::replaceRecord(RecordState state, HSharedPtr record)
{
    const bool withDefaults = record.isNull();
    if (!mayReplaceRecord(state, withDefaults)) {
        return false;
    }
    if (withDefaults) {
        record.reset(new CNUVOmbrixDetails());
    }
    if (!CNUVOmbrixDetails::writeRecord(*record)) {
        return false;
    }
    HSharedPtr back;
    if (CNUVOmbrixDetails::readRecord(back) != CNUVOmbrixDetails::ReadResult::Read ||
        CHIntentJson::toJson(*back) != CHIntentJson::toJson(*record)) {
        NUV_ERROR(QStringLiteral("The Ombrix credential record %1 does not read back as it was written")
                      .arg(CNUVOmbrixDetails::recordPath()));
        return false;
    }
    return true;
}

// Writes without asking mayReplaceRecord, so it is only for a record that readJsonRecord has just
// found readable. If the member cannot be set, nothing is written.
bool CMigrationSequence::setCurrentVersion(const HSharedPtr& record) const
{
    return record->setString(QLatin1String(kVersionMember), m_currentVersion) &&
           CNUVOmbrixDetails::writeRecord(*record);
}

// ---- Versions and installation directories ----

bool CMigrationSequence::isMigrationAllowed(const QString& current, const QString& previous)
{
    return isGreater(versionNumbers(current, QLatin1Char('.'), 3), versionNumbers(previous, QLatin1Char('.'), 3));
}

// Versions below 2.7 count as having the record in the database, later ones as having it in JSON:
// 1.9 and 2.6.4 give true, 2.7.0 and 3.0 false.
bool CMigrationSequence::keepsCredentialsInDatabase(const QString& version)
{
    const QList<qlonglong> numbers = versionNumbers(version, QLatin1Char('.'), 2);
    const qlonglong major = numbers.at(0);
    const qlonglong minor = numbers.at(1);
    MIGRATION_DETAIL(QStringLiteral("major = %1 minor=%2").arg(major).arg(minor));
    return major < 2 || (major == 2 && minor < 7);
}

QStringList CMigrationSequence::findPreviousInstallations(const QDir& root, const QString& fileName)
{
    const QRegExp pattern(QString::fromLatin1(kInstallationPattern));
    QStringList kept;
    // The names are sorted as text, which puts 2_10_0_0 before 2_9_0_0, so the order does not tell
    // which is newest.
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!pattern.exactMatch(name) || !QFileInfo::exists(root.filePath(name + QLatin1Char('/') + fileName))) {
            continue;
        }
        MIGRATION_DETAIL(QStringLiteral("Found a DB file in %1 directory.").arg(name));
        kept.append(name);
    }
    return kept;
}

// Compares all four numbers, so 2_7_0_9 wins over 2_7_0_1 although isMigrationAllowed sees no
// difference between them. Of equal ones the first stays.
QString CMigrationSequence::highestVersionDirectory(const QStringList& candidates)
{
    QList<qlonglong> best = {0, 0, 0, 0};
    QString result;
    for (int i = 0; i < candidates.size(); ++i) {
        const QString name = CGlobal::lastPathComponent(candidates.at(i));
        MIGRATION_DETAIL(QStringLiteral("%1. Version %2 exists.").arg(i + 1).arg(name));
        const QList<qlonglong> numbers = versionNumbers(name, QLatin1Char('_'), 4);
        // The first candidate stands even as 0_0_0_0: an empty answer names no directory.
        if (result.isEmpty() || isGreater(numbers, best)) {
            best = numbers;
            result = candidates.at(i);
        }
    }
    return result;
}

QString CMigrationSequence::selectPreviousVersion(const QStringList& candidates)
{
    QString workDirectory;
    CGlobal::setWorkDirectory(workDirectory);
    const QString versionFile = QDir(workDirectory).filePath(QLatin1String(kVersionFile));
    QString named;
    if (CGlobal::readTextFile(named, versionFile) && !named.isEmpty()) {
        named.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (candidates.contains(named)) {
            return named;
        }
        MIGRATION_INFO(
            QStringLiteral("The version file %1 names none of the installation directories").arg(versionFile));
    }
    return highestVersionDirectory(candidates);
}

// ---- The database copier ----

bool CMigrationSequence::readClassFromDatabase()
{
    // Loads the rows with their children into m_objects; on failure the list is empty, not partly
    // filled. The lease lasts to the end, because the statement and the children both use its
    // connection.
    const QString className = QLatin1String(CNUVOmbrixDetails::kClassName);
    m_objects.clear();
    const CDBLease lease;
    CDBConnection& connection = *lease.connection();
    const CDBStatementGuard rows(connection, QStringLiteral("SELECT * FROM %1 ORDER BY %2")
                                                 .arg(CTableMapping::tableOf(className), CTableMapping::idColumn()));
    if (!rows || !rows->execute()) {
        if (rows) {
            rows->reportError(className);
        }
        return false;
    }
    if (rows->columnCount() == 0) {
        return true; // no rows
    }
    // The row's own layout, which may be an older one than the class has now.
    do {
        // After execute the statement already stands on the first row, hence the loop that asks
        // for the next one at its end.
        HSharedPtr object(new CHIntent(className));
        for (int i = 0; i < rows->columnCount(); ++i) {
            QString member;
            QString word;
            if (CTableMapping::splitColumnName(rows->columnName(i), member, word)) {
                CRowStore::setFromColumn(*object, member, word, *rows, i);
            }
        }
        bool found = false;
        // The children are looked up by the row's id, so a row without one fails the whole read.
        const qint64 id = object->getLongLong(QLatin1String(CHIntent::kIdMember), found);
        if (!found || !CChildLinks::reloadPhase(*object, lease.connection(), id, className, 0)) {
            NUV_ERROR(QStringLiteral("Failed to read the children of row %1 of %2").arg(id).arg(className));
            m_objects.clear();
            return false;
        }
        m_objects.append(object);
    } while (rows->next());
    return true;
}

// Turns each loaded object into one of the class's present layout and saves it. One failure does
// not stop the others; the answer is true only if none failed, which includes an empty m_objects.
bool CMigrationSequence::writeObjectsToDatabase()
{
    bool all = true;
    for (const HSharedPtr& stored : m_objects) {
        const QString className = stored->className();
        // A null answer is stored too, so the registry is asked once per class; objects of such a
        // class count as not saved.
        if (!m_prototypes.contains(className)) {
            m_prototypes.insert(className, CHIntentRegistry::prototypeOf(className));
        }
        const HSharedPtr prototype = m_prototypes.value(className);
        bool saved = false;
        if (!prototype.isNull()) {
            const HSharedPtr current(prototype->create());
            // Members of both layouts with the same type; the rest keep the class's defaults.
            QStringList excluded;
            for (const QString& member : stored->memberNames()) {
                if (current->memberType(member) != stored->memberType(member)) {
                    excluded.append(member);
                }
            }
            stored->copyMembersTo(current, excluded);
            saved = current->save() > 0;
        }
        if (saved) {
            MIGRATION_INFO(QStringLiteral("Successfully transfered and saved data for %1").arg(className));
        } else {
            MIGRATION_INFO(QStringLiteral("ERROR :: to save data for %1").arg(className));
            all = false;
        }
    }
    return all;
}
