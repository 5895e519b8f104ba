#pragma once

#include "cstagecommandexecutor.h"
#include "facadetest.h"
#include "frozendirectory.h"
#include "simhost.h"

#include <map>
#include <string>
#include <vector>

namespace stagingtest {

using facadetest::q;
using facadetest::s;

using nuvtest::FrozenDirectory;

// The stage's clock (gStagingStopwatch, started by the case) read past the stage's budget
// while this lives: program time is sped up just so far that the time since the start
// counts for more than the budget, so that other waits keep their sense.
class StageClockPastBudget
{
public:
    StageClockPastBudget();

private:
    nuvtest::ScopedEnv m_scale;
};

// The stage executor with the inventory's outcome a case gives it.
class OpenStage : public CStageCommandExecutor
{
public:
    OpenStage(CNUVMetadataInterface* facade, bool offline, bool quiet = false)
        : CStageCommandExecutor(false, quiet, nullptr, facade, CCommandExecutorSharedPtr(), CSecurityUtilitySharedPtr(),
                                offline, false)
    {
    }
    void setFailedDependencies(const std::vector<std::string>& fileNames)
    {
        m_hasfaileddependencies = true;
        for (const std::string& name : fileNames) {
            HSharedPtr component(new CHIntent());
            component->setString(QStringLiteral("ComponentFileName"), QString::fromStdString(name));
            m_faileddependencycomponents.append(component);
        }
    }
};

// The staging executors' host: the facade against the simulated controller (one DVD
// device among its virtual media), the host-tool stand-ins first on the path, and the
// fixtures a stage meets (bundle images, the staging directory).
class StagingTest : public facadetest::FacadeTest
{
protected:
    static constexpr const char* kDvd = "/redfish/v1/Managers/1/VirtualMedia/CD1";

    void SetUp() override;
    void TearDown() override;

    // An ISO image of the files (path in the image -> content), made with xorriso, as the
    // simulator's image of that name; answers the address that names it.
    std::string makeImage(const std::string& name, const std::map<std::string, std::string>& files);
    // How the simulator presents the next inserted image to the host (the JSON members of
    // "virtual-media-present").
    void present(const std::string& members);
    bool dvdInserted();
    // Whether a FUSE file system can be mounted here (the host's own mounts need one).
    static bool canMount();
    static bool isMounted(const std::string& dir);

private:
    nuvtest::sim::ScopedSimPath m_path;
};

} // namespace stagingtest
