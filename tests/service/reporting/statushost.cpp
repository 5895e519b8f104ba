/*
 * Prepares a simulated controller and the program's own files for the status cases. The
 * constructor seeds the managers, the clock and the application account; the page seeders then lay
 * a case's overrides over the shipped documents, and a status run works on what they left.
 * Settings go to two places, the controller's page and the program's local document, which have to
 * agree.
 */
#include "statushost.h"

#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "jsontext.h"
#include "nuvtest.h"

namespace reportingtest {

namespace {

Json::Value shipped(const char* name)
{
    return nuvtest::parseJson(nuvtest::readFile(nuvtest::sourceDir() + "/data/" + name));
}

} // namespace

StatusHost::StatusHost(const nuvtest::E2eHost::Options& options) : m_host(options)
{
    if (!m_host.hasSim()) {
        return;
    }
    nuvtest::OmbrixSim& controller = m_host.sim();
    controller.seed("/redfish/v1/Managers", R"({"Members":[]})");
    controller.seed("/redfish/v1/Managers/1", R"({"Id":"1"})");
    controller.seed(kDateTime, std::string(R"({"DateTime":")") + kNow + R"("})");
    // The account on the controller and the local token record must carry the same id and token.
    const std::string id = CNuvAppIdentity::appId();
    controller.control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" +
                       std::string(CNuvAppIdentity::appName()) + R"(","token":")" + nuvtest::AppTokenFile::kSeedToken +
                       R"("})");
    nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
}

Json::Value StatusHost::merged(Json::Value base, const Json::Value& overrides)
{
    for (const std::string& name : overrides.getMemberNames()) {
        const Json::Value& value = overrides[name];
        if (value.isNull()) {
            base.removeMember(name);
        } else {
            // Only two objects merge deeper: {"a":{"x":1,"y":2}} with {"a":{"y":3}} gives
            // {"a":{"x":1,"y":3}}. An array or plain value replaces the old one whole, and a name
            // base lacks is simply added.
            base[name] = value.isObject() && base[name].isObject() ? merged(base[name], value) : value;
        }
    }
    return base;
}

void StatusHost::seedProgram(const std::string& overridesJson) const
{
    Json::Value page = shipped("NUV_Kyr10.json");
    // Set before the merge, so a case can still override the interval.
    page["PollingIntervalInMinutes"] = 60;
    sim().seed(kStatusPage, nuvtest::compactJson(merged(page, nuvtest::parseJson(overridesJson))));
}

void StatusHost::seedSettings(const std::string& overridesJson) const
{
    const Json::Value page = merged(shipped("NUVSettings_Kyr10.json"), nuvtest::parseJson(overridesJson));
    sim().seed(kSettingsPage, nuvtest::compactJson(page));
    // The program's own document as its last command left it, in step with the page.
    Json::Value document = page;
    // Added after the merge, so these two stay out of the controller's page and no override
    // changes them.
    document["isWriteSynced"] = true;
    document["etag"] = "";
    nuvtest::writeFile(nuvtest::path("/opt/nuv/vital/CNUVSettingsData.json"), nuvtest::compactJson(document));
}

void StatusHost::seedPages(const std::string& settingsJson, const std::string& programJson) const
{
    seedProgram(programJson);
    seedSettings(settingsJson);
}

nuvtest::E2eHost::Run StatusHost::status(const std::vector<std::string>& parameters) const
{
    std::vector<std::string> arguments{"-status"};
    arguments.insert(arguments.end(), parameters.begin(), parameters.end());
    return m_host.run(arguments);
}

} // namespace reportingtest
