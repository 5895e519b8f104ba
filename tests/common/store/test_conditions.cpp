/*
 * Follows a textual condition from the parser to SQL. The first two tests run the parser alone,
 * comparing either its normalised text or the message of the exception it raises. The last test
 * gives conditions to the query builder, which parses them itself, and checks both the SQL and the
 * list of bound values. One prototype object is shared by the builder calls and supplies the
 * members that the names in a condition are looked up in.
 */
#include "storetest.h"

#include "cconditionparser.h"
#include "cparserexception.h"
#include "cquerybuilder.h"

using namespace storetest;

namespace {

QString normalise(const char* condition)
{
    return CConditionParser(q(condition)).parse();
}

// The message of the exception the condition raises, or "<no exception>".
std::string errorOf(const QString& condition)
{
    // Both ways of reading the exception must give the same text, so a caller may catch it by
    // either interface.
    try {
        CConditionParser(condition).parse();
    } catch (const CParserException& e) {
        EXPECT_EQ(std::string(e.what()), s(e.message()));
        return s(e.message());
    }
    return "<no exception>";
}

CStoreOwner& owner()
{
    // Built on the first call and kept for the whole run, as the builder only needs an object to
    // look members up in.
    static CStoreOwner prototype;
    return prototype;
}

} // namespace

TEST(Conditions, NormalisedText)
{
    struct Case
    {
        const char* condition;
        const char* normalised;
    };
    // A comparison becomes name, operator and value joined by |$|. A braced literal turns into a
    // quoted one with spaces as %20, while tabs and % signs stay; a bare word stays unquoted. Thus
    // {abc def} gives "abc%20def" and d_e remains d_e. The words and/or come out in capitals, but
    // like keeps its case.
    const Case cases[] = {
        {"Name = {abc def}", "Name|$|=|$|\"abc%20def\""},
        {"(a = {1} OR b = {2}) AND c like {x%}", "( a|$|=|$|\"1\" OR b|$|=|$|\"2\" ) AND c|$|like|$|\"x%\""},
        {"a <> {1}", "a|$|<>|$|\"1\""},
        {"a < {1}", "a|$|<|$|\"1\""},
        {"a<={1}", "a|$|<=|$|\"1\""},
        {"a >= {1} or b != {2}", "a|$|>=|$|\"1\" OR b|$|!=|$|\"2\""},
        {"a == b", "a|$|==|$|b"},
        {"a LIKE {x}", "a|$|LIKE|$|\"x\""},
        {"  \ta > {tab\there}\t ", "a|$|>|$|\"tab\there\""},
        {"((a = {1}))", "( ( a|$|=|$|\"1\" ) )"},
        {"a = 5 and b.c = d_e", "a|$|=|$|5 AND b.c|$|=|$|d_e"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s(normalise(c.condition)), c.normalised) << c.condition;
    }
}

TEST(Conditions, MalformedTextsNameTheErrorAndWhereItIs)
{
    struct Case
    {
        const char* condition;
        const char* message;
    };
    // Each message ends with the beginning of the condition up to about where parsing stopped, so
    // the excerpt may be shorter than what was read: "(a = {1}" is quoted as "(a = {1".
    const Case cases[] = {
        {"a = {1}AND b = {2}", "Error parsing, expecting a space at a = {1}AN"},
        {"a = {1} ANDb = {2}", "Error parsing, expecting a space at a = {1} AN"},
        {"a = {1} XOR b = {2}", "Error parsing string operator at a = {1}"},
        {"a = {1} AN", "Error parsing string operator at a = {1}"},
        {"(a = {1}", "Error parsing, expecting a ) at (a = {1"},
        {"a = {1})", "Error parsing, additional parenthese  a = {1}"},
        {"= {1}", "Error parsing ident at = {1}"}, // nothing consumed: the whole text
        {"", "Error parsing ident at "},
        {"a {1}", "Error parsing operator at a"},
        {"a =", "Error parsing ident/value at a "},
        {"a = {}", "Error parsing ident/value at a = "},
        {"a = {abc", "Error parsing ident/value at a = {ab"},
        {"a = {a{b}", "Error parsing ident/value at a = {"},
        {"a = 'x'", "Error parsing ident/value at a ="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(q(c.condition)), c.message) << c.condition;
    }
}

TEST(Conditions, TranslationBindsEveryLiteral)
{
    // The literal is decoded again before binding, so %20 does not reach the value. Offset 0 with
    // count 1 is written as LIMIT 1, without an offset.
    CBuiltQuery query = CQueryBuilder::findByCondition(owner(), q("Name = {abc def}"), 0, 1, q("h_id"), true);
    EXPECT_EQ(s(query.sql), "SELECT \"h_id_h_LONGLONG\" FROM \"CStoreOwner\" WHERE \"Name_h_STRING\" = ? ORDER BY "
                            "\"h_id_h_LONGLONG\" ASC LIMIT 1 ");
    EXPECT_EQ(query.values, QStringList{q("abc def")});

    // The literal holds quotes and the parser's own separator, which must not split it. Path and
    // Name in the like comparison are both members, so they become columns and bind nothing; only
    // two values remain for the two placeholders. LIMIT 10 , 5 skips ten rows and returns at most
    // five.
    query = CQueryBuilder::findByCondition(owner(),
                                           q("(Name = {it's %20 \"x\" |$| y} OR Version >= {2}) AND "
                                             "Path like Name"),
                                           10, 5, q("Version"), false);
    EXPECT_EQ(s(query.sql), "SELECT \"h_id_h_LONGLONG\" FROM \"CStoreOwner\" WHERE  ( \"Name_h_STRING\" = ? OR "
                            "\"Version_h_LONGLONG\" >= ? )  AND \"Path_h_STRING\" like \"Name_h_STRING\" ORDER BY "
                            "\"Version_h_LONGLONG\" DESC LIMIT 10 , 5")
        << s(query.sql);
    EXPECT_EQ(query.values, (QStringList{q("it's   \"x\" |$| y"), q("2")}));

    // A name that is not a member gives no query; an empty condition too.
    EXPECT_TRUE(CQueryBuilder::findByCondition(owner(), q("Name = 5"), 0, 1, q("h_id"), true).isEmpty());
    EXPECT_TRUE(CQueryBuilder::findByCondition(owner(), q("Nope = {1}"), 0, 1, q("h_id"), true).isEmpty());
    EXPECT_TRUE(CQueryBuilder::findByCondition(owner(), QString(), 0, 1, q("h_id"), true).isEmpty());
    // A syntax error passes through the builder as an exception, unlike an unknown name, which
    // yields an empty query.
    EXPECT_THROW(CQueryBuilder::findByCondition(owner(), q("Name = {1"), 0, 1, q("h_id"), true), CParserException);
}
