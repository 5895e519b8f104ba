/*
 * Checks removal through CObjectRemover, which takes a class name and member values and needs no
 * loaded object. The tests count the rows left behind to see that nested objects and link rows go
 * along, that a call which finds nothing returns false, and that one call has an upper limit.
 */
#include "storetest.h"

#include "cfinder.h"
#include "cobjectremover.h"

using namespace storetest;

namespace {

class Removal : public StoreTest
{
};

} // namespace

TEST_F(Removal, ChildRemovedByQueryIsUnlinkedFromItsOwner)
{
    const HSharedPtr owner = ownerTree("main");
    ASSERT_GT(owner->save(), 0);
    ASSERT_TRUE(CObjectRemover::removeByMember(q("CStoreLeaf"), q("Label"), q("child")));
    EXPECT_EQ(rows(q("CStoreLeaf")), 2);
    EXPECT_EQ(rows(q("CStoreOwner_polymorphic")), 2);

    // Removing an item takes its own nested leaf and link rows with it.
    ASSERT_TRUE(CObjectRemover::removeByMembers(q("CStoreItem"), {q("Name"), q("attachable_type")},
                                                {q("first"), q("CStoreOwner")}));
    EXPECT_EQ(rows(q("CStoreItem")), 1);
    EXPECT_EQ(rows(q("CStoreLeaf")), 1);
    EXPECT_EQ(rows(q("CStoreItem_polymorphic")), 1);

    bool status = false;
    const HSharedPtr back = CFinder::findFirst(q("CStoreOwner"), &status);
    ASSERT_TRUE(back);
    bool found = false;
    // The stored Child is gone, yet the reloaded owner still gives an object there: one with id
    // -1, not null.
    EXPECT_EQ(back->getObject(q("Child"), found)->getLongLong(q("h_id"), found), -1);
    ASSERT_EQ(back->listSize(q("Items")), 1);
    EXPECT_EQ(back->getObjectListItem(q("Items"), 0, found)->getString(q("Name"), found), q("second"));

    // Removing the owners empties the item and leaf tables too, since the rest of each tree goes
    // with its owner.
    EXPECT_TRUE(CObjectRemover::removeAllOfClass(q("CStoreOwner")));
    for (const char* table :
         {"CStoreOwner", "CStoreItem", "CStoreLeaf", "CStoreOwner_polymorphic", "CStoreItem_polymorphic"}) {
        EXPECT_EQ(rows(q(table)), 0) << table;
    }
}

TEST_F(Removal, RefusalsChangeNothing)
{
    ASSERT_GT(leaf("keep", 1)->save(), 0);
    EXPECT_FALSE(CObjectRemover::removeAllOfClass(q("CStoreNode"))); // nothing stored
    EXPECT_FALSE(CObjectRemover::removeAllOfClass(q("CNotRegistered")));
    EXPECT_FALSE(CObjectRemover::removeByMember(q("CNotRegistered"), q("Label"), q("keep")));
    EXPECT_FALSE(CObjectRemover::removeByMember(q("CStoreLeaf"), q("Missing"), q("keep")));
    // No match gives false just as a refused query does, so the return value alone does not tell
    // the two apart.
    EXPECT_FALSE(CObjectRemover::removeByMember(q("CStoreLeaf"), q("Label"), q("other")));
    EXPECT_FALSE(CObjectRemover::removeByMembers(q("CStoreLeaf"), {q("Label")}, {q("")}));
    EXPECT_FALSE(CObjectRemover::removeByMember(q("CStoreLeaf"), q("Label"), q("keep' OR '1'='1")));
    EXPECT_EQ(rows(q("CStoreLeaf")), 1);
}

TEST_F(Removal, OneCallRemovesAtMost9999Objects)
{
    ASSERT_TRUE(exec(q("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                       "INSERT INTO CStoreLeaf (Label_h_STRING, Count_h_LONGLONG, attachable_id_h_LONGLONG, "
                       "attachable_type_h_STRING) SELECT 'bulk', i, -1, '' FROM n")));
    // Returns true although a row is left: 10000 - 9999 = 1, the one inserted last. A caller who
    // wants them all gone has to repeat the call until nothing matches.
    EXPECT_TRUE(CObjectRemover::removeByMember(q("CStoreLeaf"), q("Label"), q("bulk")));
    EXPECT_EQ(rows(q("CStoreLeaf")), 1);
    EXPECT_EQ(scalar(q("SELECT Count_h_LONGLONG FROM CStoreLeaf")), q("10000"));
    EXPECT_TRUE(CObjectRemover::removeByMember(q("CStoreLeaf"), q("Label"), q("bulk")));
    EXPECT_EQ(rows(q("CStoreLeaf")), 0);
}
