#pragma once

#include "controllerhost.h"
#include "crvxadapter.h"
#include "crvxinterface.h"

#include <QString>

#include <memory>
#include <string>

namespace controllertest {

inline QString q(const std::string& text)
{
    return QString::fromStdString(text);
}
inline std::string s(const QString& text)
{
    return text.toStdString();
}

// The pages as the simulator keeps them (without the final "/").
constexpr char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";
constexpr char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";
constexpr char kInventoryPage[] = "/redfish/v1/systems/1/zqnuv/systeminventory";
constexpr char kTaskSettingsPage[] = "/redfish/v1/systems/1/zqnuv/tasksettings";
constexpr char kBaselinePage[] = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings";
constexpr char kApplianceTaskSettingsPage[] = "/redfish/v1/systems/1/zqserversettings/tasksettings";
constexpr char kQueue[] = "/redfish/v1/UpdateService/UpdateTaskQueue";
constexpr char kDateTime[] = "/redfish/v1/Managers/1/DateTime";

// A generation-7 controller over the virtual NIC that holds the program's status and
// settings pages (their defaults), the real adapter on it, and the namespace interface
// over that adapter.
class InterfaceTest : public controllerhost::ControllerTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh interface (and adapter) with these switches; the old ones go.
    void rebuild(bool miniIsoQuentar = false, bool redfish = true);
    CRVXInterface& rvx() { return *m_rvx; }
    CRVXAdapter& adapter() { return *m_adapter; }

    void seed(const std::string& uri, const std::string& json) { sim().seed(uri, json); }
    // Merges the JSON object into the seeded page.
    void patchPage(const std::string& uri, const std::string& json) { sim().patch(uri, json); }
    // The page's body as the simulator holds it now.
    Json::Value page(const std::string& uri);
    // Replaces the task queue by these entries (a JSON list text).
    void setQueue(const std::string& entriesJson);
    // The bodies of the requests with this method and path since the last newRequests().
    std::vector<Json::Value> bodies(const std::string& method, const std::string& path);

    // The defaults, with "Mode" autodeploy and a polling interval of 60 minutes.
    static std::string statusJson();
    static std::string settingsJson();

private:
    std::unique_ptr<CRVXAdapter> m_adapter;
    std::unique_ptr<CRVXInterface> m_rvx;
};

} // namespace controllertest
