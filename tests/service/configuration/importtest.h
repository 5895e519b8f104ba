#pragma once

#include "ccommandexecutor.h"

#include <string>

// What the configuration imports hand their set companion.
namespace importtest {

// A set companion that records the list it is handed and answers a chosen code.
class RecordingSet : public CCommandExecutor
{
public:
    explicit RecordingSet(int answer) : CCommandExecutor(false, false, nullptr), m_answer(answer) {}
    int execute() override
    {
        ++m_runs;
        return m_answer;
    }
    void setParameters(const HIntentList& parameters) override { m_handed = parameters; }

    int m_answer;
    int m_runs = 0;
    HIntentList m_handed;
};

// "NAME=value|NAME=value" of the list, as handed over.
inline std::string entries(const HIntentList& list)
{
    std::string text;
    bool found = false;
    for (const HSharedPtr& entry : list) {
        text += (text.empty() ? "" : "|") + entry->getString(QStringLiteral("parameter_name"), found).toStdString() +
                "=" + entry->getString(QStringLiteral("parameter_value"), found).toStdString();
    }
    return text;
}

} // namespace importtest
