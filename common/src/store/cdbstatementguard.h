#pragma once

#include "cdbconnection.h"
#include "cdbstatement.h"

#include <QString>

// A statement prepared on a connection, finalized when the scope that holds it ends.
// Borrows the connection, which must outlive the guard.
class CDBStatementGuard
{
public:
    // Takes a statement already prepared on connection (null is allowed).
    CDBStatementGuard(CDBConnection& connection, CDBStatement* statement)
        : m_connection(connection), m_statement(statement)
    {
    }
    CDBStatementGuard(CDBConnection& connection, const QString& sql)
        : m_connection(connection), m_statement(connection.prepare(sql))
    {
    }
    ~CDBStatementGuard()
    {
        if (m_statement != nullptr) {
            m_connection.finalize(m_statement);
        }
    }
    CDBStatementGuard(const CDBStatementGuard&) = delete;
    CDBStatementGuard& operator=(const CDBStatementGuard&) = delete;

    CDBStatement* get() const { return m_statement; }
    CDBStatement* operator->() const { return m_statement; }
    CDBStatement& operator*() const { return *m_statement; }
    explicit operator bool() const { return m_statement != nullptr; }

private:
    CDBConnection& m_connection;
    CDBStatement* m_statement;
};
