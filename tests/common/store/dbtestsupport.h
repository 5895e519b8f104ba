#pragma once

#include "cdbconnection.h"
#include "cdbconnectionpool.h"
#include "cdbstatement.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <sys/stat.h>

namespace dbtest {

inline QString qpath(const std::string& absolute)
{
    return QString::fromStdString(nuvtest::path(absolute));
}

inline int modeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(path.toUtf8().constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Runs one statement to its end; false when it cannot be prepared or executed.
inline bool exec(CDBConnection& connection, const QString& sql)
{
    CDBStatement* statement = connection.prepare(sql);
    if (statement == nullptr) {
        return false;
    }
    bool ok = statement->execute();
    while (ok && statement->next()) {
    }
    connection.finalize(statement);
    return ok;
}

// The text of column 0 of the first row, or "<none>".
inline QString scalar(CDBConnection& connection, const QString& sql)
{
    CDBStatement* statement = connection.prepare(sql);
    if (statement == nullptr) {
        return QStringLiteral("<none>");
    }
    bool found = false;
    QString value;
    if (statement->execute()) {
        value = statement->columnText(0, &found);
    }
    connection.finalize(statement);
    return found ? value : QStringLiteral("<none>");
}

// Every case starts and ends with an empty process-wide pool.
class DbTest : public ::testing::Test
{
protected:
    void SetUp() override { CDBConnectionPool::instance().reset(); }
    void TearDown() override { CDBConnectionPool::instance().reset(); }
};

} // namespace dbtest
