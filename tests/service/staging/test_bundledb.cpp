// The bundle's packages: the update manager's bundle database, made with the sqlite3
// command line, read through the store's own connections; the clean-up of a staging
// directory after the inventory on real files.
#include "cstagecommandexecutor.h"

#include "cdbconnectionpool.h"
#include "cdblease.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "cglobal.h"
#include "loggedtest.h"
#include "nuvtest.h"
#include "stagingtest.h"

#include <QElapsedTimer>
#include <QProcess>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The order matters: a case below cuts this text at the first semicolon to get CComponent alone or
// CSWKey alone.
const char kTables[] = "CREATE TABLE CComponent(h_id_h_LONGLONG INTEGER, component_file_name_h_STRING TEXT);"
                       "CREATE TABLE CSWKey(attachable_id_h_LONGLONG INTEGER, sw_key_expected_path_h_STRING TEXT);";

// Self-discovery packages (a ":sd:" key, or firmware of a listed device class), two of
// them missing from the image, a package that is none, and names that are no packages.
const char kRows[] =
    "INSERT INTO CComponent VALUES (1,'a-sd.rpm'),(2,'b-nic.vqexe'),(3,'c-gone.rpm'),(4,'d-gone.rpm'),"
    "(5,'e-driver.rpm'),(6,'f-firmware.rpm'),(7,'g-notes.txt'),(8,'h-tape.rpm');"
    "INSERT INTO CSWKey VALUES (1,'x:SD:y'),(1,':sd:'),(2,'firmware:nic:card'),(3,':sd:'),(4,'a:sd:b'),"
    "(5,'software:driver'),(6,'firmware:other'),(7,':sd:'),(8,'FIRMWARE:TAPE');";

// The components as a view that never ends: any read of it would run for ever.
const char kEndlessComponents[] =
    "CREATE VIEW CComponent AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
    "SELECT i AS h_id_h_LONGLONG, 'p' || i || '.rpm' AS component_file_name_h_STRING FROM n;";

// Supplies an image directory with packages, a helper that makes databases with the sqlite3
// program, and a read() of the default database. The cases differ mainly in what the database
// holds or how it fails.
class BundleDatabase : public nuvtest::LoggedTest
{
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        // c-gone.rpm and d-gone.rpm of the rows are left out on purpose, z-unknown.RPM has no row,
        // and readme.txt is no package.
        for (const char* name : {"a-sd.rpm", "b-nic.vqexe", "e-driver.rpm", "f-firmware.rpm", "h-tape.rpm",
                                 "z-unknown.RPM", "readme.txt"}) {
            nuvtest::writeFile(m_packages + "/" + name, "p");
        }
        // A directory with a package's ending, which must not turn up among the names.
        nuvtest::makeDirs(m_packages + "/y-directory.rpm");
    }
    // A database made by the sqlite3 command line with these statements.
    static void makeDatabase(const std::string& file, const std::string& sql)
    {
        fs::create_directories(fs::path(file).parent_path());
        // A fatal failure leaves only this helper; the case that called it goes on and then fails
        // at its own checks.
        ASSERT_EQ(CGlobal::runProgramStatus(QStringLiteral("sqlite3"), {q(file), q(sql)}, false), 0) << sql;
    }
    int read(QStringList& names) const
    {
        return CStageCommandExecutor::readSelfDiscoveryComponents(names, q(m_database), q(m_packages));
    }

    const std::string m_database = nuvtest::path("/opt/nuv/tmp/stagingdirectory/db/BaselineDB.pdb");
    const std::string m_packages = nuvtest::path("/media/iso/packages");
    // Program time runs a hundred times as fast for the whole case, so a bound of 60000 ms passes
    // in about 600 ms.
    nuvtest::ScopedEnv m_scale{"NUV_TIME_SCALE", "100"};
};

QStringList list(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* name : names) {
        out << QLatin1String(name);
    }
    return out;
}

} // namespace

TEST_F(BundleDatabase, SelfDiscoveryPackagesOfTheImageComeFirstThenThoseTheDatabaseDoesNotKnow)
{
    const std::string onlyComponents = nuvtest::path("/db/components-only.pdb");
    const std::string empty = nuvtest::path("/db/empty.pdb");
    const std::string noTables = nuvtest::path("/db/no-tables.pdb");
    const std::string view = nuvtest::path("/db/view.pdb");
    makeDatabase(m_database, std::string(kTables) + kRows);
    // Keeps only the statement for CSWKey and adds CComponent as the endless view. The reader has
    // to notice that it is no table before it selects from it.
    makeDatabase(view, std::string(kTables).substr(std::string(kTables).find(';') + 1) + kEndlessComponents);
    makeDatabase(onlyComponents, std::string(kTables).substr(0, std::string(kTables).find(';') + 1) +
                                     "INSERT INTO CComponent VALUES (1,'a-sd.rpm'),(2,'e-driver.rpm');");
    makeDatabase(empty, kTables);
    makeDatabase(noTables, "PRAGMA user_version = 1;");
    // With the bundle's rows, a, b and h are self-discovery packages present in the image, e and f
    // are known but of another kind and drop out, and z is unknown and comes last. With empty
    // tables every package in the image is unknown, so e and f appear too.
    struct Row
    {
        const char* name;
        std::string database;
        int result;
        QStringList names;
        const char* logged;
    } rows[] = {
        {"the bundle's database", m_database, 0, list({"a-sd.rpm", "b-nic.vqexe", "h-tape.rpm", "z-unknown.RPM"}),
         nullptr},
        {"no rows", empty, 0,
         list({"a-sd.rpm", "b-nic.vqexe", "e-driver.rpm", "f-firmware.rpm", "h-tape.rpm", "z-unknown.RPM"}), nullptr},
        {"the key table missing: only the unknown packages", onlyComponents, 0,
         list({"b-nic.vqexe", "f-firmware.rpm", "h-tape.rpm", "z-unknown.RPM"}), "Unable to create query statement."},
        {"no tables", noTables, 1, list({"kept"}), "Unable to create query statement."},
        {"a view without end for the components", view, 1, list({"kept"}),
         "The bundle database is not used: CComponent or CSWKey is no table"},
        {"no database", nuvtest::path("/db/missing.pdb"), 1, list({"kept"}), "Unable to connect to Database."},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        // Rows that fail start with a name in the list, which shows that a failed read leaves the
        // caller's list untouched.
        QStringList names = row.result == 0 ? QStringList() : list({"kept"});
        EXPECT_EQ(CStageCommandExecutor::readSelfDiscoveryComponents(names, q(row.database), q(m_packages)), row.result)
            << row.name;
        EXPECT_EQ(names, row.names) << row.name;
        if (row.logged != nullptr) {
            EXPECT_TRUE(logged(row.logged)) << row.name << "\n" << logText();
        }
    }
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/db/missing.pdb"))) << "a missing database is not created";
}

TEST_F(BundleDatabase, AStepThatFailsAfterSomeRowsFailsTheQuery)
{
    // Each name carries 80 random hex digits, so that 3000 rows spread over many pages and the
    // read meets good rows before the damaged page.
    makeDatabase(m_database, std::string(kTables) +
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                                 "INSERT INTO CComponent SELECT i, printf('pkg-%05d-%s.rpm', i, hex(randomblob(40))) "
                                 "FROM n; INSERT INTO CSWKey SELECT h_id_h_LONGLONG, ':sd:' FROM CComponent;");
    // A leaf page well inside the table made unreadable.
    const auto pages = fs::file_size(m_database) / 4096;
    // Makes sure the table is large enough for the page two thirds in to lie behind rows that can
    // be read.
    ASSERT_GT(pages, 20u);
    {
        std::fstream file(m_database, std::ios::in | std::ios::out | std::ios::binary);
        // The division is done in whole pages before the multiplication, so the offset falls on a
        // page boundary and one page is overwritten: 90 pages would give page offset 60, byte
        // 245760. This counts on pages of 4096 bytes.
        file.seekp(static_cast<std::streamoff>(pages * 2 / 3 * 4096));
        const std::string garbage(4096, '\xff');
        file.write(garbage.data(), garbage.size());
    }
    QStringList names = list({"kept"});
    EXPECT_EQ(read(names), 1);
    EXPECT_EQ(names, list({"kept"})) << "the rows before the failure do not count";
    EXPECT_TRUE(logged("Unable to execute the statement: SELECT DISTINCT component_file_name_h_STRING"));
}

TEST_F(BundleDatabase, ADatabaseLockedElsewhereFailsWithinTheBoundAndTheStoreKeepsItsOwn)
{
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/vital"), 0700);
    // The pool is opened on the program's own database first, so that the case can show that
    // reading the bundle's database does not redirect it.
    ASSERT_TRUE(CDBConnectionPool::instance().initialize(CDBConnectionPool::ownDatabasePath()));
    makeDatabase(m_database, std::string(kTables) + kRows);
    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), {q(m_database)});
    ASSERT_TRUE(holder.waitForStarted());
    // The shell runs its input in order, so its printed word proves that the exclusive lock is
    // already held when the read starts.
    holder.write("BEGIN EXCLUSIVE;\n.print locked\n");
    ASSERT_TRUE(holder.waitForReadyRead(60000));
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), QByteArray("locked"));

    QElapsedTimer timer;
    timer.start();
    QStringList names;
    EXPECT_EQ(read(names), 1);
    // The timer measures real time while the wait for the lock runs in the sped-up program time,
    // so half a minute is ample.
    EXPECT_LT(timer.elapsed(), 30000) << "the busy bound is program time";
    EXPECT_TRUE(names.isEmpty());
    // Ending the shell closes its connection and drops the open transaction, and with it the lock.
    holder.write(".quit\n");
    holder.closeWriteChannel();
    holder.waitForFinished();

    EXPECT_EQ(read(names), 0) << "the lock is gone";
    EXPECT_EQ(CDBConnectionPool::instance().path(), CDBConnectionPool::ownDatabasePath());
    CDBLease lease(CDBConnectionPool::instance());
    ASSERT_TRUE(lease.isOpen());
    EXPECT_EQ(lease->path(), CDBConnectionPool::ownDatabasePath());
    {
        // The insertion can only be prepared once the table exists, so the creation is executed
        // first. The block ends both statements before the query is made.
        CDBStatementGuard create(*lease.connection(), QStringLiteral("CREATE TABLE probe(v TEXT)"));
        ASSERT_TRUE(create && create->execute());
        CDBStatementGuard insert(*lease.connection(), QStringLiteral("INSERT INTO probe VALUES ('own')"));
        ASSERT_TRUE(insert && insert->execute());
    }
    CDBStatementGuard select(*lease.connection(), QStringLiteral("SELECT v FROM probe"));
    ASSERT_TRUE(select && select->execute());
    // The row written through the lease is found again, so the connection still serves the
    // program's own database after both reads of the other one.
    EXPECT_EQ(select->columnText(0), QStringLiteral("own"));
    CDBConnectionPool::instance().reset();
}

// Tables that take long to read, or answer too many rows, make the database unusable
// rather than hold the stage: the reads end with the stage's budget, and never later than
// a minute of program time; the log tells which bound ended them.
TEST_F(BundleDatabase, ReadsPastTheirBoundMakeTheDatabaseUnusable)
{
    // One row more than the 100000 allowed, while the slow database holds 50000 and so can only be
    // stopped by time.
    const std::string many = nuvtest::path("/db/many.pdb");
    const std::string slow = nuvtest::path("/db/slow.pdb");
    const char* rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                       "INSERT INTO CComponent SELECT i, 'pkg-' || i || '.rpm' FROM n; "
                       "INSERT INTO CSWKey SELECT h_id_h_LONGLONG, 'software:' || h_id_h_LONGLONG FROM CComponent;";
    makeDatabase(many, std::string(kTables) + QString::fromLatin1(rows).arg(100001).toStdString());
    makeDatabase(slow, std::string(kTables) + QString::fromLatin1(rows).arg(50000).toStdString());
    makeDatabase(m_database, std::string(kTables) + kRows);
    enum class StageClock {
        Started,    // at the row's scale, just before the read
        Unstarted,  // reads 0: the whole budget ahead, whatever the scale
        PastBudget, // started, then read past the budget
    };
    struct Row
    {
        const char* name;
        std::string database;
        const char* scale; // NUV_TIME_SCALE while it reads
        StageClock stage;
        const char* logged;
    } cases[] = {
        {"more rows than a bundle has", many, "1", StageClock::Started,
         "The bundle database is not used: it answers more than 100000 rows"},
        // A minute is less than a microsecond here, the stage's budget lies far ahead.
        {"a minute passes while it reads", slow, "100000000", StageClock::Unstarted,
         "The bundle database is not used: it does not answer within 60000 ms"},
        {"the stage's budget is spent", m_database, nullptr, StageClock::PastBudget,
         "The bundle database is not used: it does not answer in the time the stage allows"},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        m_syslog.clear();
        // Both settings live for one round only. When they go, the time scale is again the
        // fixture's 100, which the last read of this case relies on.
        std::unique_ptr<nuvtest::ScopedEnv> scale;
        std::unique_ptr<stagingtest::StageClockPastBudget> pastBudget;
        if (row.scale != nullptr) {
            scale.reset(new nuvtest::ScopedEnv("NUV_TIME_SCALE", row.scale));
        }
        // The stopwatch is shared by the whole program, so each round first drops what the one
        // before left running.
        gStagingStopwatch.invalidate();
        // Started after the row's scale is set, because the clock's reading depends on the scale;
        // a change after the start would count as time passed.
        if (row.stage != StageClock::Unstarted) {
            gStagingStopwatch.start();
        }
        if (row.stage == StageClock::PastBudget) {
            // Here that jump is wanted: the scale rises after the start, so the time since the
            // start reads as more than the budget at once.
            pastBudget.reset(new stagingtest::StageClockPastBudget());
        }
        QStringList names = list({"kept"});
        EXPECT_EQ(CStageCommandExecutor::readSelfDiscoveryComponents(names, q(row.database), q(m_packages)), 1);
        EXPECT_EQ(names, list({"kept"}));
        EXPECT_TRUE(logged(row.logged)) << logText();
    }
    // Without a started stopwatch the stage's budget lies wholly ahead, so this read shows that
    // the failures above left nothing behind.
    gStagingStopwatch.invalidate();
    QStringList names;
    EXPECT_EQ(read(names), 0) << "a sound database within the bounds";
}

TEST_F(BundleDatabase, OnlyTheSelectedComponentsAndTheirOwnFilesStay)
{
    // A path with "_conf" in it must not turn files into trees.
    const std::string dir = nuvtest::path("/opt/nuv/tmp/stage_conf_test");
    // Lies outside the staging directory and is reached only through the link E.rpm, to show that
    // deleting the link does not follow it.
    const std::string outside = nuvtest::path("/data/outside.rpm");
    nuvtest::writeFile(outside, "keep");
    // Selected are B.rpm and C.VQEXE. Files of the same base name stay whatever the letter case,
    // so c.vqexe and C_conf are kept, and B-extra.compsig still counts as B's. Files of other
    // kinds, such as notes.txt and B2_conf.txt, are not touched.
    const std::vector<std::string> kept = {"B.rpm",        "B.compsig",   "B.rpm.compsig",     "B-extra.compsig",
                                           "B_conf/x.xml", "c.vqexe",     "C.compsig",         "C_conf/y.xml",
                                           "notes.txt",    "B2_conf.txt", "c.vqexe_conf/w.xml"};
    // B2 only begins like B and must not be taken for it. D_conf is a plain file here, while
    // B2_conf and D.vqexe_conf are directories that must go with their contents.
    const std::vector<std::string> deleted = {"B2.rpm", "B2.compsig", "B2_conf/z.xml",     "D.rpm",
                                              "D_conf", "E.rpm",      "D.vqexe_conf/v.xml"};
    for (const std::string& name : kept) {
        nuvtest::writeFile(dir + "/" + name, "k");
    }
    for (const std::string& name : deleted) {
        // E.rpm is made as a link below, so no file may take its name first.
        if (name != "E.rpm") {
            nuvtest::writeFile(dir + "/" + name, "d");
        }
    }
    fs::create_symlink(outside, dir + "/E.rpm");
    HIntentList components;
    for (const char* name : {"B.rpm", "C.VQEXE"}) {
        HSharedPtr component(new CHIntent());
        component->setString(QStringLiteral("filename"), QLatin1String(name));
        components.append(component);
    }

    EXPECT_EQ(CStageCommandExecutor::deleteInapplicableComponents(q(dir), components), 0);
    for (const std::string& name : kept) {
        EXPECT_TRUE(nuvtest::exists(dir + "/" + name)) << name;
    }
    for (const std::string& name : deleted) {
        // Cuts "B2_conf/z.xml" to "B2_conf", so the directory itself must be gone and not only its
        // file. symlink_status looks at the link and not at its target, so a link left behind
        // would be noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/" + name.substr(0, name.find('/'))))) << name;
    }
    EXPECT_EQ(nuvtest::readFile(outside), "keep") << "a link goes, its target stays";

    EXPECT_EQ(CStageCommandExecutor::deleteInapplicableComponents(q(dir), components), 1) << "nothing left to delete";
    HSharedPtr unnamed(new CHIntent());
    // D.rpm belongs to no selected component, yet neither an empty list nor a record without a
    // file name may lead to its deletion; both answer 1.
    for (const HIntentList& keepAll : {HIntentList(), HIntentList({unnamed})}) {
        nuvtest::writeFile(dir + "/D.rpm", "d");
        EXPECT_EQ(CStageCommandExecutor::deleteInapplicableComponents(q(dir), keepAll), 1);
        EXPECT_TRUE(nuvtest::exists(dir + "/D.rpm")) << "no records, or one without a name, keep everything";
    }
}
