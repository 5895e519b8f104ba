/*
 * Wraps the life of one SQLite handle: open() creates it, prepare() makes statements that stay in
 * a map under a running id until they are finalised, cleared or the connection closes, and close()
 * returns the object to its unopened state. m_openResult steers this: -1 means no attempt yet, any
 * other value is the result of the last open. Errors go to standard output and come back as false,
 * null or an SQLite code.
 */
#include "cdbconnection.h"

#include "cdbstatement.h"
#include "cdbstatementguard.h"

#include <QFile>
#include <QMutexLocker>

#include <sqlite3.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

const char* const kNotInitialised = "ERROR :: Database not yet initialized";

// Indexed by the op code given to sqlite3_db_status(), so the order is fixed and the length must
// match the loop in printUsage().
const char* const kDbStatusLabels[] = {
    "Lookaside used",      "Cache used",          "Schema overflow", "Statements used", "Lookaside hit",
    "Lookaside miss size", "Lookaside miss full", "Cache hit",       "Cache miss",      "Cache write",
};

} // namespace

CDBConnection::CDBConnection() = default;

CDBConnection::CDBConnection(const QString& path, Access access) : m_path(path), m_access(access) {}

CDBConnection::~CDBConnection()
{
    shrinkMemory();
    if (!close() && m_handle != nullptr) {
        // Nothing may keep the handle alive past its owner; SQLite closes it when it can.
        sqlite3_close_v2(m_handle);
    }
}

bool CDBConnection::open()
{
    if (m_path.isEmpty() || m_openResult != -1) {
        return false;
    }
    const bool readOnly = m_access == Access::ReadOnly;
    const int flags = readOnly ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX)
                               : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
    // A failed attempt is remembered too: open() then refuses until close() has released the
    // handle and set the result back to -1.
    m_openResult = sqlite3_open_v2(m_path.toUtf8().constData(), &m_handle, flags, nullptr);
    if (m_openResult != SQLITE_OK) {
        std::printf("ERROR %d :: %s\n", m_openResult, m_handle != nullptr ? sqlite3_errmsg(m_handle) : "");
        return false;
    }
    if (!readOnly) {
        // Leaves the file readable and writable for its owner alone. A failure is printed but does
        // not fail the open.
        const int rc = ::chmod(QFile::encodeName(m_path).constData(), 0600);
        if (rc != 0) {
            std::printf("Failed to change permissions on zqxup.pdb to read-only. error: %d", rc);
        }
    }
    return true;
}

CDBStatement* CDBConnection::prepare(const QString& sql)
{
    if (!isOpen()) {
        std::printf("%s", kNotInitialised);
        return nullptr;
    }
    QMutexLocker lock(&m_mutex);
    const int id = ++m_nextId;
    std::unique_ptr<CDBStatement> statement(new CDBStatement(this, sql, id));
    CDBStatement* raw = statement.get();
    // Entered in the map before it is prepared, so a statement whose SQL fails is owned and can be
    // finalised like the others.
    m_statements[id] = std::move(statement);
    raw->prepare();
    return raw;
}

bool CDBConnection::finalize(CDBStatement*& statement)
{
    QMutexLocker lock(&m_mutex);
    if (statement == nullptr || !isOpen()) {
        std::printf("%s", kNotInitialised);
        return false;
    }
    const auto it = m_statements.find(statement->id());
    // Ids count from 1 on each connection, so a statement of another connection can carry the same
    // id; comparing the pointers keeps it from erasing a stranger here.
    if (it == m_statements.end() || it->second.get() != statement) {
        return false;
    }
    m_statements.erase(it);
    statement = nullptr;
    return true;
}

void CDBConnection::clearStatements()
{
    if (isOpen()) {
        // Destroys the statements, so pointers obtained from prepare() must not be used
        // afterwards.
        m_statements.clear();
    }
}

int CDBConnection::changes() const
{
    return m_handle != nullptr ? sqlite3_changes(m_handle) : 0;
}

void CDBConnection::shrinkMemory()
{
    // A handle that never opened has no memory to give back.
    if (m_openResult != SQLITE_OK) {
        return;
    }
    const CDBStatementGuard statement(*this, QStringLiteral("PRAGMA shrink_memory"));
    if (statement && !statement->execute()) {
        std::printf("Warning :: Failed to shrink memory");
    }
}

bool CDBConnection::close()
{
    if (!isOpen()) {
        return true;
    }
    // sqlite3_close() answers SQLITE_BUSY while prepared statements remain, so the cached ones go
    // first. They are gone even when the close then fails; the handle is kept for another try.
    m_statements.clear();
    const int rc = sqlite3_close(m_handle);
    if (rc == SQLITE_BUSY) {
        std::printf("Warning :: Sqlite database at %s is busy. Please try again.\n", m_path.toUtf8().constData());
        return false;
    }
    if (rc != SQLITE_OK) {
        std::printf("ERROR %d :: %s\n", rc, sqlite3_errmsg(m_handle));
        return false;
    }
    m_handle = nullptr;
    m_openResult = -1;
    return true;
}

int CDBConnection::backupTo(const QString& file)
{
    if (file.isEmpty()) {
        return SQLITE_ERROR;
    }
    if (m_handle == nullptr || m_openResult != SQLITE_OK) {
        return SQLITE_MISUSE;
    }
    sqlite3* destination = nullptr;
    int rc =
        sqlite3_open_v2(file.toUtf8().constData(), &destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        // A copy of the store is as private as the store.
        ::chmod(QFile::encodeName(file).constData(), 0600);
        sqlite3_backup* backup = sqlite3_backup_init(destination, "main", m_handle, "main");
        if (backup != nullptr) {
            // -1 copies all remaining pages in a single step.
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        // The backup calls record their errors in the destination handle, which also covers a
        // failed init. The code must be read before that handle is closed.
        rc = sqlite3_errcode(destination);
    }
    // Runs after a failed open too, because SQLite normally hands out a handle even then.
    sqlite3_close(destination);
    return rc;
}

void CDBConnection::printUsage() const
{
    if (!isOpen()) {
        std::printf("Database not yet initialized");
        return;
    }
    std::printf("Database usage statistics for file %s\n", m_path.toUtf8().constData());
    std::printf("-----------------------------------------\n");
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highwater = 0;
        sqlite3_db_status(m_handle, op, &current, &highwater, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", kDbStatusLabels[op], current, highwater);
    }
}
