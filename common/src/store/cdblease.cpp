/*
 * Rolls back whatever transaction a scope left open before its connection goes back to the pool.
 */
#include "cdblease.h"

#include "cdbconnectionpool.h"

#include <sqlite3.h>

CDBLease::CDBLease() : CDBLease(CDBConnectionPool::instance()) {}

CDBLease::CDBLease(CDBConnectionPool& pool) : m_pool(pool), m_connection(pool.acquire()) {}

CDBLease::~CDBLease()
{
    bool discard = false;
    sqlite3* handle = m_connection ? m_connection->handle() : nullptr;
    if (handle != nullptr && sqlite3_get_autocommit(handle) == 0) {
        sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        // Autocommit still off after the ROLLBACK means the transaction survived it.
        discard = sqlite3_get_autocommit(handle) == 0;
    }
    m_pool.release(m_connection, discard);
}
