/*
 * Checks how CTableMapping turns registered classes into SQLite tables and how
 * CGlobal::initDatabase starts the store. The Tables tests run on the shared fixture and compare
 * names, types and indexes read straight from SQLite. The DatabaseStart tests have no fixture, so
 * they reset the connection pool and start and stop the logger themselves, in the order a program
 * start would need. Class table columns are named by member, then _h_, then a type word, as in
 * Count_h_LONGLONG, and several checks rest on that form.
 */
#include "storetest.h"

#include "cfinder.h"
#include "cglobal.h"
#include "clogger.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace storetest;

namespace {

// Global because a Qt message handler is a plain function pointer and cannot carry a captured
// list.
QStringList gDebugLines;
void collectDebug(QtMsgType, const QMessageLogContext&, const QString& message)
{
    gDebugLines.append(message);
}

// "name TYPE notnull" per column of a table, in table order.
QStringList columnsOf(const QString& table)
{
    QStringList columns;
    CDBConnection connection(CDBConnectionPool::ownDatabasePath());
    connection.open();
    CDBStatement* statement = connection.prepare(QStringLiteral("pragma table_info(\"%1\")").arg(table));
    // execute() already stands on the first row, so the loop reads before it steps. Columns 1 to 3
    // of table_info are the name, the type and the not-null flag.
    if (statement->execute() && statement->columnCount() > 0) {
        do {
            columns << QStringLiteral("%1 %2 %3")
                           .arg(statement->columnText(1), statement->columnText(2), statement->columnText(3));
        } while (statement->next());
    }
    connection.finalize(statement);
    return columns;
}

QString schema()
{
    // The order by name makes two snapshots comparable. Indexes that SQLite makes by itself have a
    // null sql, and without ifnull such an entry would become null and drop out of the list.
    return scalar(q("SELECT group_concat(type || ':' || name || ':' || ifnull(sql, ''), '\n') FROM "
                    "(SELECT * FROM sqlite_master ORDER BY name)"));
}

class Tables : public StoreTest
{
};

} // namespace

TEST_F(Tables, ActiveRecordClassesGetTableLinkTableAndIndexes)
{
    const QStringList tables = CTableMapping::listTables();
    EXPECT_TRUE(tables.contains(q("CStoreLeaf")));
    EXPECT_TRUE(tables.contains(q("CStoreLeaf_polymorphic")));
    EXPECT_FALSE(tables.contains(q("CStorePlain")));

    EXPECT_EQ(columnsOf(q("CStoreLeaf")),
              (QStringList{q("Label_h_STRING TEXT 0"), q("Count_h_LONGLONG INTEGER 0"), q("h_id_h_LONGLONG INTEGER 0"),
                           q("attachable_id_h_LONGLONG INTEGER 0"), q("attachable_type_h_STRING TEXT 0"),
                           q("created_at_h_STRING TEXT 0"), q("update_at_h_STRING TEXT 0")}));
    const QStringList owner = columnsOf(q("CStoreOwner"));
    for (const char* column : {"Enabled_h_BOOL VARCHAR(6) 0", "Ratio_h_DOUBLE DOUBLE 0", "Tags_h_STRINGLIST TEXT 0",
                               "Ints_h_INTLIST TEXT 0", "Doubles_h_DOUBLELIST TEXT 0", "Bools_h_BOOLLIST TEXT 0",
                               "Child_h_HINTENT TEXT 0", "Items_h_HINTENTLIST TEXT 0"}) {
        EXPECT_TRUE(owner.contains(q(column))) << column;
    }
    EXPECT_EQ(columnsOf(q("CStoreLeaf_polymorphic")),
              (QStringList{q("h_id INTEGER 0"), q("parent_id INTEGER 1"), q("child_id INTEGER 1"),
                           q("child_type TEXT 1"), q("child_name TEXT 1")}));
    EXPECT_EQ(scalar(q("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                       "AND tbl_name = 'CStoreLeaf_polymorphic' ORDER BY name)")),
              q("CStoreLeaf_index_ONE,CStoreLeaf_index_THREE,CStoreLeaf_index_TWO"));
    // Only a class with unique members gets a unique index.
    EXPECT_EQ(scalar(q("SELECT count(*) FROM sqlite_master WHERE name = 'CStoreLeaf_index'")), q("0"));
    // The unique member is also NOT NULL; SQLite would otherwise accept many null keys under a
    // unique index.
    EXPECT_TRUE(columnsOf(q("CStoreUnique")).contains(q("Key_h_STRING TEXT 1")));
    EXPECT_EQ(scalar(q("SELECT sql FROM sqlite_master WHERE name = 'CStoreUnique_index'")),
              q("CREATE UNIQUE INDEX \"CStoreUnique_index\" ON \"CStoreUnique\" (\"Key_h_STRING\")"));
}

TEST_F(Tables, SecondRunChangesNothingAndMemberWithSeparatorStaysMapped)
{
    const QString before = schema();
    // The tables exist already, so this run must find nothing to create or add and must print
    // nothing either.
    std::string out = captureStdout([] { CTableMapping::createTables(); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(schema(), before);

    // A member holding "_h_" maps back to its own column, on sync and on reload.
    HSharedPtr odd(new CStoreOdd());
    // The column is a_h_b_h_STRING. Split at the first _h_ it would give the member a; split at
    // the last it gives a_h_b and the type word STRING.
    odd->setString(q("a_h_b"), q("kept"));
    ASSERT_GT(odd->save(), 0);
    odd->setString(q("a_h_b"), q("changed in memory"));
    ASSERT_GT(odd->update(false), 0);
    bool found = false;
    EXPECT_EQ(s(odd->getString(q("a_h_b"), found)), "kept");
}

TEST_F(Tables, NewMemberGetsColumnWithZeroAndMismatchIsReported)
{
    // An older layout: Count was text and Label did not exist.
    ASSERT_TRUE(exec(q("DROP TABLE \"CStoreLeaf\"")));
    ASSERT_TRUE(exec(q("CREATE TABLE \"CStoreLeaf\" (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "Count_h_STRING TEXT, attachable_id_h_LONGLONG INTEGER, attachable_type_h_STRING TEXT, "
                       "created_at_h_STRING TEXT, update_at_h_STRING TEXT)")));
    ASSERT_TRUE(exec(q("INSERT INTO \"CStoreLeaf\" (Count_h_STRING, attachable_id_h_LONGLONG) VALUES ('5', -1)")));

    // Count is present only with the STRING suffix while the class holds a long long, so the run
    // reports it, leaves the table in place and goes on to add Label.
    const std::string out = captureStdout([] { CTableMapping::createTables(); });
    EXPECT_NE(out.find("Error CStoreLeaf data mismatch for variable Count got STRING type from table\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Error creating table"), std::string::npos) << out;
    EXPECT_TRUE(columnsOf(q("CStoreLeaf")).contains(q("Label_h_STRING TEXT 0")));

    bool status = false;
    const HSharedPtr old = CFinder::findFirst(q("CStoreLeaf"), &status);
    ASSERT_TRUE(status);
    ASSERT_TRUE(old);
    bool found = false;
    EXPECT_EQ(s(old->getString(q("Label"), found)), "0"); // existing rows read 0 in a new column
    EXPECT_EQ(CTableMapping::countRows(q("CStoreLeaf")), 1);
}

TEST_F(Tables, NamesTypesAndCounts)
{
    struct WordCase
    {
        const char* word;
        int type;
    };
    const WordCase words[] = {
        {" hintentlist ", CHIntent::hIntentListTypeId()},
        {"LongLong", QMetaType::LongLong},
        {"BOOL", QMetaType::Bool},
        {"intlist", CHIntent::intListTypeId()},
        {"TEXT", 0},
        {"", 0},
    };
    for (const WordCase& c : words) {
        // Words are trimmed and compared without regard to case. An unknown word gives 0, and TEXT
        // counts as unknown because it is an SQL type and not one of the type words used in column
        // names.
        EXPECT_EQ(CTableMapping::typeOfWord(q(c.word)), c.type) << c.word;
    }
    CHIntent prototype(q("Any"));
    prototype.setBool(q("Locked"), true);
    prototype.setLongLong(q("h_id"), -1);
    EXPECT_EQ(s(CTableMapping::columnNameOf(prototype, q("Locked"))), "Locked_h_BOOL");
    EXPECT_EQ(s(CTableMapping::sqlTypeOf(prototype, q("Locked"), nullptr)), "VARCHAR(6)");
    EXPECT_EQ(s(CTableMapping::sqlTypeOf(prototype, q("h_id"), nullptr)), "INTEGER PRIMARY KEY AUTOINCREMENT");
    EXPECT_EQ(CTableMapping::columnNameOf(prototype, q("Missing")), QString());

    // -1 means that there is no table to count and 0 that the table is empty, so callers must keep
    // the two apart.
    EXPECT_EQ(CTableMapping::countRows(q("CNotRegistered")), -1);
    EXPECT_EQ(CTableMapping::countRows(q("CStorePlain")), -1); // registered, but it has no table
    EXPECT_EQ(CTableMapping::countRows(q("CStoreLeaf")), 0);
    // Names are quoted, so a hostile one can only fail.
    EXPECT_FALSE(CTableMapping::dropTables({q("CStoreLeaf; DROP TABLE CStoreOwner")}));
    EXPECT_TRUE(CTableMapping::listTables().contains(q("CStoreOwner")));
    EXPECT_TRUE(CTableMapping::dropTables({q("CStoreLeaf"), q("CStoreLeaf_polymorphic")}));
    EXPECT_FALSE(CTableMapping::listTables().contains(q("CStoreLeaf")));
    EXPECT_TRUE(CTableMapping::dropTables({}));

    // The handler serves the whole process, so it is put back right after the call; otherwise it
    // would swallow the messages of later tests.
    const QtMessageHandler previous = qInstallMessageHandler(collectDebug);
    CTableMapping::dumpClassRegistry();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(gDebugLines.contains(q("CStoreLeaf = CStoreLeaf"))) << s(gDebugLines.join(q("\n")));
}

TEST(DatabaseStart, FreshInstallationGetsOwnerOnlyWalDatabaseAndDatabaseLog)
{
    CDBConnectionPool::instance().reset();
    CGlobal::startLogger(q("nuv"));
    const QString path = CDBConnectionPool::ownDatabasePath();
    ASSERT_FALSE(QFile::exists(path));
    EXPECT_EQ(CGlobal::initDatabase(), 0);
    ASSERT_TRUE(QFile::exists(path));
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
    // The mask drops the file type bits; 0600 is read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // WAL mode is recorded in the database file, so a connection opened later sees it too.
    EXPECT_EQ(scalar(q("PRAGMA journal_mode")), q("wal"));
    EXPECT_TRUE(CTableMapping::listTables().contains(q("CStoreOwner_polymorphic")));
    const QString before = schema();

    // The next start of the program.
    CGlobal::destroyGlobalLogger();
    // With the logger and the pool gone, the second start has to open the existing file anew, as a
    // new process would, and must leave its schema as it was.
    CDBConnectionPool::instance().reset();
    CGlobal::startLogger(q("nuv"));
    EXPECT_EQ(CGlobal::initDatabase(), 0);
    EXPECT_EQ(schema(), before);
    const std::string log = nuvtest::readFile(nuvtest::path("/opt/nuv/tmp/database.log"));
    // Two starts give two banners, so the second start must append to the log and not truncate it.
    size_t banners = 0;
    for (size_t at = log.find("Database Log"); at != std::string::npos; at = log.find("Database Log", at + 1)) {
        ++banners;
    }
    EXPECT_EQ(banners, 2u) << log;
    CGlobal::destroyGlobalLogger();
    CDBConnectionPool::instance().reset();
}

TEST(DatabaseStart, AnUnreadableDatabaseIsSetAsideLoggedAndMadeAnew)
{
    const QString path = CDBConnectionPool::ownDatabasePath();
    const std::string file = path.toStdString();
    // Fills more than four pages: 40 rows of 500 characters are 20000 bytes, and the cut leaves 4
    // * 4096 = 16384. The start of the file stays intact, so the damage lies further in than in
    // the header case. A failing ASSERT leaves only this lambda, not the test.
    const auto truncatedDatabase = [&] {
        ASSERT_TRUE(exec(q("CREATE TABLE filler (v TEXT)")));
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(exec(q("INSERT INTO filler VALUES (printf('%.500c', 'x'))")));
        }
        ASSERT_TRUE(exec(q("CREATE TABLE late (v TEXT)")));
        ASSERT_EQ(::truncate(file.c_str(), 4 * 4096), 0);
    };
    const struct
    {
        const char* name;
        std::function<void()> damage;
        // Copies from earlier rounds stay on disk, so each round gets the next free suffix and the
        // order of the cases is part of the expected names.
        const char* aside;
    } rows[] = {
        {"random bytes over the header", [&] { nuvtest::writeFile(file, std::string(8192, '\x5a')); }, ".corrupt"},
        {"a truncation", truncatedDatabase, ".corrupt.1"},
        {"a directory in its place", [&] { nuvtest::makeDirs(file); }, ".corrupt.2"},
    };
    for (const auto& row : rows) {
        // The pool is emptied first, so that no pooled connection still holds the old file when it
        // is deleted and replaced.
        CDBConnectionPool::instance().reset();
        QFile::remove(path);
        row.damage();
        // Read before the start, while the damaged content is still in place. A directory gives an
        // empty string, which later selects the directory check.
        const std::string damaged = QFileInfo(path).isDir() ? std::string() : nuvtest::readFile(file);
        CGlobal::startLogger(q("nuv"));
        EXPECT_EQ(CGlobal::initDatabase(), 0) << row.name;
        const std::string log = nuvtest::readFile(nuvtest::path("/opt/nuv/tmp/nuv_1.log"));
        EXPECT_NE(log.find("[ERROR]"), std::string::npos) << row.name;
        EXPECT_NE(log.find("The object store " + file + " cannot be read"), std::string::npos) << row.name << log;
        const std::string copy = file + row.aside;
        if (damaged.empty()) {
            EXPECT_TRUE(QFileInfo(QString::fromStdString(copy)).isDir()) << row.name;
        } else {
            EXPECT_EQ(nuvtest::readFile(copy), damaged) << row.name;
        }
        // A new database in its place, with every table.
        EXPECT_TRUE(CTableMapping::listTables().contains(q("CStoreLeaf"))) << row.name;
        EXPECT_EQ(scalar(q("PRAGMA quick_check")), q("ok")) << row.name;
        CGlobal::destroyGlobalLogger();
        // Removed so that the next round, and the start with a sound database at the end, cannot
        // find an error left by this one.
        std::filesystem::remove(nuvtest::path("/opt/nuv/tmp/nuv_1.log"));
    }
    // A sound database is used as it is.
    CDBConnectionPool::instance().reset();
    CGlobal::startLogger(q("nuv"));
    EXPECT_EQ(CGlobal::initDatabase(), 0);
    EXPECT_FALSE(nuvtest::exists(file + ".corrupt.3"));
    EXPECT_EQ(nuvtest::readFile(nuvtest::path("/opt/nuv/tmp/nuv_1.log")).find("cannot be read"), std::string::npos);
    CGlobal::destroyGlobalLogger();
    CDBConnectionPool::instance().reset();
}
