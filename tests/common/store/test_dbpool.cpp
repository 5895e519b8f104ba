/*
 * Exercises the connection pool against real database files: set-up, reuse, changing the path,
 * read-only access and lock contention. A test points the pool at a path with initialize, takes
 * connections with acquire and gives them back with release or through a lease. Released
 * connections are kept for reuse only while they belong to the path the pool currently has. The
 * pool is one shared instance, so the tests set the path themselves before they acquire. The last
 * two tests hold two connections at once to make one wait for the other's write lock.
 */
#include "cdblease.h"
#include "cdbstatementguard.h"
#include "dbtestsupport.h"

#include <sqlite3.h>

#include <QFile>
#include <QWeakPointer>

#include <atomic>
#include <chrono>
#include <thread>

using dbtest::DbTest;
using dbtest::exec;
using dbtest::qpath;
using dbtest::scalar;

namespace {

using Access = CDBConnection::Access;

// Gives the tests short access to the shared pool; it owns no connection itself.
class Pool : public DbTest
{
protected:
    CDBConnectionPool& pool = CDBConnectionPool::instance();
};

// A database made by somebody else: rollback journal, readable by all.
QString makeForeignDatabase()
{
    const QString path = qpath("/opt/nuv/tmp/staging/BaselineDB.pdb");
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp/staging"));
    {
        // The inner block ends the maker's life before the mode is changed, so no connection of
        // its own is left on the file when the pool opens it.
        CDBConnection maker(path);
        EXPECT_TRUE(maker.open());
        EXPECT_TRUE(exec(maker, QStringLiteral("CREATE TABLE components (name TEXT)")));
        EXPECT_TRUE(exec(maker, QStringLiteral("INSERT INTO components VALUES ('bios'), ('nic')")));
    }
    ::chmod(path.toUtf8().constData(), 0644);
    return path;
}

// Byte 18 of the file header: 1 for a rollback journal, 2 for WAL.
int journalFormat(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The SQLite header is 100 bytes long. The size check keeps a short or empty file from being
    // indexed past its end; such a file gives -1, the same as one that cannot be opened.
    const QByteArray header = file.read(100);
    return header.size() > 18 ? header.at(18) : -1;
}

} // namespace

TEST_F(Pool, OwnDatabaseIsCreatedOwnerOnlyInWalModeAndConnectionsAreReused)
{
    const QString path = CDBConnectionPool::ownDatabasePath();
    ASSERT_TRUE(pool.initialize(path));
    EXPECT_TRUE(pool.isInitialised());
    EXPECT_EQ(dbtest::modeOf(path), 0600);
    EXPECT_EQ(journalFormat(path), 2);
    EXPECT_EQ(pool.freeCount(), 0); // the set-up connection is not pooled

    QSharedPointer<CDBConnection> first = pool.acquire();
    ASSERT_TRUE(first);
    EXPECT_EQ(scalar(*first, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    ASSERT_TRUE(exec(*first, QStringLiteral("CREATE TABLE t (v INTEGER)")));
    first->prepare(QStringLiteral("SELECT 1")); // left for the release to drop
    pool.release(first);
    pool.release(first); // a second release does not pool it twice
    EXPECT_EQ(pool.freeCount(), 1);
    // The plain address is enough to recognise the connection later: the pool still holds the
    // object after first is reset, so the address cannot be taken by another one.
    CDBConnection* raw = first.data();
    first.reset();
    QSharedPointer<CDBConnection> again = pool.acquire();
    EXPECT_EQ(again.data(), raw);
    // A statement prepared after the release gets the next id, not a reused one.
    CDBStatement* statement = again->prepare(QStringLiteral("SELECT count(*) FROM t"));
    // Releasing drops cached statements but leaves the counter running. An old id therefore cannot
    // come to mean a new statement on a reused connection.
    EXPECT_GT(statement->id(), 1);
    again->finalize(statement);

    QWeakPointer<CDBConnection> watch = again;
    // The second argument makes the pool discard the connection instead of keeping it. The local
    // pointer still owns it, so it has to be reset before the weak pointer can show that the
    // object is gone.
    pool.release(again, true);
    EXPECT_EQ(pool.freeCount(), 0);
    again.reset();
    EXPECT_TRUE(watch.isNull()); // destroyed, and so closed, with its last holder

    pool.reset();
    EXPECT_TRUE(pool.path().isEmpty());
    EXPECT_FALSE(pool.isInitialised());
}

TEST_F(Pool, LeasesAndStatementGuardsGiveBackOnEveryPath)
{
    ASSERT_TRUE(pool.initialize(CDBConnectionPool::ownDatabasePath()));
    CDBConnection* leased = nullptr;
    // Locals are destroyed in reverse order, so the statement is finalized before the lease hands
    // its connection back. Swapping the two declarations would break that order. The flag chooses
    // between leaving before and after the statement has run.
    auto leaseAndLeave = [&](bool early) {
        const CDBLease lease(pool);
        leased = lease.connection().data();
        const CDBStatementGuard statement(*lease.connection(), QStringLiteral("SELECT 1"));
        EXPECT_TRUE(statement);
        if (early) {
            return false;
        }
        return statement->execute();
    };
    for (bool early : {true, false}) {
        leaseAndLeave(early);
        EXPECT_EQ(pool.freeCount(), 1) << early;
        // This lease ends with the loop body, so the connection is free again when the next round
        // starts. The free count has to be read before it, since taking the lease empties the
        // pool.
        const CDBLease again(pool);
        EXPECT_EQ(again.connection().data(), leased) << "the same connection, pooled again";
    }
    // A statement that failed to prepare is handed out and finalized like any other.
    const CDBLease lease(pool);
    const CDBStatementGuard broken(*lease.connection(), QStringLiteral("SELEKT"));
    EXPECT_TRUE(broken);
    EXPECT_FALSE(broken->execute());
}

TEST_F(Pool, WalFailureIsReportedButThePoolKeepsWorking)
{
    testing::internal::CaptureStdout();
    // An in-memory database cannot use WAL, so initialize returns false although the database can
    // be used. The path is kept all the same, and acquire works afterwards; false here does not
    // mean that the pool is unset.
    EXPECT_FALSE(pool.initialize(QStringLiteral(":memory:"), Access::ReadWrite));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to enable WAL journal mode\n"), std::string::npos) << out;
    EXPECT_EQ(pool.path(), QStringLiteral(":memory:"));
    QSharedPointer<CDBConnection> connection = pool.acquire();
    EXPECT_EQ(scalar(*connection, QStringLiteral("SELECT 6 * 7")), QStringLiteral("42"));
}

TEST_F(Pool, RepointingDropsConnectionsToTheFormerDatabase)
{
    ASSERT_TRUE(pool.initialize(CDBConnectionPool::ownDatabasePath()));
    // Two acquires without a release in between need two connections. One goes back before the
    // path changes and the other stays out, which covers both idle and borrowed connections.
    QSharedPointer<CDBConnection> pooled = pool.acquire();
    QSharedPointer<CDBConnection> held = pool.acquire();
    ASSERT_TRUE(exec(*pooled, QStringLiteral("CREATE TABLE own (v TEXT)")));
    pool.release(pooled);
    ASSERT_EQ(pool.freeCount(), 1);

    const QString other = qpath("/opt/nuv/vital/other.pdb");
    // Read-write access is asked for explicitly, since the default for a database that is not the
    // pool's own can be read-only, as the foreign-file test shows.
    ASSERT_TRUE(pool.initialize(other, Access::ReadWrite));
    EXPECT_EQ(pool.freeCount(), 0);
    pool.release(held); // opened on the former file: not pooled
    EXPECT_EQ(pool.freeCount(), 0);
    QSharedPointer<CDBConnection> fresh = pool.acquire();
    EXPECT_EQ(fresh->path(), other);
    // The table was created in the former database only, so a count of 0 proves that the new
    // connection really reads the other file.
    EXPECT_EQ(scalar(*fresh, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'own'")),
              QStringLiteral("0"));

    // With its path cleared the pool has nothing a connection could match, so even one opened on
    // the latest path is not kept.
    pool.reset();
    pool.release(fresh);
    EXPECT_EQ(pool.freeCount(), 0);
}

TEST_F(Pool, ForeignDatabaseIsOpenedReadOnlyAndLeftAsItIs)
{
    const QString path = makeForeignDatabase();
    // Confirms the starting state; otherwise the same check at the end could not show that opening
    // the file left its journal format alone.
    ASSERT_EQ(journalFormat(path), 1);
    ASSERT_TRUE(pool.initialize(path));
    QSharedPointer<CDBConnection> connection = pool.acquire();
    EXPECT_EQ(connection->access(), Access::ReadOnly);
    EXPECT_EQ(scalar(*connection, QStringLiteral("SELECT group_concat(name) FROM components")),
              QStringLiteral("bios,nic"));
    // Preparing a write on a read-only database succeeds. The refusal comes when the statement is
    // run, with SQLITE_READONLY as its result.
    CDBStatement* write = connection->prepare(QStringLiteral("INSERT INTO components VALUES ('x')"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(write->execute());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(write->lastResult(), SQLITE_READONLY);
    // The statement, the pooled connection and the local pointer are given up in this order before
    // the file is inspected, so the checks see what remains after use.
    connection->finalize(write);
    pool.release(connection);
    connection.reset();
    pool.reset();

    EXPECT_EQ(dbtest::modeOf(path), 0644);
    EXPECT_EQ(journalFormat(path), 1);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));

    // A foreign file that is not there is not created.
    const QString missing = qpath("/opt/nuv/tmp/staging/Missing.pdb");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pool.initialize(missing));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(Pool, BusyDatabaseIsRetriedUntilTheWriterFinishes)
{
    ASSERT_TRUE(pool.initialize(CDBConnectionPool::ownDatabasePath()));
    QSharedPointer<CDBConnection> writer = pool.acquire();
    QSharedPointer<CDBConnection> other = pool.acquire();
    ASSERT_TRUE(exec(*writer, QStringLiteral("CREATE TABLE t (v INTEGER)")));
    // IMMEDIATE takes the write lock at once. A plain BEGIN would wait until the first write, and
    // the other connection's insert could go through.
    ASSERT_TRUE(exec(*writer, QStringLiteral("BEGIN IMMEDIATE")));

    // The flag is atomic because it is read while the thread runs. The plain bool is read only
    // after the join, which makes the thread's write visible.
    std::atomic<bool> done{false};
    bool inserted = false;
    std::thread waiting([&] {
        CDBStatement* insert = other->prepare(QStringLiteral("INSERT INTO t VALUES (1)"));
        inserted = insert->execute();
        other->finalize(insert);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(done.load()); // still waiting for the lock
    ASSERT_TRUE(exec(*writer, QStringLiteral("COMMIT")));
    waiting.join();
    EXPECT_TRUE(inserted);
    EXPECT_EQ(scalar(*writer, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("1"));
}

TEST_F(Pool, BusyRetriesEndAfterTheirBudget)
{
    nuvtest::ScopedEnv fast("NUV_TIME_SCALE", "1000");
    ASSERT_TRUE(pool.initialize(CDBConnectionPool::ownDatabasePath()));
    QSharedPointer<CDBConnection> writer = pool.acquire();
    QSharedPointer<CDBConnection> other = pool.acquire();
    ASSERT_TRUE(exec(*writer, QStringLiteral("CREATE TABLE t (v INTEGER)")));
    ASSERT_TRUE(exec(*writer, QStringLiteral("BEGIN IMMEDIATE")));

    // The writer belongs to this same thread and keeps its transaction open, so the insert cannot
    // succeed by waiting; execute can only return by giving up.
    CDBStatement* insert = other->prepare(QStringLiteral("INSERT INTO t VALUES (1)"));
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(insert->execute());
    const std::string out = testing::internal::GetCapturedStdout();
    // The limit is wide, as it only has to tell a bounded number of retries from endless waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(insert->lastResult(), SQLITE_BUSY);
    // The 5 in the message is the value of SQLITE_BUSY, the same code that lastResult returns.
    EXPECT_NE(out.find("Error while executing the statement  5 :: database is locked"), std::string::npos) << out;
    other->finalize(insert);
    ASSERT_TRUE(exec(*writer, QStringLiteral("ROLLBACK")));
}
