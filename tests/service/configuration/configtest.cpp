/*
 * Wraps an end-to-end host for the credential and app-account tests: it seeds the manager pages
 * when a simulator exists, runs the program with a long time limit and prepares accounts or stored
 * credentials. A test then hands the result of a run to whereShown, which searches the output,
 * logs, recorded tool arguments and simulator records for a secret. The helpers that use the
 * simulator need a host that has one.
 */
#include "configtest.h"

#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "healthlogtexts.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>

namespace configtest {

namespace {

namespace fs = std::filesystem;

// An empty part counts as not found; find() would report it at position 0 and so in every text.
bool holds(const std::string& text, const std::string& part)
{
    return !part.empty() && text.find(part) != std::string::npos;
}

// Decoding yields three bytes for four characters, so a buffer as long as the input is enough.
// EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives "A" and two zeros, which does not
// disturb a search. It answers -1 for bad input, which becomes an empty string.
std::string decoded(const std::string& base64)
{
    std::string out(base64.size(), '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

} // namespace

Host::Host(const nuvtest::E2eHost::Options& options) : m_host(options)
{
    if (m_host.hasSim()) {
        m_host.sim().seed("/redfish/v1/Managers", R"({"Members":[]})");
        m_host.sim().seed("/redfish/v1/Managers/1", R"({"Id":"1"})");
    }
}

nuvtest::E2eHost::Run Host::run(const std::vector<std::string>& arguments, const std::string& input,
                                const std::vector<std::pair<std::string, std::string>>& environment,
                                bool holdInput) const
{
    nuvtest::E2eHost::RunOptions options;
    options.input = input;
    options.holdInput = holdInput;
    options.environment = environment;
    options.timeLimitMs = 180000;
    return m_host.run(arguments, options);
}

void Host::giveAppAccount() const
{
    // The controller and the token record must carry the same id and token, or the program would
    // present an account the controller does not know.
    const std::string id = CNuvAppIdentity::appId();
    sim().control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" +
                  CNuvAppIdentity::appName() + R"(","token":")" + nuvtest::AppTokenFile::kSeedToken + R"("})");
    nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
}

void Host::storeCredentials() const
{
    const nuvtest::E2eHost::Run run =
        this->run({"-set", "ombrixusername=" + sim().userName(), "ombrixpassword=" + sim().password()});
    // rfind with position 0 tests the start of the text alone. A failed ASSERT leaves just this
    // function, so the calling test carries on unless it checks for a fatal failure.
    ASSERT_EQ(run.console.rfind("Successfully saved Ombrix credentials.", 0), 0u) << run.console << run.log;
    ASSERT_TRUE(nuvtest::exists(keyFilePath()));
}

nuvtest::E2eHost::Options channelOptions(int generation, int securityState)
{
    nuvtest::E2eHost::Options options;
    options.controller = nuvtest::E2eHost::Controller::Channel;
    options.generation = generation;
    options.securityState = securityState;
    return options;
}

std::string recordPath()
{
    return nuvtest::path("/opt/nuv/vital/CNUVOmbrixDetails.json");
}

std::string keyFilePath()
{
    return nuvtest::path("/opt/nuv/vital/nuv_aes");
}

std::string golden(const std::string& name)
{
    return "tests/service/configuration/golden/" + name;
}

std::string whereShown(const Host& host, const nuvtest::E2eHost::Run& run, const std::string& secret)
{
    std::string found;
    const auto check = [&](const std::string& where, const std::string& text) {
        if (holds(text, secret)) {
            found += where + " ";
        }
    };
    check("console", run.console + run.errors);
    check("log", run.log);
    for (const std::string& entry : run.systemLog) {
        check("system log", entry);
    }
    const std::string calls = nuvtest::path("/sim/log");
    if (fs::is_directory(calls)) {
        for (const auto& file : fs::directory_iterator(calls)) {
            check("arguments of " + file.path().filename().string(), nuvtest::readFile(file.path().string()));
        }
    }
    if (host.host().hasSim()) {
        check("request log", host.sim().requestLog());
        // The records hold base64, in which a plain secret would not be recognised, so each is
        // decoded before the search.
        const Json::Value health = nuvtest::parseJson(host.sim().control(R"({"cmd":"healthlog"})"));
        for (const Json::Value& record : health["records"]) {
            check("health log", decoded(record["base64"].asString()));
        }
        check("health log", nuvtest::healthLogTexts(health)); // also a secret cut between two records
    }
    return found;
}

} // namespace configtest
