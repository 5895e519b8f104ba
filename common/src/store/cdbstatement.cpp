/*
 * Takes one SQLite statement from compiling through binding and stepping to reading columns, with
 * m_lastResult as the state that gates each stage. Binds and execute need SQLITE_OK there and
 * column reads need SQLITE_ROW, so a failed bind or step makes later calls refuse. A statement
 * serves one run: once execute has left SQLITE_ROW or SQLITE_DONE behind, further binds and
 * another execute are refused.
 */
#include "cdbstatement.h"

#include "cclock.h"
#include "cdbconnection.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

namespace {

// A database that stays busy or locked this long (program time) fails the step.
constexpr int64_t kBusyBudgetMs = 30000;
constexpr int kBusyPauseRangeMs = 250;

int randomPauseMs()
{
    // One generator per thread needs no lock, and mixing the thread id into the seed makes threads
    // that start together unlikely to pause in step and collide again.
    thread_local std::minstd_rand generator(
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                              std::hash<std::thread::id>()(std::this_thread::get_id())));
    return static_cast<int>(generator() % kBusyPauseRangeMs);
}

bool isBusy(int rc)
{
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xFF gives 5, SQLITE_BUSY.
    const int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

} // namespace

CDBStatement::CDBStatement() = default;

CDBStatement::CDBStatement(CDBConnection* connection, const QString& sql, int id)
    : m_sql(sql.toUtf8()), m_connection(connection), m_id(id)
{
}

CDBStatement::~CDBStatement()
{
    if (m_handle != nullptr) {
        sqlite3_finalize(m_handle);
    }
}

// With a handle, the text describes the most recent SQLite call on the whole connection, so it
// fits m_lastResult only until another statement uses that connection.
const char* CDBStatement::connectionError() const
{
    sqlite3* db = m_connection != nullptr ? m_connection->handle() : nullptr;
    return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(m_lastResult);
}

QString CDBStatement::errorMessage() const
{
    return QString::fromUtf8(connectionError());
}

void CDBStatement::reportError(const QString& context) const
{
    std::printf("%s Error %d :: %s\n", context.toUtf8().constData(), m_lastResult, connectionError());
}

// Doubling inner quotes keeps them part of the name: a"b becomes "a""b".
QString CDBStatement::quoteIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool CDBStatement::prepare()
{
    sqlite3* db = m_connection != nullptr ? m_connection->handle() : nullptr;
    if (db == nullptr) {
        m_lastResult = SQLITE_MISUSE;
        return false;
    }
    // The length includes the terminating zero, as SQLite then needs no copy.
    m_lastResult = sqlite3_prepare_v2(db, m_sql.constData(), m_sql.size() + 1, &m_handle, &m_tail);
    if (m_lastResult != SQLITE_OK && m_handle != nullptr) {
        sqlite3_finalize(m_handle);
        m_handle = nullptr;
    }
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::execute()
{
    if (m_lastResult == SQLITE_OK && m_handle != nullptr) {
        m_lastResult = sqlite3_step(m_handle);
        CStopwatch waited;
        waited.start();
        // The budget is checked before each pause, so a last retry can still start shortly after
        // it has run out.
        while (isBusy(m_lastResult) && !waited.hasExpired(kBusyBudgetMs)) {
            CClock::sleepMs(randomPauseMs());
            sqlite3_reset(m_handle); // keeps the bindings
            m_lastResult = sqlite3_step(m_handle);
        }
        // A row gives at least one column and SQLITE_DONE gives none; as both return true, callers
        // use columnCount() to tell a match from an empty result.
        if (m_lastResult == SQLITE_ROW) {
            m_columns = sqlite3_data_count(m_handle);
            return true;
        }
        if (m_lastResult == SQLITE_DONE || m_lastResult == SQLITE_OK) {
            m_columns = 0;
            return true;
        }
        m_columns = 0;
    }
    std::printf("Error while executing the statement  %d :: %s\n", m_lastResult, connectionError());
    return false;
}

bool CDBStatement::next()
{
    // SQLITE_DONE is refused here too, because stepping a finished statement again could start it
    // over from the first row.
    if ((m_lastResult != SQLITE_OK && m_lastResult != SQLITE_ROW) || m_handle == nullptr) {
        return false;
    }
    // A busy database is not retried here: the reset that execute uses would send the query back
    // to its first row.
    m_lastResult = sqlite3_step(m_handle);
    if (m_lastResult == SQLITE_ROW) {
        m_columns = sqlite3_data_count(m_handle);
        return true;
    }
    m_columns = 0;
    if (m_lastResult != SQLITE_DONE) {
        std::printf("Failed getting the next row %d :: %s\n", m_lastResult, connectionError());
    }
    return false;
}

// found reports a valid position, not a stored value: a NULL column gives true together with 0 or
// an empty result.
bool CDBStatement::onRow(int i, bool* found) const
{
    const bool ok = m_handle != nullptr && m_lastResult == SQLITE_ROW && i >= 0 && i < m_columns;
    if (found != nullptr) {
        *found = ok;
    }
    return ok;
}

QString CDBStatement::columnName(int i) const
{
    return onRow(i, nullptr) ? QString::fromUtf8(sqlite3_column_name(m_handle, i)) : QString();
}

int CDBStatement::columnType(int i) const
{
    return onRow(i, nullptr) ? sqlite3_column_type(m_handle, i) : 0;
}

int CDBStatement::columnInt(int i, bool* found) const
{
    return onRow(i, found) ? sqlite3_column_int(m_handle, i) : 0;
}

qint64 CDBStatement::columnInt64(int i, bool* found) const
{
    return onRow(i, found) ? static_cast<qint64>(sqlite3_column_int64(m_handle, i)) : 0;
}

double CDBStatement::columnDouble(int i, bool* found) const
{
    return onRow(i, found) ? sqlite3_column_double(m_handle, i) : 0.0;
}

QString CDBStatement::columnText(int i, bool* found) const
{
    if (!onRow(i, found)) {
        return QString();
    }
    // The text is fetched before its size because this call may convert the value to UTF-8, and
    // the byte count has to describe the converted form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_handle, i));
    const int bytes = sqlite3_column_bytes(m_handle, i);
    return text != nullptr ? QString::fromUtf8(text, bytes) : QString();
}

QByteArray CDBStatement::columnBlob(int i, bool* found) const
{
    if (!onRow(i, found)) {
        return QByteArray();
    }
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_handle, i));
    const int bytes = sqlite3_column_bytes(m_handle, i);
    return data != nullptr ? QByteArray(data, bytes) : QByteArray();
}

// 0 also stands for a name the statement lacks; parameters count from 1, so binding at 0 fails
// with SQLITE_RANGE and stops execute.
int CDBStatement::bindParameterIndex(const QString& name) const
{
    if (m_lastResult != SQLITE_OK || m_handle == nullptr) {
        return 0;
    }
    return sqlite3_bind_parameter_index(m_handle, name.toUtf8().constData());
}

bool CDBStatement::bindResult(int rc)
{
    m_lastResult = rc;
    return rc == SQLITE_OK;
}

bool CDBStatement::bindInt(int index, int value)
{
    if (m_lastResult != SQLITE_OK || m_handle == nullptr) {
        return false;
    }
    return bindResult(sqlite3_bind_int(m_handle, index, value));
}

bool CDBStatement::bindInt64(int index, qint64 value)
{
    if (m_lastResult != SQLITE_OK || m_handle == nullptr) {
        return false;
    }
    return bindResult(sqlite3_bind_int64(m_handle, index, static_cast<sqlite3_int64>(value)));
}

bool CDBStatement::bindDouble(int index, double value)
{
    if (m_lastResult != SQLITE_OK || m_handle == nullptr) {
        return false;
    }
    return bindResult(sqlite3_bind_double(m_handle, index, value));
}

// length counts bytes, not characters; a negative one makes SQLite read up to the first zero, and
// null data binds NULL.
bool CDBStatement::bindText(int index, const char* data, int length)
{
    if (m_lastResult != SQLITE_OK || m_handle == nullptr) {
        return false;
    }
    return bindResult(sqlite3_bind_text(m_handle, index, data, length, SQLITE_TRANSIENT));
}

bool CDBStatement::bindBlob(int index, const char* data, int length)
{
    if (m_lastResult != SQLITE_OK || m_handle == nullptr) {
        return false;
    }
    return bindResult(sqlite3_bind_blob(m_handle, index, data, length, SQLITE_TRANSIENT));
}
