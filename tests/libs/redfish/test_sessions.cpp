/*
 * Checks how redfish::Client opens, uses and ends a login session against the simulated controller
 * in sim. Calls are judged three ways: by their return code, by the token and location the client
 * then holds, and by the requests the simulator logged. Reading the log through newRequests also
 * empties it, so where that call stands decides which requests a check sees. Faults injected into
 * the simulator replace its login reply where a test needs a status or header the normal path
 * would not give.
 */
#include "redfishtest.h"
#include "zqdebuglog.h"

using redfishtest::text;

namespace {

// Searches for the exact text of an empty array, so it depends on the simulator writing no space
// after the colon.
bool noSessions(nuvtest::OmbrixSim& sim)
{
    return sim.control(R"({"cmd":"sessions"})").find("\"sessions\":[]") != std::string::npos;
}

} // namespace

using RedfishSessions = RedfishTest;

TEST_F(RedfishSessions, LoginTransactionsAndLogout)
{
    {
        redfish::Client client("vnic:");
        ASSERT_EQ(client.Login(sim.userName().c_str(), sim.password().c_str()), 0);
        const std::string token = text(client.GetSessionAuthToken());
        const std::string location = text(client.GetSessionLocation());
        EXPECT_FALSE(token.empty());
        EXPECT_EQ(location.rfind("/redfish/v1/SessionService/Sessions/", 0), 0u) << location;
        EXPECT_EQ(client.Login(sim.userName().c_str(), sim.password().c_str()), -4) << "already logged in";
        EXPECT_EQ(text(client.GetSessionAuthToken()), token) << "the old session stays";

        zqsrv::HttpResponse response;
        ASSERT_EQ(client.Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), 0);
        EXPECT_EQ(response.status, 200);
        ASSERT_EQ(client.Logout(), 0);
        EXPECT_TRUE(client.GetSessionAuthToken().IsEmpty());
        EXPECT_TRUE(noSessions(sim));

        const Json::Value log = newRequests();
        // Three entries are the login, the GET and the logout. The second Login, refused with -4,
        // must not reach the wire, or there would be four.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0]["method"].asString(), "POST");
        EXPECT_EQ(log[0]["path"].asString(), "/redfish/v1/SessionService/Sessions");
        EXPECT_FALSE(redfishtest::hasLoggedHeader(log[0], "X-Auth-Token")) << "no token before the login";
        EXPECT_EQ(redfishtest::loggedHeader(log[0], "Content-Type"), "application/json");
        EXPECT_TRUE(redfishtest::hasLoggedHeader(log[1], "X-Auth-Token"));
        EXPECT_EQ(log[2]["method"].asString(), "DELETE");
        // The DELETE goes to the location that the login reply handed out, so the client has to
        // keep it until the logout.
        EXPECT_EQ(log[2]["uri"].asString(), location);
        for (const Json::Value& entry : log) {
            EXPECT_EQ(redfishtest::loggedHeader(entry, "OData-Version"), "4.0") << entry["method"].asString();
        }

        // A new login on the same client is allowed after the logout.
        ASSERT_EQ(client.Login(sim.userName().c_str(), sim.password().c_str()), 0);
    }
    // Stands outside the inner block on purpose: the client was left logged in there, and its
    // destructor has run by now.
    EXPECT_TRUE(noSessions(sim)) << "the destructor ends a session the client opened";
}

TEST_F(RedfishSessions, UserNamesAndPasswordsAreSentAsJsonStrings)
{
    const std::string file = nuvtest::root() + "/debug.log";
    zqsrv::EnableDebugLog(nullptr, file.c_str(), nullptr);
    // The rows hold characters that JSON must escape: quote, backslash, tab, line feed and the
    // control byte 0x01. The last password is itself JSON text and must arrive as a plain string.
    // The account is created from the same raw strings, so a login succeeds only if the escaping
    // is undone exactly.
    const struct
    {
        const char* user;
        const char* password;
    } rows[] = {
        {"quote\"user", "pa\"ss"},
        {"back\\slash", "C:\\dir\\"},
        {"tab\tuser", "line\nbreak\x01"},
        {"plain", "{\"UserName\":\"admin\"}"},
    };
    for (const auto& row : rows) {
        sim.addAccount(row.user, row.password);
        redfish::Client client("vnic:");
        EXPECT_EQ(client.Login(row.user, row.password), 0) << row.user;
        EXPECT_FALSE(client.GetSessionAuthToken().IsEmpty()) << row.user;
    }
    zqsrv::ResetDebugLog();
    const std::string debug = nuvtest::readFile(file);
    // Without this check an empty trace would pass the search for passwords below.
    EXPECT_NE(debug.find("redfish"), std::string::npos) << "the client traced its work";
    for (const auto& row : rows) {
        EXPECT_EQ(debug.find(row.password), std::string::npos) << "no body in the trace";
    }
}

TEST_F(RedfishSessions, RefusedLoginsAndSessions)
{
    redfish::Client client("vnic:");
    EXPECT_EQ(client.Login(sim.userName().c_str(), "wrong"), -8);
    EXPECT_TRUE(client.GetSessionAuthToken().IsEmpty());
    EXPECT_EQ(client.Login(sim.userName().c_str(), ""), -8) << "an empty password does not decode";

    ASSERT_EQ(client.Login(sim.userName().c_str(), sim.password().c_str()), 0);
    // Ends the session on the simulator only. The client still holds its token and learns of the
    // loss from the 401 reply, which it returns as -8.
    sim.expireSessions();
    zqsrv::HttpResponse response;
    EXPECT_EQ(client.Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), -8);
    EXPECT_EQ(response.status, 401) << "the reply is kept";
    EXPECT_NE(text(response.body).find("NoValidSession"), std::string::npos);
    EXPECT_EQ(client.Login(sim.userName().c_str(), sim.password().c_str()), -4) << "the refused token is still held";

    // Ending the refused session fails on the wire but clears the token, so that a new login works.
    EXPECT_EQ(client.Logout(), -8);
    EXPECT_TRUE(client.GetSessionAuthToken().IsEmpty());
    EXPECT_EQ(client.Login(sim.userName().c_str(), sim.password().c_str()), 0);
    EXPECT_EQ(client.Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), 0);
}

TEST_F(RedfishSessions, LoginRepliesOpenASessionOnlyWithAStatusOf200To206)
{
    const std::string absolute =
        "https://127.0.0.1:" + std::to_string(sim.port()) + "/redfish/v1/SessionService/Sessions/abc";
    // rc is the result of Login and storedLocation is what GetSessionLocation returns afterwards.
    // An absolute URL is cut down to its path, one without a path is kept whole, and a refused
    // login stores nothing although the reply carried a token. 206 and 207 lie on either side of
    // the limit.
    struct Row
    {
        int status;
        const char* location;
        int rc;
        const char* storedLocation;
    } rows[] = {
        {201, absolute.c_str(), 0, "/redfish/v1/SessionService/Sessions/abc"},
        {206, "https://127.0.0.1", 0, "https://127.0.0.1"},
        {207, "/redfish/v1/SessionService/Sessions/abc", -12, ""},
        {299, "/redfish/v1/SessionService/Sessions/abc", -12, ""},
        {403, "/redfish/v1/SessionService/Sessions/abc", -12, ""},
    };
    for (const Row& row : rows) {
        // The status number and the quoted location are spliced into the JSON text, and the final
        // braces close the headers and the fault. With a count of 1 the fault answers just this
        // login.
        sim.injectFault(R"({"uri":"/redfish/v1/SessionService/Sessions","method":"POST","count":1,"status":)" +
                        std::to_string(row.status) + R"(,"headers":{"X-Auth-Token":"injected","Location":)" +
                        nuvtest::jsonQuote(row.location) + "}}");
        redfish::Client client("vnic:");
        EXPECT_EQ(client.Login(sim.userName().c_str(), sim.password().c_str()), row.rc) << row.status;
        EXPECT_EQ(client.GetSessionAuthToken().IsEmpty(), row.rc != 0) << row.status;
        EXPECT_EQ(text(client.GetSessionLocation()), row.storedLocation) << row.status;
        // Drops the login POST, so that the next call returns the logout request alone.
        newRequests();
        if (row.rc == 0 && row.storedLocation[0] == '/') {
            // The result is ignored because the session comes from the injected header; what
            // matters is the URI that the DELETE is sent to.
            client.Logout();
            const Json::Value log = newRequests();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0]["method"].asString(), "DELETE");
            EXPECT_EQ(log[0]["uri"].asString(), row.storedLocation);
        }
    }
}

TEST_F(RedfishSessions, LogoutWithoutASessionLocationIsNotSupported)
{
    // The reply carries a token but no Location header, so the login succeeds and leaves the
    // client with no URI to delete.
    sim.injectFault(R"({"uri":"/redfish/v1/SessionService/Sessions","method":"POST","count":1,"status":201,)"
                    R"("headers":{"X-Auth-Token":"injected"}})");
    redfish::Client client("vnic:");
    ASSERT_EQ(client.Login(sim.userName().c_str(), sim.password().c_str()), 0);
    // Fails for want of a location but still clears the token, which is why the second Logout
    // finds nothing to do and returns 0.
    EXPECT_EQ(client.Logout(), -4);
    EXPECT_TRUE(client.GetSessionAuthToken().IsEmpty());
    EXPECT_EQ(client.Logout(), 0) << "nothing to end";
}
