/*
 * Tests how stored controller credentials survive a start of the program and an upgrade from an
 * older installation. A case lays out directories, JSON records and SQLite databases under
 * /opt/nuv, runs migrateDatabase for a start or migratePreviousInstall for "-migratedb", and then
 * looks at the files, the record and the log. The connection pool is shared by the whole process,
 * so a case that prepares a database resets the pool before the migration runs. Several cases loop
 * over rows in one directory tree and therefore clear away what the previous row left.
 */
#include "cdbconnectionpool.h"
#include "cfinder.h"
#include "cmigrationsequence.h"
#include "cnuvombrixdetails.h"
#include "ctablemapping.h"
#include "loggedtest.h"
#include "nuvversion.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

using nuvtest::rootPath;

namespace {

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

std::string installation(const std::string& name)
{
    return nuvtest::path("/opt/nuv/" + name);
}

std::string vital(const std::string& name)
{
    return nuvtest::path("/opt/nuv/vital/" + name);
}

const std::string kRecord = "CNUVOmbrixDetails.json";

// The values are pasted in without escaping, so they must not contain quotes or backslashes. The
// fixed text also allows byte-for-byte comparison after a copy.
std::string record(const char* username, const char* version)
{
    return std::string(R"({"ombrixname":"localombrix","username":")") + username + R"(","password":"c2VjcmV0",)" +
           R"("nuvversionDB":")" + version + R"("})";
}

QString member(const HSharedPtr& object, const char* name)
{
    bool found = false;
    return object.isNull() ? q("<none>") : object->getString(q(name), found);
}

// Returns the permission bits, or -1 when the path cannot be examined, which equals no real mode.
int mode(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The statement runs only if the database opened. The close comes in either case, because
// sqlite3_open normally hands out a handle even when it fails and that handle has to be released.
bool exec(const std::string& database, const char* sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(database.c_str(), &db) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The table as versions before 2.7 left it: fewer columns than the record has now.
const char kOldTable[] = "CREATE TABLE CNUVOmbrixDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, "
                         "ombrixname_h_STRING TEXT, username_h_STRING TEXT, password_h_STRING TEXT, "
                         "providertype_h_STRING TEXT, oldonly_h_STRING TEXT, attachable_id_h_LONGLONG INTEGER, "
                         "attachable_type_h_STRING TEXT)";

// The remote row is always inserted first, so a local row comes second when the table is read in
// order. An ASSERT in here leaves only this helper and not the calling test. The database must be
// new, since creating a table that exists fails.
void oldDatabase(const std::string& database, bool withLocalRow)
{
    // SQLite creates a missing file but not its directory.
    nuvtest::makeDirs(std::filesystem::path(database).parent_path().string());
    ASSERT_TRUE(exec(database, kOldTable));
    ASSERT_TRUE(exec(database, "CREATE TABLE CNUVOmbrixDetails_polymorphic (h_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "parent_id INTEGER NOT NULL, child_id INTEGER NOT NULL, child_type TEXT NOT NULL, "
                               "child_name TEXT NOT NULL)"));
    ASSERT_TRUE(exec(database, "INSERT INTO CNUVOmbrixDetails (ombrixname_h_STRING, username_h_STRING, "
                               "password_h_STRING, providertype_h_STRING, oldonly_h_STRING, attachable_id_h_LONGLONG, "
                               "attachable_type_h_STRING) VALUES ('remoteombrix', 'other', '', '1', 'x', -1, '')"));
    if (withLocalRow) {
        ASSERT_TRUE(exec(database, "INSERT INTO CNUVOmbrixDetails (ombrixname_h_STRING, username_h_STRING, "
                                   "password_h_STRING, providertype_h_STRING, oldonly_h_STRING, "
                                   "attachable_id_h_LONGLONG, attachable_type_h_STRING) VALUES ('localombrix', 'old', "
                                   "'b2xk', '2', 'y', -1, '')"));
    }
}

class MigrationSequence : public nuvtest::LoggedTest
{
protected:
    void TearDown() override
    {
        // The pool outlives the fixture, so a connection left open would carry this case's
        // database into the next one.
        CDBConnectionPool::instance().reset();
        LoggedTest::TearDown();
    }

    static HSharedPtr stored() { return CNUVOmbrixDetails::readRecord(); }
    // Each call uses a fresh object, so nothing read by an earlier run can influence the next. A
    // result of 0 counts as success.
    bool migrateDatabase() { return CMigrationSequence(m_program).migrateDatabase() == 0; }
    bool migratePreviousInstall() { return CMigrationSequence(m_program).migratePreviousInstall() == 0; }
    // What a case logged from here on.
    std::string since(size_t mark) const { return logText().substr(mark); }

    // Copies retry 2 seconds apart; the logic stays, the waits shrink.
    nuvtest::ScopedEnv m_scale{"NUV_TIME_SCALE", "1000"};
    // Where the program is said to run from; the installations that the cases create are its
    // neighbours under /opt/nuv.
    QString m_program = rootPath("/opt/nuv/bin");
};

} // namespace

TEST_F(MigrationSequence, VersionRules)
{
    // Only a strictly older previous version may be migrated, compared number by number: 6.10 is
    // newer than 6.6 although it sorts before it as text. A previous version that cannot be read,
    // such as "x.y", does not block the migration.
    struct Allowed
    {
        const char* current;
        const char* previous;
        bool allowed;
    } allowed[] = {
        {"6.6.0.0", "6.5.9.9", true},  {"6.6.0.0", "2.6.0.0", true},  {"6.6.0.0", "6.6.0.1", false},
        {"6.6.0.0", "6.6.0.0", false}, {"6.6.0.0", "7.0.0.0", false}, {"6.6.0.0", "6.10.0.0", false},
        {"6.6.0.0", "x.y", true},      {"10.0.0.0", "9.9.9.9", true},
    };
    for (const Allowed& row : allowed) {
        EXPECT_EQ(CMigrationSequence::isMigrationAllowed(q(row.current), q(row.previous)), row.allowed)
            << row.current << " over " << row.previous;
    }
    // The boundary is 2.7: versions below it keep their credentials in the database, and an empty
    // version is treated like an old one. 2.10 lies above the boundary because the parts are
    // compared as numbers.
    for (const char* version : {"2.6.0.0", "1.9.9.9", "0.0.0.0", ""}) {
        EXPECT_TRUE(CMigrationSequence::keepsCredentialsInDatabase(q(version))) << version;
    }
    for (const char* version : {"2.7.0.0", "2.10.0.0", "3.0.0.0", "6.6.0.0"}) {
        EXPECT_FALSE(CMigrationSequence::keepsCredentialsInDatabase(q(version))) << version;
    }
    // The comparison is numeric here as well, so 6_10 beats 6_9, and 6_01 equals 6_1. No
    // candidates give an empty name, not an error.
    struct Highest
    {
        QStringList candidates;
        const char* highest;
    } highest[] = {
        {{q("5_0_0_0"), q("6_1_0_0"), q("6_0_9_9")}, "6_1_0_0"},
        {{q("6_9_0_0"), q("6_10_0_0")}, "6_10_0_0"},
        {{q("6_1_0_0"), q("6_01_0_0")}, "6_1_0_0"}, // equal: the first stays
        {{q("6_1_0_1"), q("6_1_0_2")}, "6_1_0_2"},  // the fourth number counts here
        {{q("0_0_0_0")}, "0_0_0_0"},
        {{}, ""},
    };
    for (const Highest& row : highest) {
        EXPECT_EQ(CMigrationSequence::highestVersionDirectory(row.candidates), q(row.highest)) << row.highest;
    }

    // Whole names of four numbers that hold the file, by name.
    for (const char* name : {"6_5_0_0", "2_6_0_0", "6_6_0", "backup_6_5_0_0", "6_5_0_0_old", "10_0_0_0"}) {
        nuvtest::writeFile(installation(name) + "/nuv.pdb", "");
    }
    // Neither entry may be found: 3_0_0_0 is a directory without the wanted file, and 4_0_0_0 has
    // a fitting name but is a file itself.
    nuvtest::makeDirs(installation("3_0_0_0"));
    nuvtest::writeFile(installation("4_0_0_0"), "a file");
    // The names come back in text order, with 10_0_0_0 ahead of 2_6_0_0, so the last entry is not
    // the newest. Choosing the newest is left to highestVersionDirectory.
    EXPECT_EQ(CMigrationSequence::findPreviousInstallations(QDir(rootPath("/opt/nuv")), q("nuv.pdb")),
              QStringList({q("10_0_0_0"), q("2_6_0_0"), q("6_5_0_0")}));
    EXPECT_TRUE(logged("Found a DB file in 2_6_0_0 directory."));
}

// With a readable record the start needs no database: none is created, the pool stays closed, and
// the user name and password remain as stored.
TEST_F(MigrationSequence, StartUpWithTheRecordOnlyRewritesItsVersion)
{
    nuvtest::writeFile(vital(kRecord), record("admin", "2.7.0.0"), 0600);
    ASSERT_TRUE(migrateDatabase());
    const HSharedPtr back = stored();
    EXPECT_EQ(member(back, "username"), q("admin"));
    EXPECT_EQ(member(back, "password"), q("c2VjcmV0"));
    EXPECT_EQ(member(back, "nuvversionDB"), q(NUV_VERSION));
    EXPECT_FALSE(nuvtest::exists(vital("nuv.pdb")));
    EXPECT_FALSE(CDBConnectionPool::instance().isInitialised());
    EXPECT_FALSE(logged("The JSON file is empty"));
}

TEST_F(MigrationSequence, StartUpWithNothingCreatesTheDatabaseAndADefaultRecord)
{
    ASSERT_TRUE(migrateDatabase());
    EXPECT_TRUE(nuvtest::exists(vital("nuv.pdb")));
    // Here the newly created database stays open after the call, unlike a start that finds an
    // existing database, which closes it again.
    EXPECT_TRUE(CDBConnectionPool::instance().isInitialised());
    EXPECT_EQ(CDBConnectionPool::instance().path(), CDBConnectionPool::ownDatabasePath());
    EXPECT_TRUE(CTableMapping::listTables().contains(q("CNUVOmbrixDetails")));
    const HSharedPtr back = stored();
    EXPECT_EQ(member(back, "username"), QString());
    EXPECT_EQ(member(back, "nuvversionDB"), q(NUV_VERSION));
    // The record holds credentials, so only its owner may read it.
    EXPECT_EQ(mode(vital(kRecord)), 0600);
    EXPECT_TRUE(logged("No previous version of NUV DB detected to migrate"));
    EXPECT_TRUE(logged("written to JSON file"));
}

TEST_F(MigrationSequence, StartUpTakesTheRecordFromTheDatabase)
{
    struct Row
    {
        bool localRow;
        const char* username;
        const char* logLine;
    } rows[] = {
        {true, "dbuser", nullptr},
        {false, "", "updated the JSON file"},
    };
    for (const Row& row : rows) {
        // The record, the database and the pool's connection all go before each row; a record left
        // behind would keep the migration from looking into the database at all.
        std::filesystem::remove(vital(kRecord));
        std::filesystem::remove(vital("nuv.pdb"));
        CDBConnectionPool::instance().reset();
        ASSERT_EQ(CGlobal::initDatabase(), 0);
        HSharedPtr saved(new CNUVOmbrixDetails());
        // The record is looked up by the name localombrix, so a row under another name counts as
        // no record and leads to defaults.
        saved->setString(q("ombrixname"), q(row.localRow ? "localombrix" : "remoteombrix"));
        saved->setString(q("username"), q("dbuser"));
        saved->setLongLong(q("providertype"), 2);
        // An old version is stored on purpose: the record written to JSON must carry the running
        // version and not this one.
        saved->setString(q("nuvversionDB"), q("2.5.0.0"));
        ASSERT_GT(saved->save(), 0);
        // Closes the connection used for preparation, so the migration has to open the database
        // itself; the check further down then shows that it also closes it.
        CDBConnectionPool::instance().reset();

        // The log holds all rows' lines, so only the part behind this mark belongs to the current
        // row.
        const size_t mark = logText().size();
        ASSERT_TRUE(migrateDatabase());
        const HSharedPtr back = stored();
        EXPECT_EQ(member(back, "username"), q(row.username));
        EXPECT_EQ(member(back, "nuvversionDB"), q(NUV_VERSION));
        bool found = false;
        // 2 is the value saved above and 0 the default, which tells a record taken from the
        // database from a newly made one.
        EXPECT_EQ(back->getLongLong(q("providertype"), found), row.localRow ? 2 : 0);
        EXPECT_TRUE(nuvtest::exists(vital("nuv.pdb")));
        EXPECT_FALSE(CDBConnectionPool::instance().isInitialised());
        if (row.logLine != nullptr) {
            EXPECT_NE(since(mark).find(row.logLine), std::string::npos) << row.username;
        }
    }
}

// A record that no longer parses may hold the only copy of the stored credentials.
TEST_F(MigrationSequence, DamagedRecordIsKeptAndNeverReplacedByDefaults)
{
    // Cut off inside a string, as an interrupted write would leave it, so it cannot be parsed but
    // still shows part of a user name.
    const std::string damaged = R"({"ombrixname":"localombrix","username":"adm)";
    struct Row
    {
        const char* name;
        int database; // 0 none, 1 with the local row, 2 without it
        bool restored;
    } rows[] = {
        {"no database", 0, false},
        {"database with the record", 1, true},
        {"database without the record", 2, false},
    };
    for (const Row& row : rows) {
        std::filesystem::remove(vital("nuv.pdb"));
        // The copy from the previous row has the same content, so it must go or it would satisfy
        // this row's check.
        std::filesystem::remove(vital(kRecord + ".corrupt"));
        CDBConnectionPool::instance().reset();
        if (row.database != 0) {
            ASSERT_EQ(CGlobal::initDatabase(), 0);
            HSharedPtr saved(new CNUVOmbrixDetails());
            saved->setString(q("ombrixname"), q(row.database == 1 ? "localombrix" : "remoteombrix"));
            saved->setString(q("username"), q("dbuser"));
            ASSERT_GT(saved->save(), 0);
            CDBConnectionPool::instance().reset();
        }
        nuvtest::writeFile(vital(kRecord), damaged, 0600);

        ASSERT_TRUE(migrateDatabase()) << row.name;
        // The damaged bytes are set aside under another name before anything may replace the
        // record, in all three rows.
        EXPECT_EQ(nuvtest::readFile(vital(kRecord + ".corrupt")), damaged) << row.name;
        // Only a matching row in the database is good enough to replace the damaged record.
        // Otherwise the damaged file also stays where it was, so a later start still sees it as
        // damaged and not as missing.
        if (row.restored) {
            EXPECT_EQ(member(stored(), "username"), q("dbuser")) << row.name;
        } else {
            EXPECT_EQ(nuvtest::readFile(vital(kRecord)), damaged) << row.name;
            EXPECT_TRUE(logged("No default values are written over the damaged")) << row.name;
        }
    }

    // Nor does "-migratedb" without a previous installation put defaults in its place.
    nuvtest::writeFile(vital(kRecord), damaged, 0600);
    ASSERT_TRUE(migratePreviousInstall());
    EXPECT_EQ(nuvtest::readFile(vital(kRecord)), damaged);
    EXPECT_FALSE(logged("Created JSON file with default values."));

    // A record that cannot be opened at all is left exactly as it is.
    std::filesystem::remove(vital(kRecord));
    // A directory under the record's name cannot be read as a file whatever rights the test has,
    // whereas permission bits would not stop root.
    nuvtest::makeDirs(vital(kRecord));
    ASSERT_TRUE(migrateDatabase());
    ASSERT_TRUE(migratePreviousInstall());
    EXPECT_TRUE(std::filesystem::is_directory(vital(kRecord)));
    EXPECT_TRUE(logged("Nothing is written over the unreadable"));
}

TEST_F(MigrationSequence, MigrateDbWithoutPreviousInstallation)
{
    // Names that are no installation directory, whatever they hold.
    for (const char* name : {"6_6_0", "backup_6_5_0_0"}) {
        // Both hold a database and a record, so only their names can rule them out: one has three
        // numbers, the other a prefix.
        nuvtest::writeFile(installation(name) + "/nuv.pdb", "");
        nuvtest::writeFile(installation(name) + "/" + kRecord, record("old", "6.5.0.0"), 0600);
    }
    ASSERT_TRUE(migratePreviousInstall());
    EXPECT_TRUE(logged("No previous version of NUV detected to migrate, migration is not needed."));
    EXPECT_TRUE(logged("Created JSON file with default values."));
    EXPECT_EQ(member(stored(), "username"), QString());
    EXPECT_EQ(member(stored(), "nuvversionDB"), q(NUV_VERSION));
    EXPECT_TRUE(nuvtest::exists(installation("backup_6_5_0_0")));

    // The record of this installation is not traded for defaults.
    nuvtest::writeFile(vital(kRecord), record("admin", NUV_VERSION), 0600);
    ASSERT_TRUE(migratePreviousInstall());
    EXPECT_EQ(member(stored(), "username"), q("admin"));
}

TEST_F(MigrationSequence, MigrateDbCarriesTheChosenRecordOver)
{
    struct Row
    {
        const char* versionFile; // nullptr: none
        const char* chosen;
    } rows[] = {
        {nullptr, "6_1_0_0"},
        {"5.0.0.0", "5_0_0_0"},
        // The whole text names the version: with its line end it names none.
        {"5.0.0.0\n", "6_1_0_0"},
        {"4.0.0.0", "6_1_0_0"},
    };
    for (const Row& row : rows) {
        const std::string label = row.versionFile != nullptr ? row.versionFile : "(no version file)";
        // Starts each row with an empty directory for the running version. The copy left by the
        // previous row would make it the highest candidate, and without the directory nothing
        // would be copied.
        std::filesystem::remove_all(installation(NUV_VERSION_DIRECTORY));
        nuvtest::makeDirs(installation(NUV_VERSION_DIRECTORY));
        // Written as 0644 so that the check for 0600 proves the copy gets its own mode and does
        // not inherit the source's.
        nuvtest::writeFile(installation("5_0_0_0/") + kRecord, record("five", "5.0.0.0"), 0644);
        nuvtest::writeFile(installation("6_1_0_0/") + kRecord, record("six", "6.1.0.0"), 0644);
        nuvtest::writeFile(vital(kRecord), record("current", "6.1.0.0"), 0600);
        std::filesystem::remove(nuvtest::path("/opt/nuv/tmp/nuvversion.txt"));
        if (row.versionFile != nullptr) {
            nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/nuvversion.txt"), row.versionFile);
        }
        const std::string expected =
            row.chosen == std::string("5_0_0_0") ? record("five", "5.0.0.0") : record("six", "6.1.0.0");

        const size_t mark = logText().size();
        ASSERT_TRUE(migratePreviousInstall()) << label;
        const std::string copy = installation(NUV_VERSION_DIRECTORY "/") + kRecord;
        // The copy is compared byte for byte, so it still carries the old version; only the record
        // under vital is given the running one.
        EXPECT_EQ(nuvtest::readFile(copy), expected) << label;
        EXPECT_EQ(mode(copy), 0600) << label;
        EXPECT_NE(since(mark).find("File copied successfully"), std::string::npos) << label;
        // Both old installations go once the copy is in place, not just the one whose record was
        // chosen.
        EXPECT_FALSE(nuvtest::exists(installation("5_0_0_0"))) << label;
        EXPECT_FALSE(nuvtest::exists(installation("6_1_0_0"))) << label;
        EXPECT_TRUE(nuvtest::exists(installation(NUV_VERSION_DIRECTORY))) << label;
        // The record already in use wins over the one from the old installation, whose user name
        // stays in the copy.
        EXPECT_EQ(member(stored(), "username"), q("current")) << label;
        EXPECT_EQ(member(stored(), "nuvversionDB"), q(NUV_VERSION)) << label;
    }
}

TEST_F(MigrationSequence, MigrateDbKeepsThePreviousInstallationUnlessTheCopyIsInPlace)
{
    const std::string previous = record("six", "6.1.0.0");
    const std::string own = installation(NUV_VERSION_DIRECTORY);
    // What stands at the running version's directory before the run: nothing, a plain file, an
    // empty directory, or a directory with the same or a different record.
    enum Own { Missing, File, Empty, Same, Other };
    struct Row
    {
        const char* name;
        Own own;
        const char* versionFile; // nullptr: none
        // The old installation may go only when its record is known to stand in the new directory,
        // either freshly copied or already there with the same content. A different record there
        // is not overwritten, so the old one has to stay.
        bool removed;
    } rows[] = {
        {"no directory of the running version", Missing, nullptr, false},
        {"a file in place of that directory", File, nullptr, false},
        {"an empty directory", Empty, nullptr, true},
        // A record there makes the running version's directory the highest candidate.
        {"a record there already", Same, nullptr, false},
        {"the same record there, previous named", Same, "6.1.0.0", true},
        {"another record there, previous named", Other, "6.1.0.0", false},
    };
    for (const Row& row : rows) {
        // remove_all also deletes a plain file, which is what one of the rows leaves at this path.
        std::filesystem::remove_all(own);
        std::filesystem::remove(nuvtest::path("/opt/nuv/tmp/nuvversion.txt"));
        // Written for each row, since a row that ends in removal takes the whole directory with
        // it.
        nuvtest::writeFile(installation("6_1_0_0/") + kRecord, previous, 0600);
        nuvtest::writeFile(vital(kRecord), record("current", "6.1.0.0"), 0600);
        if (row.own == File) {
            nuvtest::writeFile(own, "not a directory");
        } else if (row.own == Empty) {
            nuvtest::makeDirs(own);
        } else if (row.own != Missing) {
            nuvtest::writeFile(own + "/" + kRecord, row.own == Same ? previous : record("other", NUV_VERSION), 0600);
        }
        if (row.versionFile != nullptr) {
            nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/nuvversion.txt"), row.versionFile);
        }

        const size_t mark = logText().size();
        ASSERT_TRUE(migratePreviousInstall()) << row.name;
        // This local string hides the fixture's logged() for the rest of the loop, so the row is
        // judged by its own lines only.
        const std::string logged = since(mark);
        EXPECT_EQ(nuvtest::exists(installation("6_1_0_0/") + kRecord), !row.removed) << row.name;
        EXPECT_EQ(logged.find("File copied successfully") != std::string::npos, row.own == Empty) << row.name;
        // The running version was chosen as its own predecessor and refused. A refused migration
        // does not touch the record under vital, so the version checks below do not apply to this
        // row.
        if (row.own == Same && row.versionFile == nullptr) {
            EXPECT_NE(logged.find("Migration not allowed from " NUV_VERSION " to " NUV_VERSION "."), std::string::npos);
            continue;
        }
        // This installation's record gets its version all the same.
        EXPECT_EQ(member(stored(), "nuvversionDB"), q(NUV_VERSION)) << row.name;
        EXPECT_EQ(member(stored(), "username"), q("current")) << row.name;
        if (row.own == Other) {
            EXPECT_EQ(nuvtest::readFile(own + "/" + kRecord), record("other", NUV_VERSION)) << row.name;
        }
        if (row.own != Missing && row.own != File) {
            EXPECT_TRUE(nuvtest::exists(own + "/" + kRecord)) << row.name;
        }
    }
}

// Installed through a link into a versioned directory, the program keeps that directory.
TEST_F(MigrationSequence, MigrateDbNeverDeletesWhereTheProgramLives)
{
    nuvtest::makeDirs(installation("5_0_0_0/bin"));
    nuvtest::makeDirs(installation(NUV_VERSION_DIRECTORY));
    // Creating the link fails if something already stands at that path.
    std::filesystem::remove_all(installation("bin"));
    // The program path now resolves into 5_0_0_0 although its text does not show it, so the
    // migration has to compare resolved paths before it deletes.
    std::filesystem::create_directory_symlink(installation("5_0_0_0/bin"), installation("bin"));
    nuvtest::writeFile(installation("5_0_0_0/") + kRecord, record("five", "5.0.0.0"), 0600);
    nuvtest::writeFile(installation("4_0_0_0/") + kRecord, record("four", "4.0.0.0"), 0600);

    ASSERT_TRUE(migratePreviousInstall());
    // 5_0_0_0 is the highest candidate, so its record is copied as usual. Only the deletion is
    // held back, while 4_0_0_0, where nothing runs, is removed.
    EXPECT_EQ(nuvtest::readFile(installation(NUV_VERSION_DIRECTORY "/") + kRecord), record("five", "5.0.0.0"));
    EXPECT_TRUE(nuvtest::exists(installation("5_0_0_0/") + kRecord));
    EXPECT_FALSE(nuvtest::exists(installation("4_0_0_0")));
}

TEST_F(MigrationSequence, MigrateDbFromTheSameOrANewerVersionChangesNothing)
{
    for (const char* name : {"6_6_0_1", "7_0_0_0"}) {
        // Both go before each row; otherwise 6_6_0_1 would remain beside 7_0_0_0 and a row would
        // not stand alone.
        std::filesystem::remove_all(installation("6_6_0_1"));
        std::filesystem::remove_all(installation("7_0_0_0"));
        nuvtest::writeFile(installation(name) + "/" + kRecord, record("later", "7.0.0.0"), 0600);
        nuvtest::writeFile(vital(kRecord), record("current", "6.1.0.0"), 0600);

        ASSERT_TRUE(migratePreviousInstall()) << name;
        const QString from = QString::fromLatin1(name).replace(QLatin1Char('_'), QLatin1Char('.'));
        EXPECT_TRUE(
            logged(QStringLiteral("Migration not allowed from %1 to %2.").arg(from, q(NUV_VERSION)).toStdString()))
            << name;
        EXPECT_TRUE(nuvtest::exists(installation(name) + "/" + kRecord)) << name;
        EXPECT_FALSE(nuvtest::exists(installation(NUV_VERSION_DIRECTORY))) << name;
        // Compared as raw text, because even a rewritten version number would be a change.
        EXPECT_EQ(nuvtest::readFile(vital(kRecord)), record("current", "6.1.0.0")) << name;
    }
}

TEST_F(MigrationSequence, MigrateDbImportsTheRecordOfAnOlderDatabase)
{
    oldDatabase(installation("2_6_0_0/nuv.pdb"), true);
    // The running version's own directory and a newer one: candidates, never deleted.
    oldDatabase(installation(NUV_VERSION_DIRECTORY "/nuv.pdb"), false);
    oldDatabase(installation("7_0_0_0/nuv.pdb"), false);
    // Without this file the highest candidate, 7_0_0_0, would be chosen and refused as newer.
    nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/nuvversion.txt"), "2.6.0.0");

    ASSERT_TRUE(migratePreviousInstall());
    EXPECT_TRUE(logged("Migration will be done from 2.6.0.0 to " NUV_VERSION));
    const HSharedPtr back = stored();
    EXPECT_EQ(member(back, "username"), q("old"));
    // The password arrives exactly as it was stored in the old table.
    EXPECT_EQ(member(back, "password"), q("b2xk"));
    EXPECT_EQ(member(back, "nuvversionDB"), q(NUV_VERSION));
    EXPECT_EQ(mode(vital(kRecord)), 0600);
    EXPECT_FALSE(nuvtest::exists(installation("2_6_0_0")));
    EXPECT_TRUE(nuvtest::exists(installation(NUV_VERSION_DIRECTORY "/nuv.pdb")));
    EXPECT_TRUE(nuvtest::exists(installation("7_0_0_0/nuv.pdb")));
    EXPECT_FALSE(CDBConnectionPool::instance().isInitialised());

    // Nothing to import: a default record stands, and the old installation goes.
    std::filesystem::remove(vital(kRecord));
    // The database opens and can be read but has no local row. That is a definite answer, so the
    // old directory may go, unlike the unreadable one below.
    oldDatabase(installation("2_5_0_0/nuv.pdb"), false);
    nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/nuvversion.txt"), "2.5.0.0");
    ASSERT_TRUE(migratePreviousInstall());
    EXPECT_TRUE(logged("updated the JSON file"));
    EXPECT_EQ(member(stored(), "username"), QString());
    EXPECT_FALSE(nuvtest::exists(installation("2_5_0_0")));

    // A database that cannot be read may still hold a record: it stays, only read.
    nuvtest::writeFile(installation("2_4_0_0/nuv.pdb"), "not a database");
    nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/nuvversion.txt"), "2.4.0.0");
    ASSERT_TRUE(migratePreviousInstall());
    EXPECT_TRUE(logged("The record of 2_4_0_0 was not carried over"));
    // The content is compared as well, which shows that opening the file did not turn it into a
    // new, empty database.
    EXPECT_EQ(nuvtest::readFile(installation("2_4_0_0/nuv.pdb")), "not a database");
}

TEST_F(MigrationSequence, CopierMovesRowsIntoTheCurrentLayout)
{
    const std::string old = installation("2_0_0_0/nuv.pdb");
    oldDatabase(old, true);
    // One object serves both halves: it reads the rows into memory from the old database and
    // writes them out after the pool has switched to the current one.
    CMigrationSequence sequence(m_program);
    ASSERT_TRUE(CDBConnectionPool::instance().initialize(QString::fromStdString(old)));
    ASSERT_TRUE(sequence.readClassFromDatabase());
    ASSERT_EQ(sequence.objects().size(), 2);
    // The second object is the local row. Reading takes the columns as the old table has them, so
    // a member that the record no longer knows is still present at this stage.
    EXPECT_EQ(member(sequence.objects().at(1), "oldonly"), q("y"));

    // The pool serves one database at a time, so the old one has to be closed before the current
    // one is set up. The objects already read are not affected.
    CDBConnectionPool::instance().reset();
    ASSERT_EQ(CGlobal::initDatabase(), 0);
    ASSERT_TRUE(sequence.writeObjectsToDatabase());
    EXPECT_TRUE(logged("Successfully transfered and saved data for CNUVOmbrixDetails"));
    bool status = false;
    const HSharedPtr local =
        CFinder::findFirstByMember(q("CNUVOmbrixDetails"), &status, q("ombrixname"), q("localombrix"));
    ASSERT_TRUE(local);
    EXPECT_EQ(member(local, "username"), q("old"));
    EXPECT_EQ(member(local, "password"), q("b2xk"));
    // The member was there after reading, so it is the writing that drops what the current layout
    // lacks.
    EXPECT_FALSE(local->hasMember(q("oldonly")));
    bool found = false;
    EXPECT_EQ(local->getLongLong(q("providertype"), found), 0); // stored as text then: not taken
    EXPECT_EQ(member(local, "nuvversionDB"), q(NUV_VERSION));
    // The remote row is carried over too; the copier does not filter by name.
    EXPECT_EQ(CTableMapping::countRows(q("CNUVOmbrixDetails")), 2);

    // A database without the table gives nothing.
    CDBConnectionPool::instance().reset();
    const std::string empty = installation("1_0_0_0/nuv.pdb");
    nuvtest::makeDirs(installation("1_0_0_0"));
    ASSERT_TRUE(exec(empty, "CREATE TABLE other (a TEXT)"));
    ASSERT_TRUE(CDBConnectionPool::instance().initialize(QString::fromStdString(empty)));
    // The output of the failing read is captured to keep it out of the test's own; the expectation
    // inside the lambda still counts for this case.
    nuvtest::captureStdout([&] { EXPECT_FALSE(sequence.readClassFromDatabase()); });
    // The same object held two rows from the first read, so a failed read must also empty the
    // list, or old rows could be written again.
    EXPECT_TRUE(sequence.objects().isEmpty());
}
