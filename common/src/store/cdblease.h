#pragma once

#include "cdbconnection.h"

#include <QSharedPointer>

class CDBConnectionPool;

// One pooled connection for the scope that holds it: taken from the pool when made and
// given back when the scope ends, on every return path. A transaction left open is
// rolled back first; a connection that still stands in one afterwards is dropped
// instead of pooled, so the next holder never inherits it.
class CDBLease
{
public:
    CDBLease();
    explicit CDBLease(CDBConnectionPool& pool);
    ~CDBLease();
    CDBLease(const CDBLease&) = delete;
    CDBLease& operator=(const CDBLease&) = delete;

    const QSharedPointer<CDBConnection>& connection() const { return m_connection; }
    CDBConnection* operator->() const { return m_connection.data(); }
    // True when the connection opened.
    bool isOpen() const { return m_connection && m_connection->isOpen(); }

private:
    CDBConnectionPool& m_pool;
    QSharedPointer<CDBConnection> m_connection;
};
