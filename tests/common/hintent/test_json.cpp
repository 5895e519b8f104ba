/*
 * Exercises CHIntentJson: toJson writes a CHIntent tree as compact text, and parseJson reads text
 * back into a tree. parseJsonText and fromJsonValue do the reading in two steps, with a
 * Json::Value in between. The reader picks each member's type from the JSON value alone, so a type
 * can change on the way: a boolean list comes back as a text list. Rejected input gives a null
 * handle. The two routes treat {} differently: parseJson returns null for it, fromJsonValue an
 * object without members.
 */
#include "chintentjson.h"
#include "hintenttest.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

TEST(HIntentJson, WritesCompactTextInMemberOrder)
{
    struct Row
    {
        const char* what;
        // Each row fills its own object through the typed setters, since the setter decides the
        // member type and with it the JSON form.
        std::function<void(CHIntent&)> build;
        const char* json;
    } rows[] = {
        {"standard members only", [](CHIntent& o) { o.enableActiveRecord(); }, "{}"},
        {"null texts",
         [](CHIntent& o) {
             // A text member spelling null in either of these cases is written as the JSON null,
             // without quotes.
             o.setString(q("a"), q("Null"));
             o.setString(q("b"), q("NULL"));
         },
         R"({"a":null,"b":null})"},
        {"escapes", [](CHIntent& o) { o.setString(q("e"), q("q\" b\\ n\n r\r t\t b\b f\f")); },
         R"({"e":"q\" b\\ n\n r\r t\t b\b f\f"})"},
        {"control characters as \\u00XX", [](CHIntent& o) { o.setString(q("c"), q("\x01/é") + QChar(0) + q("\x1f")); },
         "{\"c\":\"\\u0001/é\\u0000\\u001f\"}"},
        {"doubles",
         [](CHIntent& o) {
             // Whole values are written without a decimal point, so 600 stays 600, while very
             // small and very large ones get an exponent. Negative zero loses its sign, and a
             // value that is not finite becomes null.
             o.setDouble(q("a"), 600);
             o.setDouble(q("b"), 2.5);
             o.setDouble(q("c"), 0.00001);
             o.setDouble(q("d"), 1e20);
             o.setDouble(q("e"), 1234567);
             o.setDouble(q("f"), 0.1);
             o.setDouble(q("g"), -0.5);
             o.setDouble(q("z"), -0.0);
         },
         R"({"a":600,"b":2.5,"c":1e-05,"d":1e+20,"e":1234567,"f":0.1,"g":-0.5,"z":0})"},
        {"not finite", [](CHIntent& o) { o.setDouble(q("n"), std::nan("")); }, R"({"n":null})"},
        {"integers and booleans",
         [](CHIntent& o) {
             o.setLongLong(q("i"), -42);
             o.setLongLong(q("w"), 5000000000LL);
             o.setBool(q("t"), true);
             o.setBool(q("f"), false);
         },
         R"({"i":-42,"w":5000000000,"t":true,"f":false})"},
        {"empty lists",
         [](CHIntent& o) {
             o.setStringList(q("s"), QStringList());
             o.setIntList(q("i"), IntList());
             o.setObjectList(q("o"), HIntentList(), false);
         },
         R"({"s":[],"i":[],"o":[]})"},
        {"lists",
         [](CHIntent& o) {
             // Inside a list the text null stays a quoted string, unlike in a single text member.
             o.setStringList(q("s"), QStringList{q("null"), q("a\"b")});
             o.setDoubleList(q("d"), DoubleList{0.5, 3});
             o.setBoolList(q("b"), BoolList{false, true});
         },
         R"({"s":["null","a\"b"],"d":[0.5,3],"b":[false,true]})"},
        {"empty nested objects are left out without stray commas",
         [](CHIntent& o) {
             // A member that holds no object can only be made through the raw variant.
             const auto emptyObject = [&o](const char* name) {
                 // The member has to exist before its variant can be replaced, and setObject
                 // refuses a null handle, so a real object goes in first.
                 o.setObject(q(name), HSharedPtr(new CHIntent), false);
                 *o.findMember(q(name)) = QVariant::fromValue(HSharedPtr());
             };
             // One empty member each at the start, in the middle and at the end covers every place
             // where a skipped member could leave a comma behind.
             emptyObject("first");
             o.setLongLong(q("x"), 1);
             emptyObject("between");
             o.setObjectList(q("list"), HIntentList{HSharedPtr(new CHIntent)}, false);
             bool found = false;
             // This is a local list, so the null handles reach the member only when the variant is
             // assigned. setObjectList would drop them. In the output the nulls vanish, while the
             // object without members stays as {}.
             HIntentList withNull = o.getObjectList(q("list"), found);
             withNull.append(HSharedPtr());
             withNull.prepend(HSharedPtr());
             *o.findMember(q("list")) = QVariant::fromValue(withNull);
             emptyObject("last");
         },
         R"({"x":1,"list":[{}]})"},
        {"foreign member names stay valid JSON", [](CHIntent& o) { o.setLongLong(q("a\"b"), 1); }, R"({"a\"b":1})"},
    };
    for (const Row& row : rows) {
        // A fresh object for each row keeps members of an earlier row out of the text.
        CHIntent o;
        row.build(o);
        EXPECT_EQ(s(CHIntentJson::toJson(o)), row.json) << row.what;
    }
    // A null handle gives the same text as an object that has only standard members.
    EXPECT_EQ(s(CHIntentJson::toJson(HSharedPtr())), "{}");
}

// Integers in the signed 64-bit range become LongLong, even small ones; 9223372036854775808 is one
// too large and becomes a Double. The notation counts as well: 1e3 is a Double although its value
// is whole. A JSON null becomes the text null, which toJson writes as null again.
TEST(HIntentJson, ReadsEachJsonValueIntoItsMemberType)
{
    struct Row
    {
        const char* json;
        int type;
        const char* text; // the member read back with getString
    } rows[] = {
        {"null", QMetaType::QString, "null"},
        {"true", QMetaType::Bool, "true"},
        {"2147483648", QMetaType::LongLong, "2147483648"},
        {"4294967289", QMetaType::LongLong, "4294967289"},
        // The whole 64-bit range stays integral.
        {"4294967290", QMetaType::LongLong, "4294967290"},
        {"5000000000", QMetaType::LongLong, "5000000000"},
        {"-2147483640", QMetaType::LongLong, "-2147483640"},
        {"9223372036854775807", QMetaType::LongLong, "9223372036854775807"},
        {"-9223372036854775808", QMetaType::LongLong, "-9223372036854775808"},
        {"9223372036854775808", QMetaType::Double, nullptr},
        {"1e3", QMetaType::Double, "1000"},
        {"2.5", QMetaType::Double, "2.5"},
        {"\"caf\\u00e9 \\n\"", QMetaType::QString, "café \n"},
    };
    for (const Row& row : rows) {
        const HSharedPtr o = CHIntentJson::parseJson(q("{\"m\":") + q(row.json) + q("}"));
        ASSERT_TRUE(o) << row.json;
        EXPECT_EQ(o->memberType(q("m")), row.type) << row.json;
        bool found = false;
        // The row just past the 64-bit range has no expected text, so only its type is checked.
        if (row.text != nullptr) {
            EXPECT_EQ(s(o->getString(q("m"), found)), row.text) << row.json;
        }
    }
}

// The items together decide the list type, and items that do not fit are dropped. Two objects and
// a text give an object list of 2, but one object and one text give a text list of 1. Nulls are
// skipped, so [1,null,2] has 2 items. One fraction, or one integer beyond 64 bits, turns a number
// list into a list of doubles. Booleans become texts.
TEST(HIntentJson, ArraysBecomeTheListTheirItemsSuggest)
{
    struct Row
    {
        const char* json;
        int type;
        int size;
    } rows[] = {
        {"[]", QMetaType::QStringList, 0},
        {"[null,null]", QMetaType::QStringList, 0},
        {"[{},{},\"s\"]", CHIntent::hIntentListTypeId(), 2},
        {"[{},\"s\"]", QMetaType::QStringList, 1},
        {"[true,false]", QMetaType::QStringList, 2},
        {"[1,-2,5000000000]", CHIntent::intListTypeId(), 3},
        {"[1,null,2]", CHIntent::intListTypeId(), 2},
        {"[1,2.5]", CHIntent::doubleListTypeId(), 2},
        {"[1,9223372036854775808]", CHIntent::doubleListTypeId(), 2},
        {"[1,\"a\"]", QMetaType::QStringList, 2},
        {"[{},1,2]", QMetaType::QStringList, 2},
    };
    for (const Row& row : rows) {
        const HSharedPtr o = CHIntentJson::parseJson(q("{\"Members\":") + q(row.json) + q("}"));
        ASSERT_TRUE(o) << row.json;
        EXPECT_EQ(o->memberType(q("Members")), row.type) << row.json;
        EXPECT_EQ(o->listSize(q("Members")), row.size) << row.json;
    }
    bool found = false;
    const HSharedPtr empty = CHIntentJson::parseJson(q(R"({"Members":[]})"));
    // An empty array says nothing about its items and is stored as a text list. Code that expects
    // objects therefore gets an empty list with found false, and must not take that for a missing
    // member.
    EXPECT_TRUE(empty->getObjectList(q("Members"), found).isEmpty());
    EXPECT_FALSE(found);
    EXPECT_EQ(CHIntentJson::parseJson(q(R"({"m":[true,false]})"))->getStringList(q("m"), found),
              (QStringList{q("true"), q("false")}));
    // In a mixed list the numbers are turned into text and the order is kept.
    EXPECT_EQ(CHIntentJson::parseJson(q(R"({"m":[1,"a",2.5]})"))->getStringList(q("m"), found),
              (QStringList{q("1"), q("a"), q("2.5")}));
    EXPECT_EQ(CHIntentJson::parseJson(q(R"({"m":[7,5000000000]})"))->getIntList(q("m"), found),
              (IntList{7, 5000000000LL}));
    EXPECT_EQ(CHIntentJson::parseJson(q(R"({"m":[0.1,2]})"))->getDoubleList(q("m"), found), (DoubleList{0.1, 2.0}));

    // Arrays of arrays have no member type: the member is left out, nothing is thrown.
    HSharedPtr left;
    // The handle is declared before the macro because a variable declared inside it would be gone
    // afterwards.
    ASSERT_NO_THROW(left = CHIntentJson::parseJson(q(R"({"ok":1,"m":[[1]]})")));
    EXPECT_FALSE(left->hasMember(q("m")));
    EXPECT_EQ(left->getLongLong(q("ok"), found), 1);
    // The loss stays local: inside a list item only the array of arrays is dropped, and the item
    // and its other members remain.
    ASSERT_NO_THROW(left = CHIntentJson::parseJson(q(R"({"m":[{"inner":[[]],"kept":true},{"n":1}]})")));
    const HSharedPtr first = left->getObjectListItem(q("m"), 0, found);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->hasMember(q("inner")));
    EXPECT_TRUE(first->getBool(q("kept"), found));
}

TEST(HIntentJson, ReadObjectsAreNamedAfterWhereTheyStand)
{
    const HSharedPtr o = CHIntentJson::parseJson(q(
        R"({"Schedule":{"DateTime":"now"},"Members":[{"Id":1},{"Id":2}],"CTestChild":{"Label":"read","Count":"x"}})"));
    ASSERT_TRUE(o);
    // The root stands under no member name, so it gets the default one.
    EXPECT_EQ(s(o->className()), "anonymous");
    bool found = false;
    const HSharedPtr schedule = o->getObject(q("Schedule"), found);
    ASSERT_TRUE(schedule);
    EXPECT_EQ(s(schedule->className()), "Schedule");
    // The parent is the object that holds the member, so the tree can be walked upwards after
    // reading.
    EXPECT_EQ(schedule->parent(), o.data());
    ASSERT_EQ(o->listSize(q("Members")), 2);
    // List items share the name of the list member, without an index.
    EXPECT_EQ(s(o->getObjectListItem(q("Members"), 1, found)->className()), "Members");
    EXPECT_EQ(o->getObjectListItem(q("Members"), 1, found)->getLongLong(q("Id"), found), 2);
    // A registered class name gives the data class; a value of another type keeps the default.
    const HSharedPtr child = o->getObject(q("CTestChild"), found);
    ASSERT_TRUE(dynamic_cast<CTestChild*>(child.data()) != nullptr);
    EXPECT_EQ(s(child->getString(q("Label"), found)), "read");
    // The JSON has the text x where the class has a number, so Count keeps its default of 1.
    EXPECT_EQ(child->getLongLong(q("Count"), found), 1);
    // The text has no h_id, so the data class keeps the -1 of an object without an id.
    EXPECT_EQ(child->getLongLong(q("h_id"), found), -1);
}

TEST(HIntentJson, RejectsWhatIsNotAnObjectWithMembers)
{
    // Besides broken syntax this covers valid JSON whose root is not an object, and {}, which
    // parses but has no members.
    for (const char* text : {"", "{}", "[1]", "\"s\"", "5", "null", "{\"a\":", "{bad}"}) {
        EXPECT_TRUE(CHIntentJson::parseJson(q(text)).isNull()) << text;
    }
    // Comments and a trailing comma are fine for the non-strict reader.
    const HSharedPtr o = CHIntentJson::parseJson(q("/* c */ {\"a\":1, // x\n}"));
    ASSERT_TRUE(o);
    bool found = false;
    EXPECT_EQ(o->getLongLong(q("a"), found), 1);
    // Nesting beyond the reader's limit is a syntax error, not a crash.
    const QString deep = QString(5000, QLatin1Char('[')) + QString(5000, QLatin1Char(']'));
    EXPECT_TRUE(CHIntentJson::parseJson(q("{\"a\":") + deep + q("}")).isNull());
}

// Reading can change a member's type, as with boolean lists. The stability check therefore starts
// from the tree read back and not from the source: another write and read of that tree must give
// the same text.
TEST(HIntentJson, EveryMemberTypeRoundTrips)
{
    const HSharedPtr source = everyType();
    const QString text = CHIntentJson::toJson(source);
    // Standard members such as h_id are never part of the text.
    EXPECT_FALSE(text.contains(q("h_id")));
    const HSharedPtr back = CHIntentJson::parseJson(text);
    ASSERT_TRUE(back) << s(text);
    expectEveryTypeReadBack(back);
    // Written again, the text is stable.
    EXPECT_EQ(CHIntentJson::toJson(CHIntentJson::parseJson(CHIntentJson::toJson(back))), CHIntentJson::toJson(back));
}

TEST(HIntentJson, DoublesAreWrittenWithRoundTripPrecision)
{
    // The values include the largest double, the smallest normal one, the smallest denormal one
    // and 0.30000000000000004, which needs 17 significant digits.
    const double values[] = {0.1,
                             1.0 / 3.0,
                             2.0 / 3.0,
                             123456.789,
                             1234567.0,
                             -2.5e-7,
                             1e21,
                             DBL_MAX,
                             DBL_MIN,
                             4.9406564584124654e-324,
                             0.30000000000000004,
                             1e-5};
    for (double value : values) {
        const QString text = CHIntentJson::formatDouble(value);
        // Exact equality is intended; a tolerance would hide a lost last digit.
        EXPECT_EQ(text.toDouble(), value) << s(text);
        // A decimal comma taken from the locale would not be valid JSON.
        EXPECT_FALSE(text.contains(QLatin1Char(','))) << s(text);
        CHIntent o;
        o.setDouble(q("v"), value);
        bool found = false;
        // Takes the whole way through the text. A whole value such as 1234567 is written without a
        // point and read as an integer, so getDouble has to convert it back.
        EXPECT_EQ(CHIntentJson::parseJson(CHIntentJson::toJson(o))->getDouble(q("v"), found), value) << s(text);
    }
    // Sixteen digits are enough to restore this value, so a seventeenth must not be written.
    EXPECT_EQ(s(CHIntentJson::formatDouble(1.0 / 3.0)), "0.3333333333333333");
    EXPECT_EQ(s(CHIntentJson::formatDouble(1e-300)), "1e-300");
}

TEST(HIntentJson, FromJsonValueAcceptsAnEmptyObject)
{
    Json::Value root;
    ASSERT_TRUE(CHIntentJson::parseJsonText(q("{}"), root));
    const HSharedPtr empty = CHIntentJson::fromJsonValue(root);
    ASSERT_TRUE(empty);
    EXPECT_EQ(s(empty->className()), "anonymous");
    // parseJsonText checks the syntax alone, so an array passes here; fromJsonValue is the step
    // that insists on an object.
    ASSERT_TRUE(CHIntentJson::parseJsonText(q("[1]"), root));
    EXPECT_TRUE(CHIntentJson::fromJsonValue(root).isNull());
    EXPECT_TRUE(CHIntentJson::fromJsonValue(Json::Value()).isNull());
}

TEST(HIntentJson, ControlCharactersReadBackAsWritten)
{
    CHIntent o(q("x"));
    // The zero character stands in the middle, so neither writer nor reader may take it for the
    // end of the text.
    const QString text = q("a") + QChar(0) + q("\x01\x1f\n\tz\x7f");
    o.setString(q("c"), text);
    Json::Value root;
    ASSERT_TRUE(CHIntentJson::parseJsonText(CHIntentJson::toJson(o), root));
    bool found = false;
    EXPECT_EQ(CHIntentJson::fromJsonValue(root)->getString(q("c"), found), text);
}

TEST(HIntentJson, DeepNestingIsReadInOnePass)
{
    // Each level used to copy the whole subtree below it: 900 levels took seconds.
    const int depth = 900; // below the reader's own limit of 1000
    QString text;
    // With a depth of 2 the text would be {"n":{"n":{"leaf":1}}}.
    for (int i = 0; i < depth; ++i) {
        text += q("{\"n\":");
    }
    text += q("{\"leaf\":1}") + QString(depth, QLatin1Char('}'));
    // A steady clock does not jump when the system time is changed, so the measured span stays
    // meaningful.
    const auto start = std::chrono::steady_clock::now();
    const HSharedPtr tree = CHIntentJson::parseJson(text);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(tree);
    // The walk moves this handle down the tree while the other one keeps the root alive, which the
    // parent checks rely on.
    HSharedPtr at = tree;
    bool found = false;
    // As many steps as there are n members end at the innermost object, the one holding leaf.
    for (int i = 0; i < depth; ++i) {
        at = at->getObject(q("n"), found);
        ASSERT_TRUE(at) << i;
        EXPECT_EQ(at->parent() != nullptr, true);
    }
    EXPECT_EQ(at->getLongLong(q("leaf"), found), 1);
    EXPECT_LT(ms, 5000) << "a generous bound: one pass takes milliseconds";
}
