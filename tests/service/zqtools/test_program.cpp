// The built program run the way an administrator runs it: a separate process, installed
// on a host laid out in the case's root, against the stand-ins and the simulated controller.
#include "e2ehost.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "simhost.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const char kControllerLine[] = "0000:07:00.1 abcd:1234 abcd:0001 V/    /    A V zqombrix     Management controller\n";
const char kNotSupported[] = "NUV is not supported on pre-Kyr10(Kyr9/Kyr8) systems.\n";
const char kNotAvailable[] = "Command VERSION is not available in this build\n";
const char kNotice[] = "Command VERSION is not available in this build";

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

} // namespace

TEST(Program, ReadsTheHostSettingsBesideItself)
{
    nuvtest::E2eHost::Options options;
    options.controller = nuvtest::E2eHost::Controller::None;
    options.supportedServer = false;
    nuvtest::sim::setState("lspci", "devices", kControllerLine);
    struct Row
    {
        const char* name;
        const char* hostSupport; // null: the shipped settings
        const char* output;
    } rows[] = {
        {"controller named by the settings", R"({"SupportedControllerPattern": "\\babcd:1234\\s+abcd:0001\\b"})",
         kNotAvailable},
        {"default settings", nullptr, kNotSupported},
    };
    for (const Row& row : rows) {
        std::filesystem::remove_all(nuvtest::path("/opt/nuv"));
        const nuvtest::E2eHost host(options);
        if (row.hostSupport != nullptr) {
            host.writeData("hostsupport.json", row.hostSupport);
        }
        const nuvtest::E2eHost::Run run = host.run({"-version"});
        EXPECT_EQ(run.exitCode, 1) << row.name;
        EXPECT_EQ(run.console, row.output) << row.name;
        // An unsupported server ends the run before the logger starts.
        EXPECT_EQ(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/nuv_1.log")), row.output != kNotSupported) << row.name;
    }
    EXPECT_EQ(nuvtest::sim::calls("lspci").size(), 2u);
}

// The version command of this build ends at its notice, and the run's flush hands the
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
        const nuvtest::E2eHost::Run run = host.run({"-version"});
        EXPECT_EQ(run.exitCode, 1) << "run " << n;
        EXPECT_FALSE(run.timedOut) << "run " << n;
        EXPECT_EQ(run.console, kNotAvailable) << "run " << n;
        // Each run reads back only what it logged, though both write the same file.
        EXPECT_EQ(occurrences(run.log, kNotice), 1u) << "run " << n << ":\n" << run.log;
        EXPECT_NE(run.log.find("NUV_ROOT is set"), std::string::npos) << "run " << n;
        bool systemLogHasIt = false;
        for (const std::string& message : run.systemLog) {
            systemLogHasIt = systemLogHasIt || message.find("is not available in this build") != std::string::npos;
        }
        EXPECT_TRUE(systemLogHasIt) << "run " << n;
    }
    EXPECT_EQ(occurrences(host.logFile(), kNotice), 2u);

    // One record of the command's log a run, over the channel, carrying the notice.
    const Json::Value records = nuvtest::parseJson(host.sim().control(R"({"cmd":"healthlog"})"))["records"];
    ASSERT_EQ(records.size(), 2u);
    for (const Json::Value& record : records) {
        EXPECT_EQ(record["feeder"].asString(), "NUV");
        EXPECT_EQ(record["transport"].asString(), "channel");
        EXPECT_EQ(record["code"].asInt(), 6) << "the command's log";
        const QByteArray data = QByteArray::fromBase64(QByteArray::fromStdString(record["base64"].asString()));
        EXPECT_TRUE(data.contains(kNotice)) << data.toStdString();
    }
}
