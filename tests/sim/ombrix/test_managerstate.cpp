// The manager's clock and security service as the program reads them.
#include "simfixture.h"

#include <ctime>

using simtest::CurlResult;
using simtest::parseUtc;

namespace {

// The paths here end in a slash while the fault injected below names the clock without one, so the
// test relies on both spellings reaching the same resource.
const char kDateTime[] = "/redfish/v1/Managers/1/DateTime/";
const char kSecurity[] = "/redfish/v1/Managers/1/SecurityService/";
const char kCertificates[] = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";

} // namespace

using ManagerStateTest = SimTest;

TEST_F(ManagerStateTest, TheClockAnswersUtcTimeUntilATestSeedsIt)
{
    const std::string token = login();
    EXPECT_EQ(call("GET", kDateTime, std::string()).status, 401) << "a session first";
    const CurlResult live = call("GET", kDateTime, token);
    ASSERT_EQ(live.status, 200);
    // The difference is signed, so the absolute value accepts an answer a little before or after
    // the local clock. Five seconds leave room for the round trip.
    const std::time_t said = parseUtc(live.json()["DateTime"].asString());
    EXPECT_LE(std::abs(static_cast<long>(said - std::time(nullptr))), 5L) << live.body;
    EXPECT_EQ(live.json()["DateTimeLocalOffset"].asString(), "+00:00");

    sim.seed(kDateTime, R"({"DateTime":"2026-03-01T10:20:30+00:00"})");
    EXPECT_EQ(call("GET", kDateTime, token).json()["DateTime"].asString(), "2026-03-01T10:20:30+00:00");
    // With a count of 1 the fault stands in for a single answer: the next GET sees the bare {} and
    // the one after it the seeded document again, so the order of the two reads matters.
    sim.injectFault(R"({"uri":"/redfish/v1/Managers/1/DateTime","status":200,"body":"{}","count":1})");
    EXPECT_FALSE(call("GET", kDateTime, token).json().isMember("DateTime")) << "an empty answer once";
    EXPECT_TRUE(call("GET", kDateTime, token).json().isMember("DateTime"));
}

TEST_F(ManagerStateTest, TheSecurityServiceHoldsWhatTheTestSets)
{
    const std::string token = login();
    EXPECT_EQ(call("GET", kSecurity, token).status, 404) << "none until a test sets one";
    sim.control(R"({"cmd":"security-service","securityState":"SecureStandard"})");
    Json::Value service = call("GET", kSecurity, token).json();
    EXPECT_EQ(service["SecurityState"].asString(), "SecureStandard");
    EXPECT_EQ(service["CertificateAuthentication"]["@odata.id"].asString(),
              "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication");

    // No securityState is given here, and the check marked "kept" shows that a setting left out of
    // the command holds its earlier value.
    sim.control(R"({"cmd":"security-service","certificateLogin":true,"strictCac":false})");
    const Json::Value certificates = call("GET", kCertificates, token).json();
    EXPECT_TRUE(certificates["CertificateLoginEnabled"].asBool());
    EXPECT_FALSE(certificates["StrictCACModeEnabled"].asBool());
    EXPECT_EQ(call("GET", kSecurity, token).json()["SecurityState"].asString(), "SecureStandard") << "kept";
    const std::string reply =
        sim.control(R"({"cmd":"client-cert","name":"admin","cn":")" + sim.userName() + R"(","keyType":"rsa"})");
    // Cuts a value out of the reply as plain text, from after "name":" up to the next quote. The
    // name has to be present and its value free of escaped quotes.
    const auto field = [&reply](const std::string& name) {
        const std::string key = "\"" + name + "\":\"";
        const size_t start = reply.find(key) + key.size();
        return reply.substr(start, reply.find('"', start) - start);
    };
    EXPECT_EQ(curl("/html/login_cert.html", {"--cert", field("cert"), "--key", field("key")}).status, 200)
        << "the handshake asks for a client certificate now";

    // A null takes the property out of the document instead of storing a null, hence the isMember
    // check. The false only switches certificate login off, and its document stays readable.
    sim.control(R"({"cmd":"security-service","securityState":null,"certificateLogin":false})");
    service = call("GET", kSecurity, token).json();
    EXPECT_FALSE(service.isMember("SecurityState"));
    EXPECT_FALSE(call("GET", kCertificates, token).json()["CertificateLoginEnabled"].asBool());
    EXPECT_THROW(sim.control(R"({"cmd":"security-service","securityState":3})"), std::runtime_error);
    EXPECT_THROW(sim.control(R"({"cmd":"security-service","strictCac":"yes"})"), std::runtime_error);
}
