#pragma once

#include <QByteArray>
#include <QString>

class CDBConnection;
struct sqlite3_stmt;

// One prepared SQLite statement with its step, column and bind operations. Created
// by CDBConnection::prepare, which owns it; borrows that connection for error texts.
// Failures are printed on standard output; nothing here throws.
class CDBStatement
{
public:
    CDBStatement();
    ~CDBStatement();
    CDBStatement(const CDBStatement&) = delete;
    CDBStatement& operator=(const CDBStatement&) = delete;

    // First step; a busy or locked database is retried with short random pauses
    // for a bounded time. True on a row, on done and on OK.
    bool execute();
    // One further step: true on a row; false when done (silently) or on an error.
    bool next();

    // Column getters answer 0 / empty with found false unless the statement stands
    // on a row and 0 <= i < columnCount().
    int columnCount() const { return m_columns; }
    QString columnName(int i) const;
    int columnType(int i) const;
    int columnInt(int i, bool* found = nullptr) const;
    qint64 columnInt64(int i, bool* found = nullptr) const;
    double columnDouble(int i, bool* found = nullptr) const;
    QString columnText(int i, bool* found = nullptr) const;
    QByteArray columnBlob(int i, bool* found = nullptr) const;

    // Binds are refused once lastResult() is not 0, so a failed bind also stops execute.
    // Parameter names include their prefix (":name").
    int bindParameterIndex(const QString& name) const;
    bool bindInt(int index, int value);
    bool bindInt64(int index, qint64 value);
    bool bindDouble(int index, double value);
    // SQLite copies the data.
    bool bindText(int index, const char* data, int length);
    bool bindBlob(int index, const char* data, int length);

    int lastResult() const { return m_lastResult; }
    int id() const { return m_id; }
    QByteArray sql() const { return m_sql; }
    QString errorMessage() const;
    // Prints "<context> Error <code> :: <message>".
    void reportError(const QString& context) const;

    // A table or column name as a quoted SQL identifier; the only way names from
    // outside a statement's fixed text may reach it.
    static QString quoteIdentifier(const QString& name);

private:
    friend class CDBConnection;
    CDBStatement(CDBConnection* connection, const QString& sql, int id);
    bool prepare();
    bool onRow(int i, bool* found) const;
    bool bindResult(int rc);
    const char* connectionError() const;

    QByteArray m_sql;
    sqlite3_stmt* m_handle = nullptr;
    CDBConnection* m_connection = nullptr; // borrowed
    int m_id = 0;
    int m_lastResult = 0;
    int m_columns = 0;
    const char* m_tail = nullptr;
};
