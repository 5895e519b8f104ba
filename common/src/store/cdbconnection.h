#pragma once

#include <QMutex>
#include <QString>

#include <map>
#include <memory>

class CDBStatement;
struct sqlite3;

// One open SQLite handle (serialised mode) and the cache of the statements prepared
// on it, which it owns. A read-only connection opens an existing file as it is:
// nothing is created and no permission is changed.
class CDBConnection
{
public:
    enum class Access {
        ReadWrite,
        ReadOnly,
    };

    CDBConnection();
    explicit CDBConnection(const QString& path, Access access = Access::ReadWrite);
    virtual ~CDBConnection();
    CDBConnection(const CDBConnection&) = delete;
    CDBConnection& operator=(const CDBConnection&) = delete;

    // Refused when the path is empty or an open was attempted already.
    bool open();
    // Null only when no open was attempted; a statement that failed to prepare is
    // handed out and fails at execute. The connection keeps ownership.
    CDBStatement* prepare(const QString& sql);
    // Removes the statement from the cache and destroys it; sets statement to null.
    bool finalize(CDBStatement*& statement);
    void clearStatements();
    // Rows the last finished INSERT, UPDATE or DELETE on this connection changed.
    int changes() const;
    void shrinkMemory();
    bool close();
    // True once an open was attempted, also when it failed.
    bool isOpen() const { return m_openResult != -1; }
    sqlite3* handle() const { return m_handle; }
    QString path() const { return m_path; }
    // Counts at the next open.
    void setPath(const QString& path) { m_path = path; }
    Access access() const { return m_access; }
    // Online copy of the database into file; the SQLite result code (0 on success).
    int backupTo(const QString& file);
    void printUsage() const;

private:
    QString m_path;
    sqlite3* m_handle = nullptr;
    std::map<int, std::unique_ptr<CDBStatement>> m_statements;
    int m_nextId = 0;
    int m_openResult = -1;
    Access m_access = Access::ReadWrite;
    QMutex m_mutex; // guards the statement cache
};
