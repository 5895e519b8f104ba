/*
 * Checks what redfish::Client puts on the wire and how it reads replies: headers, body line
 * endings, redirects, chunked or closing connections, and the mapping of HTTP statuses to return
 * codes. The first fixture seeds two chassis resources and logs in a client, and its tests then
 * send requests and compare the reply with the simulator's log. The second fixture runs the
 * simulator on port 443 to check addresses given without a port.
 */
#include "redfishtest.h"

using redfishtest::loggedHeader;
using redfishtest::text;

namespace {

const char kChassis[] = "/redfish/v1/Chassis/1";

} // namespace

class RedfishWire : public RedfishTest
{
protected:
    // The base SetUp comes first because the seeding and the login need its simulator. The last
    // step discards the login request, so that a test's log starts with its own first request.
    void SetUp() override
    {
        RedfishTest::SetUp();
        sim.seed(kChassis, R"({"Id":"1","Name":"Chassis one"})");
        sim.seed("/redfish/v1/Chassis/2", R"({"Id":"2","Name":"Chassis two"})");
        client = loggedInClient();
        newRequests();
    }

    // Sends a GET with no extra headers and no body, and returns the client's code while the reply
    // lands in response.
    int get(const char* uri, zqsrv::HttpResponse& response)
    {
        return client->Transaction("GET", uri, nullptr, nullptr, 0, response);
    }

    // Filled in SetUp, since the login cannot happen earlier. As a member of the derived class it
    // is destroyed before the base fixture's members, so the simulator can still answer the
    // closing logout.
    std::unique_ptr<redfish::Client> client;
};

TEST_F(RedfishWire, HeadersAndBodiesAsTheControllerWantsThem)
{
    const redfishtest::HeaderList provider({{"X-DXLV-RVX-PROVIDER-ID", "nuv-provider"}});
    // Has two bare line feeds in 21 bytes. The first PATCH turns both into CR LF and so sends 23
    // bytes, which Content-Length has to match.
    const std::string lfBody = "{\n\"Name\": \"patched\"\n}";
    zqsrv::HttpResponse response;
    ASSERT_EQ(client->Transaction("PATCH", kChassis, provider.get(), lfBody.data(), lfBody.size(), response), 0);
    // A Content-Type from the caller replaces the default one and also switches off the line feed
    // conversion.
    const redfishtest::HeaderList typed({{"Content-Type", "application/json; charset=utf-8"}});
    ASSERT_EQ(client->Transaction("PATCH", kChassis, typed.get(), lfBody.data(), lfBody.size(), response), 0);
    // Takes effect from the next request on: the second PATCH still has the OData-Version header
    // and the GET does not.
    client->SetOmitODataVersion(true);
    ASSERT_EQ(get(kChassis, response), 0);
    EXPECT_NE(text(response.body).find("patched"), std::string::npos);

    const Json::Value log = newRequests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(loggedHeader(log[0], "X-DXLV-RVX-PROVIDER-ID"), "nuv-provider");
    EXPECT_EQ(loggedHeader(log[0], "Content-Type"), "application/json");
    EXPECT_EQ(log[0]["body"].asString(), "{\r\n\"Name\": \"patched\"\r\n}") << "bare line feeds become CR LF";
    EXPECT_EQ(loggedHeader(log[0], "Content-Length"), std::to_string(lfBody.size() + 2));
    EXPECT_EQ(log[1]["body"].asString(), lfBody) << "a typed body is sent as it is";
    EXPECT_EQ(loggedHeader(log[1], "Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(redfishtest::hasLoggedHeader(log[1], "X-DXLV-RVX-PROVIDER-ID"));
    EXPECT_EQ(loggedHeader(log[1], "OData-Version"), "4.0");
    EXPECT_FALSE(redfishtest::hasLoggedHeader(log[2], "OData-Version"));
    for (const Json::Value& entry : log) {
        // The log shows the token masked, so this proves that the header was sent but not which
        // value it had.
        EXPECT_EQ(loggedHeader(entry, "X-Auth-Token"), "***") << "the session token on every request";
    }
}

TEST_F(RedfishWire, PermanentRedirects)
{
    sim.control(R"({"cmd":"redirect","from":"/redfish/v1/Chassis/old","to":"/redfish/v1/Chassis/2","absolute":true})");
    sim.control(R"({"cmd":"redirect","from":"/redfish/v1/Chassis/rel","to":"/redfish/v1/Chassis/2"})");
    sim.control(R"({"cmd":"redirect","from":"/redfish/v1/Chassis/a","to":"/redfish/v1/Chassis/old","absolute":true})");
    // requests counts what reached the simulator, the resent request included. An absolute target
    // is followed once, giving 2. A relative target is not followed, so the 308 comes back with
    // -12 after 1. The path ending in /a leads to a second redirect, which is not followed, so it
    // stops after 2.
    struct Row
    {
        const char* uri;
        int rc;
        int status;
        int requests;
    } rows[] = {
        {"/redfish/v1/Chassis/old", 0, 200, 2},
        {"/redfish/v1/Chassis/rel", -12, 308, 1},
        {"/redfish/v1/Chassis/a", -12, 308, 2},
    };
    for (const Row& row : rows) {
        zqsrv::HttpResponse response;
        EXPECT_EQ(get(row.uri, response), row.rc) << row.uri;
        EXPECT_EQ(response.status, row.status) << row.uri;
        const Json::Value log = newRequests();
        ASSERT_EQ(static_cast<int>(log.size()), row.requests) << row.uri;
        if (row.rc == 0) {
            EXPECT_NE(text(response.body).find("Chassis two"), std::string::npos);
            EXPECT_EQ(log[1]["path"].asString(), "/redfish/v1/Chassis/2");
            EXPECT_EQ(loggedHeader(log[1], "X-Auth-Token"), "***") << "the resent request keeps its headers";
        }
    }
}

TEST_F(RedfishWire, FramingAndConnectionsOfReplies)
{
    struct Row
    {
        const char* name;
        const char* fault;
    } rows[] = {
        {"no keep-alive", R"({"uri":"/redfish/v1/Chassis/1","keepAlive":false})"},
        {"chunked", R"({"uri":"/redfish/v1/Chassis/1","encoding":"chunked","chunkSize":7})"},
        {"chunked without keep-alive", R"({"uri":"/redfish/v1/Chassis/1","encoding":"chunked","keepAlive":false})"},
        {"counted", R"({"uri":"/redfish/v1/Chassis/1","encoding":"counted"})"},
    };
    for (const Row& row : rows) {
        // These faults have no count and stay in force for all three requests of a row, so the
        // previous one must be removed before the next is set for the same URI.
        sim.clearFaults();
        sim.injectFault(row.fault);
        // Repeating the request on one client shows that a reply leaves the connection usable, or
        // that the client opens a new one when the server closed it.
        for (int i = 0; i < 3; ++i) {
            zqsrv::HttpResponse response;
            ASSERT_EQ(get(kChassis, response), 0) << row.name << " #" << i;
            EXPECT_NE(text(response.body).find("\"Chassis one\""), std::string::npos) << row.name;
            EXPECT_EQ(text(response.body).back(), '}') << row.name << ": the whole body";
        }
    }
}

TEST_F(RedfishWire, ErrorStatusesKeepTheReply)
{
    // 401 has its own code, -8, while 404 and 500 share -12. The 2xx rows give 0, even 204.
    struct Row
    {
        int status;
        int rc;
    } rows[] = {{404, -12}, {401, -8}, {500, -12}, {204, 0}, {201, 0}};
    for (const Row& row : rows) {
        sim.injectFault(R"({"uri":"/redfish/v1/Chassis/1","count":1,"status":)" + std::to_string(row.status) + "}");
        zqsrv::HttpResponse response;
        EXPECT_EQ(get(kChassis, response), row.rc) << row.status;
        EXPECT_EQ(response.status, row.status);
        // The code is also stored in the response, and must agree with the returned one.
        EXPECT_EQ(response.result, row.rc);
    }
}

class RedfishDefaultAddress : public RedfishTest
{
protected:
    // Static because it runs while the base class is still being constructed. The port is fixed at
    // 443, so the address has to set this simulator apart from others on the machine.
    static nuvtest::OmbrixSim::Options onPort443()
    {
        nuvtest::OmbrixSim::Options o;
        o.address = nuvtest::uniqueLoopbackAddress();
        o.httpsPort = 443;
        return o;
    }
    RedfishDefaultAddress() : RedfishTest(onPort443()) {}
};

TEST_F(RedfishDefaultAddress, TheDefaultAddressAndAHostWithoutSchemeUsePort443)
{
    // With no such record "vnic:" has no address of its own and falls back to the default service
    // address set on the next line.
    nuvtest::SmbiosFile().addOemStatus(0).write(); // no virtual-NIC record
    VNIC::SetDefaultServiceAddress(sim.address().c_str());
    // The first name reaches the simulator through the default address, the second names it
    // directly. Neither gives a port, so both rely on 443.
    for (const std::string& name : {std::string("vnic:"), sim.address()}) {
        redfish::Client client(name.c_str());
        ASSERT_EQ(client.GetLastError(), 0) << name;
        EXPECT_EQ(client.Login(sim.userName().c_str(), sim.password().c_str()), 0) << name;
        zqsrv::HttpResponse response;
        EXPECT_EQ(client.Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, response), 0) << name;
        EXPECT_NE(text(response.body).find("PRODGEN"), std::string::npos);
    }
}
