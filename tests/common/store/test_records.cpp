/*
 * Exercises the life of stored objects: save, reload, update and remove, and what remains when one
 * of these fails. Many tests build an ownerTree, save it, compare row counts in the class tables
 * and their _polymorphic link tables, and read the tree back through CFinder. The small helpers
 * fetch ids and nested objects so that memory and database can be compared. Failures are provoked
 * with SQL run beside the store: triggers that abort a statement, deleted rows and altered links.
 * Expected counts and some ids are exact, so the tests rely on starting with empty tables.
 */
#include "storetest.h"

#include "cdblease.h"
#include "cfinder.h"
#include "crowstore.h"

#include <sqlite3.h>

using namespace storetest;

namespace {

class Records : public StoreTest
{
};

// Gives -2 for a null object, which keeps it apart from -1, the id of an object that has no row.
qint64 idOf(const HSharedPtr& object)
{
    bool found = false;
    return object ? object->getLongLong(q("h_id"), found) : -2;
}

HSharedPtr itemAt(const HSharedPtr& owner, int index)
{
    bool found = false;
    return owner->getObjectListItem(q("Items"), index, found);
}

HSharedPtr nested(const HSharedPtr& owner, const char* member)
{
    bool found = false;
    return owner->getObject(q(member), found);
}

QString text(const HSharedPtr& object, const char* member)
{
    bool found = false;
    return object->getString(q(member), found);
}

// Finds the owner by Name, so owners stored in one test need different names. A failed lookup
// marks the test as failed but still returns, so callers check the pointer before they use it.
HSharedPtr reloadOwner(const char* name)
{
    bool status = false;
    const HSharedPtr owner = CFinder::findFirstByMember(q("CStoreOwner"), &status, q("Name"), q(name));
    EXPECT_TRUE(status);
    return owner;
}

// For a full ownerTree the numbers are 1, 2, 3, 3, 2: one owner, two items, three leaves (the
// Child and one in each item), three links from the owner to its Child and items, and one link
// from each item to its leaf.
void expectRows(long long owners, long long items, long long leaves, long long ownerLinks, long long itemLinks)
{
    EXPECT_EQ(rows(q("CStoreOwner")), owners);
    EXPECT_EQ(rows(q("CStoreItem")), items);
    EXPECT_EQ(rows(q("CStoreLeaf")), leaves);
    EXPECT_EQ(rows(q("CStoreOwner_polymorphic")), ownerLinks);
    EXPECT_EQ(rows(q("CStoreItem_polymorphic")), itemLinks);
}

} // namespace

TEST_F(Records, TreeSavesReloadsUpdatesAndRemoves)
{
    const HSharedPtr owner = ownerTree("main");
    // 5000000000 does not fit in 32 bits (the unsigned limit is 4294967295), so a narrowing
    // anywhere on the way to the row and back would show.
    owner->setLongLong(q("Version"), 5000000000LL);
    owner->setDouble(q("Ratio"), 0.25);
    owner->setBool(q("Enabled"), true);
    owner->setStringList(q("Tags"), {q("a"), q("b c")});
    owner->setIntList(q("Ints"), {1, -2, 5000000000LL});
    owner->setBoolList(q("Bools"), {true, false});
    const qint64 id = owner->save();
    ASSERT_GT(id, 0);
    EXPECT_EQ(idOf(owner), id);
    expectRows(1, 2, 3, 3, 2);
    // These two columns hold the class names of the nested objects, not their ids; which rows
    // belong to the owner is kept in the link table.
    EXPECT_EQ(scalar(q("SELECT Child_h_HINTENT || ',' || Items_h_HINTENTLIST FROM CStoreOwner")),
              q("CStoreLeaf,CStoreItem"));
    // A child row also points back at its owner by class and id, so an owner with id 1 gives
    // CStoreOwner1.
    EXPECT_EQ(scalar(QStringLiteral("SELECT attachable_type_h_STRING || attachable_id_h_LONGLONG FROM CStoreLeaf "
                                    "WHERE h_id_h_LONGLONG = %1")
                         .arg(idOf(nested(owner, "Child")))),
              QStringLiteral("CStoreOwner%1").arg(id));
    EXPECT_FALSE(text(owner, "created_at").isEmpty());

    HSharedPtr back = reloadOwner("main");
    ASSERT_TRUE(back);
    bool found = false;
    EXPECT_EQ(idOf(back), id);
    EXPECT_EQ(back->getLongLong(q("Version"), found), 5000000000LL);
    EXPECT_EQ(back->getDouble(q("Ratio"), found), 0.25);
    EXPECT_TRUE(back->getBool(q("Enabled"), found));
    EXPECT_EQ(back->getStringList(q("Tags"), found), (QStringList{q("a"), q("b c")}));
    EXPECT_EQ(back->getIntList(q("Ints"), found), (IntList{1, -2, 5000000000LL}));
    EXPECT_EQ(back->getBoolList(q("Bools"), found), (BoolList{true, false}));
    EXPECT_EQ(text(nested(back, "Child"), "Label"), q("child"));
    ASSERT_EQ(back->listSize(q("Items")), 2);
    EXPECT_EQ(text(itemAt(back, 0), "Name"), q("first")); // links keep the order they were written
    EXPECT_EQ(text(nested(itemAt(back, 1), "Leaf"), "Label"), q("leaf2"));
    EXPECT_EQ(text(back, "created_at"), text(owner, "created_at"));

    // Drop the second item, rename the first and the nested leaf.
    const qint64 childId = idOf(nested(back, "Child"));
    // The dropped item takes its leaf and both links with it at the update: 2 items become 1, 3
    // leaves become 2, 3 owner links become 2 and 2 item links become 1.
    ASSERT_TRUE(back->removeListItem(q("Items"), 1));
    itemAt(back, 0)->setString(q("Name"), q("renamed"));
    nested(back, "Child")->setString(q("Label"), q("relabelled"));
    EXPECT_EQ(back->update(true), id);
    expectRows(1, 1, 2, 2, 1);
    EXPECT_EQ(scalar(q("SELECT Name_h_STRING FROM CStoreItem")), q("renamed"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT Label_h_STRING FROM CStoreLeaf WHERE h_id_h_LONGLONG = %1").arg(childId)),
              q("relabelled"));

    // A new nested object replaces the stored one.
    back->setObject(q("Child"), leaf("replacement", 9), true);
    EXPECT_EQ(back->update(true), id);
    // The counts stand still because one leaf is deleted and one inserted. The query on the old id
    // shows that it was a swap and not an edit of the same row.
    expectRows(1, 1, 2, 2, 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM CStoreLeaf WHERE h_id_h_LONGLONG = %1").arg(childId)),
              q("0"));

    EXPECT_TRUE(back->remove());
    expectRows(0, 0, 0, 0, 0);
    // Removal sets the ids back to -1 through the whole tree, which lets the next save insert
    // instead of updating rows that are gone. The new id is larger than the old one, as
    // AUTOINCREMENT does not hand out a used id again.
    EXPECT_EQ(idOf(back), -1);
    EXPECT_EQ(idOf(nested(back, "Child")), -1);
    EXPECT_EQ(idOf(itemAt(back, 0)), -1);
    // Made new again: the next save inserts fresh rows.
    EXPECT_GT(back->save(), id);
    expectRows(1, 1, 2, 2, 1);
}

TEST_F(Records, StoredFormOfEachTypeReadsBack)
{
    const HSharedPtr owner(new CStoreOwner());
    owner->setString(q("Name"), q("forms"));
    owner->setBool(q("Enabled"), true);
    // Doubles are written with six significant digits, so 3.14159265 is stored as 3.14159.
    owner->setDoubleList(q("Doubles"), {0.1, 3.14159265});
    owner->setIntList(q("Ints"), {7, -8});
    owner->setBoolList(q("Bools"), {false, true});
    // List entries are joined with |$| and the separator is not escaped: this single entry is
    // stored as it stands and read back as the two entries x and y.
    owner->setStringList(q("Tags"), {q("x|$|y")});
    ASSERT_GT(owner->save(), 0);
    EXPECT_EQ(scalar(q("SELECT Enabled_h_BOOL || ';' || Doubles_h_DOUBLELIST || ';' || Ints_h_INTLIST || ';' || "
                       "Bools_h_BOOLLIST || ';' || Items_h_HINTENTLIST || ';' || Tags_h_STRINGLIST FROM CStoreOwner")),
              q("TRUE;0.1|$|3.14159;7|$|-8;0|$|1;;x|$|y"));

    // On a stored object update(false) loads the row into memory and does not write, which is why
    // the rounded 3.14159 replaces the longer value set above.
    ASSERT_GT(owner->update(false), 0);
    bool found = false;
    EXPECT_EQ(owner->getDoubleList(q("Doubles"), found), (DoubleList{0.1, 3.14159}));
    EXPECT_EQ(owner->getStringList(q("Tags"), found), (QStringList{q("x"), q("y")}));
    EXPECT_EQ(owner->getBoolList(q("Bools"), found), (BoolList{false, true}));

    // Someone else changed the row; one column went away.
    ASSERT_TRUE(exec(q("UPDATE CStoreOwner SET Enabled_h_BOOL = 'true', Tags_h_STRINGLIST = '', "
                       "Ints_h_INTLIST = '4|$|no', Name_h_STRING = 'changed'")));
    ASSERT_TRUE(exec(q("ALTER TABLE CStoreOwner DROP COLUMN Path_h_STRING")));
    // With its column gone the member has nothing to load from, so the value in memory must
    // survive the reload.
    owner->setString(q("Path"), q("kept"));
    ASSERT_GT(owner->update(false), 0);
    EXPECT_FALSE(owner->getBool(q("Enabled"), found)); // only "TRUE" is true
    EXPECT_TRUE(owner->getStringList(q("Tags"), found).isEmpty());
    // An entry that is no number becomes 0 and keeps its place in the list.
    EXPECT_EQ(owner->getIntList(q("Ints"), found), (IntList{4, 0}));
    EXPECT_EQ(text(owner, "Name"), q("changed"));
    EXPECT_EQ(text(owner, "Path"), q("kept"));
}

TEST_F(Records, SaveOfAStoredObjectUpdatesAndNewObjectsDoNotReload)
{
    const HSharedPtr first(new CStoreLeaf());
    // update(false) has no row to read for a new object, so it returns 0 and stores nothing, while
    // update(true) falls back to an insert.
    EXPECT_EQ(first->update(false), 0);
    EXPECT_EQ(rows(q("CStoreLeaf")), 0);
    const qint64 id = first->update(true); // stores a new object
    ASSERT_GT(id, 0);
    first->setString(q("Label"), q("again"));
    EXPECT_EQ(first->save(), id);
    EXPECT_EQ(rows(q("CStoreLeaf")), 1);
    EXPECT_EQ(scalar(q("SELECT Label_h_STRING FROM CStoreLeaf")), q("again"));
}

TEST_F(Records, ValidationRefusesTreesThatDoNotMatchTheirClass)
{
    struct Case
    {
        const char* name;
        std::function<HSharedPtr()> make;
        const char* message;
    };
    const Case cases[] = {
        {"unregistered",
         [] {
             HSharedPtr o(new CHIntent(q("CNotRegistered")));
             o->enableActiveRecord();
             return o;
         },
         "Save failed : class CNotRegistered is not registered with CHIntent\n"},
        {"member missing",
         [] {
             HSharedPtr o(new CStoreOwner());
             o->removeMember(q("Path"));
             return o;
         },
         "Save failed : Original registered members list:\n Name\nVersion\n"},
        {"member added",
         [] {
             HSharedPtr o(new CStoreOwner());
             o->setString(q("Extra"), q("x"));
             return o;
         },
         "Current saveing members list: \n Name\n"},
        {"member of another type",
         [] {
             HSharedPtr o(new CStoreOwner());
             o->removeMember(q("Version"));
             o->setString(q("Version"), q("2"));
             return o;
         },
         "Save failed : CStoreOwner registered member Version type is different from the saving member type\n"},
        {"member replaced by another",
         [] {
             HSharedPtr o(new CStoreOwner());
             // One member out and one in leaves the member count as registered, so a check of the
             // count alone would let this object pass.
             o->removeMember(q("Version"));
             o->setString(q("Other"), q("2"));
             return o;
         },
         "Save failed : CStoreOwner registered member Version type is different from the saving member type\n"},
        {"list item of another class that fails",
         [] {
             HSharedPtr o(new CStoreOwner());
             // The extra member is what makes this leaf fail. Its class alone would not:
             // AChildMovedToAnotherMemberKeepsItsRow stores a plain leaf in Items.
             HSharedPtr odd = leaf("odd", 1);
             odd->setString(q("Extra"), q("x"));
             o->setObjectList(q("Items"), HIntentList{item("fine", "l"), odd}, true);
             return o;
         },
         "Save failed : HIntent array Items has mismatched objects."},
    };
    for (const Case& c : cases) {
        const HSharedPtr object = c.make();
        qint64 result = -1;
        const std::string out = captureStdout([&] { result = object->save(); });
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(idOf(object), -1) << c.name;
    }
    // The list case begins with an item that matches its class, so the empty item table shows that
    // not even the good part of a refused tree is kept.
    EXPECT_EQ(rows(q("CStoreOwner")), 0);
    EXPECT_EQ(rows(q("CStoreItem")), 0);
}

TEST_F(Records, FailedStatementRollsTheWholeOperationBack)
{
    // The second item's insert fails after the owner, the leaf and the first item went in.
    ASSERT_TRUE(exec(q("CREATE TRIGGER refuse BEFORE INSERT ON CStoreItem WHEN NEW.Name_h_STRING = 'second' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    const HSharedPtr owner = ownerTree("main");
    std::string out = captureStdout([&] { EXPECT_EQ(owner->save(), 0); });
    // 19 is SQLITE_CONSTRAINT, the code SQLite reports when a trigger calls RAISE(ABORT), and the
    // text after it is the trigger's own message.
    EXPECT_NE(out.find("CStoreItem Error 19 :: refused"), std::string::npos) << out;
    expectRows(0, 0, 0, 0, 0);
    // No object keeps the id of a row that was rolled back.
    EXPECT_EQ(idOf(owner), -1);
    EXPECT_EQ(idOf(nested(owner, "Child")), -1);
    EXPECT_EQ(idOf(itemAt(owner, 0)), -1);
    EXPECT_EQ(idOf(nested(itemAt(owner, 0), "Leaf")), -1);

    ASSERT_TRUE(exec(q("DROP TRIGGER refuse")));
    // The same objects can be saved again because the failed attempt left them with id -1. Had an
    // id stayed, this would be an update of a row that does not exist.
    const qint64 id = owner->save();
    ASSERT_GT(id, 0);
    expectRows(1, 2, 3, 3, 2);

    ASSERT_TRUE(exec(q("CREATE TRIGGER refuse BEFORE UPDATE ON CStoreLeaf BEGIN SELECT RAISE(ABORT, 'no'); END")));
    owner->setString(q("Name"), q("renamed"));
    itemAt(owner, 0)->setString(q("Name"), q("renamed item"));
    // These rows existed before the failure and exist after it, so unlike a failed insert a failed
    // update must leave the ids alone and only bring back the old column values.
    captureStdout([&] { EXPECT_EQ(owner->update(true), 0); });
    EXPECT_EQ(scalar(q("SELECT Name_h_STRING FROM CStoreOwner")), q("main"));
    EXPECT_EQ(scalar(q("SELECT count(*) FROM CStoreItem WHERE Name_h_STRING = 'renamed item'")), q("0"));
    EXPECT_EQ(idOf(owner), id);
    ASSERT_TRUE(exec(q("DROP TRIGGER refuse")));

    ASSERT_TRUE(exec(q("CREATE TRIGGER refuse BEFORE DELETE ON CStoreOwner BEGIN SELECT RAISE(ABORT, 'no'); END")));
    // Only the owner's own delete is refused, so the rows and links of its children must come back
    // too, and the objects keep the ids that match them.
    captureStdout([&] { EXPECT_FALSE(owner->remove()); });
    expectRows(1, 2, 3, 3, 2);
    EXPECT_EQ(idOf(owner), id);
    EXPECT_GT(idOf(itemAt(owner, 1)), 0);
    ASSERT_TRUE(exec(q("DROP TRIGGER refuse")));
    EXPECT_TRUE(owner->remove());
    expectRows(0, 0, 0, 0, 0);

    // A save with an owner given from outside is one transaction too.
    ASSERT_TRUE(exec(q("CREATE TRIGGER refuse BEFORE INSERT ON CStoreLeaf BEGIN SELECT RAISE(ABORT, 'no'); END")));
    const HSharedPtr single = item("single", "leaf");
    // The item's own insert is allowed and only that of its leaf is refused, so an empty item
    // table proves that the first insert was undone.
    captureStdout([&] { EXPECT_EQ(single->save(5, q("CStoreOwner")), 0); });
    EXPECT_EQ(rows(q("CStoreItem")), 0);
}

TEST_F(Records, ConnectionInsideATransactionIsNotPooledAsIs)
{
    const CStoreLeaf context;
    {
        // The lease ends with this block while its transaction is still open;
        // sqlite3_get_autocommit gives 0 inside a transaction. The next lease must get a
        // connection in autocommit mode, or its work would land in a transaction that it did not
        // begin and may not commit.
        const CDBLease lease;
        ASSERT_TRUE(context.beginOrCommit(lease.connection(), true));
        EXPECT_EQ(sqlite3_get_autocommit(lease->handle()), 0);
    }
    const CDBLease next;
    EXPECT_NE(sqlite3_get_autocommit(next->handle()), 0);
}

TEST_F(Records, RemovingAChildUnlinksItAndNewObjectsRemoveNothing)
{
    const HSharedPtr owner = ownerTree("main");
    ASSERT_GT(owner->save(), 0);
    const HSharedPtr first = itemAt(owner, 0);
    // Called on the child and not on the owner, so the owner's link row must go as well, or the
    // reload below would follow a link to a missing row.
    ASSERT_TRUE(first->remove());
    expectRows(1, 1, 2, 2, 1);
    const HSharedPtr back = reloadOwner("main");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->listSize(q("Items")), 1);
    EXPECT_EQ(text(itemAt(back, 0), "Name"), q("second"));

    const HSharedPtr fresh = ownerTree("fresh");
    EXPECT_TRUE(fresh->remove());
    expectRows(1, 1, 2, 2, 1);
}

TEST_F(Records, ChildrenOfTwoClassesWithTheSameRowIdStayApart)
{
    // In a fresh database the nested leaf and the first item both get row id 1.
    const HSharedPtr owner = ownerTree("main");
    ASSERT_GT(owner->save(), 0);
    // Row ids are counted for each table apart, so a link is identified by child_type together
    // with child_id. Matching on child_id 1 alone would also hit the link to the Child leaf when
    // item 1 goes.
    ASSERT_EQ(idOf(nested(owner, "Child")), 1);
    ASSERT_EQ(idOf(itemAt(owner, 0)), 1);
    // Dropping item 1 must not take the link of leaf 1 with it.
    ASSERT_TRUE(owner->removeListItem(q("Items"), 0));
    ASSERT_GT(owner->update(true), 0);
    const HSharedPtr back = reloadOwner("main");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->listSize(q("Items")), 1);
    EXPECT_EQ(text(nested(back, "Child"), "Label"), q("child"));
    EXPECT_EQ(idOf(nested(back, "Child")), 1);
}

TEST_F(Records, AChildMovedToAnotherMemberKeepsItsRow)
{
    const HSharedPtr owner = ownerTree("main");
    ASSERT_GT(owner->save(), 0);
    bool found = false;
    const HSharedPtr moved = nested(owner, "Child");
    moved->setString(q("Label"), q("moved"));
    const qint64 movedId = idOf(moved);
    // The stored leaf moves from Child to Items; Child gets a new one.
    ASSERT_TRUE(owner->setObjectList(q("Items"), HIntentList{moved}, false));
    ASSERT_TRUE(owner->setObject(q("Child"), leaf("fresh", 1), false));
    // Three leaves are stored at this point: the moved one and one in each of the two items. The
    // update adds the fresh leaf and removes those of the items, so 3 + 1 - 2 = 2 remain.
    const long long leavesBefore = rows(q("CStoreLeaf"));
    // The moved leaf has left Child but is still in the tree, so the update must not take a change
    // of member for a removal and delete the row.
    ASSERT_GT(owner->update(true), 0);

    EXPECT_EQ(scalar(QStringLiteral("SELECT Label_h_STRING FROM CStoreLeaf WHERE h_id_h_LONGLONG = %1").arg(movedId)),
              q("moved"));
    // The new leaf joins; the two items and their leaves go; the moved one stays.
    EXPECT_EQ(rows(q("CStoreLeaf")), leavesBefore + 1 - 2);
    const HSharedPtr back = reloadOwner("main");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->getObjectList(q("Items"), found).size(), 1);
    EXPECT_EQ(text(itemAt(back, 0), "Label"), q("moved"));
    EXPECT_EQ(idOf(itemAt(back, 0)), movedId);
    EXPECT_EQ(text(nested(back, "Child"), "Label"), q("fresh"));
    EXPECT_EQ(scalar(q("SELECT count(*) FROM CStoreOwner_polymorphic WHERE child_type = 'CStoreLeaf'")), q("2"));
}

TEST_F(Records, SavingAnObjectWhoseRowIsGoneIsNoSuccess)
{
    const HSharedPtr owner = ownerTree("main");
    const qint64 id = owner->save();
    ASSERT_GT(id, 0);
    // The row goes without the object knowing. The save then has an id to update but no row to
    // hit, which must count as a failure and not turn into an insert.
    ASSERT_TRUE(exec(QStringLiteral("DELETE FROM CStoreOwner WHERE h_id_h_LONGLONG = %1").arg(id)));
    owner->setString(q("Path"), q("/changed"));
    const std::string out = captureStdout([&] { EXPECT_EQ(owner->save(), 0); });
    EXPECT_NE(out.find("CStoreOwner Error :: no row"), std::string::npos) << out;
    EXPECT_EQ(rows(q("CStoreOwner")), 0);
    EXPECT_EQ(idOf(owner), id) << "the object keeps the id it had";

    // A child whose row is gone fails its owner's update the same way, and nothing changes.
    const HSharedPtr other = ownerTree("other");
    ASSERT_GT(other->save(), 0);
    ASSERT_TRUE(exec(QStringLiteral("DELETE FROM CStoreItem WHERE h_id_h_LONGLONG = %1").arg(idOf(itemAt(other, 0)))));
    other->setString(q("Path"), q("/changed"));
    captureStdout([&] { EXPECT_EQ(other->update(true), 0); });
    // Path was never set before the first save, so an empty column shows that the owner's own
    // change was undone along with the failed child.
    EXPECT_EQ(scalar(q("SELECT Path_h_STRING FROM CStoreOwner WHERE Name_h_STRING = 'other'")), q(""));
}

TEST_F(Records, RowIdsBeyondThirtyTwoBits)
{
    // AUTOINCREMENT continues from seq, so the next ids are 5000000001 for the owner, 6000000001
    // for the first leaf and 7000000002 for the second item. The entries are inserted, not
    // updated, because SQLite adds one for a table only at its first insert.
    ASSERT_TRUE(exec(q("INSERT INTO sqlite_sequence (name, seq) VALUES ('CStoreOwner', 5000000000), "
                       "('CStoreLeaf', 6000000000), ('CStoreItem', 7000000000)")));
    const HSharedPtr owner = ownerTree("wide");
    const qint64 id = owner->save();
    EXPECT_EQ(id, 5000000001LL);
    EXPECT_EQ(idOf(nested(owner, "Child")), 6000000001LL);
    EXPECT_EQ(scalar(q("SELECT min(parent_id) FROM CStoreOwner_polymorphic")), q("5000000001"));

    const HSharedPtr back = reloadOwner("wide");
    ASSERT_TRUE(back);
    EXPECT_EQ(idOf(back), id);
    ASSERT_EQ(back->listSize(q("Items")), 2);
    EXPECT_EQ(idOf(itemAt(back, 1)), 7000000002LL);
    EXPECT_EQ(text(nested(itemAt(back, 1), "Leaf"), "Label"), q("leaf2"));
    back->setString(q("Name"), q("wider"));
    EXPECT_EQ(back->update(true), id);
    EXPECT_EQ(scalar(q("SELECT Name_h_STRING FROM CStoreOwner")), q("wider"));
    EXPECT_TRUE(back->remove());
    expectRows(0, 0, 0, 0, 0);
}

TEST_F(Records, DamagedLinksFailCleanlyAndNeverNameUnknownTables)
{
    const HSharedPtr owner = ownerTree("main");
    const qint64 id = owner->save();
    ASSERT_GT(id, 0);
    // A link whose class is no registered class, made to look like SQL.
    ASSERT_TRUE(exec(QStringLiteral("INSERT INTO CStoreOwner_polymorphic (parent_id, child_id, child_type, child_name) "
                                    "VALUES (%1, 1, 'Evil\"; DROP TABLE \"CStoreLeaf', 'Items')")
                         .arg(id)));
    bool status = true;
    captureStdout([&] { EXPECT_TRUE(CFinder::findFirst(q("CStoreOwner"), &status).isNull()); });
    EXPECT_FALSE(status);
    // Loading stops at the unknown class, but removal must still get through: it clears the odd
    // link row along with the tree, and the table named in the text is still there afterwards.
    std::string out = captureStdout([&] { EXPECT_TRUE(owner->remove()); });
    EXPECT_TRUE(CTableMapping::listTables().contains(q("CStoreLeaf"))) << out;
    expectRows(0, 0, 0, 0, 0);

    // An owner type read from a row that names no registered class.
    const HSharedPtr orphan = leaf("orphan", 1);
    ASSERT_GT(orphan->save(), 0);
    ASSERT_TRUE(exec(q("UPDATE CStoreLeaf SET attachable_id_h_LONGLONG = 1, "
                       "attachable_type_h_STRING = 'X\"; DROP TABLE \"CStoreOwner'")));
    const HSharedPtr loaded = CFinder::findFirst(q("CStoreLeaf"), &status);
    ASSERT_TRUE(loaded);
    captureStdout([&] { EXPECT_TRUE(loaded->remove()); });
    EXPECT_EQ(rows(q("CStoreLeaf")), 0);
    EXPECT_TRUE(CTableMapping::listTables().contains(q("CStoreOwner")));

    // A cycle of links ends in an error, not in endless recursion.
    const HSharedPtr node(new CStoreNode());
    const qint64 nodeId = node->save();
    ASSERT_GT(nodeId, 0);
    ASSERT_TRUE(exec(QStringLiteral("INSERT INTO CStoreNode_polymorphic (parent_id, child_id, child_type, child_name) "
                                    "VALUES (%1, %1, 'CStoreNode', 'Children')")
                         .arg(nodeId)));
    // The node is linked to itself as a child, so following its links would never end without a
    // depth limit. The link exists only in the database, so the failing remove shows that removal
    // walks the stored links and not just the objects in memory.
    out = captureStdout([&] {
        EXPECT_TRUE(CFinder::findFirst(q("CStoreNode"), &status).isNull());
        EXPECT_FALSE(status);
        EXPECT_FALSE(node->remove());
    });
    EXPECT_NE(out.find("nested deeper than 64 levels"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(rows(q("CStoreNode")), 1);
}
