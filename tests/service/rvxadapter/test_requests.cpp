// Request execution against the simulated controller: the attempts and their pauses,
// the read-back after a write, the error reply's message id, the recovery from an
// invalid session, the refusals, and two processes sharing the request lock.
#include "adaptertest.h"

#include "chintent.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <QProcess>

#include <ostream>

using adaptertest::AdapterTest;
using adaptertest::OpenAdapter;
using adaptertest::q;

namespace {

const char kPage[] = "/redfish/v1/systems/1/zqnuv/settings";

// Each case gets a started simulator with kPage seeded as Mode "Manual" and an adapter that holds
// the simulator's login. perform() runs one operation and leaves the reply and ETag in members,
// and sent() tells what reached the simulator.
class Requests : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        startVnic();
        sim().seed(kPage, R"({"Id":"settings","Mode":"Manual"})");
        adapter = std::make_unique<OpenAdapter>();
        adapter->setCredentials(q(sim().userName()), q(sim().password()));
        // Cleared so that an id compared later comes from this case's own replies. Several checks
        // rely on the id surviving from one call to the next, so perform() does not clear it.
        ombrixErrorMsgId.clear();
    }
    void TearDown() override
    {
        // The adapter goes while the simulator still runs, because dropping an access object ends
        // its session with a request.
        adapter.reset();
        AdapterTest::TearDown();
    }
    // Answers the operation's result code. A member name makes the body {"<member>":"Auto"}, which
    // differs from the seeded "Manual"; without one the body is an empty intent.
    int perform(const char* operation, const std::string& uri = kPage, const std::string& member = std::string())
    {
        CHIntent body;
        if (!member.empty()) {
            body.setString(q(member), QStringLiteral("Auto"));
        }
        // Emptied first, so that a check on the reply or the ETag cannot pass on what an earlier
        // call left.
        response.clear();
        etag.clear();
        return adapter->performOperation(QString::fromLatin1(operation), q(uri), response, etag, body);
    }
    // The requests since the last call, without the access object's login.
    Json::Value sent()
    {
        // Reading the log consumes it, so a bare call to sent() serves to discard what came
        // before. Only the exact path of the sessions collection is dropped; a request on a single
        // session has a longer path and would stay in the result.
        Json::Value out(Json::arrayValue);
        for (const Json::Value& entry : newRequests()) {
            if (entry["path"].asString() != "/redfish/v1/SessionService/Sessions") {
                out.append(entry);
            }
        }
        return out;
    }

    std::unique_ptr<OpenAdapter> adapter;
    QByteArray response;
    QString etag;
};

} // namespace

TEST_F(Requests, FailedAttemptsArePausedAndEndAfterTheThird)
{
    // For "unavailable once" the first GET takes the single 503, one pause follows, and the second
    // GET gets the seeded page: result 0, two requests, one pause. A fault without a count lasts,
    // so three attempts fail, and the pause after the last one makes three.
    const struct
    {
        const char* name;
        const char* operation;
        const char* fault; // members of the fault on kPage
        int rc;
        int sent;   // requests of the operation's method on kPage
        int pauses; // of 2000 ms each, the third attempt's included
        const char* replyHolds;
    } rows[] = {
        {"not found", "rawget", R"("status":404)", 72, 3, 3, "ResourceMissingAtURI"},
        {"bad request keeps its body", "rawpatch",
         R"("status":400,"message":"Maximum number of connections are already established")", 21, 3, 3,
         "Maximum number of connections are already established"},
        {"unavailable once", "rawget", R"("status":503,"count":1)", 0, 2, 1, "Manual"},
        // The access object logs in again and repeats once; the adapter adds no attempt.
        {"unauthorised", "rawdelete", R"("status":401,"method":"DELETE","messageId":"AccessDenied")", 22, 2, 0,
         "AccessDenied"},
        // A POST the controller may have acted on is not sent again.
        {"POST answered 500", "rawpost", R"("status":500)", 18, 1, 0, "InternalError"},
        {"POST without a reply", "rawpost", R"("action":"close")", 32, 1, 0, ""},
        {"POST refused", "rawpost", R"("status":400)", 21, 3, 3, "GeneralError"},
    };
    // Only the common start of the message. The attempt's number follows it in the log, so this
    // text counts the pauses of all attempts.
    const std::string pause = "REST call failed, wait 2 seconds before retrying";
    for (const auto& row : rows) {
        sim().clearFaults();
        // Throws away the earlier requests, so that the count below holds this row's alone.
        sent();
        fault(std::string(R"({"uri":")") + kPage + "\"," + row.fault + "}");
        // The log is not cleared between rows, so the row's pauses are the difference between two
        // counts.
        const int pausesBefore = loggedCount(pause);
        EXPECT_EQ(perform(row.operation, kPage, "Mode"), row.rc) << row.name;
        // An operation that matches none of the three names is counted as a POST, so a row with a
        // new operation needs its own branch here.
        const std::string method = std::string(row.operation) == "rawget"      ? "GET"
                                   : std::string(row.operation) == "rawpatch"  ? "PATCH"
                                   : std::string(row.operation) == "rawdelete" ? "DELETE"
                                                                               : "POST";
        EXPECT_EQ(count(sent(), method, kPage), row.sent) << row.name;
        EXPECT_TRUE(response.contains(row.replyHolds)) << row.name << ": " << response.constData();
        EXPECT_EQ(loggedCount(pause) - pausesBefore, row.pauses) << row.name;
    }
    EXPECT_TRUE(logged(pause + " 3 time"));
    EXPECT_TRUE(logged("The POST onto /redfish/v1/systems/1/zqnuv/settings may have reached Ombrix"));
}

TEST_F(Requests, ASuccessfulWriteIsReadBack)
{
    // The PATCH is answered by a fault and the RawPut by the simulator itself, yet both must end
    // in one write followed by one GET.
    for (const char* operation : {"rawpatch", "RawPut"}) {
        sim().clearFaults();
        sent();
        if (std::string(operation) == "rawpatch") {
            // A 204 carries no body, so "Mode" in the response can only come from the read that
            // follows. The fault is bound to PATCH and leaves that GET alone.
            fault(std::string(R"({"uri":")") + kPage + R"(","method":"PATCH","status":204,"count":1})");
        }
        EXPECT_EQ(perform(operation, kPage, "Mode"), 0) << operation;
        EXPECT_TRUE(response.contains("\"Mode\"")) << operation << ": the read-back's body";
        EXPECT_FALSE(etag.isEmpty()) << operation;
        // The adapter's ETag is searched for within the simulator's, so a form without the
        // surrounding characters also matches. An empty ETag would be found in anything, which is
        // why the check before this one is needed.
        EXPECT_NE(nuvtest::parseJson(sim().resource(kPage))["etag"].asString().find(etag.toStdString()),
                  std::string::npos)
            << operation;
        const Json::Value requests = sent();
        ASSERT_EQ(requests.size(), 2u) << operation;
        EXPECT_NE(requests[0]["method"].asString(), "GET");
        EXPECT_EQ(requests[1]["method"].asString(), "GET");
    }
    // A failed write is not read back.
    fault(std::string(R"({"uri":")") + kPage + R"(","method":"PATCH","status":412})");
    // The requests of the loop were already taken by sent(), so the count of GETs after this
    // covers the failed write only.
    EXPECT_EQ(perform("rawpatch", kPage, "Mode"), 17);
    EXPECT_EQ(count(sent(), "GET", kPage), 0);
}

TEST_F(Requests, TheErrorReplysMessageIdIsKept)
{
    fault(std::string(R"({"uri":")") + kPage + R"(","status":404})");
    EXPECT_EQ(perform("rawget"), 72);
    EXPECT_EQ(ombrixErrorMsgId, QStringLiteral("Base.1.8.ResourceMissingAtURI"));
    EXPECT_TRUE(logged("Ombrix Error Msg ID is Base.1.8.ResourceMissingAtURI"));

    // Replies that say nothing more leave it as it is.
    const struct
    {
        const char* body;
        bool noDetails;
    } rows[] = {{"{}", true},
                {"[1] {oops", true},
                {"no braces", false},
                {R"({"error":{"code":"x"}})", true},
                {R"({"other":1})", false}};
    for (const auto& row : rows) {
        sim().clearFaults();
        fault(std::string(R"({"uri":")") + kPage + R"(","status":500,"body":)" + nuvtest::jsonQuote(row.body) + "}");
        const int before = loggedCount("No error details in response");
        EXPECT_EQ(perform("rawget"), 18) << row.body;
        EXPECT_EQ(loggedCount("No error details in response") - before, row.noDetails ? 1 : 0) << row.body;
        EXPECT_EQ(ombrixErrorMsgId, QStringLiteral("Base.1.8.ResourceMissingAtURI")) << row.body;
    }

    // The management appliance's pages: a failed read is not looked into, a write is.
    sim().clearFaults();
    const std::string appliance = "/redfish/v1/systems/1/zqserversettings/tasksettings";
    // The fault names no method, so the same reply meets the read and the write below. Only the
    // write may replace the id kept since the first 404.
    fault(R"({"uri":")" + appliance + R"(","status":404,"messageId":"ApplianceGone"})");
    EXPECT_EQ(perform("rawget", appliance), 72);
    EXPECT_EQ(ombrixErrorMsgId, QStringLiteral("Base.1.8.ResourceMissingAtURI"));
    EXPECT_EQ(perform("rawpatch", appliance, "Mode"), 72);
    EXPECT_EQ(ombrixErrorMsgId, QStringLiteral("Base.1.8.ApplianceGone"));
}

TEST_F(Requests, AnInvalidSessionMakesANewAccessObjectOnce)
{
    // The first read logs in, which gives the session whose id is compared after the reset.
    EXPECT_EQ(perform("rawget"), 0);
    const std::string first = control(R"({"cmd":"sessions"})")["sessions"][0]["id"].asString();
    ASSERT_FALSE(first.empty());
    const auto injectNoValidSession = [this](int count) {
        fault(std::string(R"({"uri":")") + kPage + R"(","status":400,"messageId":"NoValidSession","count":)" +
              std::to_string(count) + "}");
    };
    // Three refusals use up all the attempts a plain 400 gets. Without a recovery the call would
    // end with 21, so a result of 0 shows that it went on after the reset.
    injectNoValidSession(3);
    EXPECT_EQ(perform("rawget"), 0);
    EXPECT_TRUE(logged("Reset session..."));
    EXPECT_EQ(ombrixErrorMsgId, QStringLiteral("Base.1.8.NoValidSession"));
    const Json::Value sessions = control(R"({"cmd":"sessions"})")["sessions"];
    ASSERT_EQ(sessions.size(), 1u) << "the old access object ended its session";
    EXPECT_NE(sessions[0]["id"].asString(), first);

    // A second invalid session within the same call is not recovered from again.
    injectNoValidSession(6);
    // Six refusals are twice a full set of attempts: the first three lead to the reset, and the
    // new access object meets the other three. The count of 2 below is one reset from each call of
    // this case.
    EXPECT_EQ(perform("rawget"), 21);
    EXPECT_EQ(loggedCount("Reset session..."), 2);
    EXPECT_TRUE(adapter->m_sessionvalid);
}

TEST_F(Requests, WithoutLoginDataAnInvalidSessionStopsTheRequests)
{
    // This adapter never gets setCredentials, so it has nothing to log in with after the session
    // is refused.
    OpenAdapter anonymous;
    fault(std::string(R"({"uri":")") + kPage + R"(","status":401,"messageId":"NoValidSession"})");
    QByteArray reply;
    QString tag;
    EXPECT_EQ(anonymous.performOperation(QStringLiteral("rawget"), q(kPage), reply, tag, CHIntent()), 22);
    EXPECT_FALSE(anonymous.m_sessionvalid);
    // Empties the log between the request that was refused and the calls that must not send
    // anything, so that the size of 0 below speaks for those calls only.
    sent();
    EXPECT_EQ(anonymous.performOperation(QStringLiteral("rawget"), q(kPage), reply, tag, CHIntent()), 1);
    EXPECT_EQ(anonymous.downloadComponent(QStringLiteral("c.vib"), q(nuvtest::path("/tmp/c.vib")), false), 1);
    EXPECT_TRUE(logged("Invalid session. Operation rawget onto /redfish/v1/systems/1/zqnuv/settings skipped."));
    EXPECT_EQ(sent().size(), 0u);

    sim().clearFaults();
    // With the fault gone, the 22 is the simulator's own answer to a request without a login. The
    // single request shows that setSessionValid lifted the refusal.
    anonymous.setSessionValid();
    EXPECT_EQ(anonymous.performOperation(QStringLiteral("rawget"), q(kPage), reply, tag, CHIntent()), 22)
        << "sent again, still without a login";
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Requests, ResourcesAndTheControllerTimeAreReadAsObjects)
{
    sim().seed("/redfish/v1/Managers/1/DateTime", R"({"DateTime":"2026-03-01T10:20:30+00:00"})");
    EXPECT_EQ(adapter->getOmbrixDateTime(QString()), QStringLiteral("2026-03-01T10:20:30+00:00"));
    HSharedPtr page;
    // Starts as true, so that the later check proves that a successful read sets it to false.
    bool notFound = true;
    EXPECT_EQ(adapter->getJson(q(kPage), page, notFound), 0);
    ASSERT_TRUE(page);
    bool found = false;
    EXPECT_EQ(page->getString(QStringLiteral("Mode"), found), QStringLiteral("Manual"));
    EXPECT_FALSE(notFound);

    EXPECT_EQ(adapter->getJson(QStringLiteral("/redfish/v1/nothing/here"), page, notFound), 72);
    EXPECT_TRUE(notFound);
    EXPECT_TRUE(page) << "a failed read leaves the object";
    // The read succeeds with status 200, but the body is an array and not an object, so the time
    // comes back empty.
    fault(R"({"uri":"/redfish/v1/Managers/1/DateTime","status":200,"body":"[]"})");
    EXPECT_EQ(adapter->getOmbrixDateTime(QString()), QString());
    EXPECT_TRUE(logged("Unable to get OMBRIX Time at this moment."));
}

TEST_F(AdapterTest, AnUndetectedControllerGetsOneAttemptThenRefusals)
{
    startUndetectable();
    OpenAdapter adapter;
    QByteArray reply;
    QString tag;
    // The failed detection ends the first call with 131 and without a pause. The adapter remembers
    // it, so the same operation is then skipped with 1.
    EXPECT_EQ(adapter.performOperation(QStringLiteral("rawget"), QStringLiteral("/redfish/v1"), reply, tag, CHIntent()),
              131);
    EXPECT_FALSE(logged("REST call failed"));
    EXPECT_EQ(adapter.performOperation(QStringLiteral("rawget"), QStringLiteral("/redfish/v1"), reply, tag, CHIntent()),
              1);
    EXPECT_TRUE(logged("Ombrix type detection failed. Operation rawget onto /redfish/v1 skipped."));
    EXPECT_EQ(esxcliCalls(), 2u);
}

TEST_F(AdapterTest, OverTheChannelAccessDeniedEndsAtOnceAndTheSessionFlagIsNotRead)
{
    if (!startChannel(5, 3)) {
        GTEST_SKIP() << "no channel devices on this machine";
    }
    sim().seed(kPage, R"({"Id":"settings"})");
    OpenAdapter adapter;
    // Over the network a false flag makes performOperation answer 1 without sending. Here the read
    // must still give 0.
    adapter.m_sessionvalid = false;
    QByteArray reply;
    QString tag;
    EXPECT_EQ(adapter.performOperation(QStringLiteral("rawget"), q(kPage), reply, tag, CHIntent()), 0);
    newRequests();
    fault(std::string(R"({"uri":")") + kPage + R"(","status":401})");
    // The same status without a valid login gives 22 over the network; over the channel it is 125,
    // after a single GET.
    EXPECT_EQ(adapter.performOperation(QStringLiteral("rawget"), q(kPage), reply, tag, CHIntent()), 125);
    EXPECT_EQ(count(newRequests(), "GET", kPage), 1);
    EXPECT_FALSE(logged("REST call failed"));
}

TEST_F(AdapterTest, TwoProcessesNeverInterleaveInsideTheLock)
{
    startVnic();
    // Each request fails once and succeeds on its second attempt, 2000 ms of program
    // time later, within one hold of the lock.
    for (const char* uri : {"/redfish/v1/a", "/redfish/v1/b"}) {
        sim().seed(uri, R"({"Id":"x"})");
        fault(std::string(R"({"uri":")") + uri + R"(","method":"GET","status":503,"count":1,"repeat":true})");
    }
    newRequests();
    const int kRequests = 100;
    QProcess clients[2];
    const char* uris[2] = {"/redfish/v1/a", "/redfish/v1/b"};
    for (int i = 0; i < 2; ++i) {
        clients[i].setProcessChannelMode(QProcess::MergedChannels);
        clients[i].start(QString::fromStdString(nuvtest::binDir() + "/adapterclient"),
                         {QStringLiteral("requests"), QString::fromLatin1(uris[i]), QString::number(kRequests)});
        ASSERT_TRUE(clients[i].waitForStarted(10000));
        // The client reads the user name and the password as two lines from its standard input,
        // and closing the channel gives it the end of the input.
        clients[i].write((sim().userName() + "\n" + sim().password() + "\n").c_str());
        clients[i].closeWriteChannel();
    }
    // Both clients were started before the first wait, so their requests compete for the lock.
    for (QProcess& client : clients) {
        ASSERT_TRUE(client.waitForFinished(240000));
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(client.exitCode(), 0) << client.readAll().constData();
    }
    std::vector<Json::Value> gets;
    for (const Json::Value& entry : newRequests()) {
        if (entry["method"].asString() == "GET") {
            gets.push_back(entry);
        }
    }
    // Two clients with 100 requests of two attempts each make 400 GETs. The assertion also keeps
    // gets[i + 1] in range below.
    ASSERT_EQ(gets.size(), 4u * kRequests);
    // Entries 0 and 1, 2 and 3 and so on must be the failure and the repeat of one request. If the
    // other client got in during the pause, the paths of a pair would differ.
    for (size_t i = 0; i < gets.size(); i += 2) {
        EXPECT_EQ(gets[i]["path"].asString(), gets[i + 1]["path"].asString()) << "interleaved at " << i;
        EXPECT_EQ(gets[i]["status"].asInt(), 503) << i;
        EXPECT_EQ(gets[i + 1]["status"].asInt(), 200) << i;
    }
}
