#pragma once

#include "cdbconnection.h"

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

// Hands out connections to one database file; one process-wide instance. Pooled
// connections are always open on the current path: re-pointing the pool drops the
// connections to the former file. Lock order: pool, then connection.
class CDBConnectionPool
{
public:
    CDBConnectionPool();
    virtual ~CDBConnectionPool();
    CDBConnectionPool(const CDBConnectionPool&) = delete;
    CDBConnectionPool& operator=(const CDBConnectionPool&) = delete;

    static CDBConnectionPool& instance();
    // The program's own database; every other file is somebody else's.
    static QString ownDatabasePath();

    // Points the pool at path. The program's own database is opened read-write,
    // created when absent, made owner-only and set to WAL; one that cannot be read at all
    // (no database, damaged, failing its quick check, a directory in its place) is first
    // set aside as "<file>.corrupt" (then ".corrupt.1", ...), logged at ERROR, and a new
    // one made. Any other file is opened read-only and left exactly as it is. True when
    // the set-up succeeded.
    bool initialize(const QString& path);
    bool initialize(const QString& path, CDBConnection::Access access);
    // A free connection, or a new one opened on the current path (handed out even
    // when its open failed).
    QSharedPointer<CDBConnection> acquire();
    // discard: let the connection go with its last holder instead of pooling it.
    void release(const QSharedPointer<CDBConnection>& connection, bool discard = false);
    // Forgets the path and drops every pooled connection.
    void reset();

    QString path() const;
    bool isInitialised() const;
    // The last initialize set a damaged database aside and made a new one.
    bool madeAnew() const;
    int freeCount() const;

private:
    // True when the file was damaged and is set aside now.
    bool setAsideIfDamaged(const QString& path);
    bool enableWal();
    bool checkReadable();
    bool matchesPool(const CDBConnection& connection) const;

    QList<QSharedPointer<CDBConnection>> m_free;
    QString m_path;
    bool m_initialised = false;
    bool m_madeAnew = false;
    CDBConnection::Access m_access = CDBConnection::Access::ReadWrite;
    mutable QMutex m_mutex; // guards the free list, path and access
};

// Prints SQLite's process-wide memory counters on standard output.
void printSqliteUsage();
