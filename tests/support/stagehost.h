#pragma once

#include "baseline.h"
#include "e2ehost.h"
#include "rpmdatabase.h"
#include "simhost.h"

#include <QProcess>

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A host on which an administrator runs "nuv -stage": the installed program, the simulated
// controller over the virtual NIC with the program's application account, its pages
// (the request "Pending" with the baseline's address, one mount attempt, queued updates on
// and one queue entry, so that the one-shot road builds the stage), a virtual DVD drive
// whose image the host mounts below the root, an rpm database of the case's own, a process
// table that shows only the host's own processes, and baselines made by
// sim/xup/mkbaseline.sh.
namespace stagehost {

constexpr char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";
constexpr char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";
constexpr char kInventoryPage[] = "/redfish/v1/systems/1/zqnuv/systeminventory";
constexpr char kDvd[] = "/redfish/v1/Managers/1/VirtualMedia/CD1";
// Where the host mounts an inserted image, below the root.
constexpr char kHostMount[] = "/media/hostcd";
// The staging directory as the program's page names it.
constexpr char kStaging[] = "/opt/nuv/tmp/stagingdirectory";

// A file of the repository's data/ as JSON.
Json::Value dataFile(const std::string& name);
// The program's application account on the controller, and its token in the host's token file.
void addProgramAppAccount(nuvtest::OmbrixSim& sim);

class StageHost
{
public:
    StageHost();
    ~StageHost();

    nuvtest::E2eHost& host() { return *m_host; }
    nuvtest::OmbrixSim& sim() { return m_host->sim(); }

    // The pages' members merged in (JSON objects).
    void patchStatus(const std::string& json);
    void patchSettings(const std::string& json);
    // Builds the baseline (changed by the case, when given, before its image is made),
    // serves it, trusts it and names it as the request's baseline.
    using Change = std::function<void(const nuvtest::Baseline&)>;
    const nuvtest::Baseline& useBaseline(const std::string& name, const nuvtest::Baseline::Options& options,
                                         const Change& change = Change());
    const nuvtest::Baseline& useBaseline(const std::string& name);
    // Lays the baseline's tree out where an offline stage finds its image ("/mnt/boot").
    void layOutOffline(const nuvtest::Baseline& baseline);
    // The baseline "b1" online through the host's mount, or laid out at "/mnt/boot" with
    // the offline mode and environment of an offline stage; imageRoot is where it is then.
    const nuvtest::Baseline& useImage(bool online, nuvtest::Baseline::Options options, const Change& change = Change());
    static std::string imageRoot(bool online);

    // What the program's environment holds beside the harness's: a variable, a directory
    // first on PATH (before the stand-ins of sim/bin).
    void setEnvironment(const std::string& name, const std::string& value);
    void prependToPath(const std::string& directory);
    // "nuv -stage" with the case's HOME (its rpm database).
    nuvtest::E2eHost::Run stage();
    // Another command of the program run the same way (a deploy that stages first).
    nuvtest::E2eHost::Run run(const std::vector<std::string>& arguments);

    Json::Value page(const std::string& uri);
    bool dvdInserted() { return page(kDvd)["Inserted"].asBool(); }
    // "id[arg,arg]|id|..." of the settings page's "AdditionalMessageIDs" without the spare entries.
    std::string additional();
    std::string stagingPath() const;

    // The stand-in update manager idling under its service's name until the host goes.
    void runUpdateManagerService();
    nuvtest::RpmDatabase& rpm() { return m_rpm; }

    // Whether the host's own mounts can be served here (fuseiso needs /dev/fuse).
    static bool canMount();

private:
    nuvtest::RpmDatabase m_rpm; // HOME for the program's rpm runs
    nuvtest::sim::ScopedCaseProcesses m_processes;
    std::unique_ptr<nuvtest::E2eHost> m_host;
    std::vector<std::unique_ptr<nuvtest::Baseline>> m_baselines;
    std::vector<std::pair<std::string, std::string>> m_environment;
    std::unique_ptr<QProcess> m_service;
    std::string m_path; // directories before sim/bin and the machine's PATH
};

} // namespace stagehost
