/*
 * Checks that the local record can be found again in a database, once after the program's own save
 * and a reopening, and once in a table made by plain SQL with fewer columns. Both cases look it up
 * by class name and ombrixname through localRecord. The connection pool is shared by the whole
 * process, so each case resets it before touching the database and again at its end.
 */
#include "cdbconnectionpool.h"
#include "cfinder.h"
#include "cglobal.h"
#include "cnuvombrixdetails.h"
#include "ctablemapping.h"
#include "nuvtest.h"
#include "nuvversion.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// An older installation's database, written beside the program's own access layer.
bool exec(const QString& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(CDBConnectionPool::ownDatabasePath().toUtf8().constData(), &db) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLite can hand out a handle even when opening fails, so the close runs on both paths;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return ok;
}

// What the start-up migration asks of an older installation's database.
HSharedPtr localRecord(bool& status)
{
    // The status tells whether the lookup itself worked, apart from what it found, so a caller can
    // tell a failed query from an absent record.
    return CFinder::findFirstByMember(q("CNUVOmbrixDetails"), &status, q("ombrixname"), q("localombrix"));
}

QString text(const HSharedPtr& object, const char* member)
{
    bool found = false;
    return object->getString(q(member), found);
}

} // namespace

TEST(Migration, LocalRecordIsReadFromADatabaseWrittenByThisProgram)
{
    CDBConnectionPool::instance().reset();
    ASSERT_EQ(CGlobal::initDatabase(), 0);
    EXPECT_TRUE(CTableMapping::listTables().contains(q("CNUVOmbrixDetails")));
    // Saved first and under another name, so a lookup that ignored ombrixname and took the first
    // row would return the wrong record.
    HSharedPtr other(new CNUVOmbrixDetails());
    other->setString(q("ombrixname"), q("remoteombrix"));
    other->setString(q("username"), q("someone"));
    ASSERT_GT(other->save(), 0);
    // The name is not set here: the class default "localombrix" is what makes this row match.
    HSharedPtr local(new CNUVOmbrixDetails());
    local->setString(q("username"), q("admin"));
    local->setString(q("password"), q("U2FsdGVk"));
    local->setString(q("passphrase"), q("wrapped"));
    local->setLongLong(q("providertype"), 2);
    local->setBool(q("isread"), true);
    const qint64 id = local->save();
    ASSERT_GT(id, 0);
    // This one matches by its default name too but gets a higher id, so the lookup has two
    // candidates and must return the earlier.
    HSharedPtr later(new CNUVOmbrixDetails());
    later->setString(q("username"), q("second"));
    ASSERT_GT(later->save(), id);

    // The next start of the program, on the same file.
    CDBConnectionPool::instance().reset();
    ASSERT_TRUE(CDBConnectionPool::instance().initialize(CDBConnectionPool::ownDatabasePath()));
    bool status = false;
    const HSharedPtr found = localRecord(status);
    ASSERT_TRUE(status);
    ASSERT_TRUE(found);
    EXPECT_TRUE(dynamic_cast<CNUVOmbrixDetails*>(found.data()) != nullptr);
    bool present = false;
    EXPECT_EQ(found->getLongLong(q("h_id"), present), id); // the first one
    EXPECT_EQ(text(found, "username"), q("admin"));
    EXPECT_EQ(text(found, "password"), q("U2FsdGVk"));
    EXPECT_EQ(text(found, "passphrase"), q("wrapped"));
    EXPECT_EQ(found->getLongLong(q("providertype"), present), 2);
    EXPECT_TRUE(found->getBool(q("isread"), present));
    EXPECT_TRUE(found->validateForSave());
    CDBConnectionPool::instance().reset();
}

TEST(Migration, OlderLayoutWithoutNewerColumnsKeepsTheirDefaults)
{
    CDBConnectionPool::instance().reset();
    // A column name joins the member name and its type, as in username_h_STRING. The table has no
    // columns for passphrase, providertype, isread or nuvversionDB.
    ASSERT_TRUE(exec(q("CREATE TABLE CNUVOmbrixDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "ombrixname_h_STRING TEXT, username_h_STRING TEXT, password_h_STRING TEXT, "
                       "attachable_id_h_LONGLONG INTEGER, attachable_type_h_STRING TEXT)")));
    ASSERT_TRUE(exec(q("INSERT INTO CNUVOmbrixDetails (ombrixname_h_STRING, username_h_STRING, password_h_STRING, "
                       "attachable_id_h_LONGLONG, attachable_type_h_STRING) VALUES ('localombrix', 'old', 'c2VjcmV0', "
                       "-1, '')")));
    // The pool opens the file only after the table and its row exist, so it meets the older layout
    // as it stands.
    ASSERT_TRUE(CDBConnectionPool::instance().initialize(CDBConnectionPool::ownDatabasePath()));
    bool status = false;
    const HSharedPtr found = localRecord(status);
    ASSERT_TRUE(status);
    ASSERT_TRUE(found);
    EXPECT_EQ(text(found, "username"), q("old"));
    EXPECT_EQ(text(found, "password"), q("c2VjcmV0"));
    // No column supplies this value, so it can only be the default that the class sets when the
    // object is made.
    EXPECT_EQ(text(found, "nuvversionDB"), q(NUV_VERSION));
    bool present = false;
    EXPECT_FALSE(found->getBool(q("isread"), present));

    // A database without the table at all: nothing found, and the failure is reported.
    ASSERT_TRUE(exec(q("DROP TABLE CNUVOmbrixDetails")));
    // status is still true from the lookup above, so finding it false afterwards proves that the
    // failing lookup wrote it. The capture keeps what is printed meanwhile out of the test output.
    nuvtest::captureStdout([&] { EXPECT_TRUE(localRecord(status).isNull()); });
    EXPECT_FALSE(status);
    CDBConnectionPool::instance().reset();
}
