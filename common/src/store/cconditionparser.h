#pragma once

#include <QChar>
#include <QString>

// Checks a condition such as (Name = {abc def} OR Version >= {2}) AND Path like {%fw%}
// and rewrites it into the normalised text the query builders translate: "( " and
// " )" for parentheses, one blank-free token "identifier|$|operator|$|value" per
// comparison (a braced value between double quotes with its spaces as "%20"), and
// " AND " / " OR " between them. A text that does not parse throws CParserException.
// One parser per condition, parsed once.
class CConditionParser
{
public:
    CConditionParser();
    explicit CConditionParser(const QString& condition);
    virtual ~CConditionParser();

    QString parse();

private:
    bool atEnd() const { return m_pos + 1 >= m_input.size(); }
    // The character after the consumed part (k = 1), or further on; 0 past the end.
    QChar peek(int k = 1) const;
    QChar next();
    static bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }
    static bool isIdentifierChar(QChar c);

    void skipBlanks();
    bool parseIdentifier(QString& out);
    bool parseOperator();
    bool parseValue();
    void parseComparison();
    // Parses "AND" or "OR" in any letter case; false when the next characters are neither.
    bool parseLogicalWord(QString& word);
    [[noreturn]] void fail(const char* message) const;

    int m_pos = -1;
    int m_depth = 0;
    QString m_output;
    QString m_input;
};
