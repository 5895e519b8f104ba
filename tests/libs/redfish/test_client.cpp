/*
 * Checks how the client chooses a transport from a server name, which arguments it refuses, and
 * who owns a session. The server can be chosen once: a second choice gives -4 until Reset takes
 * the client back to its first state. Without a usable server, requests give -11. A client that
 * logs in itself ends its session when it is reset or destroyed, while one that was handed a token
 * leaves that session to its owner. The simulator's request log and session list confirm what
 * really happened on the controller.
 */
#include "redfish/networktransport.h"
#include "redfishtest.h"

using redfishtest::text;

using RedfishClient = RedfishTest;

TEST_F(RedfishClient, ServerNamesChooseTheTransport)
{
    struct Row
    {
        const char* name;
        int rc;
        bool network;
    } rows[] = {
        {"", -2, false},
        // The host channel is not part of this build: its names find no driver.
        {"local:", -5, false},
        {"TUNL:", -5, false},
        {"tunl:ombrix", 0, true},
        {"https://user:pw@127.0.0.1:8443/", 0, true},
        {"vnic:", 0, true},
    };
    for (const Row& row : rows) {
        // A new client for each row, because a successful choice blocks the next one.
        redfish::Client client;
        EXPECT_EQ(client.SetServerName(row.name), row.rc) << row.name;
        // A dynamic_cast of a null pointer gives null, so the rows that fail and have no transport
        // count as "not network" without a separate check.
        EXPECT_EQ(dynamic_cast<redfish::NetworkTransport*>(client.GetTransport()) != nullptr, row.network) << row.name;
        EXPECT_EQ(client.IsVnicMode(), std::string(row.name) == "vnic:") << row.name;
        if (row.rc == 0) {
            EXPECT_EQ(client.SetServerName("vnic:"), -4) << row.name << ": a second choice";
        }
    }
    redfish::Client none;
    EXPECT_EQ(none.UseLocalServer(nullptr), -2);
}

TEST_F(RedfishClient, VnicWithoutAnyAddressIsAnInvalidServer)
{
    nuvtest::SmbiosFile().addOemStatus(0).write(); // no type 42 record, and nothing on the default address
    redfish::Client client;
    EXPECT_EQ(client.SetServerName("vnic:"), -6);
    // The failed choice leaves no transport behind, which is why the login after it reports -11
    // and not -6 again.
    EXPECT_EQ(client.GetTransport(), nullptr);
    EXPECT_EQ(client.Login("a", "b"), -11);
}

TEST_F(RedfishClient, TheSchemeIsHttpsAndABadTargetFailsEveryRequest)
{
    // The simulator's port is given explicitly, so the request can only succeed if the scheme
    // alone is replaced and host and port are kept.
    redfish::Client client(("ftp://127.0.0.1:" + std::to_string(sim.port()) + "/").c_str());
    zqsrv::HttpResponse response;
    EXPECT_EQ(client.Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, response), 0)
        << "the scheme is forced to https";

    // A port without a host. The constructor returns no code, so the bad target shows first in
    // IsConnected() and then in the result of each request; the transport object itself does exist
    // here.
    redfish::Client empty("https://:443");
    EXPECT_FALSE(empty.GetTransport()->IsConnected());
    EXPECT_EQ(empty.Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, response), -11);
}

TEST_F(RedfishClient, ArgumentsAreCheckedBeforeAnythingIsSent)
{
    zqsrv::HttpResponse response;
    redfish::Client none;
    // With no server chosen the result is -11, although the same call with valid arguments would
    // be accepted by a client that has one.
    EXPECT_EQ(none.Transaction("GET", "/x", nullptr, nullptr, 0, response), -11);
    EXPECT_EQ(none.Logout(), -11);
    EXPECT_EQ(none.UseAuthToken("t", nullptr), -11);

    redfish::Client client("vnic:");
    // In order: an empty method, a null URI, a body with length 0, and a length with no body. Body
    // and length have to be given together or not at all.
    struct Row
    {
        const char* method;
        const char* uri;
        const char* body;
        size_t length;
    } rows[] = {
        {"", "/x", nullptr, 0}, {"GET", nullptr, nullptr, 0}, {"POST", "/x", "{}", 0}, {"POST", "/x", nullptr, 2}};
    for (const Row& row : rows) {
        EXPECT_EQ(client.Transaction(row.method, row.uri, nullptr, row.body, row.length, response), -2);
    }
    // The cast picks the overload that takes a record; a bare nullptr would convert to the
    // one-string form used below just as well.
    EXPECT_EQ(client.Login(static_cast<const zqsrv::Credentials*>(nullptr)), -2);
    EXPECT_EQ(client.Login("", "password"), -2);
    EXPECT_EQ(client.Login(sim.userName().c_str(), nullptr), -2);
    EXPECT_EQ(client.Login("no colon"), -2);
    // The part before the colon has groups of 8, 4, 4, 4 and 11 characters, one short of a UUID in
    // text form.
    EXPECT_EQ(client.Login("51e7a7c2-ad22-6a05-d5ee-c0fe7cf181b:salt"), -2) << "35 characters";
    EXPECT_TRUE(newRequests().empty());
}

TEST_F(RedfishClient, TokensFromElsewhere)
{
    std::unique_ptr<redfish::Client> owner = loggedInClient();
    const std::string token = text(owner->GetSessionAuthToken());
    const std::string location = text(owner->GetSessionLocation());
    {
        // The inner block destroys the borrowing client before the owner is used again, so its
        // destructor is tested too.
        redfish::Client client("vnic:");
        struct Row
        {
            const char* token;
            const char* location;
            int rc;
        } rows[] = {{"", nullptr, -2}, {"t", "", -2}, {"a\r\nX-Injected: 1", nullptr, -2}, {"t", "/x\n", -2}};
        for (const Row& row : rows) {
            EXPECT_EQ(client.UseAuthToken(row.token, row.location), row.rc) << row.token;
        }
        // Four refused calls came before on the same client: a refusal must not count as having
        // taken a token. The accepted one does, hence the -4 two lines on.
        ASSERT_EQ(client.UseAuthToken(token.c_str(), location.c_str()), 0);
        EXPECT_FALSE(client.OwnsSession());
        EXPECT_EQ(client.UseAuthToken(token.c_str(), nullptr), -4);
        zqsrv::HttpResponse response;
        EXPECT_EQ(client.Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), 0);
    }
    // The borrowing client left the session alone; the owner ends it.
    zqsrv::HttpResponse response;
    EXPECT_EQ(owner->Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), 0);
    owner.reset();
    EXPECT_NE(sim.control(R"({"cmd":"sessions"})").find("\"sessions\":[]"), std::string::npos);
}

TEST_F(RedfishClient, CredentialRecordsOfOtherKinds)
{
    std::unique_ptr<redfish::Client> owner = loggedInClient();
    zqsrv::Credentials record;
    zqsrv::ZeroCredentials(&record);
    record.type = zqsrv::CREDENTIAL_SESSION_TOKEN;
    const std::string token = text(owner->GetSessionAuthToken());
    // snprintf cuts the token to the size of the array and ends it with a NUL, while tokenLength
    // comes from the uncut string. The two agree only as long as the token fits.
    std::snprintf(record.token, sizeof(record.token), "%s", token.c_str());
    record.tokenLength = static_cast<uint32_t>(token.size());

    redfish::Client client("vnic:");
    ASSERT_EQ(client.Login(&record), 0);
    EXPECT_FALSE(client.OwnsSession());
    zqsrv::HttpResponse response;
    EXPECT_EQ(client.Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), 0);

    struct Row
    {
        uint32_t type;
        // A record of type none is accepted but yields no token. A token record left at zero gives
        // -4, unlike the -2 that UseAuthToken gives for an empty string.
        int rc;
    } rows[] = {{zqsrv::CREDENTIAL_NONE, 0}, {zqsrv::CREDENTIAL_SESSION_TOKEN, -4}, {zqsrv::CREDENTIAL_STORED, -4}};
    for (const Row& row : rows) {
        redfish::Client other("vnic:");
        zqsrv::Credentials c;
        zqsrv::ZeroCredentials(&c);
        c.type = row.type;
        EXPECT_EQ(other.Login(&c), row.rc) << row.type;
        EXPECT_TRUE(other.GetSessionAuthToken().IsEmpty()) << row.type;
    }
}

TEST_F(RedfishClient, ResetReturnsToNoTransport)
{
    std::unique_ptr<redfish::Client> client = loggedInClient();
    // Set to a value other than the default, so that the check after Reset proves something.
    client->SetOmitODataVersion(true);
    client->Reset();
    EXPECT_EQ(client->GetTransport(), nullptr);
    EXPECT_EQ(client->GetLastError(), -1);
    EXPECT_TRUE(client->GetSessionAuthToken().IsEmpty());
    // Ownership goes back to true even though there is no session; it is the starting value, not a
    // sign of a login.
    EXPECT_TRUE(client->OwnsSession());
    EXPECT_FALSE(client->IsVnicMode());
    EXPECT_FALSE(client->OmitsODataVersion());
    EXPECT_NE(sim.control(R"({"cmd":"sessions"})").find("\"sessions\":[]"), std::string::npos)
        << "the session was ended";
    // A client that still remembered its first choice would answer -4 here.
    EXPECT_EQ(client->SetServerName("vnic:"), 0);
}
