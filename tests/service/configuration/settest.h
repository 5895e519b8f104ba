#pragma once

#include "csetcommandexecutor.h"
#include "facadetest.h"

#include <string>
#include <utility>
#include <vector>

namespace settest {

using facadetest::q;
using facadetest::s;

// A service companion at executor level: counts its runs and gives the answer it is told.
// (The real register and deregister executors run in the end-to-end cases.)
class Companion : public CCommandExecutor
{
public:
    explicit Companion(int answer = 0) : CCommandExecutor(false, true, nullptr), m_answer(answer) {}
    int execute() override
    {
        ++runs;
        return m_answer;
    }
    int runs = 0;

private:
    int m_answer;
};

// What one run of the set executor did.
struct Outcome
{
    int result = -1;
    std::string printed;
    int registers = 0;
    int deregisters = 0;
    bool backup = false; // the settings backup was written
};

typedef std::vector<std::pair<int, std::string>> Keys;

// The set executor on the real facade over the simulated controller, with counting
// service companions and the real settings-backup export.
class SetTest : public facadetest::FacadeTest
{
protected:
    // The parameter objects of the keys (index, value) as a parsed "SET" holds them.
    static HIntentList parameters(const Keys& keys);
    // One object with these companions' answers; import: the keys come from a file.
    QSharedPointer<CSetCommandExecutor> executor(const HIntentList& list, bool import = false, int companionAnswer = 0);
    // Runs it once (a new object unless one is given).
    Outcome run(const Keys& keys, bool import = false, int companionAnswer = 0);
    Outcome run(CSetCommandExecutor& executor);
    static std::string backupPath();
    // A member of the controller's copy of the program or settings page.
    Json::Value program(const char* member) { return page(controllertest::kStatusPage)[member]; }
    Json::Value settings(const char* member) { return page(controllertest::kSettingsPage)[member]; }

private:
    QSharedPointer<Companion> m_register;
    QSharedPointer<Companion> m_deregister;
};

} // namespace settest
