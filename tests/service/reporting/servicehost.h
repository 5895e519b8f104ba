#pragma once

#include "e2ehost.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The service-control commands end to end: the program installed on a host whose
// controller is reached over the host channel (where the state and mode checks apply),
// the program's pages seeded on the simulated controller, and the esxcli stand-in's
// daemon control starting and stopping a real service of the case's root.
namespace servicetest {

using nuvtest::E2eHost;

// A page's text members, for seedPages.
Json::Value members(std::initializer_list<std::pair<const char*, const char*>> pairs);

// The console matches the golden file of that name in golden/ beside this test
// (nuvtest::matchesGolden).
void expectGolden(const std::string& console, const std::string& name);

class ServiceHost : public ::testing::Test
{
protected:
    // Skips the case where the host channel cannot be served.
    void SetUp() override;
    // Ends a service of this root that is still running.
    void TearDown() override;

    // Program time of the runs and of the service they start: cases whose outcome
    // depends on how fast a service comes or goes run slower, so that a loaded machine
    // keeps within the program's waits.
    virtual int timeScale() const { return 20; }

    E2eHost& host() { return *m_host; }

    // The program's provider registration with its status and settings pages: the shipped
    // defaults with these members replaced.
    void seedPages(const Json::Value& status, const Json::Value& settings = Json::Value(Json::objectValue));
    // A registered service: its script, as the installer leaves it.
    void writeServiceScript();

    struct TimedRun
    {
        E2eHost::Run run;
        int64_t programMs = 0; // how long it took, in program time
    };
    TimedRun run(const std::vector<std::string>& arguments, const E2eHost::RunOptions& options = E2eHost::RunOptions());
    // A PATH on which every stand-in is found but esxcli: the daemon control cannot start.
    E2eHost::RunOptions withoutDaemonControl() const;

    // The service started the way the host starts it at boot (not through the daemon
    // control); answers its process id once its pid file names it.
    int startService();
    // Whether a service process of this root runs (by its pid file), and its id.
    bool serviceRuns() const;
    int servicePid() const;
    // "ServiceState" of the program's page on the controller.
    std::string serviceState() const;
    // The texts of the audit entries in the controller's health log, oldest first.
    std::vector<std::string> auditTexts() const;
    // The daemon-control calls of the esxcli stand-in.
    static std::vector<std::vector<std::string>> daemonCalls();

    static const std::vector<std::string> kStartCall;
    static const std::vector<std::string> kStopCall;

private:
    std::unique_ptr<E2eHost> m_host;
};

// The slower cases: a service must come up or go within the program's 20 s wait.
class SlowServiceHost : public ServiceHost
{
protected:
    int timeScale() const override { return 4; }
};

} // namespace servicetest
