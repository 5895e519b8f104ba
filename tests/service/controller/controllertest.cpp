#include "controllertest.h"

#include "chintentjson.h"
#include "cnuvdata.h"
#include "cnuvsettingsdata.h"
#include "jsontext.h"

namespace controllertest {

std::string InterfaceTest::statusJson()
{
    CNUVData status;
    status.setString(QStringLiteral("Mode"), QStringLiteral("autodeploy"));
    status.setInt(QStringLiteral("PollingIntervalInMinutes"), 60);
    return s(CHIntentJson::toJson(status));
}

std::string InterfaceTest::settingsJson()
{
    return s(CHIntentJson::toJson(CNUVSettingsData()));
}

void InterfaceTest::SetUp()
{
    ControllerTest::SetUp();
    startVnic();
    addAppAccount();
    seed(kStatusPage, statusJson());
    seed(kSettingsPage, settingsJson());
    rebuild();
}

void InterfaceTest::TearDown()
{
    m_rvx.reset();
    m_adapter.reset();
    ControllerTest::TearDown();
}

void InterfaceTest::rebuild(bool miniIsoQuentar, bool redfish)
{
    m_rvx.reset();
    m_adapter = std::make_unique<CRVXAdapter>(QStringLiteral("/opt/nuv/bin"), false, redfish);
    m_rvx = std::make_unique<CRVXInterface>(m_adapter.get(), false, miniIsoQuentar);
}

Json::Value InterfaceTest::page(const std::string& uri)
{
    return nuvtest::parseJson(sim().resource(uri))["body"];
}

void InterfaceTest::setQueue(const std::string& entriesJson)
{
    control(R"({"cmd":"task-queue","entries":)" + entriesJson + "}");
}

std::vector<Json::Value> InterfaceTest::bodies(const std::string& method, const std::string& path)
{
    std::vector<Json::Value> out;
    for (const Json::Value& entry : newRequests()) {
        if (entry["method"].asString() == method && entry["path"].asString() == path) {
            out.push_back(nuvtest::parseJson(entry["body"].asString()));
        }
    }
    return out;
}

} // namespace controllertest
