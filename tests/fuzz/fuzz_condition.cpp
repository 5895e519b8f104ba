// Condition texts from outside: the parser must never crash or hang, and the query
// built from a text must keep every literal out of the statement text.
#include "cconditionparser.h"
#include "cparserexception.h"
#include "cquerybuilder.h"

#include <cstddef>
#include <cstdint>

namespace {

const CHIntent& target()
{
    static const CHIntent object = [] {
        CHIntent o(QStringLiteral("CFuzzTarget"));
        o.enableActiveRecord();
        o.setString(QStringLiteral("Name"), QString());
        o.setLongLong(QStringLiteral("Version"), 0);
        o.setString(QStringLiteral("Path"), QString());
        o.setString(QStringLiteral("a.b"), QString());
        return o;
    }();
    return object;
}

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

void checkNormalised(const QString& normalised)
{
    int depth = 0;
    for (const QString& token : CQueryBuilder::tokensOf(normalised)) {
        if (token == QLatin1String("(")) {
            ++depth;
        } else if (token == QLatin1String(")")) {
            check(--depth >= 0);
        } else if (!CQueryBuilder::isLogicalToken(token)) {
            QString identifier;
            QString op;
            QString value;
            check(CQueryBuilder::splitComparison(token, identifier, op, value));
        }
    }
    check(depth == 0);
}

void checkQuery(const CBuiltQuery& query)
{
    if (query.isEmpty()) {
        return;
    }
    // Names are quoted identifiers and hold neither quotes nor markers of their own.
    check(!query.sql.contains(QLatin1Char('\'')));
    check(query.sql.count(QLatin1Char('?')) == query.values.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString condition = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    try {
        checkNormalised(CConditionParser(condition).parse());
    } catch (const CParserException&) {
    }
    try {
        checkQuery(CQueryBuilder::findByCondition(target(), condition, 0, 1, QStringLiteral("h_id"), true));
    } catch (const CParserException&) {
    }
    return 0;
}
