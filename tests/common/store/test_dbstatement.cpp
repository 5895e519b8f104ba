/*
 * Tests the statement and connection wrappers over SQLite directly, without the pool. A connection
 * prepares statements and keeps them in its own cache; the caller binds, runs execute, reads
 * columns, moves on with next and finalizes. Once a step fails, the statement refuses further work
 * and keeps the result code. Other tests cover quoted identifiers, file modes, backups and the
 * printed counters.
 */
#include "dbtestsupport.h"

#include <sqlite3.h>

#include <limits>

using dbtest::DbTest;
using dbtest::exec;
using dbtest::qpath;

namespace {

// Opens a database with one table, t, for each test. The column absent is left out of the inserts
// that name their columns, so it reads as NULL. As an INTEGER PRIMARY KEY, id is also the row id.
class Statement : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        connection.reset(new CDBConnection(qpath("/opt/nuv/vital/statement.pdb")));
        ASSERT_TRUE(connection->open());
        ASSERT_TRUE(exec(*connection, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, "
                                                     "value REAL, big INTEGER, data BLOB, absent TEXT)")));
    }

    // Statements handed out by prepare belong to this connection, so tests hold them as plain
    // pointers and must not delete them.
    std::unique_ptr<CDBConnection> connection;
};

bool bindText(CDBStatement& s, const char* name, const QString& value)
{
    // The length passed on counts UTF-8 bytes, not characters: the four letters of "grüß" take six
    // bytes.
    const QByteArray utf8 = value.toUtf8();
    return s.bindText(s.bindParameterIndex(QString::fromLatin1(name)), utf8.constData(), utf8.size());
}

} // namespace

TEST_F(Statement, BindsByNameStepsAndReadsEveryColumnType)
{
    const qint64 bigId = 5000000000LL; // beyond 32 bits
    CDBStatement* insert = connection->prepare(
        QStringLiteral("INSERT INTO t (id, name, value, big, data) VALUES (:id, :name, :value, :big, :data)"));
    ASSERT_NE(insert, nullptr);
    // An unknown name gives index 0 and does not block the statement, as the binds that follow
    // succeed.
    EXPECT_EQ(insert->bindParameterIndex(QStringLiteral(":missing")), 0);
    ASSERT_TRUE(insert->bindInt64(insert->bindParameterIndex(QStringLiteral(":id")), bigId));
    // The quote and the SQL after it are bound as data, so they must come back unchanged from the
    // select below.
    ASSERT_TRUE(bindText(*insert, ":name", QString::fromUtf8("gr\xc3\xbc\xc3\x9f'; DROP TABLE t; --")));
    ASSERT_TRUE(insert->bindDouble(insert->bindParameterIndex(QStringLiteral(":value")), 2.5));
    ASSERT_TRUE(
        insert->bindInt64(insert->bindParameterIndex(QStringLiteral(":big")), std::numeric_limits<qint64>::min()));
    // The explicit length of 3 carries the zero byte in the middle; reading up to a terminator
    // would stop after the first byte.
    ASSERT_TRUE(insert->bindBlob(insert->bindParameterIndex(QStringLiteral(":data")), "a\0b", 3));
    ASSERT_TRUE(insert->execute());
    // An insert ends with SQLITE_DONE rather than a row. For execute both count as success, so its
    // return value does not tell whether there is a row to read.
    EXPECT_EQ(insert->lastResult(), SQLITE_DONE);
    EXPECT_EQ(insert->columnCount(), 0);
    // finalize takes the pointer by reference and clears it on success, which keeps the caller
    // from using a finalized statement.
    ASSERT_TRUE(connection->finalize(insert));
    EXPECT_EQ(insert, nullptr);
    ASSERT_TRUE(exec(*connection, QStringLiteral("INSERT INTO t (id, name) VALUES (7, 'second')")));

    CDBStatement* rowid = connection->prepare(QStringLiteral("SELECT last_insert_rowid()"));
    ASSERT_TRUE(rowid->execute());
    EXPECT_EQ(rowid->columnInt64(0), 7);
    connection->finalize(rowid);

    // Descending order puts the large id first and 7 second. execute already stands on the first
    // row, so next is needed only from the second row on.
    CDBStatement* select = connection->prepare(QStringLiteral("SELECT * FROM t ORDER BY id DESC"));
    ASSERT_TRUE(select->execute());
    ASSERT_EQ(select->columnCount(), 6);
    bool found = false;
    EXPECT_EQ(select->columnInt64(0, &found), bigId);
    EXPECT_TRUE(found);
    EXPECT_EQ(select->columnName(1), QStringLiteral("name"));
    EXPECT_EQ(select->columnType(1), SQLITE_TEXT);
    EXPECT_EQ(select->columnText(1), QString::fromUtf8("gr\xc3\xbc\xc3\x9f'; DROP TABLE t; --"));
    EXPECT_DOUBLE_EQ(select->columnDouble(2), 2.5);
    EXPECT_EQ(select->columnInt64(3), std::numeric_limits<qint64>::min());
    EXPECT_EQ(select->columnBlob(4), QByteArray("a\0b", 3));
    EXPECT_EQ(select->columnType(5), SQLITE_NULL);
    // A NULL column and a column out of range both return an empty string; only the found flag
    // tells them apart.
    EXPECT_EQ(select->columnText(5, &found), QString());
    EXPECT_TRUE(found); // NULL is a value
    EXPECT_EQ(select->columnText(6, &found), QString());
    EXPECT_FALSE(found); // one past the last column
    EXPECT_EQ(select->columnName(6), QString());
    EXPECT_EQ(select->columnType(-1), 0);

    ASSERT_TRUE(select->next());
    EXPECT_EQ(select->columnInt(0), 7);
    EXPECT_EQ(select->columnText(1), QStringLiteral("second"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(select->next());
    EXPECT_FALSE(select->next());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // the end of the rows is not an error
    // After the last row the column readers fall back to zero and report not found, instead of
    // repeating the last values.
    EXPECT_EQ(select->columnInt(0, &found), 0);
    EXPECT_FALSE(found);
    connection->finalize(select);
}

TEST_F(Statement, FailedStatementsReportAndStayBlocked)
{
    testing::internal::CaptureStdout();
    CDBStatement* broken = connection->prepare(QStringLiteral("SELEC nothing"));
    ASSERT_NE(broken, nullptr); // handed out; it fails when run
    // The code of the failed prepare is stored in the statement. execute and next return false
    // because of it, and reportError can still print it with the caller's prefix.
    EXPECT_EQ(broken->lastResult(), SQLITE_ERROR);
    EXPECT_FALSE(broken->execute());
    EXPECT_FALSE(broken->next());
    broken->reportError(QStringLiteral("CTest"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error while executing the statement  1 :: near \"SELEC\""), std::string::npos) << out;
    EXPECT_NE(out.find("CTest Error 1 :: "), std::string::npos) << out;

    // A statement runs once; a second execute reports the code of its end.
    CDBStatement* once = connection->prepare(QStringLiteral("SELECT count(*) FROM t"));
    ASSERT_TRUE(once->execute());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(once->execute());
    out = testing::internal::GetCapturedStdout();
    // The 100 is SQLITE_ROW, left by the first execute when it reached the single result row.
    EXPECT_NE(out.find("Error while executing the statement  100 :: "), std::string::npos) << out;

    // A failed bind blocks further binds, the name lookup and the execute.
    CDBStatement* insert = connection->prepare(QStringLiteral("INSERT INTO t (name) VALUES (:name)"));
    // The statement has one parameter, so index 5 is out of range. The next bind uses the valid
    // index 1 and must still fail because the statement is already blocked.
    EXPECT_FALSE(insert->bindInt(5, 1));
    EXPECT_EQ(insert->lastResult(), SQLITE_RANGE);
    EXPECT_FALSE(insert->bindText(1, "x", 1));
    EXPECT_EQ(insert->bindParameterIndex(QStringLiteral(":name")), 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(insert->execute());
    testing::internal::GetCapturedStdout();
    // The count shows that the blocked insert did not run with its parameter unbound, which would
    // have stored a NULL name.
    EXPECT_EQ(dbtest::scalar(*connection, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));

    // A statement made without a connection refuses each of these calls and does not touch a
    // handle.
    CDBStatement empty;
    EXPECT_FALSE(empty.bindInt(1, 1));
    EXPECT_EQ(empty.bindParameterIndex(QStringLiteral(":x")), 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(empty.execute());
    testing::internal::GetCapturedStdout();
}

TEST_F(Statement, QuotedIdentifiersCannotChangeTheStatement)
{
    // Quoting wraps the name in double quotes and doubles those inside it: a"b becomes "a""b". An
    // inner quote then cannot end the identifier early.
    struct Row
    {
        const char* name;
        const char* quoted;
    } rows[] = {
        {"CNUVData", "\"CNUVData\""},
        {"a\"b", "\"a\"\"b\""},
        {"x\"; DROP TABLE t; --", "\"x\"\"; DROP TABLE t; --\""},
    };
    for (const auto& row : rows) {
        const QString quoted = CDBStatement::quoteIdentifier(QString::fromUtf8(row.name));
        EXPECT_EQ(quoted, QString::fromUtf8(row.quoted));
        ASSERT_TRUE(exec(*connection, QStringLiteral("CREATE TABLE %1 (%1 TEXT)").arg(quoted))) << row.name;
        CDBStatement* lookup = connection->prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = ?"));
        // The catalogue stores plain names, so the raw name is bound here, not the quoted form.
        // Length -1 means up to the terminating zero.
        ASSERT_TRUE(lookup->bindText(1, row.name, -1));
        ASSERT_TRUE(lookup->execute());
        EXPECT_EQ(lookup->columnInt(0), 1) << row.name;
        connection->finalize(lookup);
    }
    // Had the third name ended its identifier early, table t would have been dropped and this
    // query would fail.
    EXPECT_EQ(dbtest::scalar(*connection, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));
}

TEST_F(Statement, ConnectionOwnsItsStatementCache)
{
    // Ids count from 1 and keep counting across clearing.
    const int first = connection->prepare(QStringLiteral("SELECT 1"))->id();
    EXPECT_EQ(connection->prepare(QStringLiteral("SELECT 2"))->id(), first + 1);
    connection->clearStatements();
    CDBStatement* third = connection->prepare(QStringLiteral("SELECT 3"));
    EXPECT_EQ(third->id(), first + 2);

    // A statement of another connection with the same id is left alone.
    CDBConnection other(qpath("/opt/nuv/vital/other.pdb"));
    ASSERT_TRUE(other.open());
    CDBStatement* foreign = other.prepare(QStringLiteral("SELECT 1"));
    // Each connection counts on its own, so statements are prepared on the other one until its id
    // catches up with third.
    while (foreign->id() < third->id()) {
        foreign = other.prepare(QStringLiteral("SELECT 1"));
    }
    ASSERT_EQ(foreign->id(), third->id());
    // A copy is passed because finalize clears its argument on success. Comparing it with foreign
    // afterwards shows that the refusal left it alone.
    CDBStatement* alias = foreign;
    EXPECT_FALSE(connection->finalize(alias));
    EXPECT_EQ(alias, foreign);
    ASSERT_TRUE(foreign->execute());
    EXPECT_EQ(foreign->columnInt(0), 1);

    // Closing with statements still cached finalises them first.
    ASSERT_TRUE(third->execute());
    EXPECT_TRUE(connection->close());
    EXPECT_FALSE(connection->isOpen());
    EXPECT_EQ(connection->handle(), nullptr);
}

TEST(Connection, OpensOwnerOnlyAndRefusesWithoutAPath)
{
    // With the mask at 0 the umask removes no permission bits, so mode 0600 has to come from open
    // itself. The mask applies to the whole process and is put back right after.
    const mode_t old = ::umask(0);
    CDBConnection created(qpath("/opt/nuv/vital/created.pdb"));
    EXPECT_TRUE(created.open());
    ::umask(old);
    EXPECT_EQ(dbtest::modeOf(created.path()), 0600);
    EXPECT_FALSE(created.open()); // once only

    testing::internal::CaptureStdout();
    CDBConnection unnamed;
    EXPECT_FALSE(unnamed.open());
    EXPECT_FALSE(unnamed.isOpen());
    EXPECT_EQ(unnamed.prepare(QStringLiteral("SELECT 1")), nullptr);
    CDBStatement* none = nullptr;
    EXPECT_FALSE(created.finalize(none));
    unnamed.printUsage();
    // The output is compared as a whole, with no line breaks between the messages, so one
    // additional message from any of these calls fails the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR :: Database not yet initialized"
                                                      "ERROR :: Database not yet initialized"
                                                      "Database not yet initialized");

    testing::internal::CaptureStdout();
    // SQLite creates a missing file but not a missing directory. The 14 printed below is
    // SQLITE_CANTOPEN.
    CDBConnection missing(qpath("/opt/nuv/vital/no/such/dir.pdb"));
    EXPECT_FALSE(missing.open());
    EXPECT_TRUE(missing.isOpen()); // an attempt was made
    const std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(out.rfind("ERROR 14 :: ", 0), 0u) << out;
}

TEST_F(Statement, BacksUpIntoAnOwnerOnlyCopy)
{
    ASSERT_TRUE(exec(*connection, QStringLiteral("INSERT INTO t (name) VALUES ('kept')")));
    const QString copy = qpath("/opt/nuv/vital/backup.pdb");
    // backupTo returns an SQLite result code instead of a bool, so success is SQLITE_OK, which is
    // 0 and would read as false.
    EXPECT_EQ(connection->backupTo(copy), SQLITE_OK);
    EXPECT_EQ(dbtest::modeOf(copy), 0600);
    CDBConnection restored(copy);
    ASSERT_TRUE(restored.open());
    EXPECT_EQ(dbtest::scalar(restored, QStringLiteral("SELECT name FROM t")), QStringLiteral("kept"));
    EXPECT_EQ(connection->backupTo(QString()), SQLITE_ERROR);
    EXPECT_EQ(connection->backupTo(qpath("/opt/nuv/vital/no/such/dir.pdb")), SQLITE_CANTOPEN);
}

TEST_F(Statement, PrintsUsageCounters)
{
    testing::internal::CaptureStdout();
    connection->printUsage();
    printSqliteUsage();
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the headings and labels are compared; the counter values depend on what the library has
    // done so far.
    EXPECT_NE(out.find("Database usage statistics for file " + nuvtest::path("/opt/nuv/vital/statement.pdb") +
                       "\n-----------------------------------------\nLookaside used :: pCurrent="),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Cache write :: pCurrent="), std::string::npos);
    EXPECT_NE(out.find("SQLlite usage statistics\n---------------------------\nMemory used :: pCurrent="),
              std::string::npos);
    EXPECT_NE(out.find("Malloc count :: pCurrent="), std::string::npos);
}
