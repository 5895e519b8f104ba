// The status executors in process, on the real facade over the simulated controller: what
// the factory's flags change and what they do not. Their console texts are the
// end-to-end tests' (test_status.cpp and the others beside it).
#include "cstatuscommandexecutor.h"
#include "cvelmorastatuscommandexecutor.h"
#include "facadetest.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <functional>

using facadetest::FacadeTest;

namespace {

typedef CCommandExecutorSharedPtr E;

class StatusExecutors : public FacadeTest
{
protected:
    // What the executor prints, and its answer in result.
    static std::string run(const E& executor, int& result)
    {
        return nuvtest::captureStdout([&] { result = executor->execute(); });
    }
};

} // namespace

// The report goes straight to the console: neither quiet flag silences it; every state
// allows the command, and no activation is due.
TEST_F(StatusExecutors, QuietFlagsDoNotSilenceTheReport)
{
    installDataFiles();
    const std::function<E(bool, bool)> builds[] = {
        [this](bool service, bool quiet) {
            return E(new CStatusCommandExecutor(service, quiet, &facade(), false, false));
        },
        [this](bool service, bool quiet) {
            return E(new CVelmoraStatusCommandExecutor(service, quiet, &facade(), false, false));
        },
    };
    for (const auto& build : builds) {
        std::string first;
        for (const auto& flags :
             {std::make_pair(false, false), std::make_pair(true, false), std::make_pair(false, true)}) {
            const E executor = build(flags.first, flags.second);
            int result = -1;
            const std::string printed = run(executor, result);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(printed.rfind("System Update Manager...", 0), 0u) << printed;
            EXPECT_TRUE(first.empty() || printed == first) << printed;
            first = printed;
            EXPECT_TRUE(executor->isCommandAllowed());
            EXPECT_EQ(executor->checkActivation(), 0);
        }
    }
}

// In the task-queue mode the server-settings flag changes nothing.
TEST_F(StatusExecutors, TheTaskQueueStatusIgnoresTheServerSettingsFlag)
{
    installDataFiles();
    setQueue(R"([{"Command":"ApplyUpdate","Filename":"bios.fwpkg","State":"Pending","UpdatableBy":["Bmc"]}])");
    ASSERT_EQ(facade().checkQueuedUpdateMode(), 86);
    int result = -1;
    const std::string plain = run(E(new CVelmoraStatusCommandExecutor(false, false, &facade(), false, false)), result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(plain.find("ComponentCountInOmbrixTaskQueue.........: 1 "), std::string::npos) << plain;
    EXPECT_EQ(run(E(new CVelmoraStatusCommandExecutor(false, false, &facade(), false, true)), result), plain);
    EXPECT_EQ(result, 0);
}

// Built without the facade, an executor says so in the log and prints nothing.
TEST_F(StatusExecutors, WithoutTheFacadeNothingIsPrinted)
{
    int result = -1;
    EXPECT_EQ(run(E(new CStatusCommandExecutor(false, false, nullptr, false, true)), result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(run(E(new CVelmoraStatusCommandExecutor(false, false, nullptr, false, false)), result), "");
    EXPECT_EQ(result, 0) << "the task-queue status answers 0 in every case";
    EXPECT_NE(logText().find("No namespace facade for this executor"), std::string::npos) << logText();
}
