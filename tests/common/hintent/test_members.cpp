/*
 * Checks how a CHIntent keeps named, typed members: what reads of absent or unsuitable members
 * return, which writes are refused, and how copies, parents, unique names and type changes behave.
 * Each test builds its own objects, so no test depends on another having run. Getters hand back a
 * value and report through a by-reference flag whether the member could be read, so the tests
 * check both. Refused calls are followed by a look at the members, because a refusal must leave
 * the stored state as it was.
 */
#include "chintent.h"
#include "hintenttest.h"

#include <gtest/gtest.h>

#include <QSequentialIterable>

#include <limits>
#include <memory>

TEST(HIntentMembers, DefaultObjectIsEmptyAndMissingMembersGiveNotFoundValues)
{
    CHIntent o;
    EXPECT_EQ(s(o.className()), "CHIntent");
    EXPECT_TRUE(o.memberNames().isEmpty());
    EXPECT_FALSE(o.isActiveRecord());
    EXPECT_EQ(o.parent(), nullptr);
    EXPECT_EQ(o.memberType(q("x")), 0);

    // The flag starts as the opposite of the expected answer and is set again before each getter,
    // because the call before has cleared it. A getter that left the flag untouched would fail
    // here.
    bool found = true;
    // A read that finds nothing still returns a number, -3276890 for integers and -65335.0 for
    // doubles. A member could hold that same number, so only the flag tells a miss from a value.
    EXPECT_EQ(o.getLongLong(q("x"), found), -3276890);
    EXPECT_FALSE(found);
    found = true;
    EXPECT_EQ(o.getInt(q("x"), found), -3276890);
    EXPECT_FALSE(found);
    found = true;
    EXPECT_EQ(o.getDouble(q("x"), found), -65335.0);
    EXPECT_FALSE(found);
    found = true;
    EXPECT_FALSE(o.getBool(q("x"), found));
    EXPECT_FALSE(found);
    found = true;
    EXPECT_TRUE(o.getString(q("x"), found).isNull());
    EXPECT_FALSE(found);
    // An empty name never finds anything, even after a refused set.
    EXPECT_FALSE(o.setString(QString(), q("v")));
    EXPECT_EQ(o.findMember(QString()), nullptr);
    EXPECT_TRUE(o.memberNames().isEmpty());
}

TEST(HIntentMembers, ScalarsReadAsOneAnotherTheWayTheVariantConverts)
{
    CHIntent o;
    o.setDouble(q("d"), 2.9);
    o.setDouble(q("half"), 2.5);
    o.setBool(q("b"), true);
    o.setString(q("t"), q("abc"));
    o.setString(q("n"), q("42"));
    o.setLongLong(q("big"), 4294967297LL);
    o.setIntList(q("il"), IntList{1, 2});

    // Expected results of a 64-bit read. Doubles round to nearest, so 2.9 and 2.5 both give 3. The
    // text "abc" gives 0 but counts as found: the flag says that the member is of a readable kind,
    // not that its text was a number. An integer list is no scalar, so it gives the not-found
    // value.
    struct Row
    {
        const char* member;
        qlonglong value;
        bool found;
    } rows[] = {{"d", 3, true},  {"half", 3, true},           {"b", 1, true},         {"t", 0, true},
                {"n", 42, true}, {"big", 4294967297LL, true}, {"il", -3276890, false}};
    for (const Row& row : rows) {
        bool found = !row.found;
        EXPECT_EQ(o.getLongLong(q(row.member), found), row.value) << row.member;
        EXPECT_EQ(found, row.found) << row.member;
    }
    bool found = false;
    // 4294967297 is 2^32 + 1, so the narrowed read leaves 1. The flag is still true, which means a
    // caller of getInt gets no sign that the value did not fit.
    EXPECT_EQ(o.getInt(q("big"), found), 1); // low 32 bits
    EXPECT_TRUE(found);
    EXPECT_EQ(s(o.getString(q("big"), found)), "4294967297");
    EXPECT_TRUE(o.getBool(q("d"), found));
    EXPECT_DOUBLE_EQ(o.getDouble(q("n"), found), 42.0);
    // Registered types never read as scalars.
    EXPECT_TRUE(o.getString(q("il"), found).isEmpty());
    EXPECT_FALSE(found);
    EXPECT_EQ(o.getDouble(q("il"), found), -65335.0);
    EXPECT_FALSE(found);
}

TEST(HIntentMembers, SettersKeepEachMemberItsTypeExceptTheNumericCrossOver)
{
    CHIntent o;
    ASSERT_TRUE(o.setString(q("text"), q("keep")));
    ASSERT_TRUE(o.setLongLong(q("ll"), 10));
    ASSERT_TRUE(o.setDouble(q("dbl"), 1.5));
    ASSERT_TRUE(o.setInt(q("neg"), -1));
    // setInt stores a 64-bit member, so there is no separate 32-bit type to handle when member
    // types are compared.
    EXPECT_EQ(o.memberType(q("neg")), QMetaType::LongLong);

    // A setter of another kind returns false and changes nothing, as the read of "keep" below
    // confirms. Callers that ignore the result would not notice the lost write.
    EXPECT_FALSE(o.setBool(q("text"), true));
    EXPECT_FALSE(o.setLongLong(q("text"), 3));
    EXPECT_FALSE(o.setString(q("ll"), q("x")));
    bool found = false;
    EXPECT_EQ(s(o.getString(q("text"), found)), "keep");

    // Taken before the write so that the comparison below can tell a changed QVariant from a
    // member that was removed and added again.
    const QVariant* before = o.findMember(q("dbl"));
    EXPECT_TRUE(o.setLongLong(q("dbl"), 7));
    EXPECT_EQ(o.memberType(q("dbl")), QMetaType::Double);
    EXPECT_EQ(o.getDouble(q("dbl"), found), 7.0);
    EXPECT_EQ(o.findMember(q("dbl")), before); // written in place

    // Writing a double into an integer member cuts toward zero, 7.9 to 7 and -7.9 to -7. Reading a
    // double member as an integer rounds instead, 2.9 to 3, so the two paths must not be swapped
    // for each other.
    EXPECT_TRUE(o.setDouble(q("ll"), 7.9));
    EXPECT_EQ(o.memberType(q("ll")), QMetaType::LongLong);
    EXPECT_EQ(o.getLongLong(q("ll"), found), 7);
    EXPECT_TRUE(o.setDouble(q("ll"), -7.9));
    EXPECT_EQ(o.getLongLong(q("ll"), found), -7);
    // Casting a double beyond the 64-bit range to an integer is undefined in C++, so the setter
    // has to limit the value before it converts.
    EXPECT_TRUE(o.setDouble(q("ll"), 1e300)); // out of range clamps instead of overflowing
    EXPECT_EQ(o.getLongLong(q("ll"), found), std::numeric_limits<qlonglong>::max());

    // A null char pointer is accepted: the member is created, as the list of names at the end
    // shows, and it holds a null string.
    EXPECT_TRUE(o.setString(q("c"), static_cast<const char*>(nullptr)));
    EXPECT_TRUE(o.getString(q("c"), found).isNull());
    // The literal is in two pieces because a hex escape takes in every hex digit that follows.
    // Joined up, the last escape would swallow the letter e and no longer be one byte.
    EXPECT_TRUE(o.setString(q("u"), std::string("Gr\xc3\xbc\xc3\x9f"
                                                "e")));
    EXPECT_EQ(o.getString(q("u"), found), q("Grüße"));
    // Names come back in the order of their first successful set. Later writes to "ll" and "dbl"
    // do not move them, and refused writes add nothing.
    EXPECT_EQ(o.memberNames(), (QStringList{q("text"), q("ll"), q("dbl"), q("neg"), q("c"), q("u")}));
}

TEST(HIntentMembers, StandardMembersAndActiveRecordFlag)
{
    CHIntent o;
    o.enableActiveRecord();
    EXPECT_TRUE(o.isActiveRecord());
    bool found = false;
    // enableActiveRecord has already added the standard members with their defaults, so this read
    // finds -1 without any setter having run.
    EXPECT_EQ(o.getLongLong(q("h_id"), found), -1);
    EXPECT_EQ(o.memberType(q("h_id")), QMetaType::LongLong);
    EXPECT_EQ(o.memberType(q("attachable_id")), QMetaType::LongLong);
    for (const char* text : {"attachable_type", "created_at", "update_at"}) {
        EXPECT_EQ(o.memberType(q(text)), QMetaType::QString) << text;
        EXPECT_TRUE(o.getString(q(text), found).isEmpty()) << text;
    }
    o.setInt(q("h_id"), 12);
    o.resetStandardMembers();
    EXPECT_EQ(o.getLongLong(q("h_id"), found), -1);
    o.removeStandardMembers();
    // The object had no members besides the standard ones, so an empty list shows that removal
    // took all of them.
    EXPECT_TRUE(o.memberNames().isEmpty());

    o.enableActiveRecord();
    // clear drops the members and the class name but keeps the active-record flag. The flag alone
    // is therefore no proof that h_id or the other standard members exist.
    o.clear();
    EXPECT_TRUE(o.memberNames().isEmpty());
    EXPECT_TRUE(o.className().isEmpty());
    EXPECT_TRUE(o.isActiveRecord());
}

TEST(HIntentMembers, CopiesAreDeepAndKeepIdsWhileNullItemsDrop)
{
    CHIntent source(q("Holder"));
    source.enableActiveRecord();
    source.setInt(q("h_id"), 9);
    source.addUniqueMember(q("h_id"));
    CHIntent inner(q("Inner"));
    inner.enableActiveRecord();
    inner.setInt(q("h_id"), 4);
    inner.setString(q("v"), q("a"));
    source.setObject(q("nested"), &inner, false);
    source.setObjectList(q("list"), HIntentList{HSharedPtr(new CHIntent(inner))}, false);
    // A null item can only get in through the raw variant; the copy leaves it out.
    bool listFound = false;
    // This is a separate list object, so the null item is not in the source until the changed list
    // is written back over the member's variant.
    HIntentList withNull = source.getObjectList(q("list"), listFound);
    withNull.prepend(HSharedPtr());
    *source.findMember(q("list")) = QVariant::fromValue(withNull);

    // The three ways to copy must agree: 0 is the copy constructor, 1 is clone, and 2 assigns onto
    // an object that already has another class name and a member of its own. Both must be
    // replaced, not merged, which is why "dropped" may not survive.
    for (int way = 0; way < 3; ++way) {
        std::unique_ptr<CHIntent> copy;
        if (way == 0) {
            copy.reset(new CHIntent(source));
        } else if (way == 1) {
            copy.reset(source.clone());
        } else {
            copy.reset(new CHIntent(q("Other")));
            copy->setString(q("dropped"), q("x"));
            copy->assign(source);
        }
        bool found = false;
        EXPECT_EQ(s(copy->className()), "Holder") << way;
        EXPECT_FALSE(copy->hasMember(q("dropped"))) << way;
        EXPECT_TRUE(copy->isActiveRecord()) << way;
        EXPECT_EQ(copy->uniqueMembers(), QStringList{q("h_id")}) << way;
        EXPECT_EQ(copy->getLongLong(q("h_id"), found), 9) << way;
        const HSharedPtr nested = copy->getObject(q("nested"), found);
        ASSERT_TRUE(nested) << way;
        // A copied child must point to its new holder. If it kept the parent of the original, the
        // link would lead into the wrong tree and could outlive it.
        EXPECT_EQ(nested->parent(), copy.get()) << way;
        EXPECT_EQ(nested->getLongLong(q("h_id"), found), 4) << way;
        // Children are held by shared pointer, so a shallow copy would pass the checks above.
        // Writing through the copy and reading the source shows that they are two objects.
        nested->setString(q("v"), q("changed"));
        EXPECT_EQ(s(source.getObject(q("nested"), found)->getString(q("v"), found)), "a") << way;
        // The source list has a null and one object, the copy just the object. An index into the
        // source list can therefore mean another item in the copy.
        EXPECT_EQ(copy->listSize(q("list")), 1) << way;
        EXPECT_EQ(copy->getObjectListItem(q("list"), 0, found)->parent(), copy.get()) << way;
    }
}

TEST(HIntentMembers, AssignFromSelfOrFromOwnChildIsSafe)
{
    CHIntent o(q("Top"));
    o.setString(q("a"), q("1"));
    // Assigning an object to itself must not clear the members before they have been read, or "a"
    // would be gone.
    o.assign(o);
    bool found = false;
    EXPECT_EQ(s(o.getString(q("a"), found)), "1");

    CHIntent child(q("Child"));
    child.setString(q("c"), q("inner"));
    o.setObject(q("child"), &child, false);
    // The source lives inside the values being replaced, and nothing else holds it.
    const CHIntent* inner = o.getObject(q("child"), found).data();
    // assign has to secure the contents of inner before it drops the old members, because dropping
    // "child" destroys the object that inner points to. After this call inner dangles, so the
    // checks below read from the outer object.
    o.assign(*inner);
    EXPECT_EQ(s(o.className()), "Child");
    EXPECT_EQ(o.memberNames(), QStringList{q("c")});
    EXPECT_EQ(s(o.getString(q("c"), found)), "inner");
}

TEST(HIntentMembers, SharedChildOutlivingItsHolderLosesTheParentLink)
{
    HSharedPtr kept;
    {
        CHIntent holder;
        CHIntent child;
        holder.setObject(q("c"), &child, false);
        bool found = false;
        kept = holder.getObject(q("c"), found);
        EXPECT_EQ(kept->parent(), &holder);
    }
    // The holder ended with the block while kept still owns the child. The parent link does not
    // keep a holder alive, so the holder's destruction has to clear it or the child would point at
    // a dead object.
    EXPECT_EQ(kept->parent(), nullptr);
}

TEST(HIntentMembers, UniqueMembersAndTypeChanges)
{
    CHIntent o;
    o.setString(q("text"), q("x"));
    o.setStringList(q("list"), QStringList());
    // Lists and missing members cannot be marked unique. Marking "text" a second time also returns
    // false, so a name is not entered twice.
    EXPECT_FALSE(o.addUniqueMember(q("list")));
    EXPECT_FALSE(o.addUniqueMember(q("missing")));
    EXPECT_TRUE(o.addUniqueMember(q("text")));
    EXPECT_FALSE(o.addUniqueMember(q("text")));

    struct Row
    {
        const char* setup; // member created as: L 64-bit 12, D double 2.5, B bool true, T text "7"
        int target;
        bool ok;
        int typeAfter;
        // Type and text are checked after refused changes as well: a 64-bit 12 that may not become
        // a string list stays a 64-bit 12. Changing to the type already held succeeds, and a
        // double of 2.5 becomes 3 because the conversion rounds.
        const char* textAfter;
    } rows[] = {
        {"L", QMetaType::QString, true, QMetaType::QString, "12"},
        {"L", QMetaType::QStringList, false, QMetaType::LongLong, "12"},
        {"L", QMetaType::LongLong, true, QMetaType::LongLong, "12"},
        {"D", QMetaType::LongLong, true, QMetaType::LongLong, "3"},
        {"B", QMetaType::Double, true, QMetaType::Double, "1"},
        {"T", QMetaType::LongLong, true, QMetaType::LongLong, "7"},
        {"T", QMetaType::QStringList, false, QMetaType::QString, "7"},
    };
    for (const Row& row : rows) {
        CHIntent m;
        const QString name = q("m");
        switch (row.setup[0]) {
        case 'L':
            m.setLongLong(name, 12);
            break;
        case 'D':
            m.setDouble(name, 2.5);
            break;
        case 'B':
            m.setBool(name, true);
            break;
        default:
            m.setString(name, q("7"));
        }
        EXPECT_EQ(m.changeMemberType(name, row.target), row.ok) << row.setup << "->" << row.target;
        EXPECT_EQ(m.memberType(name), row.typeAfter) << row.setup << "->" << row.target;
        bool found = false;
        EXPECT_EQ(s(m.getString(name, found)), row.textAfter) << row.setup << "->" << row.target;
    }
    CHIntent lists;
    lists.setIntList(q("il"), IntList{1});
    // Members of the registered list types refuse even a change to text, which the scalar types
    // allow.
    EXPECT_FALSE(lists.changeMemberType(q("il"), QMetaType::QString));
    EXPECT_FALSE(lists.changeMemberType(q("none"), QMetaType::QString));
}

TEST(HIntentMembers, RecursiveResetTouchesOnlyActiveRecords)
{
    CTestRecord record;
    record.setInt(q("h_id"), 3);
    CTestChild stored;
    stored.setInt(q("h_id"), 8);
    record.setObjectList(q("Items"), HIntentList{HSharedPtr(new CTestChild(stored))}, false);
    // This object has an h_id but is no active record, so its 5 must survive the reset while the
    // ids of the record, its child and its list item return to -1. The flag decides, not the
    // member's name.
    CHIntent plain(q("Plain"));
    plain.setInt(q("h_id"), 5);
    record.setObject(q("Child"), &stored, false);
    CHIntent holder;
    holder.setObject(q("plain"), &plain, false);
    record.setObject(q("Extra"), &holder, false);

    record.resetStandardMembersRecursive();
    bool found = false;
    EXPECT_EQ(record.getLongLong(q("h_id"), found), -1);
    EXPECT_EQ(record.getObject(q("Child"), found)->getLongLong(q("h_id"), found), -1);
    EXPECT_EQ(record.getObjectListItem(q("Items"), 0, found)->getLongLong(q("h_id"), found), -1);
    EXPECT_EQ(record.getObjectByPath({q("Extra"), q("plain")})->getLongLong(q("h_id"), found), 5);
}

TEST(HIntentMembers, ProgramTypesAreRegisteredByNameAndIterable)
{
    struct Row
    {
        const char* name;
        int id;
    } rows[] = {{"HSharedPtr", CHIntent::hSharedPtrTypeId()},
                {"HIntentList", CHIntent::hIntentListTypeId()},
                {"IntList", CHIntent::intListTypeId()},
                {"DoubleList", CHIntent::doubleListTypeId()},
                {"BoolList", CHIntent::boolListTypeId()}};
    for (const Row& row : rows) {
        EXPECT_GT(row.id, 0) << row.name;
        // QMetaType::type returns 0 for an unknown name, so a type registered without its short
        // name would fail here even with a valid id.
        EXPECT_EQ(QMetaType::type(row.name), row.id) << row.name;
    }
    CHIntent o;
    o.setIntList(q("il"), IntList{4, 5});
    o.setBoolList(q("bl"), BoolList{true});
    o.setObjectList(q("ol"), HIntentList{HSharedPtr(new CHIntent)}, false);
    for (const char* name : {"il", "bl", "ol"}) {
        // findMember returns null for an absent name; the dereference holds because these three
        // members were set just above.
        const QVariant& v = *o.findMember(q(name));
        ASSERT_TRUE(v.canConvert<QVariantList>()) << name;
        // Seeing the same count through the generic iterable and through listSize shows that code
        // without knowledge of the list type can walk the items.
        EXPECT_EQ(v.value<QSequentialIterable>().size(), o.listSize(q(name))) << name;
    }
}
