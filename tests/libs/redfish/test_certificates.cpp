/*
 * Logs in to the simulated controller with client certificates and checks both the result codes
 * and the requests the controller recorded. The simulator issues a certificate, the file paths in
 * its reply go into a credentials record, and a client on "vnic:" logs in with that record. The
 * record only points into the strings of the issued pair, so the pair must outlive the login.
 * Certificate login is switched on before each test; one test switches it off again to see the
 * refusal.
 */
#include "redfishtest.h"

using redfishtest::text;

namespace {

struct ClientCert
{
    std::string cert;
    std::string key;
};

// Between two quotes after "name": in a control reply.
std::string field(const std::string& reply, const std::string& name)
{
    // For name "cert" and the reply {"cert":"/a","key":"/b"} the search key is "cert":" and the
    // result is /a. The name must be in the reply, with no space around the colon and no escaped
    // quote in the value.
    const std::string key = "\"" + name + "\":\"";
    const size_t start = reply.find(key) + key.size();
    return reply.substr(start, reply.find('"', start) - start);
}

} // namespace

class RedfishCertificates : public RedfishTest
{
protected:
    void SetUp() override
    {
        RedfishTest::SetUp();
        sim.control(R"({"cmd":"cert-login","enabled":true})");
    }

    // The command is joined from plain text without escaping, so name and cn must not hold quotes
    // or backslashes. selfSigned goes in as a bare JSON true or false.
    ClientCert issue(const std::string& name, const std::string& cn, const char* keyType, bool selfSigned = false)
    {
        const std::string reply =
            sim.control(R"({"cmd":"client-cert","name":")" + name + R"(","cn":")" + cn + R"(","keyType":")" + keyType +
                        R"(","selfSigned":)" + (selfSigned ? "true" : "false") + "}");
        return ClientCert{field(reply, "cert"), field(reply, "key")};
    }

    // Borrows the character data of files instead of copying it: passing a temporary ClientCert
    // would leave both pointers dangling as soon as the call's statement ends.
    static zqsrv::Credentials certificateRecord(const ClientCert& files)
    {
        zqsrv::Credentials c;
        zqsrv::ZeroCredentials(&c);
        c.type = zqsrv::CREDENTIAL_CERTIFICATE_SOURCES;
        c.certificate.certificateFile = const_cast<char*>(files.cert.c_str());
        c.certificate.privateKeyFile = const_cast<char*>(files.key.c_str());
        return c;
    }
};

TEST_F(RedfishCertificates, CertificateLoginWithTheKeyKindsTheClientAccepts)
{
    for (const char* kind : {"p384", "rsa"}) {
        const ClientCert files = issue(std::string("admin-") + kind, sim.userName(), kind);
        const zqsrv::Credentials record = certificateRecord(files);
        // The login reply closes its connection, so the next request opens another.
        sim.injectFault(R"({"uri":"/html/login_cert.html","count":1,"keepAlive":false})");
        redfish::Client client("vnic:");
        ASSERT_EQ(client.Login(&record), 0) << kind;
        const std::string location = text(client.GetSessionLocation());
        EXPECT_EQ(location.rfind("/redfish/v1/SessionService/Sessions/", 0), 0u) << location;
        ASSERT_EQ(location.back(), '/');
        // The location ends in a slash, so the search starts one character before it:
        // ".../Sessions/ab12/" gives "ab12/". The check below drops that last slash to compare the
        // bare id.
        const std::string id = location.substr(location.rfind('/', location.size() - 2) + 1);
        EXPECT_NE(sim.control(R"({"cmd":"sessions"})").find("\"id\":\"" + id.substr(0, id.size() - 1) + "\""),
                  std::string::npos)
            << "the session id in small letters, as the controller keeps it: " << location;
        zqsrv::HttpResponse response;
        EXPECT_EQ(client.Transaction("GET", "/redfish/v1/SessionService", nullptr, nullptr, 0, response), 0);
        EXPECT_EQ(client.Logout(), 0) << "the lower-cased location names the session";

        const Json::Value log = newRequests();
        // One login, one GET and the DELETE of the logout. The assertion also guards the indexing
        // that follows.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0]["path"].asString(), "/html/login_cert.html");
        EXPECT_NE(log[0]["clientCert"].asString().find("CN=" + sim.userName()), std::string::npos) << kind;
        EXPECT_FALSE(log[1].isMember("clientCert")) << "later connections present no certificate";
        EXPECT_EQ(log[2]["method"].asString(), "DELETE");
    }
}

TEST_F(RedfishCertificates, UntrustedOrUnknownCertificatesAreRefused)
{
    // Each row breaks one condition only: the first has the name of a real account but is
    // self-signed, the second is issued normally for a name without an account. The rows own the
    // strings the records point to.
    struct Row
    {
        const char* name;
        ClientCert files;
    } rows[] = {
        {"self-signed", issue("self", sim.userName(), "p384", true)},
        {"no such account", issue("stranger", "stranger", "p384")},
    };
    for (const Row& row : rows) {
        const zqsrv::Credentials record = certificateRecord(row.files);
        redfish::Client client("vnic:");
        EXPECT_EQ(client.Login(&record), -8) << row.name;
        EXPECT_TRUE(client.GetSessionAuthToken().IsEmpty()) << row.name;
    }
    ClientCert missing{nuvtest::root() + "/none.pem", nuvtest::root() + "/none.key"};
    const zqsrv::Credentials record = certificateRecord(missing);
    redfish::Client client("vnic:");
    EXPECT_EQ(client.Login(&record), -8) << "unreadable files";
    // Two entries are one login attempt for each row above, so the third login added none.
    EXPECT_TRUE(newRequests().size() == 2u) << "the unreadable files send nothing";
}

TEST_F(RedfishCertificates, TheControllerAsksForACertificateOnlyWhileACertificateLoginNeedsOne)
{
    const ClientCert files = issue("admin", sim.userName(), "p384");
    // Undoes what SetUp switched on, after the certificate was issued. The login request still
    // reaches the controller, but is logged without a certificate.
    sim.control(R"({"cmd":"cert-login","enabled":false})");
    const zqsrv::Credentials record = certificateRecord(files);
    redfish::Client client("vnic:");
    EXPECT_EQ(client.Login(&record), -8);
    const Json::Value log = newRequests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].isMember("clientCert")) << "no certificate was asked for";
}
