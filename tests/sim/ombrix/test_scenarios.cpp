/*
 * Checks the switches that put the simulated controller into a given scenario: the generation and
 * managers named in the service root, the key type of its certificates, certificate login and
 * redirects. A control command or start option sets the scenario, and the tests read its effect
 * over HTTPS or from the certificate files. field takes the file paths out of a control reply, and
 * these go on to keyKind or to curl's certificate options.
 */
#include "simfixture.h"

#include "nuvtest.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

using simtest::CurlResult;

namespace {

// Searches the reply as text: for {"cert":"/a/c.pem"} and the name cert it returns /a/c.pem. The
// name must be present and its value must hold no escaped quote.
std::string field(const std::string& reply, const std::string& name)
{
    const std::string key = "\"" + name + "\":\"";
    const size_t start = reply.find(key) + key.size();
    return reply.substr(start, reply.find('"', start) - start);
}

// "RSA" or the curve of the key in a PEM certificate file.
std::string keyKind(const std::string& file)
{
    const std::string pem = nuvtest::readFile(file);
    // The BIO reads directly from pem's memory, so pem has to outlive it. The parsed certificate
    // has its own copy, which allows the BIO to be freed at once.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    std::string kind;
    if (cert != nullptr) {
        // The key still belongs to the certificate, so it is not freed here and must not be used
        // after X509_free.
        EVP_PKEY* key = X509_get0_pubkey(cert);
        char group[64] = {0};
        size_t n = 0;
        if (EVP_PKEY_is_a(key, "RSA") == 1) {
            kind = "RSA";
        } else if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof(group), &n) == 1) {
            // For an elliptic-curve key the group is the curve's name, such as secp384r1. Any
            // other key, or an unreadable certificate, leaves kind empty and fails the caller's
            // comparison.
            kind = group;
        }
        X509_free(cert);
    }
    return kind;
}

} // namespace

using ScenarioTest = SimTest;

TEST_F(ScenarioTest, TheServiceRootNamesTheGenerationAsTheScenarioSetsIt)
{
    EXPECT_EQ(curl("/redfish/v1").json()["Oem"]["Zqx"]["Moniker"]["PRODGEN"].asString(), "Ombrix7");
    sim.control(R"({"cmd":"prodgen","value":"Ombrix 12"})");
    EXPECT_EQ(curl("/redfish/v1").json()["Oem"]["Zqx"]["Moniker"]["PRODGEN"].asString(), "Ombrix 12");
    // A null removes PRODGEN but leaves the Moniker object around it in place.
    sim.control(R"({"cmd":"prodgen","value":null})");
    const Json::Value root = curl("/redfish/v1").json();
    EXPECT_TRUE(root["Oem"]["Zqx"]["Moniker"].isObject());
    EXPECT_FALSE(root["Oem"]["Zqx"]["Moniker"].isMember("PRODGEN"));
    EXPECT_THROW(sim.control(R"({"cmd":"prodgen","value":5})"), std::runtime_error);
}

TEST_F(ScenarioTest, TheServiceRootListsTheExternalManagers)
{
    EXPECT_FALSE(curl("/redfish/v1").json()["Oem"]["Zqx"].isMember("Manager"));
    sim.control(R"({"cmd":"external-managers","names":["ZQX Trovane 8.1","Glimmora Management Suite"]})");
    const Json::Value managers = curl("/redfish/v1").json()["Oem"]["Zqx"]["Manager"];
    ASSERT_EQ(managers.size(), 2u);
    EXPECT_EQ(managers[0]["ExternalManager"].asString(), "ZQX Trovane 8.1");
    EXPECT_EQ(managers[1]["ExternalManager"].asString(), "Glimmora Management Suite");
    EXPECT_EQ(curl("/redfish/v1").json()["Oem"]["Zqx"]["Moniker"]["PRODGEN"].asString(), "Ombrix7");
    // An empty list removes the Manager member altogether instead of leaving an empty array.
    sim.control(R"({"cmd":"external-managers","names":[]})");
    EXPECT_FALSE(curl("/redfish/v1").json()["Oem"]["Zqx"].isMember("Manager"));
    EXPECT_THROW(sim.control(R"({"cmd":"external-managers","names":[5]})"), std::runtime_error);
}

// Works without the fixture because key type and generation are fixed when the simulator starts.
// Each kind gets its own simulator and state directory, so their certificate files don't mix.
TEST(ScenarioOptions, KeyKindsAndGenerationAtStart)
{
    for (const char* kind : {"p384", "rsa"}) {
        nuvtest::OmbrixSim::Options o;
        o.stateDir = nuvtest::root() + "/sim-" + kind;
        o.args = {"--tls-key", kind, "--prodgen", "Ombrix5"};
        nuvtest::OmbrixSim sim(o);
        const std::string expected = std::string(kind) == "rsa" ? "RSA" : "secp384r1";
        EXPECT_EQ(keyKind(sim.caFile()), expected);
        EXPECT_EQ(keyKind(sim.stateDir() + "/server.pem"), expected);
        const CurlResult r = simtest::curl(sim.caFile(), sim.baseUrl() + "/redfish/v1");
        ASSERT_EQ(r.status, 200) << kind;
        EXPECT_EQ(r.json()["Oem"]["Zqx"]["Moniker"]["PRODGEN"].asString(), "Ombrix5");
        const std::string cert =
            field(sim.control(R"({"cmd":"client-cert","name":"c","keyType":")" + std::string(kind) + R"("})"), "cert");
        EXPECT_EQ(keyKind(cert), expected);
    }
}

TEST_F(ScenarioTest, CertificateLoginAndRedirects)
{
    const std::string reply =
        sim.control(R"({"cmd":"client-cert","name":"admin","cn":")" + sim.userName() + R"(","keyType":"rsa"})");
    const std::vector<std::string> withCert = {"--cert", field(reply, "cert"), "--key", field(reply, "key")};
    // The same certificate is refused now and accepted after the switch, which shows that the
    // setting makes the difference and not the certificate.
    EXPECT_EQ(curl("/html/login_cert.html", withCert).status, 401) << "not asked for while certificate login is off";
    sim.control(R"({"cmd":"cert-login","enabled":true})");
    EXPECT_EQ(curl("/html/login_cert.html").status, 401) << "no certificate";
    const CurlResult login = curl("/html/login_cert.html", withCert);
    ASSERT_EQ(login.status, 200);
    const std::string token = login.header("X-Auth-Token");
    const std::string location = login.header("Location");
    EXPECT_EQ(location.back(), '/');
    std::string lower = location;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Starts the search at size minus 2 to step over the final slash. In /s/ab/ it begins at index
    // 4, finds the slash at 2 and yields ab/.
    const std::string id = lower.substr(lower.rfind('/', lower.size() - 2) + 1);
    EXPECT_EQ(call("GET", kSessions + id, token).status, 200) << "the id in small letters names the session";

    sim.seed("/redfish/v1/Chassis/2", R"({"Id":"2"})");
    sim.control(R"({"cmd":"redirect","from":"/redfish/v1/Chassis/1","to":"/redfish/v1/Chassis/2","absolute":true})");
    const CurlResult moved = call("GET", "/redfish/v1/Chassis/1", token);
    EXPECT_EQ(moved.status, 308);
    EXPECT_EQ(moved.header("Location"), "https://127.0.0.1:" + std::to_string(sim.port()) + "/redfish/v1/Chassis/2");
    // The redirect is in place, yet a request without a token gets 401: the session is checked
    // first.
    EXPECT_EQ(call("GET", "/redfish/v1/Chassis/1", std::string()).status, 401) << "a session first";
    // Both commands must be refused: a redirect target without a leading slash, and a certificate
    // name that would climb out of its directory.
    EXPECT_THROW(sim.control(R"({"cmd":"redirect","from":"/a","to":"b"})"), std::runtime_error);
    EXPECT_THROW(sim.control(R"({"cmd":"client-cert","name":"../x"})"), std::runtime_error);
}
