// The local transport: Redfish as HTTP text through the BLOB store of the simulated
// controller's host channel.
#include "channelfixture.h"
#include "redfish/client.h"
#include "redfish/localtransport.h"
#include "redfishtest.h"
#include "zqlog.h"
#include "zqmemory.h"
#include "zqtext.h"

#include <cstring>

using channeltest::ChannelTest;
using redfish::LocalTransport;
using redfishtest::text;

namespace {

// The length is passed along, so NUL bytes inside the text survive.
zqsrv::Buffer bytes(const std::string& s)
{
    return zqsrv::Buffer(s.data(), s.size());
}

// The encoder hands over a NUL-terminated buffer that the caller must release, so the text is
// copied into a string before SafeFree.
std::string base64(const std::string& s)
{
    char* encoded = zqsrv::EncodeBase64(s.data(), s.size());
    std::string out(encoded);
    zqsrv::SafeFree(encoded);
    return out;
}

// 0x011C is 284 in decimal, the form in which the injected fault further down names the same
// command. Its subcommand 7 is kRedfish.
const int kBlobCommand = 0x011C;
enum : int { kCreate = 1, kWrite = 2, kRead = 4, kRedfish = 7 };

int countSub(const std::vector<Json::Value>& blobPackets, int subcommand)
{
    int n = 0;
    for (const auto& p : blobPackets) {
        n += p["subcommand"].asInt() == subcommand ? 1 : 0;
    }
    return n;
}

} // namespace

TEST(LocalTransportText, RepliesParseStrictlyAsHttp11)
{
    // A refused reply has the result -3 but keeps what was read before the error: "no headers"
    // still has status 200 and reason "OK", while a bad status line leaves status 0. In "whole"
    // the body stays four bytes long although Content-Length says 2, so that header does not cut
    // it. Only one blank separates status and reason; the second blank in "404  Not" belongs to
    // the reason.
    struct Row
    {
        const char* name;
        std::string reply;
        int rc;
        int status;
        std::string reason;
        std::string header; // value of "A"
        std::string body;
    } rows[] = {
        {"whole", "HTTP/1.1 200 OK\r\nA: b\r\nContent-Length: 2\r\n\r\nbody", 0, 200, "OK", "b", "body"},
        {"lone LF line ends", "HTTP/1.1 201 Created\nA:   b\n\nx\ny", 0, 201, "Created", "b", "x\ny"},
        {"lone CR line ends", "HTTP/1.1 204 No Content\rA: b\r\r", 0, 204, "No Content", "b", ""},
        {"header block ends with the data", "HTTP/1.1 200 OK\r\nA: b", 0, 200, "OK", "b", ""},
        {"reason kept as it is", "HTTP/1.1 404  Not  Found \r\nA:b\r\n\r\n", 0, 404, " Not  Found ", "b", ""},
        {"no reason", "HTTP/1.1 200\r\nA: b\r\n\r\n", 0, 200, "", "b", ""},
        {"version 1.0", "HTTP/1.0 200 OK\r\nA: b\r\n\r\n", -3, 0, "", "", ""},
        {"lower-case version", "http/1.1 200 OK\r\nA: b\r\n\r\n", -3, 0, "", "", ""},
        {"status 99", "HTTP/1.1 99 Low\r\nA: b\r\n\r\n", -3, 0, "", "", ""},
        {"status not a number", "HTTP/1.1 OK\r\nA: b\r\n\r\n", -3, 0, "", "", ""},
        {"no headers", "HTTP/1.1 200 OK\r\n\r\nbody", -3, 200, "OK", "", ""},
        {"header without colon", "HTTP/1.1 200 OK\r\nA: b\r\nnocolon\r\n\r\n", -3, 200, "OK", "b", ""},
        {"empty", "", -3, 0, "", "", ""},
    };
    for (const Row& r : rows) {
        zqsrv::HttpResponse response;
        // The response starts out dirty, so a parser that only filled in what it found would leave
        // 999 or the "Stale" header behind, most visibly in the rows that fail.
        response.status = 999;
        zqsrv::AddHttpHeader(response.headers, "Stale", "x");
        EXPECT_EQ(LocalTransport::ParseHttpResponse(bytes(r.reply), response), r.rc) << r.name;
        EXPECT_EQ(response.result, r.rc) << r.name;
        EXPECT_EQ(response.status, r.status) << r.name;
        EXPECT_EQ(text(response.reason), r.reason) << r.name;
        EXPECT_EQ(text(zqsrv::GetHttpHeader(response.headers, "A")), r.header) << r.name;
        EXPECT_TRUE(zqsrv::GetHttpHeader(response.headers, "Stale").IsEmpty()) << r.name;
        EXPECT_EQ(text(response.body), r.body) << r.name;
    }
}

TEST(LocalTransportText, RequestsAreWrittenAsHttp11Text)
{
    zqsrv::HttpRequest request;
    request.method = "patch";
    request.uri = "/redfish/v1/x?y=1";
    zqsrv::AddHttpHeader(request.headers, "Content-Type", "application/json");
    zqsrv::AddHttpHeader(request.headers, "If-Match", "W/\"1\"");
    // The body holds a NUL as its sixth byte, so the length 7 is given here and in the expected
    // text; without it both would end after the colon.
    request.body.Assign("{\"a\":\0}", 7);
    // The method is written in capitals, the headers keep the order in which they were added, and
    // no header such as Content-Length is added at this level.
    EXPECT_EQ(text(LocalTransport::CreateHttpRequest(request)),
              "PATCH /redfish/v1/x?y=1 HTTP/1.1\r\nContent-Type: application/json\r\nIf-Match: W/\"1\"\r\n\r\n" +
                  std::string("{\"a\":\0}", 7));
}

TEST(LocalTransportText, ChannelStatusesBecomeResults)
{
    // Several statuses share one result, for example 8, 11, 16, 32 and 110 all become -13, so the
    // original status cannot be recovered from the result.
    const struct
    {
        uint32_t status;
        int rc;
    } rows[] = {{0, 0},   {8, -13}, {11, -13}, {16, -13}, {32, -13}, {110, -13}, {13, -8},
                {19, -5}, {22, -2}, {34, -2},  {71, -3},  {95, -4},  {84, -7},   {5, -7}};
    for (const auto& r : rows) {
        EXPECT_EQ(redfish::TunlErrorToRedfishError(r.status), r.rc) << r.status;
    }
}

// Each case runs in a process of its own: the channel library learns the controller's
// generation once per process.
class LocalRoad : public ChannelTest
{
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // simulator would still be started for a test that is not going to run.
        if (!IsSkipped()) {
            startSim();
        }
    }

    // Returns the entries logged since the last call and moves the cursor to the sequence number
    // of the newest one: if that is 7, the next call asks from 7 on. An empty log leaves the
    // cursor alone. Calling it without using the result discards earlier traffic, which the tests
    // do before they count requests.
    Json::Value requests()
    {
        const Json::Value all = channeltest::parseJson(sim().requestLog(m_seen));
        if (!all.empty()) {
            m_seen = all[all.size() - 1]["seq"].asUInt64();
        }
        return all;
    }
    // Like requests(), each call yields only the packets since the one before, so counts from it
    // cover a single step of a test.
    std::vector<Json::Value> blobPackets() { return packetsOf(packets(), kBlobCommand); }
    // The channel sessions the controller holds (the HTTPS ones too).
    size_t sessionCount() { return control(R"({"cmd":"sessions"})")["sessions"].size(); }

    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The client therefore comes back even if the login failed.
    std::unique_ptr<redfish::Client> loggedIn()
    {
        auto client = std::make_unique<redfish::Client>("tunl:");
        EXPECT_EQ(client->Login(sim().userName().c_str(), sim().password().c_str()), 0);
        return client;
    }

private:
    unsigned long long m_seen = 0;
};

TEST_F(LocalRoad, RedfishTravelsInlineAndThroughRequestAndReplyBlobs)
{
    const std::string large(6000, 'x');
    sim().seed("/redfish/v1/Managers/1", R"({"Id":"1","Big":")" + large + R"("})");
    auto client = loggedIn();
    EXPECT_EQ(client->GetSessionAuthToken().Length(), 32u) << "the channel's session id is the token";
    EXPECT_FALSE(client->OwnsSession());
    // Throws away what the login produced, in the request log and in the packet log, so the counts
    // below belong to the next request alone.
    requests();
    packets();

    zqsrv::HttpResponse response;
    ASSERT_EQ(client->Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, response), 0);
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(text(response.body).find("\"RedfishVersion\""), std::string::npos);
    auto sent = blobPackets();
    EXPECT_EQ(countSub(sent, kRedfish), 1);
    EXPECT_EQ(countSub(sent, kCreate) + countSub(sent, kRead), 0) << "small request and reply travel inline";

    // The header lines in the order the controller receives them.
    const Json::Value get = requests();
    ASSERT_EQ(get.size(), 1u);
    std::vector<std::string> names;
    for (const auto& line : get[0]["headerLines"]) {
        names.push_back(line.asString().substr(0, line.asString().find(':')));
    }
    // Comparing whole vectors fixes the order and also proves that no further header was sent.
    EXPECT_EQ(names, (std::vector<std::string>{"X-Auth-Token", "OData-Version", "Host", "Accept", "Accept-Encoding",
                                               "Connection", "User-Agent"}));
    EXPECT_EQ(redfishtest::loggedHeader(get[0], "Host"), "127.0.0.1");
    EXPECT_EQ(redfishtest::loggedHeader(get[0], "User-Agent"), "zarovira/3.6.0.0 (RIzere)");
    EXPECT_EQ(get[0]["user"].asString(), sim().userName());

    // A reply above one packet comes back through a BLOB.
    ASSERT_EQ(client->Transaction("GET", "/redfish/v1/Managers/1", nullptr, nullptr, 0, response), 0);
    EXPECT_NE(text(response.body).find(large), std::string::npos);
    sent = blobPackets();
    EXPECT_EQ(countSub(sent, kRedfish), 1);
    // Only a lower bound for the reads, while the writes of the request below are checked exactly.
    // Two reads are enough to show that the reply did not fit into one.
    EXPECT_GE(countSub(sent, kRead), 2);
    requests();

    // So does a request above one packet, with the caller's "Accept-Encoding" kept.
    const std::string body = R"({"Big":")" + std::string(5000, 'y') + R"("})";
    // The client puts in an "Accept-Encoding" of its own when the caller gives none, as the first
    // request showed; this one has to replace it.
    redfishtest::HeaderList extra({{"Accept-Encoding", "gzip"}});
    ASSERT_EQ(client->Transaction("PATCH", "/redfish/v1/Managers/1", extra.get(), body.data(), body.size(), response),
              0);
    sent = blobPackets();
    EXPECT_EQ(countSub(sent, kCreate), 1);
    EXPECT_EQ(countSub(sent, kWrite), 2);
    const Json::Value patch = requests();
    ASSERT_EQ(patch.size(), 1u);
    EXPECT_EQ(patch[0]["body"].asString(), body);
    EXPECT_EQ(redfishtest::loggedHeader(patch[0], "Accept-Encoding"), "gzip");
    EXPECT_NE(sim().resource("/redfish/v1/Managers/1").find(std::string(5000, 'y')), std::string::npos);
}

TEST_F(LocalRoad, TheChannelTokenIsTakenOnceAndAgainAfterALogout)
{
    auto client = loggedIn();
    const std::string first = text(client->GetSessionAuthToken());
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(sessionCount(), 1u);
    // The client owns the transport. The pointer is used again after Logout(), so a logout may
    // close the channel but must keep the transport object.
    auto* transport = dynamic_cast<LocalTransport*>(client->GetTransport());
    ASSERT_NE(transport, nullptr);
    EXPECT_TRUE(transport->channelTokenUsed());

    zqsrv::HttpResponse response;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(client->Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), 0);
    }
    EXPECT_EQ(text(client->GetSessionAuthToken()), first) << "the same token for every request";
    // Still one session after two more requests: the token is reused and the channel is not opened
    // anew.
    EXPECT_EQ(sessionCount(), 1u);

    // The channel session has no Redfish session resource: it ends with the own channel.
    EXPECT_EQ(client->Logout(), 0);
    EXPECT_EQ(transport->channel()->handle(), nullptr);
    EXPECT_FALSE(transport->channelTokenUsed());
    EXPECT_TRUE(client->GetSessionAuthToken().IsEmpty());
    EXPECT_EQ(sessionCount(), 0u);
    // A DELETE would mean that the client tried to end a session resource that does not exist for
    // a channel session.
    for (const auto& r : requests()) {
        EXPECT_NE(r["method"].asString(), "DELETE");
    }

    // The next request opens the channel, which logs in again, and takes its new id.
    ASSERT_EQ(client->Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), 0);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(client->GetSessionAuthToken().Length(), 32u);
    // A different id proves that the token was taken from the new channel session and not
    // remembered from the first one.
    EXPECT_NE(text(client->GetSessionAuthToken()), first);
    EXPECT_EQ(sessionCount(), 1u);
}

TEST_F(LocalRoad, ACallersChannelIsUsedAndNeverClosed)
{
    channeltest::Library library;
    ASSERT_EQ(useSimAccount(), 0);
    // Locals are destroyed in reverse order, so the client in the inner block goes first, then
    // this channel, and the library object last.
    TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
    {
        redfish::Client client;
        ASSERT_EQ(client.UseLocalServer(&channel), 0);
        EXPECT_EQ(client.UseLocalServer(&channel), -4);
        zqsrv::HttpResponse response;
        ASSERT_EQ(client.Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), 0)
            << "the first request takes the channel's token";
        EXPECT_EQ(client.GetSessionAuthToken().Length(), 32u);
        EXPECT_EQ(client.Logout(), 0);
        // Checked twice on purpose: here after the logout, and below the block after the client's
        // destructor. Neither may close a channel that the caller owns.
        EXPECT_NE(channel.handle(), nullptr);
    }
    EXPECT_NE(channel.handle(), nullptr);
    EXPECT_EQ(sessionCount(), 1u) << "the caller's channel keeps its session";
}

TEST_F(LocalRoad, ASessionIdThatCannotBeAHeaderValueGivesWayToTheRedfishLogin)
{
    const struct
    {
        const char* name;
        char bad;
    } rows[] = {{"CR", '\r'}, {"LF", '\n'}, {"NUL", '\0'}};
    for (const auto& row : rows) {
        // The bad character sits at index 5, with five letters before it and 26 after. That is why
        // a search for "aaaaa" in the log messages finds the id even if it was cut at the bad
        // character.
        std::string id(32, 'a');
        id[5] = row.bad;
        // Base64 carries the raw control character, which could not stand unescaped in a JSON
        // string.
        scenario(R"("sessionIdBase64":")" + base64(id) + "\"");
        // Drops what earlier rounds left in the log, including anything the previous client sent
        // while it was destroyed, so that entry 0 is the login of this round.
        requests();
        auto client = loggedIn();
        const std::string token = text(client->GetSessionAuthToken());
        EXPECT_FALSE(token.empty()) << row.name;
        EXPECT_EQ(token.find(row.bad), std::string::npos) << row.name;
        // Ownership tells the two roads apart: a token taken from the channel is not owned, one
        // from a Redfish login is.
        EXPECT_TRUE(client->OwnsSession()) << row.name << ": a Redfish session of the client's own";

        zqsrv::HttpResponse response;
        EXPECT_EQ(client->Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), 0)
            << row.name;
        const Json::Value log = requests();
        // The POST that logs in and the GET after it; a login by channel token would have left the
        // GET alone.
        ASSERT_EQ(log.size(), 2u) << row.name;
        EXPECT_EQ(log[0]["method"].asString(), "POST") << row.name;
        EXPECT_EQ(log[0]["path"].asString(), "/redfish/v1/SessionService/Sessions") << row.name;
        EXPECT_EQ(log[1]["status"].asInt(), 200) << row.name;
    }
    EXPECT_TRUE(hasMessage(zqsrv::ZQ_LOG_WARN, "logging in to Redfish instead"));
    for (const auto& m : messages()) {
        EXPECT_EQ(m.second.find("aaaaa"), std::string::npos) << "the id is never logged: " << m.second;
    }
}

TEST_F(LocalRoad, FaultsOfTheControllerApplyOnTheChannelToo)
{
    auto client = loggedIn();
    // This fault gives no body, yet the reply carries an error message with "NoValidSession"; the
    // next one supplies its own body. In both cases the response is filled in although the result
    // is negative.
    sim().injectFault(R"({"uri":"/redfish/v1/SessionService","status":401,"count":1})");
    sim().injectFault(R"({"uri":"/redfish/v1","method":"GET","status":503,"body":{"busy":true},"count":1})");
    zqsrv::HttpResponse response;
    EXPECT_EQ(client->Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), -8);
    EXPECT_EQ(response.status, 401);
    EXPECT_NE(text(response.body).find("NoValidSession"), std::string::npos) << text(response.body);
    EXPECT_EQ(client->Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), 0)
        << "the fault applied once";

    EXPECT_EQ(client->Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, response), -12);
    EXPECT_EQ(response.status, 503);
    EXPECT_NE(text(response.body).find("\"busy\""), std::string::npos) << text(response.body);
    const Json::Value log = requests();
    // The last entry belongs to the 503 request, and its "fault" member marks it as answered by an
    // injected fault.
    EXPECT_NE(log[log.size() - 1]["fault"].asInt(), 0);
}

TEST_F(LocalRoad, FailuresOfTheChannelAndTheBlobStoreBecomeResults)
{
    // The controller refuses the BLOB command: neither a reply nor a channel failure.
    fault(R"("fault":"status","command":284,"subcommand":7,"status":5,"count":1)");
    // The fault is already waiting at this point, but the login does not use it up: the first
    // Transaction does. So the login sends no Redfish subcommand through the BLOB store, and since
    // the fault counts once, the second Transaction succeeds.
    auto client = loggedIn();
    zqsrv::HttpResponse response;
    EXPECT_EQ(client->Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, response), -1);
    EXPECT_EQ(client->Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, response), 0);

    // Request texts are lines: nothing from a caller may end one early.
    redfishtest::HeaderList split({{"X-Note", "a\r\nX-Injected: 1"}});
    EXPECT_EQ(client->Transaction("GET", "/redfish/v1", split.get(), nullptr, 0, response), -2);
    // Ends the first client while the device still answers; only then is the device made to refuse
    // access.
    client.reset();

    // A channel device that refuses access.
    sim().deviceFault(-1, "eacces");
    redfish::Client denied("tunl:");
    // Access refused by the device gives -8, the same result as a 401 from the controller, so
    // callers cannot tell the two apart by the code alone.
    EXPECT_EQ(denied.Login(sim().userName().c_str(), sim().password().c_str()), -8);
}

// A plain TEST without the channel fixture, so no simulated device is started for it.
TEST(LocalRoadWithoutDevice, TheDriverCountsAsMissing)
{
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", channeltest::kTimeScale);
    redfish::Client client("local:");
    zqsrv::HttpResponse response;
    // The constructor has no way to report the missing driver, so the failure appears in the first
    // request, both as return value and in response.result, and again in the login.
    EXPECT_EQ(client.Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, response), -5);
    EXPECT_EQ(response.result, -5);
    EXPECT_EQ(client.Login("user", "password"), -5);
    EXPECT_EQ(client.Logout(), 0) << "nothing to end";
}
