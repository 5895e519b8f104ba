// The built program run the way an administrator runs it: a separate process, installed
// on a host laid out in the case's root, against the stand-ins and the simulated controller.
#include "e2ehost.h"
#include "healthlogtexts.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "simhost.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const char kControllerLine[] = "0000:07:00.1 abcd:1234 abcd:0001 V/    /    A V zqombrix     Management controller\n";
const char kNotSupported[] = "NUV is not supported on pre-Kyr10(Kyr9/Kyr8) systems.\n";
const char kVersion[] = "Integrated Nuvarro Tools version 6.6.0.0\n";
// A registration on a host without the service's script fails with this error.
const char kNotice[] = "Registration failed";

} // namespace

TEST(Program, ReadsTheHostSettingsBesideItself)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    nuvtest::E2eHost::Options options;
    options.controller = nuvtest::E2eHost::Controller::None;
    options.supportedServer = false;
    nuvtest::sim::setState("lspci", "devices", kControllerLine);
    struct Row
    {
        const char* name;
        const char* hostSupport; // null: the shipped settings
        const char* output;
        int exitCode;
    } rows[] = {
        {"controller named by the settings", R"({"SupportedControllerPattern": "\\babcd:1234\\s+abcd:0001\\b"})",
         kVersion, 0},
        {"default settings", nullptr, kNotSupported, 1},
    };
    for (const Row& row : rows) {
        std::filesystem::remove_all(nuvtest::path("/opt/nuv"));
        const nuvtest::E2eHost host(options);
        if (row.hostSupport != nullptr) {
            host.writeData("hostsupport.json", row.hostSupport);
        }
        const nuvtest::E2eHost::Run run = host.run({"-version"});
        EXPECT_EQ(run.exitCode, row.exitCode) << row.name;
        EXPECT_EQ(run.console, row.output) << row.name;
        // An unsupported server ends the run before the logger starts.
        EXPECT_EQ(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/nuv_1.log")), row.output != kNotSupported) << row.name;
    }
    EXPECT_EQ(nuvtest::sim::calls("lspci").size(), 2u);
}

// A registration without the service's script fails, and the run's flush hands the
// collected error to the controller's health log over the host channel.
TEST(Program, HandsTheRunsErrorToTheControllersHealthLog)
{
    if (!nuvtest::E2eHost::canServeChannel()) {
        GTEST_SKIP() << "the simulator cannot serve the host channel's device files here";
    }
    nuvtest::E2eHost::Options options;
    options.controller = nuvtest::E2eHost::Controller::Channel;
    const nuvtest::E2eHost host(options);

    for (int n = 1; n <= 2; ++n) {
        const nuvtest::E2eHost::Run run = host.run({"-register"});
        EXPECT_EQ(run.exitCode, 1) << "run " << n;
        EXPECT_FALSE(run.timedOut) << "run " << n;
        EXPECT_NE(run.console.find(std::string(kNotice) + "\n"), std::string::npos) << "run " << n << ":\n"
                                                                                    << run.console;
        // Each run reads back only what it logged, though both write the same file.
        EXPECT_EQ(nuvtest::occurrences(run.log, kNotice), 1u) << "run " << n << ":\n" << run.log;
        EXPECT_NE(run.log.find("NUV_ROOT is set"), std::string::npos) << "run " << n;
        bool systemLogHasIt = false;
        for (const std::string& message : run.systemLog) {
            systemLogHasIt = systemLogHasIt || message.find(kNotice) != std::string::npos;
        }
        EXPECT_TRUE(systemLogHasIt) << "run " << n;
    }
    EXPECT_EQ(nuvtest::occurrences(host.logFile(), kNotice), 2u);

    // The command's log of each run, over the channel, in records of at most one piece
    // each (a flag, the installation GUID, a text piece), carrying the notice; beside it the
    // registration's audit entry as an event record.
    const Json::Value health = nuvtest::parseJson(host.sim().control(R"({"cmd":"healthlog"})"));
    size_t auditEntries = 0;
    for (const Json::Value& record : health["records"]) {
        EXPECT_EQ(record["feeder"].asString(), "NUV");
        EXPECT_EQ(record["transport"].asString(), "channel");
        const QByteArray data = QByteArray::fromBase64(QByteArray::fromStdString(record["base64"].asString()));
        if (record["code"].asInt() != 6 && data.contains("NUV service registration failed")) {
            ++auditEntries;
        }
    }
    const std::string texts = nuvtest::healthLogTexts(health);
    EXPECT_EQ(nuvtest::occurrences(texts, kNotice), 2u) << texts;
    EXPECT_EQ(auditEntries, 2u);
}
