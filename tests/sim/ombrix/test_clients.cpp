// Two Redfish clients that nobody here wrote, Debian's redfishtool and python3-sushy,
// run against the simulator: what they take for granted of a Redfish service, the
// simulator must do, or the program's tests would lean on a looser controller.
#include "childprocess.h"
#include "nuvtest.h"
#include "simfixture.h"

#include <regex>

namespace {

// Both tests aim their conditional PATCH at this manager, and patches() and etag() look at it
// alone.
const char kManager[] = "/redfish/v1/Managers/1";

// Lays a small manager tree over the simulator that SimTest provides, and wraps the ways to run a
// client and to ask the simulator what it saw. A test compares the two sides: what the client
// printed, and what the simulator stored, logged and still holds open.
class ClientTest : public SimTest
{
protected:
    ClientTest()
    {
        // The link in the service root is where a client starts its walk, so it has to name the
        // collection seeded next. That collection is seeded with no members, yet the tests expect
        // to find managers 1 and 2 in it: the list has to come from the resources seeded below it.
        sim.patch("/redfish/v1", R"({"Managers":{"@odata.id":"/redfish/v1/Managers"}})");
        sim.seed("/redfish/v1/Managers", R"({"Name":"Manager Collection","Members":[]})");
        sim.seed(kManager, R"({"Id":"1","Name":"Manager","ManagerType":"BMC"})");
        sim.seed("/redfish/v1/Managers/2", R"({"Id":"2","Name":"Manager","ManagerType":"BMC"})");
    }

    // The clients' HTTP stack trusts the simulator's CA and no proxy stands between.
    nuvtest::ChildResult runClient(const std::vector<std::string>& arguments, const std::string& input = std::string())
    {
        nuvtest::ChildProcess child;
        child.arguments = arguments;
        // The child starts from this process's environment, and the changes below then bend the
        // few variables that decide how Python's requests library connects.
        child.environment = nuvtest::currentEnvironment();
        nuvtest::setEnvironment(child.environment, "REQUESTS_CA_BUNDLE", sim.caFile().c_str());
        for (const char* name : {"CURL_CA_BUNDLE", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            nuvtest::setEnvironment(child.environment, name, nullptr);
        }
        child.input = input;
        child.timeLimitMs = 60000;
        // The callers parse the output as JSON, so a warning printed on stderr must not get mixed
        // into it.
        child.separateStderr = true;
        return nuvtest::runChild(child);
    }

    nuvtest::ChildResult redfishtool(const std::vector<std::string>& arguments)
    {
        // "-S Always" asks for HTTPS even where no credentials are sent, as in the plain read of
        // the root. The caller's arguments go last because the tool expects its options before the
        // subcommand.
        std::vector<std::string> line{
            "/usr/bin/redfishtool", "-n", "-S", "Always", "-r", "127.0.0.1:" + std::to_string(sim.port())};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return runClient(line);
    }

    // Asks over the control channel, so the question itself needs no login and cannot change the
    // count.
    size_t openSessions() { return simtest::parse(sim.control(R"({"cmd":"sessions"})"))["sessions"].size(); }

    // The If-Match headers and statuses of the PATCHes of the manager, in order.
    std::vector<std::string> patches()
    {
        std::vector<std::string> out;
        for (const Json::Value& e : simtest::parse(sim.requestLog())) {
            if (e["method"].asString() == "PATCH" && e["path"].asString() == kManager) {
                // JsonCpp turns a numeric status into text and a missing header into an empty
                // string. A PATCH with the tag "5" that succeeded reads: "5" 200, and one without
                // If-Match starts with the blank.
                out.push_back(e["headers"]["If-Match"].asString() + " " + e["status"].asString());
            }
        }
        return out;
    }

    // Reads the tag from the simulator's own store, which gives the tests a value to hold against
    // the one a client saw in a reply.
    std::string etag() { return simtest::parse(sim.resource(kManager))["etag"].asString(); }
};

} // namespace

TEST_F(ClientTest, RedfishtoolLogsInWalksTheManagersAndPatchesUnderTheETag)
{
    // No user and no token yet: the service root has to answer before any login.
    nuvtest::ChildResult r = redfishtool({"root"});
    ASSERT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_EQ(simtest::parse(r.output)["RedfishVersion"].asString(), "1.6.0");

    r = redfishtool({"-u", sim.userName(), "-p", sim.password(), "SessionService", "login"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const Json::Value login = simtest::parse(r.output);
    const std::string token = login["X-Auth-Token"].asString();
    const std::string id = login["SessionId"].asString();
    EXPECT_EQ(login["SessionLocation"].asString(), std::string("/redfish/v1/SessionService/Sessions/") + id);
    EXPECT_EQ(openSessions(), 1u);
    const std::vector<std::string> session{"-A", "Session", "-t", token};
    // Puts the session options in front of the subcommand. With the token from the login given,
    // the calls share that one session, which the count of zero after the logout depends on.
    const auto withSession = [&session](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), session.begin(), session.end());
        return arguments;
    };

    r = redfishtool(withSession({"Managers", "list"}));
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    std::vector<std::string> walked;
    const Json::Value listed = simtest::parse(r.output);
    for (const Json::Value& member : listed["Members"]) {
        walked.push_back(member["Id"].asString() + " " + member["@odata.id"].asString());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"1 /redfish/v1/Managers/1", "2 /redfish/v1/Managers/2"}));

    // The tool shows the reply's headers at its highest status level.
    r = redfishtool(withSession({"-ssss", "raw", "GET", kManager}));
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    std::smatch found;
    const std::string shown = r.output + r.errors;
    // The tool prints the headers as a Python dictionary, with single quotes around names and
    // values. The group runs to the next single quote, so double quotes that belong to the tag
    // stay in it. Output and errors are searched together, whichever of them the tool prints the
    // headers to.
    ASSERT_TRUE(std::regex_search(shown, found, std::regex("'ETag': '([^']+)'"))) << shown;
    const std::string tag = found[1];
    EXPECT_EQ(tag, etag());
    // The tag becomes a string inside a JSON object, so its own double quotes need escaping: "5"
    // turns into "\"5\"".
    const std::string headers =
        "{\"If-Match\": " + nuvtest::jsonQuote(tag) + ", \"Content-Type\": \"application/json\"}";
    const std::vector<std::string> patch =
        withSession({"-H", headers, "raw", "PATCH", kManager, "-d", R"({"DateTime":"2026-02-01T00:00:00+00:00"})"});
    r = redfishtool(patch);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // The very same command again: the first run changed the manager and with it the tag, so this
    // one carries a stale tag and must be refused with 412.
    r = redfishtool(patch);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.errors.find("412"), std::string::npos) << r.errors;
    // The log proves that the header arrived unchanged and that the tool sent two PATCHes, with no
    // retry after the refusal.
    EXPECT_EQ(patches(), (std::vector<std::string>{tag + " 200", tag + " 412"}));
    EXPECT_EQ(simtest::parse(sim.resource(kManager))["body"]["DateTime"].asString(), "2026-02-01T00:00:00+00:00");

    r = redfishtool(withSession({"SessionService", "logout", "-i", id}));
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(openSessions(), 0u);
}

TEST_F(ClientTest, SushyLogsInWalksTheManagersAndPatchesUnderTheETag)
{
    Json::Value config(Json::objectValue);
    config["url"] = sim.baseUrl();
    config["user"] = sim.userName();
    config["password"] = sim.password();
    config["ca"] = sim.caFile();
    // The script gets its settings, the password among them, as JSON on standard input and answers
    // with one JSON object on standard output.
    const nuvtest::ChildResult r = runClient(
        {"/usr/bin/python3", nuvtest::sourceDir() + "/tests/sim/ombrix/sushyclient.py"}, config.toStyledString());
    ASSERT_EQ(r.exitCode, 0) << r.output << r.errors;
    const Json::Value seen = simtest::parse(r.output);
    EXPECT_EQ(seen["redfishVersion"].asString(), "1.6.0");
    // rfind with position 0 can match at the start alone, so this tests for a prefix.
    EXPECT_EQ(seen["session"].asString().rfind("/redfish/v1/SessionService/Sessions/", 0), 0u) << r.output;
    EXPECT_EQ(seen["managers"], simtest::parse(R"(["1","2"])"));
    EXPECT_EQ(seen["patched"].asInt(), 200);
    EXPECT_EQ(seen["stale"]["status"].asInt(), 412);
    EXPECT_EQ(seen["stale"]["code"].asString(), "Base.1.8.PreconditionFailed");
    const std::vector<std::string> sent = patches();
    ASSERT_EQ(sent.size(), 2u);
    // The script does not report the tag, so the test takes it from the log: the last four
    // characters are " 200", and what stands before them is the tag, which must come back with "
    // 412" in the second entry.
    EXPECT_EQ(sent[0].substr(sent[0].size() - 4), " 200");
    EXPECT_EQ(sent[1], sent[0].substr(0, sent[0].size() - 4) + " 412") << "the same tag, once stale";
    // The logout ended the session it opened.
    EXPECT_EQ(openSessions(), 0u);
    // An empty session list does not say how the session ended. The log must also show a DELETE of
    // the very URI the client reported, answered with 200.
    bool loggedOut = false;
    for (const Json::Value& e : simtest::parse(sim.requestLog())) {
        loggedOut = loggedOut || (e["method"].asString() == "DELETE" &&
                                  e["path"].asString() == seen["session"].asString() && e["status"].asInt() == 200);
    }
    EXPECT_TRUE(loggedOut);
}
