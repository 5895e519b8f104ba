/*
 * Covers both XML forms that CHIntentXml handles: the typed form, written and read back with a
 * Type attribute on each member, and the element form, read into registered classes. Results are
 * mostly compared as JSON text, and a refused document shows up as a null object. Where JSON is
 * too coarse, shape adds class names and member types. The namespace-scope prototype must have
 * registered CXmlTestRecord before parsing, since the tests expect that class back and not a plain
 * CHIntent.
 */
#include "chintentinheritor.h"
#include "chintentprototype.h"
#include "xmltest.h"

#include <gtest/gtest.h>

#include <limits>

using xmltest::json;
using xmltest::q;

namespace {

// A registered data class with members of the scalar and list types.
class CXmlTestRecord : public CHIntentInheritor
{
public:
    CXmlTestRecord() : CHIntentInheritor(QStringLiteral("CXmlTestRecord"))
    {
        // These defaults differ from the values the element-form test reads in, so a member that
        // was never filled shows. The order set here is also the order of its expected JSON, where
        // Ratio precedes Flag although the document has them the other way round.
        setLongLong(q("Count"), 0);
        setString(q("Label"), q("default"));
        setStringList(q("Tags"), QStringList{q("one")});
        setIntList(q("Sizes"), IntList{9});
        setDouble(q("Ratio"), 0.5);
        setBool(q("Flag"), false);
        enableActiveRecord();
    }
    CXmlTestRecord(const CXmlTestRecord&) = default;
    ~CXmlTestRecord() override = default;
    CHIntent* clone() const override { return new CXmlTestRecord(*this); }
    CHIntent* create() const override { return new CXmlTestRecord(); }
};

const CHIntentPrototype<CXmlTestRecord> gPrototype;

HSharedPtr everyType()
{
    HSharedPtr o(new CHIntent(q("Doc")));
    o->enableActiveRecord();
    o->setLongLong(q("h_id"), 42);
    // The lowest 64-bit integer has no positive counterpart, so a reader that parsed the digits
    // first and negated them afterwards would overflow.
    o->setLongLong(q("wide"), std::numeric_limits<qlonglong>::min());
    o->setBool(q("flag"), true);
    // A third has no exact decimal form. It takes up to 17 significant digits for a double to read
    // back equal, so shorter output would fail the exact comparison later.
    o->setDouble(q("third"), 1.0 / 3.0);
    // The text contains the sequence that closes a CDATA section. Written unchanged inside one, it
    // would end the section early and spoil the document.
    o->setString(q("text"), q("Grüße <\"quoted\"> ]]> & \n"));
    o->setString(q("empty"), QString());
    // The empty item in the middle must survive, or the list would come back with two entries and
    // the last one at the wrong index.
    o->setStringList(q("names"), QStringList{q("a"), QString(), q("]]>")});
    o->setIntList(q("ints"), IntList{1, -2, 5000000000LL});
    o->setDoubleList(q("doubles"), DoubleList{2.5, 1e-7});
    o->setBoolList(q("bools"), BoolList{true, false});
    o->setStringList(q("noNames"), QStringList());
    o->setObjectList(q("noItems"), HIntentList(), false);
    CHIntent item(q("Item"));
    item.setString(q("id"), q("first"));
    const CXmlTestRecord record;
    // One plain object and one of a registered class share the list, so the reader has to choose
    // the class for each item.
    o->setObjectList(q("items"), HIntentList{HSharedPtr(new CHIntent(item)), HSharedPtr(record.clone())}, false);
    CHIntent schedule(q("Schedule"));
    CHIntent deeper(q("Deeper"));
    deeper.setString(q("leaf"), q("x"));
    schedule.setObject(q("Deeper"), &deeper, false);
    o->setObject(q("Schedule"), &schedule, false);
    return o;
}

// Class names and member types of a whole tree, with the values' JSON.
std::string shape(const HSharedPtr& object)
{
    if (!object) {
        return "<null>";
    }
    std::string out = object->className().toStdString() + "{";
    bool found = false;
    for (const QString& name : object->memberNames()) {
        // The type number separates members that look alike in JSON, such as an empty string list
        // and an empty object list, or a double and an integer of equal value.
        out += name.toStdString() + ":" + std::to_string(object->memberType(name));
        if (object->memberType(name) == CHIntent::hSharedPtrTypeId()) {
            // Nested objects and list items go through shape again, so a wrong class or type deep
            // in the tree changes the result too.
            out += shape(object->getObject(name, found));
        } else if (object->memberType(name) == CHIntent::hIntentListTypeId()) {
            for (const HSharedPtr& item : object->getObjectList(name, found)) {
                out += shape(item);
            }
        }
        out += ",";
    }
    return out + "}" + json(object);
}

QString member(const char* name, const char* type, const char* content)
{
    // Content goes in unescaped so that a row can bring its own markup. The conditional needs its
    // parentheses because + binds tighter than the question mark. A null type leaves the attribute
    // out, which is a different case from a name that is not known.
    return q("<CHIntent CType=\"T\"><Member Name=\"") + q(name) + q("\"") +
           (type != nullptr ? q(" Type=\"") + q(type) + q("\"") : QString()) + q(">") + q(content) +
           q("</Member></CHIntent>");
}

} // namespace

TEST(TypedXml, TreesReadBackAsWritten)
{
    const HSharedPtr original = everyType();
    const QString text = CHIntentXml::toXmlString(original, false);
    const HSharedPtr back = CHIntentXml::parseTypedXml(text);
    ASSERT_TRUE(back) << text.toStdString();
    EXPECT_EQ(shape(back), shape(original));
    bool found = false;
    EXPECT_EQ(back->getLongLong(q("h_id"), found), 42);
    EXPECT_EQ(back->getString(q("text"), found), q("Grüße <\"quoted\"> ]]> & \n"));
    // Compared without tolerance: the text form must give back the very same double.
    EXPECT_EQ(back->getDouble(q("third"), found), 1.0 / 3.0);
    // A registered class comes back as that class.
    EXPECT_TRUE(back->getObjectListItemAs<CXmlTestRecord>(q("items"), 1, found));
    // Writing the tree that was read must reproduce the first text, so a save after a load changes
    // nothing.
    EXPECT_EQ(CHIntentXml::toXmlString(back, false), text);
}

TEST(TypedXml, WritesTheTypedForm)
{
    CHIntent object(q("Small"));
    object.setLongLong(q("n"), 7);
    object.setBool(q("ok"), false);
    object.setString(q("s"), q("x"));
    object.setBoolList(q("b"), BoolList{true});
    CHIntent child(q("Child"));
    object.setObject(q("c"), &child, false);
    // Pins the exact text, including the leading line break and two spaces per level. A scalar
    // Bool is written "False" with a capital, while list items are lower case, and a child without
    // members becomes a self-closing element.
    EXPECT_EQ(CHIntentXml::toXmlString(object, false).toStdString(),
              "\n<CHIntent CType=\"Small\">\n"
              "  <Member Name=\"n\" Type=\"LongLong\">7</Member>\n"
              "  <Member Name=\"ok\" Type=\"Bool\">False</Member>\n"
              "  <Member Name=\"s\" Type=\"String\"><![CDATA[x]]></Member>\n"
              "  <Member Name=\"b\" Type=\"BoolList\">\n"
              "    <bool>true</bool>\n"
              "  </Member>\n"
              "  <Member Name=\"c\" Type=\"CHIntent\">\n"
              "    <CHIntent CType=\"Child\"/>\n"
              "  </Member>\n"
              "</CHIntent>");
}

TEST(TypedXml, ScalarTextsConvertOrSetNothing)
{
    // Bool text gives a value even when it is no number: "no" and "-1" become false, "12" becomes
    // true. Number types are strict, so "12a" sets no member at all instead of 12. An unknown or
    // absent type also leaves the member out.
    struct Row
    {
        const char* type; // nullptr: no Type attribute
        const char* content;
        const char* tree;
    } rows[] = {
        {"Bool", "True", R"({"m":true})"},
        {"Bool", "1", R"({"m":true})"},
        {"Bool", "12", R"({"m":true})"},
        {"Bool", "0", R"({"m":false})"},
        {"Bool", "-1", R"({"m":false})"},
        {"Bool", "no", R"({"m":false})"},
        {"LongLong", "5000000000", R"({"m":5000000000})"},
        {"LongLong", "12a", "{}"},
        {"Double", "2.5", R"({"m":2.5})"},
        {"Double", "x", "{}"},
        {"String", "<![CDATA[a<b]]>", R"({"m":"a<b"})"},
        {"Fancy", "1", "{}"},
        {nullptr, "1", "{}"},
    };
    for (const Row& row : rows) {
        const HSharedPtr object = CHIntentXml::parseTypedXml(member("m", row.type, row.content));
        // The object must exist even in rows that expect an empty tree: a bad member is skipped
        // and does not fail the document.
        ASSERT_TRUE(object) << row.content;
        // The null type is replaced before printing, because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(json(object), row.tree) << (row.type ? row.type : "-") << " " << row.content;
    }
}

TEST(TypedXml, StructureRules)
{
    // Faults at the root or in the form of the whole document give null, as with a missing class,
    // another root name or a missing end tag. Faults further in cost just the part concerned: the
    // list 1, x, 3 reads as 1 and 3.
    struct Row
    {
        const char* name;
        const char* xml;
        const char* tree;
    } rows[] = {
        {"null class", R"(<CHIntent CType="NULL"><Member Name="m" Type="LongLong">1</Member></CHIntent>)", "<null>"},
        {"no class", R"(<CHIntent><Member Name="m" Type="LongLong">1</Member></CHIntent>)", "<null>"},
        {"other root", R"(<Thing CType="T"><Member Name="m" Type="LongLong">1</Member></Thing>)", "<null>"},
        {"items in capitals",
         R"(<CHIntent CType="T"><Member Name="l" Type="StringList"><STRING>a</STRING>)"
         R"(<qlonglong>1</qlonglong><string>b</string></Member></CHIntent>)",
         R"({"l":["a","b"]})"},
        {"unconvertible items",
         R"(<CHIntent CType="T"><Member Name="l" Type="IntList"><qlonglong>1</qlonglong>)"
         R"(<qlonglong>x</qlonglong><qlonglong>3</qlonglong></Member></CHIntent>)",
         R"({"l":[1,3]})"},
        // A nested object of class NULL stays out of its holder.
        {"null nested",
         R"(<CHIntent CType="T"><Member Name="c" Type="CHIntent"><CHIntent CType="NULL">)"
         R"(<Member Name="inner" Type="LongLong">1</Member></CHIntent></Member>)"
         R"(<Member Name="after" Type="LongLong">2</Member></CHIntent>)",
         R"({"after":2})"},
        // An empty nested-object member does not take its next sibling.
        {"empty nested",
         R"(<CHIntent CType="T"><Member Name="c" Type="CHIntent"/>)"
         R"(<Member Name="after" Type="LongLong">2</Member></CHIntent>)",
         R"({"after":2})"},
        {"cut short", R"(<CHIntent CType="T"><Member Name="m" Type="LongLong">1</Member>)", "<null>"},
        {"blank", " \n ", "<null>"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(json(CHIntentXml::parseTypedXml(q(row.xml))), row.tree) << row.name;
    }
    // Nests one object more than kMaxDepth and closes every element, so the text is well formed
    // and depth is the one reason left to refuse it.
    std::string deep;
    for (int i = 0; i < CHIntentXml::kMaxDepth + 1; ++i) {
        deep += R"(<CHIntent CType="T"><Member Name="c" Type="CHIntent">)";
    }
    for (int i = 0; i < CHIntentXml::kMaxDepth + 1; ++i) {
        deep += "</Member></CHIntent>";
    }
    EXPECT_FALSE(CHIntentXml::parseTypedXml(QString::fromStdString(deep)));
}

TEST(TypedXml, ElementFormReadsIntoRegisteredClasses)
{
    // Count appears twice, but "8a" is no integer, so 7 stays and the member remains a number.
    // Sizes appears once and still gives a list, because the class declares it as one. Extra and
    // Part are not declared, so their repetition is what turns them into lists, and the values
    // inside Part stay text.
    const HSharedPtr record = CHIntentXml::parseXmlIntoClasses(
        q("<CXmlTestRecord>\n  <Count>7</Count>\n  <Count>8a</Count>\n  <Label>x</Label>\n"
          "  <Tags>a</Tags><Tags>b</Tags>\n  <Sizes>4</Sizes>\n  <Flag>TRUE</Flag>\n  <Ratio>0.25</Ratio>\n"
          "  <Extra>e</Extra><Extra>f</Extra>\n"
          "  <Part><n>1</n></Part><Part><n>2</n></Part>\n</CXmlTestRecord>"));
    ASSERT_TRUE(record.dynamicCast<CXmlTestRecord>());
    // Declared members take the first value read (not a list with the default); only
    // repeated elements make lists.
    EXPECT_EQ(json(record), R"({"Count":7,"Label":"x","Tags":["a","b"],"Sizes":[4],"Ratio":0.25,"Flag":true,)"
                            R"("Extra":["e","f"],"Part":[{"n":"1"},{"n":"2"}]})");
    bool found = false;
    EXPECT_EQ(record->memberType(q("Count")), QMetaType::LongLong);
    // Part is not a registered class, so its items are plain objects that take the element's name
    // as class name.
    EXPECT_EQ(record->getObjectListItem(q("Part"), 0, found)->className(), q("Part"));

    // A root holding just text becomes an object with one member of the root's name. No class
    // declares Count here, so the 7 stays a string.
    EXPECT_EQ(json(CHIntentXml::parseXmlIntoClasses(q("<Count>7</Count>"))), R"({"Count":"7"})");
    // The root is never closed. The members read up to that point are discarded and no half-filled
    // record is returned.
    EXPECT_FALSE(CHIntentXml::parseXmlIntoClasses(q("<CXmlTestRecord><Count>7</Count>")));
    EXPECT_FALSE(CHIntentXml::parseXmlIntoClasses(QString()));
}
