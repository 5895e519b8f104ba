/*
 * Supplies the store tests with registered data classes, sample objects and direct looks into the
 * database. The prototypes are built during static initialisation, so the classes are known before
 * a case's SetUp creates the tables. The query helpers open the same database path that SetUp
 * gives the pool, each call on a connection that closes when it returns.
 */
#include "storetest.h"

#include "chintentprototype.h"

#include <memory>

namespace {
// These objects are not used by name: constructing them registers the classes, so a new data class
// needs its own line here.
const CHIntentPrototype<CStoreLeaf> gLeafPrototype;
const CHIntentPrototype<CStoreItem> gItemPrototype;
const CHIntentPrototype<CStoreOwner> gOwnerPrototype;
const CHIntentPrototype<CStoreNode> gNodePrototype;
const CHIntentPrototype<CStoreUnique> gUniquePrototype;
const CHIntentPrototype<CStoreOdd> gOddPrototype;
const CHIntentPrototype<CStorePlain> gPlainPrototype;
} // namespace

namespace storetest {

namespace {
// A connection of the test's own for each check, beside the pool's.
std::unique_ptr<CDBConnection> ownConnection()
{
    auto connection = std::make_unique<CDBConnection>(CDBConnectionPool::ownDatabasePath());
    connection->open();
    return connection;
}
} // namespace

bool exec(const QString& sql)
{
    const auto connection = ownConnection();
    CDBStatement* statement = connection->prepare(sql);
    if (statement == nullptr) {
        return false;
    }
    bool ok = statement->execute();
    while (ok && statement->next()) {
    }
    // Comes before the return, at which the connection that prepared the statement is destroyed.
    connection->finalize(statement);
    return ok;
}

QString scalar(const QString& sql)
{
    const auto connection = ownConnection();
    CDBStatement* statement = connection->prepare(sql);
    if (statement == nullptr) {
        return q("<none>");
    }
    bool found = false;
    QString value;
    if (statement->execute()) {
        // Read without a call of next(), as execute already stands on the first row. found tells a
        // missing row from an empty text.
        value = statement->columnText(0, &found);
    }
    connection->finalize(statement);
    return found ? value : q("<none>");
}

long long rows(const QString& table)
{
    return scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)).toLongLong();
}

HSharedPtr leaf(const char* label, qlonglong count)
{
    HSharedPtr result(new CStoreLeaf());
    result->setString(q("Label"), q(label));
    result->setLongLong(q("Count"), count);
    return result;
}

HSharedPtr item(const char* name, const char* leafLabel)
{
    HSharedPtr result(new CStoreItem());
    result->setString(q("Name"), q(name));
    result->setObject(q("Leaf"), leaf(leafLabel, 7), true);
    return result;
}

// The tree holds one owner, two items and three leaves: the child with a count of 3 and the items'
// leaves with 7 each.
HSharedPtr ownerTree(const char* name)
{
    HSharedPtr owner(new CStoreOwner());
    owner->setString(q("Name"), q(name));
    owner->setObject(q("Child"), leaf("child", 3), true);
    owner->setObjectList(q("Items"), HIntentList{item("first", "leaf1"), item("second", "leaf2")}, true);
    return owner;
}

void StoreTest::SetUp()
{
    CDBConnectionPool::instance().reset();
    ASSERT_TRUE(CDBConnectionPool::instance().initialize(CDBConnectionPool::ownDatabasePath()));
    // Needs the initialized pool. Trouble is recognised by the word "Error" in what createTables
    // prints, so the output is captured and searched.
    const std::string out = captureStdout([] { CTableMapping::createTables(); });
    ASSERT_EQ(out.find("Error"), std::string::npos) << out;
}

void StoreTest::TearDown()
{
    CDBConnectionPool::instance().reset();
}

} // namespace storetest
