#include "cdbconnectionpool.h"

#include "cactiverecordstorage.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "crootpath.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <sqlite3.h>

#include <cstdio>

namespace {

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
        ok = statement->columnText(0).toLower() == QLatin1String(expected);
    }
    return ok;
}

QString normalised(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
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
    const bool own = !path.isEmpty() && normalised(path) == normalised(ownDatabasePath());
    return initialize(path, own ? CDBConnection::Access::ReadWrite : CDBConnection::Access::ReadOnly);
}

bool CDBConnectionPool::initialize(const QString& path, CDBConnection::Access access)
{
    QList<QSharedPointer<CDBConnection>> former;
    {
        QMutexLocker lock(&m_mutex);
        if (path != m_path || access != m_access) {
            former.swap(m_free);
        }
        m_path = path;
        m_access = access;
    }
    former.clear(); // closes the connections to the former database outside the lock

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
    m_initialised = ok;
    return ok;
}

bool CDBConnectionPool::enableWal()
{
    // The set-up connection is not pooled: it goes when this returns.
    const QSharedPointer<CDBConnection> connection = acquire();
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
    connection->open();
    return connection;
}

void CDBConnectionPool::release(const QSharedPointer<CDBConnection>& connection, bool discard)
{
    if (discard) {
        return;
    }
    QMutexLocker lock(&m_mutex);
    // A connection to a former database is not handed out again.
    if (!connection || !matchesPool(*connection) || m_free.contains(connection)) {
        return;
    }
    connection->shrinkMemory();
    connection->clearStatements();
    m_free.append(connection);
}

void CDBConnectionPool::reset()
{
    QList<QSharedPointer<CDBConnection>> former;
    {
        QMutexLocker lock(&m_mutex);
        m_path.clear();
        m_initialised = false;
        m_access = CDBConnection::Access::ReadWrite;
        former.swap(m_free);
    }
}

QString CDBConnectionPool::path() const
{
    QMutexLocker lock(&m_mutex);
    return m_path;
}

bool CDBConnectionPool::isInitialised() const
{
    QMutexLocker lock(&m_mutex);
    return m_initialised;
}

int CDBConnectionPool::freeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_free.size();
}

void printSqliteUsage()
{
    std::printf("SQLlite usage statistics\n");
    std::printf("---------------------------\n");
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highwater = 0;
        sqlite3_status(op, &current, &highwater, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", kStatusLabels[op], current, highwater);
    }
}
