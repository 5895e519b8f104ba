/*
 * Exercises how CHIntent holds nested objects and lists: storing, appending, reading items,
 * converting single values, copying members, walking paths and removing items. Objects are cloned
 * on the way in and shared on the way out, so a change to the object passed in does not reach the
 * holder, but a change through a getter does. Types are strict: an operation on a missing member
 * or one of another type returns false and changes nothing. Getters report the same through the
 * found flag together with a fixed value.
 */
#include "chintent.h"
#include "hintenttest.h"

#include <gtest/gtest.h>

// The last argument decides about the ids: true sets the clone's h_id back to -1, false keeps it.
TEST(HIntentLists, SetObjectStoresAResetCloneOwnedByTheHolder)
{
    CHIntent holder;
    bool found = false;
    EXPECT_FALSE(holder.setObject(q("n"), HSharedPtr(), true));
    // The cast selects the overload that takes a plain pointer, so both forms are tested with
    // null.
    EXPECT_FALSE(holder.setObject(q("n"), static_cast<const CHIntent*>(nullptr), true));
    // A refused call must not leave an empty member behind.
    EXPECT_FALSE(holder.hasMember(q("n")));

    HSharedPtr given(new CTestChild);
    given->setInt(q("h_id"), 7);
    ASSERT_TRUE(holder.setObject(q("reset"), given, true));
    ASSERT_TRUE(holder.setObject(q("kept"), given, false));
    EXPECT_EQ(holder.getObject(q("reset"), found)->getLongLong(q("h_id"), found), -1);
    EXPECT_EQ(holder.getObject(q("kept"), found)->getLongLong(q("h_id"), found), 7);
    // The reset is applied to the clone; the object passed in keeps its 7.
    EXPECT_EQ(given->getLongLong(q("h_id"), found), 7);

    // The stored object is a clone of the given one; the getter shares the stored one.
    given->setString(q("Label"), q("caller"));
    const HSharedPtr stored = holder.getObject(q("kept"), found);
    EXPECT_TRUE(found);
    EXPECT_NE(stored, given);
    EXPECT_EQ(stored->parent(), &holder);
    // The caller's object was renamed after it had been stored, so the stored one still has the
    // default label.
    EXPECT_EQ(s(stored->getString(q("Label"), found)), "child");
    // Cloning keeps the actual class, not just the CHIntent part, which getObjectAs depends on.
    EXPECT_TRUE(dynamic_cast<CTestChild*>(stored.data()) != nullptr);
    stored->setString(q("Label"), q("through getter"));
    EXPECT_EQ(s(holder.getObject(q("kept"), found)->getString(q("Label"), found)), "through getter");
    EXPECT_TRUE(holder.getObjectAs<CTestChild>(q("kept"), found));
    EXPECT_TRUE(found);

    holder.setString(q("text"), q("t"));
    // A member keeps its type: an object cannot replace a text, and the old value stays.
    EXPECT_FALSE(holder.setObject(q("text"), given, false));
    EXPECT_EQ(s(holder.getString(q("text"), found)), "t");
}

TEST(HIntentLists, ObjectListsCloneItemsAndSkipNulls)
{
    CHIntent holder;
    HSharedPtr a(new CHIntent(q("A")));
    HSharedPtr b(new CHIntent(q("B")));
    // The null between the two is dropped and the list closes up, so B ends up at index 1.
    ASSERT_TRUE(holder.setObjectList(q("L"), HIntentList{a, HSharedPtr(), b}, false));
    EXPECT_EQ(holder.listSize(q("L")), 2);
    bool found = false;
    const HSharedPtr first = holder.getObjectListItem(q("L"), 0, found);
    ASSERT_TRUE(found);
    EXPECT_NE(first, a);
    EXPECT_EQ(first->parent(), &holder);
    EXPECT_EQ(s(holder.getObjectListItem(q("L"), 1, found)->className()), "B");
    // The item exists but is of another class; this counts as not found, the same as a bad index.
    EXPECT_TRUE(holder.getObjectListItemAs<CTestChild>(q("L"), 0, found).isNull());
    EXPECT_FALSE(found);

    EXPECT_TRUE(holder.appendToObjectList(q("L"), a, false));
    EXPECT_FALSE(holder.appendToObjectList(q("L"), HSharedPtr(), false));
    // Two stored items plus one successful append; the refused null adds nothing.
    EXPECT_EQ(holder.listSize(q("L")), 3);

    holder.setString(q("t"), q("x"));
    EXPECT_FALSE(holder.setObjectList(q("t"), HIntentList{a}, false));
    EXPECT_FALSE(holder.setObjectList(QString(), HIntentList{a}, false));
}

TEST(HIntentLists, AppendsNeedAnExistingListOfTheirType)
{
    CHIntent o;
    o.setString(q("text"), q("x"));
    for (const char* name : {"missing", "text"}) {
        const QString n = q(name);
        EXPECT_FALSE(o.appendToStringList(n, q("v"))) << name;
        EXPECT_FALSE(o.appendToIntList(n, 1)) << name;
        EXPECT_FALSE(o.appendToDoubleList(n, 1.0)) << name;
        EXPECT_FALSE(o.appendToBoolList(n, true)) << name;
        // Passes a real object, so the refusal comes from the member and not from the null check.
        EXPECT_FALSE(o.appendToObjectList(n, HSharedPtr(new CHIntent), false)) << name;
    }
    EXPECT_FALSE(o.hasMember(q("missing")));

    // Even an empty list fixes the member's type, and that is all the appends need.
    o.setStringList(q("sl"), QStringList());
    o.setIntList(q("il"), IntList());
    o.setDoubleList(q("dl"), DoubleList());
    o.setBoolList(q("bl"), BoolList());
    // Remembered to show that the append changes the stored variant in place: the address must be
    // the same afterwards.
    const QVariant* before = o.findMember(q("il"));
    EXPECT_TRUE(o.appendToStringList(q("sl"), q("a")));
    EXPECT_TRUE(o.appendToIntList(q("il"), 5000000000LL));
    EXPECT_TRUE(o.appendToDoubleList(q("dl"), 0.25));
    EXPECT_TRUE(o.appendToBoolList(q("bl"), true));
    EXPECT_EQ(o.findMember(q("il")), before);
    bool found = false;
    EXPECT_EQ(o.getStringList(q("sl"), found), QStringList{q("a")});
    EXPECT_EQ(o.getIntList(q("il"), found), IntList{5000000000LL});
    EXPECT_EQ(o.getDoubleList(q("dl"), found), DoubleList{0.25});
    EXPECT_EQ(o.getBoolList(q("bl"), found), BoolList{true});
    // Each getter overwrites the flag, so this speaks for the last call alone.
    EXPECT_TRUE(found);
}

TEST(HIntentLists, ItemGettersOutOfRangeOrOfAnotherTypeGiveNotFoundValues)
{
    CHIntent o;
    o.setStringList(q("sl"), QStringList{q("a")});
    o.setIntList(q("il"), IntList{1});
    o.setDoubleList(q("dl"), DoubleList{1.5});
    o.setBoolList(q("bl"), BoolList{true});
    o.setObjectList(q("ol"), HIntentList{HSharedPtr(new CHIntent)}, false);

    // With one item in each list, 1 is the first index past the end and -1 lies before the start.
    for (qint64 index : {qint64(1), qint64(-1)}) {
        // Starts as true, and is set to true again before each call, so a getter that leaves the
        // flag untouched fails the test.
        bool found = true;
        // The fixed number could also be a stored value, so callers have to look at the flag to
        // tell the two apart.
        EXPECT_EQ(o.getIntListItem(q("il"), index, found), -32768) << index;
        EXPECT_FALSE(found);
        found = true;
        EXPECT_EQ(o.getDoubleListItem(q("dl"), index, found), -65335.0) << index;
        EXPECT_FALSE(found);
        found = true;
        EXPECT_FALSE(o.getBoolListItem(q("bl"), index, found)) << index;
        EXPECT_FALSE(found);
        found = true;
        EXPECT_TRUE(o.getStringListItem(q("sl"), index, found).isEmpty()) << index;
        EXPECT_FALSE(found);
        found = true;
        EXPECT_TRUE(o.getObjectListItem(q("ol"), index, found).isNull()) << index;
        EXPECT_FALSE(found);
    }
    bool found = false;
    EXPECT_EQ(o.getIntListItem(q("il"), 0, found), 1);
    EXPECT_TRUE(found);
    // No conversion between list types.
    EXPECT_TRUE(o.getIntList(q("sl"), found).isEmpty());
    EXPECT_FALSE(found);
    EXPECT_TRUE(o.getBoolList(q("il"), found).isEmpty());
    EXPECT_FALSE(found);
    // A list of objects is not a single object, and the getter does not fall back to its first
    // item.
    EXPECT_TRUE(o.getObject(q("ol"), found).isNull());
    EXPECT_FALSE(found);

    o.setStringList(q("empty"), QStringList());
    o.setString(q("text"), q("t"));
    // Zero means an empty list; -1 means there is no list, either because the member is of another
    // type or because it is missing.
    EXPECT_EQ(o.listSize(q("empty")), 0);
    EXPECT_EQ(o.listSize(q("text")), -1);
    EXPECT_EQ(o.listSize(q("missing")), -1);
}

TEST(HIntentLists, ConvertToListMakesOneItemListsOfTheMatchingType)
{
    CHIntent o;
    o.setLongLong(q("ll"), 5);
    o.setDouble(q("d"), 1.5);
    o.setString(q("t"), q("x"));
    o.setBool(q("b"), true);
    CHIntent child(q("Child"));
    // setObject stores a clone, so passing the address of a local object is fine.
    o.setObject(q("n"), &child, false);

    struct Row
    {
        const char* name;
        int typeAfter;
    } rows[] = {{"ll", CHIntent::intListTypeId()},
                {"d", CHIntent::doubleListTypeId()},
                {"t", QMetaType::QStringList},
                {"b", CHIntent::boolListTypeId()},
                {"n", CHIntent::hIntentListTypeId()}};
    // The conversion changes the member itself, so the type and size checks have to follow it. The
    // second call returns false because the member is a list by then, which prevents a list inside
    // a list.
    for (const Row& row : rows) {
        EXPECT_TRUE(o.convertToList(q(row.name))) << row.name;
        EXPECT_EQ(o.memberType(q(row.name)), row.typeAfter) << row.name;
        EXPECT_EQ(o.listSize(q(row.name)), 1) << row.name;
        EXPECT_FALSE(o.convertToList(q(row.name))) << row.name;
    }
    bool found = false;
    EXPECT_EQ(o.getIntList(q("ll"), found), IntList{5});
    // Wrapping the object in a list must not lose its link to the holder.
    EXPECT_EQ(o.getObjectListItem(q("n"), 0, found)->parent(), &o);
    EXPECT_FALSE(o.convertToList(q("missing")));
}

TEST(HIntentLists, CopyMembersToSkipsStandardAttributeAndExcludedMembers)
{
    HSharedPtr source(new CTestRecord);
    source->setInt(q("h_id"), 11);
    source->setLongLong(q("Wide"), 5000000000LL);
    source->setString(q("id__attr"), q("attribute"));
    source->setString(q("Skip"), q("x"));
    bool childFound = false;
    // The getter shares the stored child, so this sets the id inside the source record. The copy
    // must not take over the 3.
    source->getObject(q("Child"), childFound)->setInt(q("h_id"), 3);
    HSharedPtr target(new CHIntent(q("Target")));
    target->setBool(q("Name"), false); // the target keeps its own type

    EXPECT_TRUE(source->copyMembersTo(target, QStringList{q("Skip")}));
    bool found = false;
    // The target never had standard members, so finding one here would mean it was copied.
    EXPECT_FALSE(target->hasMember(q("h_id")));
    EXPECT_FALSE(target->hasMember(q("id__attr")));
    EXPECT_FALSE(target->hasMember(q("Skip")));
    EXPECT_EQ(target->getLongLong(q("Wide"), found), 5000000000LL);
    EXPECT_EQ(target->memberType(q("Name")), QMetaType::Bool);
    EXPECT_EQ(target->getStringList(q("Tags"), found), QStringList{q("one")});
    const HSharedPtr child = target->getObject(q("Child"), found);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->getLongLong(q("h_id"), found), -1); // copied with fresh ids
    EXPECT_EQ(child->parent(), target.data());

    // With nothing but standard members there is nothing to copy, and the call returns false.
    HSharedPtr onlyStandard(new CHIntent);
    onlyStandard->enableActiveRecord();
    EXPECT_FALSE(onlyStandard->copyMembersTo(target, QStringList()));
    // The static form takes the source as a handle as well, so a null on either side can be
    // refused.
    EXPECT_FALSE(CHIntent::copyMembersTo(HSharedPtr(), target, QStringList()));
    EXPECT_FALSE(CHIntent::copyMembersTo(source, HSharedPtr(), QStringList()));
}

TEST(HIntentLists, PathsAndListItemRemoval)
{
    // Built from the inside out. Since setObject clones, an object has to be complete before it is
    // stored; a member added to the middle one after that would not reach the top.
    CHIntent inner(q("Inner"));
    inner.setString(q("v"), q("deep"));
    CHIntent middle(q("Middle"));
    middle.setObject(q("inner"), &inner, false);
    CHIntent top;
    top.setObject(q("middle"), &middle, false);
    top.setObjectList(q("list"), HIntentList{HSharedPtr(new CHIntent)}, false);
    top.setIntList(q("il"), IntList{1, 2, 3});
    top.setString(q("t"), q("x"));

    // An empty path gives null, not the object itself.
    EXPECT_TRUE(top.getObjectByPath(QStringList()).isNull());
    const HSharedPtr found = top.getObjectByPath({q("middle"), q("inner")});
    ASSERT_TRUE(found);
    EXPECT_EQ(s(found->className()), "Inner");
    // A path leads through single objects; a list at the end of it gives null, even one with a
    // single item.
    EXPECT_TRUE(top.getObjectByPath({q("list")}).isNull());
    EXPECT_TRUE(top.getObjectByPath({q("middle"), q("nothing")}).isNull());

    // The list has 3 items, so the valid indexes are 0 to 2.
    EXPECT_FALSE(top.removeListItem(q("il"), 3));
    EXPECT_FALSE(top.removeListItem(q("il"), -1));
    EXPECT_FALSE(top.removeListItem(q("t"), 0));
    EXPECT_TRUE(top.removeListItem(q("il"), 1));
    bool ok = false;
    // Removing index 1 from 1, 2, 3 leaves 1, 3: later items move up.
    EXPECT_EQ(top.getIntList(q("il"), ok), (IntList{1, 3}));
    EXPECT_TRUE(top.removeListItem(q("list"), 0));
    // Taking out the last item leaves an empty list of size 0; the member itself stays.
    EXPECT_EQ(top.listSize(q("list")), 0);
}
