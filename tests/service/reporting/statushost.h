#pragma once

#include "e2ehost.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace reportingtest {

constexpr char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";
constexpr char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";
constexpr char kInventoryPage[] = "/redfish/v1/systems/1/zqnuv/systeminventory";
constexpr char kAppliancePage[] = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings";
constexpr char kApplianceTasks[] = "/redfish/v1/systems/1/zqserversettings/tasksettings";
constexpr char kDateTime[] = "/redfish/v1/Managers/1/DateTime";
constexpr char kRepository[] = "/redfish/v1/UpdateService/ComponentRepository";
// The controller's clock in every case, so that the schedule lines read the same.
constexpr char kNow[] = "2026-01-31T12:00:00+00:00";

// An end-to-end host for the status commands: the program installed with its
// application account on the simulated controller, which holds the managers and a
// clock that stands still at kNow. Each run takes the pages as the case seeded them.
class StatusHost
{
public:
    explicit StatusHost(const nuvtest::E2eHost::Options& options = nuvtest::E2eHost::Options());

    // The program's status and settings pages: the shipped defaults with these members
    // merged in (objects member by member), a polling interval of 60 and the staging
    // directory at its default. The settings go into the program's own document too.
    void seedProgram(const std::string& overridesJson = "{}") const;
    void seedSettings(const std::string& overridesJson = "{}") const;
    // Both, with the settings' overrides; the inventory page empty.
    void seedPages(const std::string& settingsJson = "{}", const std::string& programJson = "{}") const;

    // "nuv -status" with the parameters.
    nuvtest::E2eHost::Run status(const std::vector<std::string>& parameters = {}) const;
    nuvtest::OmbrixSim& sim() const { return m_host.sim(); }
    const nuvtest::E2eHost& host() const { return m_host; }

    // The object with the members of overrides merged in; a null one removes the member.
    static Json::Value merged(Json::Value base, const Json::Value& overrides);

private:
    nuvtest::E2eHost m_host;
};

} // namespace reportingtest
