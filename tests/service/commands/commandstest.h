#pragma once

#include "ccommandlineparser.h"
#include "chintent.h"
#include "loggedtest.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>

namespace commandstest {

inline QString q(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}
inline std::string s(const QString& text)
{
    return text.toStdString();
}

// Every "{root}" of a table text becomes the case's temporary root.
inline std::string rooted(std::string text)
{
    const std::string marker = "{root}";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        text.replace(at, marker.size(), nuvtest::root());
    }
    return text;
}

// The parameters of a command object as "NAME=value@index", joined by "|".
inline std::string parameters(const HSharedPtr& command)
{
    bool found = false;
    const HSharedPtr holder = command->getObject(QStringLiteral("parameters"), found);
    if (!found) {
        return "<no parameters object>";
    }
    std::string out;
    for (const HSharedPtr& p : holder->getObjectList(QStringLiteral("parameter"), found)) {
        out += out.empty() ? "" : "|";
        out += s(p->getString(QStringLiteral("parameter_name"), found)) + "=" +
               s(p->getString(QStringLiteral("parameter_value"), found)) + "@" +
               std::to_string(p->getInt(QStringLiteral("parameter_index"), found));
    }
    return out;
}

// A case with the program's logger in its own root; log lines are read back from the
// system-log copy. The parser works without a metadata interface: nothing reads it.
class CommandTest : public nuvtest::LoggedTest
{
protected:
    // The command object of the line, null when it was refused.
    HSharedPtr parse(const std::string& text)
    {
        return m_parser.parse(q(rooted(text))) ? m_parser.getCommandObject() : HSharedPtr();
    }
    void clearLog() { m_syslog.clear(); }

    CCommandLineParser m_parser{nullptr};
};

} // namespace commandstest
