/*
 * Keeps idle connections to one current database and lends them out: acquire() takes a matching
 * one or opens a new one, and release() puts it back. initialize() selects the database, drops
 * connections to the former one, moves a damaged own store out of the way and tests the result
 * with set-up statements. m_mutex guards the path, access mode, flags and free list. acquire() and
 * setAsideIfDamaged() lock it themselves, so they must be called without it.
 */
#include "cdbconnectionpool.h"

#include "cactiverecordstorage.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "clogger.h"
#include "crootpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <sqlite3.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

// The position is the op code passed to sqlite3_status(), so entries must not be reordered.
const char* const kStatusLabels[] = {
    "Memory used", "Pagecache used", "Pagecache overflow", "Scratch used", "Scratch overflow",
    "Malloc size", "Parser stack",   "Pagecache size",     "Scratch size", "Malloc count",
};

// Prepares, executes and finalises one statement; when expected is given and the row
// has a column, its text must read as expected.
bool runSetupStatement(CDBConnection& connection, const char* sql, const char* expected)
{
    const CDBStatementGuard statement(connection, QString::fromLatin1(sql));
    if (!statement) {
        return false;
    }
    bool ok = statement->execute();
    if (ok && expected != nullptr && statement->columnCount() > 0) {
        // The text is lowered before the comparison, so expected has to be given in lower case.
        ok = statement->columnText(0).toLower() == QLatin1String(expected);
    }
    return ok;
}

QString normalised(const QString& path)
{
    // Works on the text alone, so it also serves a file that does not exist yet:
    // "/opt/nuv/vital/../vital/nuv.pdb" becomes "/opt/nuv/vital/nuv.pdb". Symbolic links are not
    // resolved.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Why the file at path can serve as no database at all (not a database, damaged, failing
// its quick check, a directory in its place); empty when it can, when there is none, or
// when it fails for a reason that is no damage (access rights, a busy file).
QString damageOf(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::stat(name.constData(), &st) != 0) {
        return QString();
    }
    if (S_ISDIR(st.st_mode)) {
        return QStringLiteral("a directory stands in its place");
    }
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE the check cannot leave an empty database behind if the file
    // vanishes after the stat.
    int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    QString found;
    if (rc == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr);
        // SQLite reads the file lazily, so one that is no database usually opens well and shows
        // its error only here, in prepare or step. A sound database gives the single row "ok".
        if (rc == SQLITE_OK && (rc = sqlite3_step(check)) == SQLITE_ROW) {
            const QString first = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)));
            if (first != QLatin1String("ok")) {
                found = QStringLiteral("its quick check found: %1").arg(first);
            }
        }
        sqlite3_finalize(check);
    }
    // Extended codes hold the primary code in their low byte: 267 & 0xff is 11, SQLITE_CORRUPT.
    // Codes such as SQLITE_BUSY match neither test and leave found empty.
    const int primary = rc & 0xff;
    if (found.isEmpty() && (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)) {
        found = QString::fromUtf8(sqlite3_errstr(rc));
    }
    sqlite3_close(db);
    return found;
}

// "<file>.corrupt", then "<file>.corrupt.1", ".2", ...: the first name that is free.
QString freeCopyName(const QString& path)
{
    const QString first = path + QStringLiteral(".corrupt");
    for (int n = 0;; ++n) {
        const QString name = n == 0 ? first : first + QLatin1Char('.') + QString::number(n);
        const QFileInfo info(name);
        // exists() follows links and is false for a dangling one, so the link itself is tested as
        // well.
        if (!info.exists() && !info.isSymLink()) {
            return name;
        }
    }
}

} // namespace

CDBConnectionPool::CDBConnectionPool() = default;

CDBConnectionPool::~CDBConnectionPool() = default;

CDBConnectionPool& CDBConnectionPool::instance()
{
    static CDBConnectionPool pool;
    // Stored objects save through this pool from its first use on.
    static const bool storageInstalled = (CHIntentStorage::install(&CActiveRecordStorage::instance()), true);
    (void)storageInstalled;
    return pool;
}

QString CDBConnectionPool::ownDatabasePath()
{
    return CRootPath::path(QStringLiteral("/opt/nuv/vital/nuv.pdb"));
}

bool CDBConnectionPool::initialize(const QString& path)
{
    // Paths are compared in normalised form, so another spelling of the own store still gets write
    // access. Any other path, the empty one included, is opened read-only and thus neither created
    // nor changed.
    const bool own = !path.isEmpty() && normalised(path) == normalised(ownDatabasePath());
    return initialize(path, own ? CDBConnection::Access::ReadWrite : CDBConnection::Access::ReadOnly);
}

bool CDBConnectionPool::initialize(const QString& path, CDBConnection::Access access)
{
    QList<QSharedPointer<CDBConnection>> former;
    {
        QMutexLocker lock(&m_mutex);
        // Initialising again with the same path and access keeps the idle connections.
        if (path != m_path || access != m_access) {
            former.swap(m_free);
        }
        m_path = path;
        m_access = access;
    }
    former.clear(); // closes the connections to the former database outside the lock
    // The conditions run from left to right, so only the own store opened for writing is ever
    // examined and renamed. This has to precede enableWal(), whose connection creates the new file
    // in the freed place.
    const bool madeAnew = access == CDBConnection::Access::ReadWrite &&
                          normalised(path) == normalised(ownDatabasePath()) && setAsideIfDamaged(path);

    bool ok = false;
    if (access == CDBConnection::Access::ReadOnly) {
        ok = checkReadable();
        if (!ok) {
            std::printf("Failed to open the database %s read-only\n", path.toUtf8().constData());
        }
    } else {
        ok = enableWal();
        if (!ok) {
            std::printf("Failed to enable WAL journal mode\n");
        }
    }
    QMutexLocker lock(&m_mutex);
    // Set only after the set-up has run, in a second locked section, because the set-up takes the
    // mutex through acquire().
    m_initialised = ok;
    m_madeAnew = madeAnew;
    return ok;
}

bool CDBConnectionPool::setAsideIfDamaged(const QString& path)
{
    const QString damage = damageOf(path);
    if (damage.isEmpty()) {
        return false;
    }
    {
        // Nothing may go on using the damaged file.
        QList<QSharedPointer<CDBConnection>> open;
        QMutexLocker lock(&m_mutex);
        // The list is declared before the lock and therefore destroyed after it, so the
        // connections close with the mutex already released.
        open.swap(m_free);
    }
    const QString copy = freeCopyName(path);
    if (!QFile::rename(path, copy) && !QDir().rename(path, copy)) {
        NUV_ERROR(QStringLiteral("The object store %1 cannot be read (%2) and could not be set aside as %3")
                      .arg(path, damage, copy));
        // False although damage was found: the file is still in place, no new store was made, and
        // the set-up goes on with it.
        return false;
    }
    // Its journal belongs to it: a new database must not take it over.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString journal = path + QLatin1String(suffix);
        if (QFileInfo::exists(journal)) {
            // SQLite finds a journal by the database name plus suffix, so "nuv.pdb.corrupt" needs
            // "nuv.pdb.corrupt-wal" to remain readable with its last changes.
            QFile::rename(journal, copy + QLatin1String(suffix));
        }
    }
    NUV_ERROR(QStringLiteral("The object store %1 cannot be read (%2): it is kept as %3 and a new one is made")
                  .arg(path, damage, copy));
    return true;
}

bool CDBConnectionPool::enableWal()
{
    // The set-up connection is not pooled: it goes when this returns.
    const QSharedPointer<CDBConnection> connection = acquire();
    // SQLite may keep the old journal mode without reporting an error, so the mode is read back
    // and compared. WAL mode is stored in the file and so holds for later connections too.
    return connection && runSetupStatement(*connection, "PRAGMA journal_mode = WAL", nullptr) &&
           runSetupStatement(*connection, "PRAGMA journal_mode", "wal") &&
           runSetupStatement(*connection, "PRAGMA cache_size = 10000", nullptr) &&
           runSetupStatement(*connection, "PRAGMA cache_size", "10000");
}

bool CDBConnectionPool::checkReadable()
{
    // Reading the schema version proves the file is a database we may read.
    const QSharedPointer<CDBConnection> connection = acquire();
    return connection && runSetupStatement(*connection, "PRAGMA schema_version", nullptr);
}

bool CDBConnectionPool::matchesPool(const CDBConnection& connection) const
{
    // Reads m_path and m_access, so the caller must hold m_mutex. Access counts as well: a
    // read-only connection must not be lent out once the same path is used for writing.
    return connection.path() == m_path && connection.access() == m_access;
}

QSharedPointer<CDBConnection> CDBConnectionPool::acquire()
{
    QMutexLocker lock(&m_mutex);
    while (!m_free.isEmpty()) {
        QSharedPointer<CDBConnection> connection = m_free.takeFirst();
        if (matchesPool(*connection)) {
            return connection;
        }
    }
    QSharedPointer<CDBConnection> connection(new CDBConnection(m_path, m_access));
    // The result is not passed on. The caller gets a non-null connection even when the open
    // failed, and learns of it when a statement fails.
    connection->open();
    return connection;
}

void CDBConnectionPool::release(const QSharedPointer<CDBConnection>& connection, bool discard)
{
    // The pool keeps no reference to a lent connection, so a discarded one closes when its last
    // holder lets go.
    if (discard) {
        return;
    }
    QMutexLocker lock(&m_mutex);
    // A connection to a former database is not handed out again.
    if (!connection || !matchesPool(*connection) || m_free.contains(connection)) {
        return;
    }
    connection->shrinkMemory();
    // A statement left in mid-result would keep its read transaction open while the connection
    // lies idle. The next borrower starts with an empty cache.
    connection->clearStatements();
    m_free.append(connection);
}

void CDBConnectionPool::reset()
{
    QList<QSharedPointer<CDBConnection>> former;
    {
        QMutexLocker lock(&m_mutex);
        // Connections still lent out no longer match the emptied path, so release() drops them
        // instead of pooling them.
        m_path.clear();
        m_initialised = false;
        m_madeAnew = false;
        m_access = CDBConnection::Access::ReadWrite;
        // As in initialize(), the swapped list outlives the lock and closes its connections after
        // the unlock.
        former.swap(m_free);
    }
}

QString CDBConnectionPool::path() const
{
    QMutexLocker lock(&m_mutex);
    return m_path;
}

bool CDBConnectionPool::madeAnew() const
{
    QMutexLocker lock(&m_mutex);
    return m_madeAnew;
}

bool CDBConnectionPool::isInitialised() const
{
    QMutexLocker lock(&m_mutex);
    return m_initialised;
}

int CDBConnectionPool::freeCount() const
{
    QMutexLocker lock(&m_mutex);
    // Counts idle connections only, not those lent out.
    return m_free.size();
}

void printSqliteUsage()
{
    std::printf("SQLlite usage statistics\n");
    std::printf("---------------------------\n");
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highwater = 0;
        // These figures cover the whole process, unlike those of CDBConnection::printUsage(). The
        // final 0 leaves the high-water marks unreset.
        sqlite3_status(op, &current, &highwater, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", kStatusLabels[op], current, highwater);
    }
}
