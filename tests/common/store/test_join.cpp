/*
 * Checks CJoinQuery::findByConditionJoin against a small stored data set. SetUp saves two owner
 * trees and three extra leaves whose Count values match the owners' Version values, and the first
 * test joins on that pair. The helper run serves plain queries; tests that look at the rewritten
 * selection or grouping text call the query class directly, because both come back changed through
 * their arguments.
 */
#include "storetest.h"

#include "cjoinquery.h"

using namespace storetest;

namespace {

class Join : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Version 1 meets one leaf (L1) and version 2 meets two (L2 and L3), so a join on Version
        // = Count gives 1 + 2 = 3 pairs.
        for (qlonglong version : {1, 2}) {
            const HSharedPtr owner = ownerTree(version == 1 ? "A1" : "A2");
            owner->setLongLong(q("Version"), version);
            ASSERT_GT(owner->save(), 0);
        }
        const struct
        {
            const char* label;
            qlonglong count;
        } leaves[] = {{"L1", 1}, {"L2", 2}, {"L3", 2}};
        for (const auto& l : leaves) {
            ASSERT_GT(leaf(l.label, l.count)->save(), 0);
        }
    }

    // Takes the selection by value, so the caller's list stays as it was although the query
    // rewrites the one it is given. A count of -1 sets no limit.
    HIntentList run(QStringList selection, const char* condition, bool& ok, int offset = 0, int count = -1)
    {
        QString groupBy;
        return CJoinQuery::findByConditionJoin(selection, ok, q(condition), groupBy, false, offset, count);
    }
};

QString text(const HSharedPtr& object, const char* member)
{
    bool found = false;
    return object->getString(q(member), found);
}

} // namespace

TEST_F(Join, PairsOfTwoClassesCarryOnlyTheSelectedMembers)
{
    bool ok = false;
    const HIntentList found = run({q("CStoreOwner.Name"), q("CStoreLeaf . Label (v)")},
                                  "CStoreOwner.Version = CStoreLeaf.Count AND CStoreLeaf.Label like {L%}", ok);
    ASSERT_TRUE(ok);
    QStringList pairs;
    for (const HSharedPtr& row : found) {
        EXPECT_EQ(row->memberNames(), (QStringList{q("Name"), q("v")}));
        EXPECT_EQ(s(row->className()), "CHIntent");
        pairs << text(row, "Name") + q("+") + text(row, "v");
    }
    // The query asks for no order, so the pairs are sorted before they are compared.
    pairs.sort();
    EXPECT_EQ(pairs, (QStringList{q("A1+L1"), q("A2+L2"), q("A2+L3")}));

    // A class named only in the condition joins the FROM list; literals are bound.
    EXPECT_EQ(
        run({q("CStoreOwner.Name")}, "CStoreOwner.Version = CStoreLeaf.Count AND CStoreLeaf.Label = {L1}", ok).size(),
        1);
    EXPECT_TRUE(ok);
    // Spliced into the SQL, this text would match each leaf; as a value it is one odd label that
    // no leaf has.
    EXPECT_TRUE(run({q("CStoreLeaf.Label")}, "CStoreLeaf.Label = {x' OR '1'='1}", ok).isEmpty());
    EXPECT_TRUE(ok);
}

TEST_F(Join, StarExpandsAndNestedMembersLoadFromTheirLinks)
{
    QStringList selection{q("CStoreOwner.*"), q("CStoreOwner.Child(c)")};
    QString groupBy;
    bool ok = false;
    const HIntentList found =
        CJoinQuery::findByConditionJoin(selection, ok, q("CStoreOwner.Name = {A2}"), groupBy, false, 0, -1);
    ASSERT_TRUE(ok);
    // The star entry is taken out and one entry for each member is added behind, so the aliased
    // Child comes first and the size is the member count plus one.
    EXPECT_EQ(selection.first(), q("CStoreOwner.Child(c)"));
    EXPECT_TRUE(selection.contains(q("CStoreOwner.h_id")));
    EXPECT_TRUE(selection.contains(q("CStoreOwner.Items")));
    EXPECT_EQ(selection.size(), CStoreOwner().memberNames().size() + 1);
    ASSERT_EQ(found.size(), 1);
    const HSharedPtr row = found.first();
    bool present = false;
    EXPECT_EQ(text(row->getObject(q("c"), present), "Label"), q("child"));
    EXPECT_EQ(text(row->getObject(q("Child"), present), "Label"), q("child"));
    ASSERT_EQ(row->listSize(q("Items")), 2);
    EXPECT_EQ(text(row->getObjectListItem(q("Items"), 1, present), "Name"), q("second"));
    EXPECT_GT(row->getLongLong(q("h_id"), present), 0); // asked for, so kept
}

TEST_F(Join, LimitsGroupingAndRefusals)
{
    bool ok = false;
    // The underscore stands for one character, so L1, L2 and L3 match and longer labels such as
    // child do not. Skipping one of three leaves two, even with a count of 10.
    const char* labels = "CStoreLeaf.Label like {L_}";
    EXPECT_EQ(run({q("CStoreLeaf.Label")}, labels, ok, 0, 2).size(), 2);
    EXPECT_EQ(run({q("CStoreLeaf.Label")}, labels, ok, 1, 10).size(), 2);
    EXPECT_EQ(run({q("CStoreLeaf.Label")}, labels, ok).size(), 3);

    QStringList selection{q("CStoreLeaf.Count")};
    QString groupBy = q("CStoreLeaf.Count");
    const HIntentList grouped = CJoinQuery::findByConditionJoin(selection, ok, q(labels), groupBy, true, 0, -1);
    EXPECT_TRUE(ok);
    // Counts 1, 2 and 2 fall into two groups.
    EXPECT_EQ(grouped.size(), 2);
    EXPECT_EQ(groupBy, q("CStoreLeaf.Count_h_LONGLONG"));

    struct Refusal
    {
        QStringList selection;
        const char* condition;
    };
    const Refusal refusals[] = {
        {{}, ""},
        {{q("Label")}, ""},
        {{q("CNotRegistered.Name")}, ""},
        {{q("CStorePlain.Name")}, ""},
        {{q("CStoreLeaf.Missing")}, ""},
        {{q("CNotRegistered.*")}, ""},
        {{q("CStoreLeaf.Label")}, "CStoreLeaf.Missing = {1}"},
        {{q("CStoreLeaf.Label")}, "Label = {1}"},
    };
    for (const Refusal& r : refusals) {
        // Set to true first, so the false checked below must come from the call.
        ok = true;
        captureStdout([&] { EXPECT_TRUE(run(r.selection, r.condition, ok).isEmpty()); });
        EXPECT_FALSE(ok) << s(r.selection.join(q(","))) << " " << r.condition;
    }
}
