// The progress watcher around a deployment: the stand-in rewrites its execution-details
// report, and what the watcher published is read from the simulated controller. Where a
// step must be seen before the next one, the stand-in waits at a gate that the test opens
// once the watcher has logged it, so a slow machine cannot skip a status.
#include "xupadaptertest.h"

#include <filesystem>
#include <thread>
#include <utime.h>

using xupadaptertest::XupAdapterTest;

namespace {

using Messages = std::vector<std::pair<std::string, std::string>>;

// A null pointer leaves the status_args element out altogether, which is not the same report as
// one with an empty element.
std::string node(const std::string& code, const char* arguments = nullptr)
{
    return "<node><name>localhost</name><status_code>" + code + "</status_code>" +
           (arguments != nullptr ? std::string("<status_args>") + arguments + "</status_args>" : std::string()) +
           "</node>";
}

// With no baseline given, the whole baselineresults part is absent, not just its code.
std::string report(const std::string& nodes, const std::string& baseline = std::string())
{
    return "<?xml version=\"1.0\"?>\n<executiondetails><noderesults>" + nodes + "</noderesults>" +
           (baseline.empty() ? std::string()
                             : "<baselineresults><baseline><status_code>" + baseline +
                                   "</status_code></baseline></baselineresults>") +
           "</executiondetails>\n";
}

struct Scenario
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> templates; // template name, content
    std::string steps;
    std::vector<std::pair<std::string, std::string>> gates; // opened once the log holds the text
    Messages published;
    std::vector<std::pair<std::string, std::string>> stale; // reports left by an earlier run
};

// Found by the test library through the argument's type. Without it a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const Scenario& scenario, std::ostream* os)
{
    *os << scenario.name;
}

// The placeholder goes into the steps unexpanded; the log directory is filled in outside the test.
const char kReport[] = "@LOGDIR@/XUP_Execution_Details_20260101.xml";

// Builds one step: write("half", "a") gives "half", the report's path and "a" on one line. Another
// file is named only where an old report is to be overwritten.
std::string write(const char* verb, const std::string& templateName, const std::string& file = kReport)
{
    return std::string(verb) + " " + file + " " + templateName + "\n";
}

// A single node's new status wins over the baseline, which is published when there are two nodes
// or when the node's status is unchanged, as with nuv.BaselineThree. A code ending in
// DeploymentCompleted goes out as ComponentDeploymentInProgress, and only for new arguments: c1,v1
// is published once although the code in front changes, then c2,v2 follows. A rewrite that keeps
// the file's time goes unnoticed, so nuv.Hidden must never appear.
const Scenario kScenarios[] = {
    {"ThreeStatusChangesInOrder",
     {{"a", report(node("nuv.Stage1"))},
      {"b", report(node("nuv.Stage2", "a,b"))},
      {"c", report(node("nuv.Stage2", "c"))}},
     write("write", "a") + "await 1\n" + write("write", "b") + "await 2\n" + write("write", "c") + "await 3\n",
     {{"Node Status Code is  nuv.Stage1", "1"}, {"Node Args are is  a,b", "2"}, {"Node Args are is  c", "3"}},
     {{"nuv.Stage1", ""}, {"nuv.Stage2", "a,b"}, {"nuv.Stage2", "c"}},
     {}},
    {"ARewriteThatKeepsTheTimeAndAnUnchangedStatusPublishNothing",
     {{"a", report(node("nuv.First"))}, {"b", report(node("nuv.Hidden"))}, {"c", report(node("nuv.Last", "x"))}},
     write("write", "a") + "await 1\n" + write("rewrite", "b") + "sleep 30000\n" + write("write", "c") + "await 2\n" +
         write("write", "c") + "sleep 30000\n",
     {{"Node Status Code is  nuv.First", "1"}, {"Node Args are is  x", "2"}},
     {{"nuv.First", ""}, {"nuv.Last", "x"}},
     {}},
    {"DeploymentCompletedWithNewAndUnchangedArguments",
     {{"a", report(node("nuv.Deploy.DeploymentCompleted", "c1,v1"))},
      {"b", report(node("nuv.Other.DeploymentCompleted", "c1,v1"), "nuv.BaselineIgnored")},
      {"c", report(node("nuv.Other.DeploymentCompleted", "c2,v2"))}},
     write("write", "a") + "await 1\n" + write("write", "b") + "await 2\n" + write("write", "c") + "await 3\n",
     {{"Node Args are is  c1,v1", "1"},
      {"Node Status Code is  nuv.Other.DeploymentCompleted", "2"},
      {"Node Args are is  c2,v2", "3"}},
     {{"nuv.Deploy.ComponentDeploymentInProgress", "c1,v1"}, {"nuv.Other.ComponentDeploymentInProgress", "c2,v2"}},
     {}},
    {"TwoNodesLeaveTheBaselineStatus",
     {{"a", report(node("nuv.NodeA") + node("nuv.NodeB"), "nuv.BaselineOne")},
      {"b", report(node("nuv.Single"), "nuv.BaselineTwo")},
      {"c", report(node("nuv.Single"), "nuv.BaselineThree")}},
     write("write", "a") + "await 1\n" + write("write", "b") + "await 2\n" + write("write", "c") + "await 3\n",
     {{"Baseline Status Code is  nuv.BaselineOne", "1"},
      {"Node Status Code is  nuv.Single", "2"},
      {"Baseline Status Code is  nuv.BaselineThree", "3"}},
     {{"nuv.BaselineOne", ""}, {"nuv.Single", ""}, {"nuv.BaselineThree", ""}},
     {}},
    {"HalfWrittenThenGood",
     {{"a", report(node("nuv.Good"))}},
     write("half", "a") + "await 1\n" + write("write", "a") + "await 2\n",
     {{"Error in reading the file", "1"}, {"Node Status Code is  nuv.Good", "2"}},
     {{"nuv.Good", ""}},
     {}},
    {"AStaleReportIsNotShown",
     {{"a", report(node("nuv.New"))}},
     "sleep 30000\n" + write("write", "a") + "await 1\n",
     {{"Node Status Code is  nuv.New", "1"}},
     {{"nuv.New", ""}},
     {{"XUP_Execution_Details_old.xml", report(node("nuv.Old"))}}},
    {"AStaleReportRewrittenInPlaceIsAdopted",
     {{"a", report(node("nuv.Rewritten"))}},
     "sleep 30000\n" + write("write", "a", "@LOGDIR@/XUP_Execution_Details_old.xml") + "await 1\n",
     {{"Node Status Code is  nuv.Rewritten", "1"}},
     {{"nuv.Rewritten", ""}},
     {{"XUP_Execution_Details_old.xml", report(node("nuv.Old"))}}},
    {"ARunShorterThanAPoll",
     {{"a", report(node("nuv.Quick", "q"))}},
     write("write", "a"),
     {},
     {{"nuv.Quick", "q"}},
     {}},
};

// The fixture already has the test base class, so only the parameter interface is added.
// TestWithParam would bring in that base a second time.
class Watcher : public XupAdapterTest, public ::testing::WithParamInterface<Scenario>
{
};

} // namespace

TEST_P(Watcher, PublishesWhatChanged)
{
    const Scenario& scenario = GetParam();
    for (const auto& t : scenario.templates) {
        nuvtest::xup::setState("deploy", t.first, t.second);
    }
    nuvtest::xup::setState("deploy", "steps", scenario.steps);
    for (const auto& stale : scenario.stale) {
        const std::string file = nuvtest::path("/var/log/xup/") + stale.first;
        nuvtest::writeFile(file, stale.second);
        // A time far in the past, so that a rewrite in place is sure to change it. That is what
        // tells the adopted old report from the one that is never shown.
        const utimbuf past{1000000000, 1000000000};
        ASSERT_EQ(::utime(file.c_str(), &past), 0);
    }
    std::thread driver([&] {
        for (const auto& gate : scenario.gates) {
            nuvtest::waitUntil([&] { return fileLogged(gate.first); }, 60000);
            nuvtest::xup::openGate(gate.second);
        }
    });
    auto xup = adapter();
    const int result = xup->install();
    // Joined before anything is checked, as the thread uses locals by reference and destroying it
    // unjoined would end the program.
    driver.join();
    EXPECT_EQ(result, XupRunResult::Success);
    EXPECT_EQ(published(), scenario.published);
    // These must not even reach the log, which is stricter than not being published.
    EXPECT_FALSE(logged("nuv.Old") || logged("nuv.Hidden") || logged("nuv.BaselineIgnored"));
}

// The scenario's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Runs, Watcher, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// Publishing is a side matter: with no controller to take the status, it is still logged, the
// failed attempt too, and install() answers by the program's own exit, here 3 for UptoDate.
TEST_F(XupAdapterTest, TheRunEndsWhileTheControllerIsDown)
{
    nuvtest::xup::setState("deploy", "a", report(node("nuv.Unheard")));
    nuvtest::xup::setState("deploy", "steps", write("write", "a") + "sleep 30000\n");
    nuvtest::xup::setState("deploy", "exit", "3");
    sim().stop();
    EXPECT_EQ(adapter()->install(), XupRunResult::UptoDate);
    EXPECT_TRUE(logged("XUP Granular status update Node Status Code is  nuv.Unheard"));
    EXPECT_TRUE(logged("Failed to set additional message"));
}
