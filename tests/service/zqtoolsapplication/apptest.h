#pragma once

#include "controllerhost.h"
#include "simhost.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <json/json.h>

#include <memory>
#include <string>

// A host with a generation-7 controller (the simulator over the virtual NIC, the
// program's app account), the host-tool stand-ins on PATH and the application driver
// installed as the program "<root>/opt/nuv/bin/nuv" with its default documents beside
// it in "../data". The driver runs as a child process of its own, as the program does.
namespace apptest {

constexpr char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";
constexpr char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";

struct DriverRun
{
    int exitCode = -1;
    std::string out;
    // The "result=" the operation printed; -1 without one.
    int result = -1;
};

class AppTest : public controllerhost::ControllerTest
{
protected:
    void SetUp() override;
    // The controller of the case: generation 7 over the virtual NIC with the program's
    // app account. False when this machine cannot serve it (the case is skipped).
    virtual bool startController();
    void TearDown() override;

    std::string program() const;
    // One operation of the application object, run to its end.
    DriverRun runOperation(const std::string& operation, const std::string& argument = std::string());
    // The service loop started (mode "service" or "service-pause-fault"); the pid file
    // is not awaited.
    QProcess& startService(const std::string& mode = "service");
    // Waits for the started service to end: its exit status, -1 when it did not end
    // normally within the time.
    int waitForService(int timeoutMs = 30000);
    QProcess& service() { return *m_service; }

    // What the driver logged: its log files in the work directory, oldest first.
    std::string driverLog() const;
    int driverLogCount(const std::string& text) const;
    bool waitForDriverLog(const std::string& text, int timeoutMs = 20000) const;

    // The local documents "/opt/nuv/vital/<name>.json".
    Json::Value document(const std::string& name) const;
    void writeDocument(const std::string& name, const Json::Value& value) const;
    // The local status document with these members changed (from the class defaults
    // when there is none yet).
    void setStatus(const Json::Value& members) const;
    void setSettings(const Json::Value& members) const;
    // The default documents the program reads from "../data".
    static std::string programDefaultsFile();
    static std::string settingsDefaultsFile();
    static std::string pidFile();

private:
    nuvtest::sim::ScopedSimPath m_path;
    std::unique_ptr<QProcess> m_service;
};

} // namespace apptest
