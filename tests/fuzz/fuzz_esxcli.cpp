// What esxcli printed reaches the component installer's parser: in every output form the
// parser must answer, and each answer must be one the installer knows. The exit status
// read must be the number that follows the first "Exit Status: " with a digit, and a
// component name is handed out only with its version.
#include "cesxclioutputparser.h"
#include "fuzzcheck.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

using fuzzcheck::check;

bool is(const QString& word, const char* expected)
{
    return word == QLatin1String(expected);
}

// The word of a return code, kind 3 aside.
const char* codeWord(int kind)
{
    switch (kind) {
    case 0:
        return "Success";
    case 1:
        return "SystemResetRequired";
    case 2:
    case 3:
        return "AlreadyUpToDate";
    case 5:
        return "UpdateCancelled";
    case 6:
        return "UpdateDependencyFailure";
    case 100:
        return "InternalError";
    default:
        return "UpdateFailed";
    }
}

// A component install's outcome: only these pairs exist.
bool knownInstallOutcome(int kind, const QString& word)
{
    switch (kind) {
    case 0:
    case 2:
        return is(word, "Success");
    case 1:
        return is(word, "SystemResetRequired");
    case 3:
    case 7:
        return is(word, "UpdateFailed");
    case 6:
        return is(word, "UpdateDependencyFailure");
    case 100:
        return is(word, "UpdateInvalidFile");
    default:
        return false;
    }
}

// The exit status as the first "Exit Status: " followed by digits gives it; -1 when the
// text has none or the number does not fit.
int expectedExitStatus(const QString& output)
{
    const QString phrase = QStringLiteral("Exit Status: ");
    for (int at = output.indexOf(phrase); at >= 0; at = output.indexOf(phrase, at + 1)) {
        int end = at + phrase.size();
        while (end < output.size() && output.at(end) >= QLatin1Char('0') && output.at(end) <= QLatin1Char('9')) {
            ++end;
        }
        if (end > at + phrase.size()) {
            bool ok = false;
            const int value = output.mid(at + phrase.size(), end - at - phrase.size()).toInt(&ok);
            return ok ? value : -1;
        }
    }
    return -1;
}

void checkComponentInstall(CEsxcliOutputParser& parser, const QString& text)
{
    parser.reset();
    check(parser.parse(text, CEsxcliOutputParser::ComponentInstall) == 0);
    int kind = -42;
    QString word;
    check(parser.getResult(kind, word) == 0);
    check(knownInstallOutcome(kind, word));
    // A downgrade header, in any letter case, makes a return code of 3 a failure until
    // the next reset.
    const QString header = text.trimmed().section(QLatin1Char('\n'), 0, 0).simplified();
    const bool downgrade = header.compare(QLatin1String("[ComponentDowngradeError]"), Qt::CaseInsensitive) == 0;
    check(downgrade || kind != 3);
    QString codeResult;
    parser.setResult(3, codeResult);
    check(is(codeResult, downgrade ? "UpdateFailed" : "AlreadyUpToDate"));
    // A second parse without a reset adds to the attributes the first one left.
    check(parser.parse(text, CEsxcliOutputParser::ComponentInstall) == 0);
    int again = -42;
    check(parser.getResult(again, word) == 0 && again == kind);
}

void checkExitStatus(CEsxcliOutputParser& parser, const QString& text)
{
    parser.reset();
    check(parser.parse(text, CEsxcliOutputParser::ExitStatus) == 0);
    int kind = -42;
    QString word;
    check(parser.getResult(kind, word) == 0);
    const int expected = expectedExitStatus(text.trimmed());
    if (expected < 0) {
        check(kind == 7 && is(word, "UpdateFailed"));
    } else {
        check(kind == expected && is(word, codeWord(kind)));
    }
}

void checkOtherType(CEsxcliOutputParser& parser, const QString& text, int type)
{
    parser.reset();
    check(parser.parse(text, type) == 1);
    int kind = -42;
    QString word;
    check(parser.getResult(kind, word) == 0 && kind == 100 && is(word, "UpdateFailed"));
}

void checkReturnCode(CEsxcliOutputParser& parser, int code)
{
    parser.reset();
    QString word;
    parser.setResult(code, word);
    check(is(word, codeWord(code)));
    int kind = -42;
    check(parser.getResult(kind, word) == 1 && kind == -42);
}

void checkComponentDetails(const CEsxcliOutputParser& parser, const QString& text)
{
    const QString before = QStringLiteral("before");
    QString name = before;
    const QString version = parser.parseComponentDetails(text, name);
    check(name == before || (!name.isEmpty() && !version.isEmpty()));
    check(text.contains(QLatin1String("DisplayVersion")) || version.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    CEsxcliOutputParser parser;
    int kind = -42;
    QString word;
    check(parser.getResult(kind, word) == 1);
    checkComponentInstall(parser, text);
    checkExitStatus(parser, text);
    const int code = size >= 4 ? static_cast<int>(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                                  uint32_t(data[3]) << 24)
                               : static_cast<int>(size);
    checkOtherType(parser, text, code == 0 || code == 1 ? 2 : code);
    checkReturnCode(parser, code);
    checkReturnCode(parser, size > 0 ? data[0] : 0);
    checkComponentDetails(parser, text);
    return 0;
}
