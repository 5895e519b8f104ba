// What one "nuv -status" costs the controller: the provider check takes the program's
// pages in only when the program page changed since the program last took them, so a run
// in step with the controller syncs once, where one after a change syncs twice.
#include "jsontext.h"
#include "nuvtest.h"
#include "statushost.h"

#include <gtest/gtest.h>

#include <string>

using reportingtest::StatusHost;

namespace {

// The settings page is read by the sync alone among the steps of a status run that may
// repeat, so its reads count the syncs beside a fixed share of the command's own.
struct Counted
{
    int settingsReads = 0;
    int healthLogPosts = 0;
};

Counted requestsOf(const StatusHost& host)
{
    Counted counted;
    for (const Json::Value& request : nuvtest::parseJson(host.sim().requestLog())) {
        const std::string method = request["method"].asString();
        const std::string path = request["path"].asString();
        counted.settingsReads += method == "GET" && path == reportingtest::kSettingsPage ? 1 : 0;
        counted.healthLogPosts += method == "POST" && path == "/phlwrite" ? 1 : 0;
    }
    return counted;
}

} // namespace

TEST(StatusCost, ARunInStepWithTheControllerSyncsOnce)
{
    const StatusHost host;
    host.seedPages();
    // The first run on the host publishes the program's pages, as an installation has.
    const nuvtest::E2eHost::Run first = host.status();
    ASSERT_EQ(first.exitCode, 0) << first.console;

    // In step, then after another writer rewrote the program page with the same content.
    Counted counted[2];
    for (int rewritten = 0; rewritten < 2; ++rewritten) {
        SCOPED_TRACE(rewritten != 0 ? "the program page rewritten" : "in step");
        if (rewritten != 0) {
            host.sim().control(std::string(R"({"cmd":"patch","uri":")") + reportingtest::kStatusPage +
                               R"(","body":{"PollingIntervalInMinutes":60}})");
        }
        host.sim().clearRequestLog();
        const nuvtest::E2eHost::Run run = host.status();
        ASSERT_EQ(run.exitCode, 0) << run.console;
        EXPECT_EQ(run.console, first.console);
        counted[rewritten] = requestsOf(host);
    }
    // The second sync is all the rewrite adds: one more read of the settings page, and
    // the health-log posts of what it logs.
    EXPECT_EQ(counted[1].settingsReads, counted[0].settingsReads + 1)
        << counted[0].settingsReads << " reads in step, " << counted[1].settingsReads << " after the rewrite";
    EXPECT_GT(counted[1].healthLogPosts, counted[0].healthLogPosts)
        << counted[0].healthLogPosts << " posts in step, " << counted[1].healthLogPosts << " after the rewrite";
}
