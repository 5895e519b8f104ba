/*
 * Scans the condition once from left to right, without building a tree: parse() loops over opening
 * parentheses, one comparison, closing parentheses and a logical word, while the helpers append to
 * m_output as they consume. m_pos is the index of the last consumed character and starts at -1, so
 * peek() looks ahead of it and next() moves it. m_depth carries the count of open parentheses
 * across the rounds. A helper that returns false leaves it to its caller to throw through fail().
 */
#include "cconditionparser.h"

#include "cparserexception.h"

namespace {
// Neither | nor $ is an identifier character, so the first separator in a token ends its
// identifier.
const QString kSeparator = QStringLiteral("|$|");
} // namespace

CConditionParser::CConditionParser() = default;

CConditionParser::CConditionParser(const QString& condition) : m_input(condition.trimmed()) {}

CConditionParser::~CConditionParser() = default;

QChar CConditionParser::peek(int k) const
{
    const int at = m_pos + k;
    return at >= 0 && at < m_input.size() ? m_input.at(at) : QChar(0);
}

QChar CConditionParser::next()
{
    // At the end m_pos stays where it is, so repeated calls cannot run past m_input.
    if (atEnd()) {
        return QChar(0);
    }
    return m_input.at(++m_pos);
}

bool CConditionParser::isIdentifierChar(QChar c)
{
    // ASCII only, where QChar::isLetter() would admit other scripts. A digit may come first, so a
    // bare 2 passes as a value.
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_';
}

void CConditionParser::fail(const char* message) const
{
    throw CParserException(QLatin1String(message) + m_input.left(m_pos));
}

void CConditionParser::skipBlanks()
{
    while (!atEnd() && isBlank(peek())) {
        next();
    }
}

bool CConditionParser::parseIdentifier(QString& out)
{
    out.clear();
    while (!atEnd() && isIdentifierChar(peek())) {
        out += next();
    }
    return !out.isEmpty();
}

bool CConditionParser::parseOperator()
{
    const QChar first = peek(1);
    const QChar second = peek(2);
    int length = 0;
    // A lone < must rule out its two-character forms here; otherwise "<>" would be cut to "<" and
    // the ">" left for parseValue() to fail on.
    if (first == QLatin1Char('<') && second != QLatin1Char('=') && second != QLatin1Char('>')) {
        length = 1;
    } else if (first == QLatin1Char('>') && second != QLatin1Char('=')) {
        length = 1;
    } else if (first == QLatin1Char('=')) {
        length = second == QLatin1Char('=') ? 2 : 1;
    } else if ((first == QLatin1Char('<') || first == QLatin1Char('>') || first == QLatin1Char('!')) &&
               second == QLatin1Char('=')) {
        length = 2;
    } else if (first == QLatin1Char('<') && second == QLatin1Char('>')) {
        length = 2;
    } else if (m_input.midRef(m_pos + 1, 4).compare(QLatin1String("like"), Qt::CaseInsensitive) == 0) {
        length = 4;
    }
    if (length == 0 || m_pos + length >= m_input.size()) {
        return false;
    }
    for (int i = 0; i < length; ++i) {
        m_output += next();
    }
    return true;
}

bool CConditionParser::parseValue()
{
    if (peek() != QLatin1Char('{')) {
        QString identifier;
        if (!parseIdentifier(identifier)) {
            return false;
        }
        m_output += identifier;
        return true;
    }
    next();
    QString text;
    while (!atEnd() && peek() != QLatin1Char('{') && peek() != QLatin1Char('}')) {
        text += next();
    }
    // Refuses {} as well as a value that meets a second { or the end of the input before its }.
    if (text.isEmpty() || peek() != QLatin1Char('}') || atEnd()) {
        return false;
    }
    next();
    text.replace(QLatin1Char(' '), QLatin1String("%20"));
    m_output += QLatin1Char('"') + text + QLatin1Char('"');
    return true;
}

void CConditionParser::parseComparison()
{
    skipBlanks();
    QString identifier;
    if (!parseIdentifier(identifier)) {
        fail("Error parsing ident at ");
    }
    m_output += identifier;
    skipBlanks();
    m_output += kSeparator;
    if (!parseOperator()) {
        fail("Error parsing operator at ");
    }
    m_output += kSeparator;
    skipBlanks();
    if (!parseValue()) {
        fail("Error parsing ident/value at ");
    }
}

bool CConditionParser::parseLogicalWord(QString& word)
{
    for (const char* candidate : {"AND", "OR"}) {
        const QLatin1String text(candidate);
        if (m_input.midRef(m_pos + 1, text.size()).compare(text, Qt::CaseInsensitive) == 0) {
            for (int i = 0; i < text.size(); ++i) {
                next();
            }
            // The candidate is stored, not the text read, so "and" goes out as AND.
            word = text;
            return true;
        }
    }
    return false;
}

QString CConditionParser::parse()
{
    // Each round handles one comparison. For "(a = {x y}) and b > 2" the first yields (
    // a|$|=|$|"x%20y" ) AND with a blank after it, the second b|$|>|$|2, and the end of the input
    // returns the text.
    for (;;) {
        while (!atEnd() && (peek() == QLatin1Char('(') || isBlank(peek()))) {
            if (next() == QLatin1Char('(')) {
                m_output += QLatin1String("( ");
                ++m_depth;
            }
        }
        parseComparison();
        bool lastWasBlank = false;
        while (!atEnd() && (peek() == QLatin1Char(')') || isBlank(peek()))) {
            lastWasBlank = isBlank(next());
            if (!lastWasBlank) {
                m_output += QLatin1String(" )");
                // Tested at each ")", so "a = b) AND (c = d" fails although its parentheses
                // balance in number.
                if (--m_depth < 0) {
                    fail("Error parsing, additional parenthese  ");
                }
            }
        }
        if (lastWasBlank) {
            m_output += QLatin1Char(' ');
        }
        if (atEnd()) {
            if (m_depth != 0) {
                fail("Error parsing, expecting a ) at ");
            }
            return m_output;
        }
        QString word;
        if (!parseLogicalWord(word)) {
            fail("Error parsing string operator at ");
        }
        m_output += word;
        // lastWasBlank still describes the character before the word, so this demands a blank on
        // both sides: "(a = b)AND c = d" is refused.
        if (!lastWasBlank || atEnd() || !isBlank(peek())) {
            fail("Error parsing, expecting a space at ");
        }
        skipBlanks();
        m_output += QLatin1Char(' ');
    }
}
