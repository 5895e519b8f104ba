// The service-control executors as their chains hold them, against the simulated
// controller: the real adapter, namespace interface, local store and facade, and the
// service manager of this host.
#include "facadetest.h"

#include "cderegistercommandexecutor.h"
#include "cregistercommandexecutor.h"
#include "cregisterprovidercommandexecutor.h"
#include "cstartcommandexecutor.h"
#include "cstopcommandexecutor.h"
#include "czqtoolslinuxservicemanager.h"
#include "nuvtest.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

using controllertest::kSettingsPage;
using controllertest::kStatusPage;
using namespace facadetest;

namespace {

typedef CCommandExecutorSharedPtr E;

CZQToolsServiceManagerSharedPtr newManager()
{
    return CZQToolsServiceManagerSharedPtr(new CZQToolsLinuxServiceManager(nullptr));
}

} // namespace

TEST(ServiceExecutors, RefuseAMissingServiceManager)
{
    const CZQToolsServiceManagerSharedPtr none;
    const E companion;
    // The other pointers are null or empty as well, so the exact message below is what proves that
    // the check of the manager fired and not some other one. Each lambda builds a temporary, which
    // leaves the constructor as the only place that can throw.
    const std::function<void()> builds[] = {
        [&] { CStartCommandExecutor(false, false, none, nullptr, nullptr, false); },
        [&] { CStopCommandExecutor(false, false, none, nullptr, nullptr); },
        [&] { CRegisterCommandExecutor(false, false, none, companion, QString(), nullptr, false, false); },
        [&] { CDeregisterCommandExecutor(false, false, none, companion, nullptr, nullptr, false, false); },
    };
    for (const auto& build : builds) {
        try {
            build();
            // Reached only if the constructor returned. The failure is recorded without leaving
            // the loop, so the remaining executors are still tried.
            ADD_FAILURE() << "built without a service manager";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
        }
    }
}

class Companions : public FacadeTest
{
protected:
    CRVXAdapter& adapterOf() { return *controllerSide().adapter(); }
};

// The same objects over the host channel, where the adapter vouches for the firmware.
class ChannelCompanions : public controllerhost::ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // A skip returns from here with the four pointers still null. GoogleTest then leaves out
        // the test body but still calls TearDown, where resetting a null pointer does nothing.
        if (!startChannel(5, 3)) {
            GTEST_SKIP() << "the simulator cannot serve the host channel's device files here";
        }
        for (const auto& page :
             {std::make_pair(kStatusPage, "NUV_Kyr10.json"), std::make_pair(kSettingsPage, "NUVSettings_Kyr10.json")}) {
            sim().seed(page.first, nuvtest::readFile(nuvtest::sourceDir() + "/data/" + page.second));
        }
        nuvtest::makeDirs(nuvtest::path("/opt/nuv/vital"));
        // The order matters: the interface and the store are built on the adapter, and the facade
        // on both of them, all through bare pointers or references that own nothing.
        m_adapter = std::make_unique<CRVXAdapter>(QStringLiteral("/opt/nuv/bin"), false, true);
        m_rvx = std::make_unique<CRVXInterface>(m_adapter.get(), false, false);
        m_store = std::make_unique<CJsonInterface>(0, *m_adapter);
        m_facade = std::make_unique<CNUVMetadataInterface>(m_rvx.get(), m_store.get(), false);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of construction, so that no object outlives one it was
        // given, and before the base fixture ends its own part.
        m_facade.reset();
        m_store.reset();
        m_rvx.reset();
        m_adapter.reset();
        ControllerTest::TearDown();
    }

    // Puts a document where the program keeps its local ones, under the case's root: the name
    // "CNUVData" becomes /opt/nuv/vital/CNUVData.json there.
    static void writeDocument(const std::string& name, const std::string& json)
    {
        nuvtest::writeFile(nuvtest::path("/opt/nuv/vital/" + name + ".json"), json);
    }

    std::unique_ptr<CRVXAdapter> m_adapter;
    std::unique_ptr<CRVXInterface> m_rvx;
    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CNUVMetadataInterface> m_facade;
};

// The same executor runs twice. By the second run the provider is already registered, so a second
// POST shows that the registration is forced and not skipped as done.
TEST_F(Companions, TheProviderRegistrationIsForcedAndItsResultHandedOnUnchanged)
{
    installDataFiles();
    CRegisterProviderCommandExecutor provider(false, false, &facade());
    // Drops the requests made so far; each later call returns those since the one before, which is
    // why both runs expect a count of 1 and not 1 and then 2.
    newRequests();
    for (int run = 1; run <= 2; ++run) {
        int result = -1;
        EXPECT_EQ(nuvtest::captureStdout([&] { result = provider.execute(); }), "") << run;
        EXPECT_EQ(result, 0) << run << "\n" << logText();
        EXPECT_EQ(count(newRequests(), "POST", "/redfish/v1/Providers"), 1) << "registered anew, run " << run;
    }
    EXPECT_TRUE(logged("Performing provider registration"));

    // The high count keeps the refusal in place should the request be repeated within the run.
    fault(R"({"uri":"/redfish/v1/systems/1/zqnuv/settings*","method":"PUT","status":400,"count":100})");
    int result = -1;
    EXPECT_EQ(nuvtest::captureStdout([&] { result = provider.execute(); }), "");
    // The facade's code has to come through as it is; an executor that reduced failures to 1 would
    // fail here.
    EXPECT_EQ(result, 21) << "the controller's answer to the page, a 400";
    EXPECT_TRUE(provider.isCommandAllowed());
}

// Over the virtual NIC the adapter does not vouch for the firmware: no state or mode
// check stands in the way, and the service path runs.
TEST_F(Companions, OverTheVirtualNicNoStateOrModeCheckApplies)
{
    writeDocument(kNUVData, R"({"Mode":"OnDemand","StagingDirectory":"/opt/nuv/tmp/stagingdirectory"})");
    writeDocument(kSettings, R"({"RequestStatus":"Staging"})");
    const CZQToolsServiceManagerSharedPtr manager = newManager();
    // One start executor serves twice, as the row of its own and as the companion of the register
    // row. The registration runs that companion, so its console text is the start's failure line
    // followed by "Registration failed".
    const E start(new CStartCommandExecutor(false, false, manager, &facade(), &adapterOf(), false));
    struct Row
    {
        const char* name;
        // The executors are made only when their row comes up. The lambdas capture by reference,
        // so the manager and the start above must outlive the rows.
        std::function<E()> make;
        const char* console;
    } rows[] = {
        {"start", [&] { return start; },
         "Failed to get details of NUV Service; NUV may not be registered as a service\n"},
        {"stop", [&] { return E(new CStopCommandExecutor(false, false, manager, &adapterOf(), &facade())); },
         "This operation is not allowed as the mode is onDemand\n"},
        {"register",
         [&] {
             return E(new CRegisterCommandExecutor(false, false, manager, start, QString(), &facade(), false, false));
         },
         "Failed to get details of NUV Service; NUV may not be registered as a service\nRegistration failed\n"},
    };
    for (const Row& row : rows) {
        const E executor = row.make();
        int result = -1;
        EXPECT_EQ(nuvtest::captureStdout([&] { result = executor->execute(); }), row.console) << row.name;
        EXPECT_EQ(result, 1) << row.name;
    }
    // Without a controller it can vouch for, the page's staging path is not acted on.
    EXPECT_FALSE(std::filesystem::exists(nuvtest::path("/opt/nuv/tmp/stagingdirectory")));
}

// Over the host channel the stop's state check needs the program's page: without it a
// stop is not refused for a request in progress.
TEST_F(ChannelCompanions, TheStopChecksTheStateOnlyWhileTheProgramsPageIsThere)
{
    // Both rows share these documents. The request status stays Installing throughout, so the
    // different answers come from the page alone.
    writeDocument("CNUVData", R"({"Mode":"AutoDeploy"})");
    writeDocument("CNUVSettingsData", R"({"RequestStatus":"Installing"})");
    struct Row
    {
        bool page;
        const char* console;
        int result;
    } rows[] = {
        {true, "Current deploy status is Installing. stop command is not allowed\n", 15},
        {false, "", 1},
    };
    // The row with the page has to come first, because marking it absent is not undone afterwards.
    for (const Row& row : rows) {
        if (!row.page) {
            sim().markAbsent(kStatusPage);
        }
        CStopCommandExecutor stop(false, false, newManager(), m_adapter.get(), m_facade.get());
        // Emptied for each row, so that the log check below sees the lines of this stop only.
        m_syslog.clear();
        int result = -1;
        EXPECT_EQ(nuvtest::captureStdout([&] { result = stop.execute(); }), row.console) << row.page;
        EXPECT_EQ(result, row.result) << row.page;
        // With the page the stop is refused with 15 before it looks for the service, so this line
        // must be missing. Without the page it gets past the state check, finds no registered
        // service, logs the line and answers 1.
        EXPECT_EQ(logged("Failed to get details of NUV Service; NUV may not be registered as a service"), !row.page);
    }
}
