/*
 * Exercises CHIntentXml in both directions: readXmlFile and parseGenericXml build a CHIntent tree
 * from XML, and toXmlString turns a tree back into XML. Trees are mostly compared as the JSON text
 * the json helper gives, so one string comparison covers member names, values, order and nesting.
 * An attribute becomes a member ending in __attr. The text of an element that has attributes
 * becomes a member named after the element and ending in __value, while a plain text element is
 * just a text member. Failure is reported as a null tree, so the tests assert on the handle before
 * they dereference it.
 */
#include "xmltest.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

using xmltest::fixture;
using xmltest::json;
using xmltest::q;

namespace {

// Strips line ends from the end of the golden file, because the JSON text it is compared with ends
// at its closing brace.
std::string golden(const char* name)
{
    std::string text = nuvtest::readFile(fixture(name).toStdString());
    // The empty check has to come first: back() on an empty string is undefined, and a file
    // holding nothing but line ends shrinks to that.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Builds a chain of equal elements around a single x: with "<e>", "</e>" and 2 levels the result
// is <e><e>x</e></e>.
QString nested(const std::string& open, const std::string& close, int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += open;
    }
    text += "x";
    for (int i = 0; i < levels; ++i) {
        text += close;
    }
    return QString::fromStdString(text);
}

} // namespace

// Every value the update manager's reports carry comes through, under the names the
// report readers look for; the golden trees were checked against the fixtures by hand.
TEST(GenericXml, ReportsReadWithoutLoss)
{
    const char* reports[][2] = {
        {"XUP_Combined_Report_localhost.xml", "XUP_Combined_Report_localhost.json"},
        {"XUP_InstallDetails.xml", "XUP_InstallDetails.json"},
        {"XUP_Execution_Details_20240501.xml", "XUP_Execution_Details_20240501.json"},
        {"bp012345.xml", "bp012345.json"},
    };
    for (const auto& report : reports) {
        // An EXPECT rather than an ASSERT, so one report that differs does not hide the results of
        // the others.
        EXPECT_EQ(json(CHIntentXml::readXmlFile(fixture(report[0]))), golden(report[1])) << report[0];
    }

    // The way the readers walk them: single components become one-item lists.
    const HSharedPtr combined = CHIntentXml::readXmlFile(fixture("XUP_Combined_Report_localhost.xml"));
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->className(), q("combinedreport"));
    bool found = false;
    // The path starts below the root, so the root's own name, combinedreport, is not part of it.
    const HSharedPtr needs = combined->getObjectByPath({q("updatetobeappliedreport"), q("system"), q("needs_install")});
    ASSERT_TRUE(needs);
    EXPECT_EQ(needs->getObjectList(q("component"), found).size(), 2);
    EXPECT_EQ(needs->getObjectListItem(q("component"), 1, found)->className(), q("component"));
    const HSharedPtr failed = combined->getObjectByPath({q("faileddependencyreport"), q("system")});
    // convertToList returns false for a member that is already a list, so this also proves that
    // the fixture has a single component here. The item getter in the next step needs the list
    // form.
    ASSERT_TRUE(failed && failed->convertToList(q("component")));
    const HSharedPtr first = failed->getObjectListItem(q("component"), 0, found);
    ASSERT_TRUE(first);
    // The text arrives decoded, with a plain ampersand.
    EXPECT_EQ(first->getObjectByPath({q("failed_dependencies_list")})->getString(q("failed_dependency"), found),
              q("Signature validation failed on the component. Please download it again & retry."));

    const HSharedPtr install = CHIntentXml::readXmlFile(fixture("XUP_InstallDetails.xml"));
    ASSERT_TRUE(install);
    // The generic reader stores element text as text, so getBool, getInt and getLongLong convert
    // while reading.
    EXPECT_TRUE(install->getBool(q("IsInstallerSuccess"), found));
    EXPECT_FALSE(install->getBool(q("HasFailedDependencies"), found));
    EXPECT_EQ(install->getInt(q("NodeReturnCode"), found), 1);
    const HSharedPtr second =
        install->getObjectByPath({q("ComponentResults")})->getObjectListItem(q("Component"), 1, found);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getString(q("ComponentDescription"), found), q("Storage <Driver> \"B\""));
    // An empty value still counts as present. The flag has to be checked before the next getter
    // overwrites it.
    EXPECT_EQ(second->getString(q("InstalledVersion"), found), QString());
    EXPECT_TRUE(found);
    // The size does not fit in 32 bits, so a narrower conversion on the way would show here.
    EXPECT_EQ(install->getObjectByPath({q("ComponentResults")})
                  ->getObjectListItem(q("Component"), 0, found)
                  ->getLongLong(q("ComponentSize"), found),
              5000000000LL);
}

// The rows fix the mapping rules. Repeated siblings collect in one list under their shared name.
// In the row with x and y the list holds texts, so the second element's id is dropped. Children
// come before attributes, and attributes before the text. Text between children is joined and kept
// when the element has attributes ("\n  " and "\n" give "\n  \n") but dropped when it has none. A
// root with nothing but text is wrapped in an object named anonymous. Namespace prefixes and
// declarations disappear, and an empty element reads as an empty text.
TEST(GenericXml, ElementsMapOntoMembers)
{
    struct Row
    {
        const char* xml;
        const char* className;
        const char* tree;
    } rows[] = {
        {R"(<Report><Item id="1">ok</Item><Item id="2">fail</Item></Report>)", "Report",
         R"({"Item":[{"id__attr":"1","Item__value":"ok"},{"id__attr":"2","Item__value":"fail"}]})"},
        {"<P><Name>a</Name><Name>b</Name><Name>c</Name></P>", "P", R"({"Name":["a","b","c"]})"},
        {R"(<P><N>x</N><N id="2">y</N></P>)", "P", R"({"N":["x","y"]})"},
        {"<P><E id=\"1\">\n  <C>v</C>\n</E></P>", "P", R"({"E":{"C":"v","id__attr":"1","E__value":"\n  \n"}})"},
        {"<P>text<C>v</C>more</P>", "P", R"({"C":"v"})"},
        {"<x>hello</x>", "anonymous", R"({"x":"hello"})"},
        {"<a><a><a>deep</a></a><b>1</b></a>", "a", R"({"a":{"a":"deep"},"b":"1"})"},
        {R"(<r:root xmlns:r="urn:x"><r:v r:k="1">t</r:v></r:root>)", "root", R"({"v":{"k__attr":"1","v__value":"t"}})"},
        {"<P><T>a &amp; <![CDATA[<b>]]> &#233;</T></P>", "P", R"({"T":"a & <b> é"})"},
        {"<?xml version=\"1.0\"?><!-- c --><P><!-- c --><T>1</T><?pi x?><E/></P>", "P", R"({"T":"1","E":""})"},
    };
    for (const Row& row : rows) {
        const HSharedPtr tree = CHIntentXml::parseGenericXml(q(row.xml));
        // Stops the test at the first null tree, since the checks after it dereference the handle.
        ASSERT_TRUE(tree) << row.xml;
        EXPECT_EQ(tree->className(), q(row.className)) << row.xml;
        EXPECT_EQ(json(tree), row.tree) << row.xml;
    }
    bool found = false;
    const HSharedPtr report = CHIntentXml::parseGenericXml(q(rows[0].xml));
    // A list item takes its class name from its element, not from the parent.
    EXPECT_EQ(report->getObjectListItem(q("Item"), 1, found)->className(), q("Item"));
}

// Covers empty text, text without markup, an unclosed element, a mismatched end tag, a second
// root, an undeclared entity and nesting past the limit.
TEST(GenericXml, BrokenInputGivesNull)
{
    const QString rows[] = {
        QString(),
        q("not xml"),
        q("<a><b>1</b>"),
        q("<a></b>"),
        q("<a/><b/>"),
        q("<a>&undeclared;</a>"),
        nested("<e>", "</e>", CHIntentXml::kMaxDepth + 1),
    };
    for (const QString& text : rows) {
        // The message is cut to 40 characters because the nested row is very long.
        EXPECT_FALSE(CHIntentXml::parseGenericXml(text)) << text.left(40).toStdString();
    }
    // Counterpart to the last row: one level above kMaxDepth is refused, one level below it is
    // read.
    EXPECT_TRUE(CHIntentXml::parseGenericXml(nested("<e>", "</e>", CHIntentXml::kMaxDepth - 1)));

    const std::string cut = nuvtest::path("/opt/nuv/tmp/cut.xml");
    const std::string whole = nuvtest::readFile(fixture("XUP_InstallDetails.xml").toStdString());
    // Cutting 20 bytes leaves the document unfinished, so the elements read up to there must not
    // be returned as a tree. The size is unsigned, so the fixture has to be longer than 20 bytes
    // for the cut to happen.
    nuvtest::writeFile(cut, whole.substr(0, whole.size() - 20));
    // The paths are an empty name, a missing file, a directory and the truncated file. The
    // directory is the one cut.xml was just written to, so it exists by now.
    for (const std::string& path :
         {std::string(), nuvtest::path("/var/log/xup/missing.xml"), nuvtest::path("/opt/nuv/tmp"), cut}) {
        EXPECT_FALSE(CHIntentXml::readXmlFile(QString::fromStdString(path))) << path;
    }
}

TEST(GenericXml, WritesTheGenericForm)
{
    CHIntent report(q("Report"));
    // Adds the standard members, which must not show up in the expected text.
    report.enableActiveRecord();
    // The __value suffix alone makes this the element's bare text; the part before it need not
    // match the class name Report.
    report.setString(q("Note__value"), q("see below"));
    report.setLongLong(q("Count"), 5000000000LL);
    report.setBool(q("Done"), true);
    report.setDouble(q("Ratio"), 0.1);
    report.setString(q("Title"), q("a < b"));
    // List texts are written as CDATA, while single texts such as Title are escaped. A CDATA
    // section cannot contain "]]>", so that text is split over two sections, "]]" in the first and
    // ">" in the second.
    report.setStringList(q("Tag"), QStringList{q("x"), q("]]>")});
    report.setIntList(q("N"), IntList{1, -2});
    report.setBoolList(q("B"), BoolList{false});
    // Set after the child members but written in the start tag: a stream writer accepts attributes
    // only before the element's content.
    report.setString(q("kind__attr"), q("full"));
    HIntentList items;
    for (const char* id : {"1", "2"}) {
        // Elements of a list are named after the member, Item, so this class name must not appear
        // in the output.
        HSharedPtr item(new CHIntent(q("ignored")));
        item->setString(q("id__attr"), q(id));
        item->setString(q("Item__value"), q("ok"));
        items.append(item);
    }
    report.setObjectList(q("Item"), items, false);
    // Has no class name; its element is named after the member it is stored under.
    CHIntent system;
    system.setString(q("name"), q("localhost"));
    report.setObject(q("system"), &system, false);

    EXPECT_EQ(CHIntentXml::toXmlString(report, true).toStdString(),
              // The stream writer's own formatting: a line break before the root, none
              // after bare text.
              "\n<Report kind=\"full\">see below<Count>5000000000</Count>\n"
              "  <Done>true</Done>\n"
              "  <Ratio>0.1</Ratio>\n"
              "  <Title>a &lt; b</Title>\n"
              "  <Tag><![CDATA[x]]></Tag>\n"
              "  <Tag><![CDATA[]]]]><![CDATA[>]]></Tag>\n"
              "  <N>1</N>\n"
              "  <N>-2</N>\n"
              "  <B>false</B>\n"
              "  <Item id=\"1\">ok</Item>\n"
              "  <Item id=\"2\">ok</Item>\n"
              "  <system>\n"
              "    <name>localhost</name>\n"
              "  </system>\n"
              "</Report>");
    EXPECT_EQ(CHIntentXml::toXmlString(HSharedPtr(), true), QString());
}

// Writing what was read and reading it again gives the same tree.
TEST(GenericXml, DirectionsAgree)
{
    for (const char* name : {"XUP_InstallDetails.xml", "XUP_Execution_Details_20240501.xml", "bp012345.xml"}) {
        const HSharedPtr read = CHIntentXml::readXmlFile(fixture(name));
        ASSERT_TRUE(read) << name;
        const QString written = CHIntentXml::toXmlString(read, true);
        // Comparing the trees instead of the XML texts leaves differences in layout, or between
        // CDATA and escaping, out of the result.
        EXPECT_EQ(json(CHIntentXml::parseGenericXml(written)), json(read)) << name << "\n" << written.toStdString();
    }
}
