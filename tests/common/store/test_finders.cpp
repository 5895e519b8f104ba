/*
 * Runs the finder functions against a table with known rows and checks which objects come back and
 * in what order. The fixture saves 26 owners through the store itself: six distinct ones, then
 * twenty that differ only in version. Searches go by condition text, by member and value or by
 * lists of both, with offset, count and sort order where several rows are wanted. The status flag
 * tells a search that found nothing from one that could not be made.
 */
#include "storetest.h"

#include "cfinder.h"
#include "cparserexception.h"

using namespace storetest;

namespace {

// One row to store. The seeds include near misses: row 6 has two spaces in its name, so a search
// for "abc def" must not find it, and rows 3 and 4 share a name but not a version.
struct Seed
{
    const char* name;
    qlonglong version;
    const char* path;
};

// Row ids follow the order: 1 to 6.
const Seed kSeeds[] = {
    {"abc def", 0, "/opt/firmware/a"}, {"abc def", 0, "/opt/drivers"}, {"other", 1, "firmware"},
    {"other", 2, "x-firmware-y"},      {"O'Brien", 5, "/sw"},          {"abc  def", 0, "firmware"},
};

class Finders : public StoreTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the saves below need the store to be ready.
        StoreTest::SetUp();
        for (const Seed& seed : kSeeds) {
            HSharedPtr owner(new CStoreOwner());
            owner->setString(q("Name"), q(seed.name));
            owner->setLongLong(q("Version"), seed.version);
            owner->setString(q("Path"), q(seed.path));
            ASSERT_GT(owner->save(), 0);
        }
        // Window rows 7 to 26: Name "w", Version 0 to 19 in reverse id order.
        for (int i = 0; i < 20; ++i) {
            HSharedPtr owner(new CStoreOwner());
            owner->setString(q("Name"), q("w"));
            // Row 7 gets version 19 and row 26 version 0. Sorting by version is thus the reverse
            // of sorting by id, and an ignored sort member shows up in the result.
            owner->setLongLong(q("Version"), 19 - i);
            ASSERT_GT(owner->save(), 0);
        }
    }
};

// Keeps the order of the list, so comparisons with it check the sorting as well as the selection.
QList<qlonglong> ids(const HIntentList& list)
{
    QList<qlonglong> result;
    bool found = false;
    for (const HSharedPtr& object : list) {
        result.append(object->getLongLong(q("h_id"), found));
    }
    return result;
}

QList<qlonglong> versions(const HIntentList& list)
{
    QList<qlonglong> result;
    bool found = false;
    for (const HSharedPtr& object : list) {
        result.append(object->getLongLong(q("Version"), found));
    }
    return result;
}

} // namespace

TEST_F(Finders, ConditionsSelectExactlyTheMatchingRows)
{
    struct Case
    {
        const char* condition;
        QList<qlonglong> ids;
    };
    // In the first case the name matches rows 1 and 2, and the version rows 4, 5 and many of the
    // window rows. The path then leaves only 1 and 4. Without the parentheses AND would bind first
    // and row 2 would be found too. Without a % sign, like has to match the whole path, so
    // {firmware} finds 3 and 6 but not 4.
    const Case cases[] = {
        {"(Name = {abc def} OR Version >= {2}) AND Path like {%firmware%}", {1, 4}},
        {"Name = {O'Brien}", {5}},
        {"Name = {x' OR '1'='1}", {}},
        {"Name = {abc def} AND Path = {/opt/drivers}", {2}},
        {"Version > {1} AND Version <= {5} AND Name <> {w}", {4, 5}},
        {"Name = Path", {}},
        {"Path like {firmware}", {3, 6}},
    };
    for (const Case& c : cases) {
        bool status = false;
        const HIntentList found =
            CFinder::findAllByCondition(q("CStoreOwner"), &status, q(c.condition), 0, 100, q("h_id"), true);
        EXPECT_TRUE(status) << c.condition;
        EXPECT_EQ(ids(found), c.ids) << c.condition;
    }
    bool status = false;
    const HSharedPtr first =
        CFinder::findFirstByCondition(q("CStoreOwner"), &status, q("Version >= {2} AND Name != {w}"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(status);
    bool found = false;
    // Rows 4 and 5 both fit, and without a given order the lowest id is returned.
    EXPECT_EQ(first->getLongLong(q("h_id"), found), 4);

    // Broken syntax throws, while a well-formed condition with an unknown member returns an empty
    // list and clears the status.
    EXPECT_THROW(CFinder::findFirstByCondition(q("CStoreOwner"), &status, q("Name = {x")), CParserException);
    EXPECT_TRUE(CFinder::findAllByCondition(q("CStoreOwner"), &status, q("Nope = {1}"), 0, 5, q(""), true).isEmpty());
    EXPECT_FALSE(status);
    // All 6 + 20 rows are still there after the conditions with quotes in them.
    EXPECT_EQ(rows(q("CStoreOwner")), 26);
}

TEST_F(Finders, FirstByMemberAndItsRefusals)
{
    struct Case
    {
        const char* className;
        const char* member;
        const char* value;
        bool status;
        qlonglong id; // -1: null result
    };
    // A value that no row has gives status true and a null result. An empty value or member, an
    // unknown member and an unregistered class give status false, as no search can be made.
    const Case cases[] = {
        {"CStoreOwner", "Name", "abc def", true, 1},
        {"CStoreOwner", "Name", "O'Brien", true, 5},
        {"CStoreOwner", "Name", "O'Brien' OR 'a'='a", true, -1},
        {"CStoreOwner", "Name", "nobody", true, -1},
        {"CStoreOwner", "Name", "", false, -1},
        {"CStoreOwner", "", "x", false, -1},
        {"CStoreOwner", "Missing", "x", false, -1},
        {"CNotRegistered", "Name", "x", false, -1},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so a call that forgets to set the status
        // fails.
        bool status = !c.status;
        const HSharedPtr found = CFinder::findFirstByMember(q(c.className), &status, q(c.member), q(c.value));
        EXPECT_EQ(status, c.status) << c.member << "=" << c.value;
        bool present = false;
        EXPECT_EQ(found ? found->getLongLong(q("h_id"), present) : -1, c.id) << c.member << "=" << c.value;
    }
    bool status = false;
    // Members and values are paired by position and must all match. Row 1 has the same name but
    // another path, so row 2 is the first hit.
    const HSharedPtr found = CFinder::findFirstByMembers(q("CStoreOwner"), &status, {q("Name"), q("Path")},
                                                         {q("abc def"), q("/opt/drivers")});
    ASSERT_TRUE(found);
    bool present = false;
    EXPECT_EQ(found->getLongLong(q("h_id"), present), 2);
    // The finder gets only the class name as text, yet the object it returns has the real class.
    EXPECT_TRUE(dynamic_cast<CStoreOwner*>(found.data()) != nullptr);
}

TEST_F(Finders, WindowsAndOrders)
{
    bool status = false;
    HIntentList found =
        CFinder::findAllByMember(q("CStoreOwner"), &status, q("Name"), q("w"), 0, 5, q("Version"), true);
    EXPECT_TRUE(status);
    EXPECT_EQ(versions(found), (QList<qlonglong>{0, 1, 2, 3, 4}));
    // The offset counts sorted rows: ten are skipped, so the window starts at version 10.
    found = CFinder::findAllByMember(q("CStoreOwner"), &status, q("Name"), q("w"), 10, 5, q("Version"), true);
    EXPECT_EQ(versions(found), (QList<qlonglong>{10, 11, 12, 13, 14}));
    found = CFinder::findAllByMember(q("CStoreOwner"), &status, q("Name"), q("w"), 0, 3, q("Version"), false);
    EXPECT_EQ(versions(found), (QList<qlonglong>{19, 18, 17}));
    // An order member that the class lacks sorts by id.
    found = CFinder::findAllByMember(q("CStoreOwner"), &status, q("Name"), q("w"), 0, 3, q("Nope"), false);
    // The requested direction still applies after falling back to the id. Sorting by version would
    // have given ids 7, 8 and 9 instead.
    EXPECT_EQ(ids(found), (QList<qlonglong>{26, 25, 24}));

    // A pair with an empty value is left out; lists of different lengths are refused.
    found = CFinder::findAllByMembers(q("CStoreOwner"), &status, {q("Name"), q("Path")}, {q("other"), q("")}, 0, 10,
                                      q("h_id"), true);
    EXPECT_TRUE(status);
    EXPECT_EQ(ids(found), (QList<qlonglong>{3, 4}));
    found = CFinder::findAllByMembers(q("CStoreOwner"), &status, {q("Name"), q("Path")}, {q("other")}, 0, 10, q("h_id"),
                                      true);
    EXPECT_FALSE(status);
    EXPECT_TRUE(found.isEmpty());

    // Only two of the 26 rows are left after an offset of 24; a count beyond the end just returns
    // those.
    found = CFinder::findAll(q("CStoreOwner"), &status, 24, 10, q("h_id"), true);
    EXPECT_EQ(ids(found), (QList<qlonglong>{25, 26}));
    EXPECT_TRUE(CFinder::findAll(q("CNotRegistered"), &status, 0, 10, q("h_id"), true).isEmpty());
    EXPECT_FALSE(status);
}

TEST_F(Finders, FirstOfEmptyTableAndExistence)
{
    bool status = false;
    // An empty table is a valid search without a result, so the pointer is null but the status is
    // true.
    EXPECT_TRUE(CFinder::findFirst(q("CStoreNode"), &status).isNull());
    EXPECT_TRUE(status);
    const HSharedPtr first = CFinder::findFirst(q("CStoreOwner"), &status);
    ASSERT_TRUE(first);
    bool found = false;
    EXPECT_EQ(first->getString(q("Name"), found), q("abc def"));

    // The return value alone is not enough: false can mean no such row or a search that failed,
    // and ok separates the two.
    bool ok = false;
    EXPECT_TRUE(CFinder::existsByMember(q("CStoreOwner"), &ok, q("Name"), q("O'Brien")));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(CFinder::existsByMember(q("CStoreOwner"), &ok, q("Name"), q("nobody")));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(CFinder::existsByMember(q("CNotRegistered"), &ok, q("Name"), q("x")));
    EXPECT_FALSE(ok);
    // The version is passed as text but still matches the numeric column of row 4.
    EXPECT_TRUE(CFinder::existsByMembers(q("CStoreOwner"), &ok, {q("Name"), q("Version")}, {q("other"), q("2")}));
    // Rows named "other" exist, and so does a window row with version 3, but no row has both.
    // Joining the pairs with OR would wrongly give true.
    EXPECT_FALSE(CFinder::existsByMembers(q("CStoreOwner"), &ok, {q("Name"), q("Version")}, {q("other"), q("3")}));
    EXPECT_TRUE(ok);
}
