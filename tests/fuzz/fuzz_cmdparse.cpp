// Command lines from the administrator: the parser and the parameter checks must never
// crash, an accepted line must give a well-formed command object whose "-set" values
// pass their own check again unchanged, and the mask must cover every password value.
// The same bytes also go through the value check of every "-set" key.
#include "ccommandlineparser.h"
#include "ccommandtextmask.h"
#include "fuzzcheck.h"
#include "nuvconstants.h"
#include "setkey.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

using fuzzcheck::check;
using fuzzcheck::member;

void checkCommandObject(const QString& text, const HSharedPtr& command)
{
    check(!command.isNull());
    check(text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('/')) ||
          text.startsWith(QLatin1String("appaccount"), Qt::CaseInsensitive));
    bool found = false;
    const int id = command->getInt(QStringLiteral("command_index"), found);
    check(found && id >= 1 && id <= 30 && id != 18 && id != 21 && id != 24 && id != 25);
    const QString word = member(command, "command_name");
    check(!word.isEmpty() && word == word.toUpper());
    const HSharedPtr holder = command->getObject(QStringLiteral("parameters"), found);
    check(found);
    SetKeyMap user;
    SetKeyMap internal;
    buildSetKeyMaps(user, internal);
    for (const HSharedPtr& parameter : holder->getObjectList(QStringLiteral("parameter"), found)) {
        const QString name = member(parameter, "parameter_name");
        QString value = member(parameter, "parameter_value");
        const int index = parameter->getInt(QStringLiteral("parameter_index"), found);
        check(found);
        if (id != 6) {
            check(index == -1);
            continue;
        }
        check(user.value(name, -1) == index);
        const QString recorded = value;
        check(validateSetKeyValue(index, value, true) && value == recorded);
    }
}

void checkMask(const QString& text)
{
    const QString hidden = QLatin1String(NuvConstants::CredentialMask);
    const QStringList tokens = text.split(QLatin1Char(' '));
    const QStringList masked = CCommandTextMask::maskTokens(tokens);
    check(masked.size() == tokens.size());
    for (int i = 0; i < tokens.size(); ++i) {
        const int equals = tokens.at(i).indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? tokens.at(i) : tokens.at(i).left(equals);
        if (name.contains(QLatin1String("password"), Qt::CaseInsensitive) && masked.at(i) != hidden) {
            check(equals < 0 ? i + 1 == tokens.size() || masked.at(i + 1) == hidden
                             : masked.at(i) == name + QLatin1Char('=') + hidden);
        }
    }
}

void checkSetKeys(const QString& text)
{
    for (int key = -1; key <= 31; ++key) {
        QString value = text;
        if (validateSetKeyValue(key, value, true)) {
            QString again = value;
            check(validateSetKeyValue(key, again, true) && again == value);
        } else {
            check(value == text);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Value refusals of "-set" are printed; they would drown the fuzzer's own output.
    fuzzcheck::silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    checkSetKeys(text);
    checkMask(text);
    // The export check creates the directory it is given; the fuzzer must not litter the host.
    if (text.contains(QLatin1String("exportconfig"), Qt::CaseInsensitive)) {
        return 0;
    }
    CCommandLineParser parser(nullptr);
    if (parser.parse(text)) {
        checkCommandObject(text, parser.getCommandObject());
    } else {
        check(parser.getCommandObject().isNull());
    }
    return 0;
}
