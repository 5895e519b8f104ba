#pragma once

#include "ccommandexecutor.h"
#include "combrixqueuedupdateexecutor.h"
#include "facadetest.h"
#include "simhost.h"

#include <QDateTime>
#include <QString>

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

namespace queuedupdatetest {

using controllertest::kQueue;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;

// The reboot companion as the task-queue executor drives it: it answers what the case
// sets and counts what it was asked (the reboot executor itself reboots the host).
class RebootRecorder : public CCommandExecutor
{
public:
    RebootRecorder() : CCommandExecutor(true, true, nullptr) {}
    int execute() override
    {
        ++reboots;
        return rebootAnswer;
    }
    int executeHostPowerOff() override
    {
        ++powerOffs;
        return powerOffAnswer;
    }
    void prepareForResetServer(int value) override { prepared.push_back(value); }

    int rebootAnswer = 1;
    int powerOffAnswer = 129;
    int reboots = 0;
    int powerOffs = 0;
    std::vector<int> prepared;
};

// The executor with the state of its walk open to the case.
class InspectedExecutor : public COmbrixQueuedUpdateExecutor
{
public:
    using COmbrixQueuedUpdateExecutor::COmbrixQueuedUpdateExecutor;
    using COmbrixQueuedUpdateExecutor::m_cumulativeFailureFlag;
    using COmbrixQueuedUpdateExecutor::m_cumulativeRebootFlag;
    using COmbrixQueuedUpdateExecutor::m_messageCode;
    using COmbrixQueuedUpdateExecutor::m_rebootAllowedFlag;
    using COmbrixQueuedUpdateExecutor::m_stagingDirectory;
    using COmbrixQueuedUpdateExecutor::m_taskPayload;
};

// The task-queue executor as the factory builds it, over the real facade against the
// simulated controller, with the real clear-staging companion and a recorded reboot
// companion, on a host whose processes are the case's. The program's pages hold an
// administrator's run in mode "autodeploy" with a
// staging directory that does not exist yet, and the queued updates switched on.
class QueuedUpdateTest : public facadetest::FacadeTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Members merged into the controller's pages, then taken into the local documents.
    void setPages(const Json::Value& status, const Json::Value& settings = Json::Value());
    // The queue (a JSON list text), and the queued-update state computed as a pass does.
    void setTaskQueue(const std::string& entries);
    // A `task-queue-move` of the simulator (the command's members as JSON object text).
    void moveEntry(const std::string& members);
    std::unique_ptr<InspectedExecutor> executor(bool rebootAllowed, bool offline = false,
                                                const QString& returnCode = QString());
    // "<entry number> <body>" of every PATCH of a queue entry among the requests.
    static std::vector<std::string> itemPatches(const Json::Value& requests);
    // The host booted this long ago (the esxcli stand-in's uptime).
    static void setUptimeSeconds(long long seconds);
    // A boot record "yyyyMMddhhmmss" of that many seconds from now.
    static std::string bootRecord(qint64 secondsFromNow);
    // A controller time text that many seconds from the host's now.
    static std::string isoFromNow(qint64 seconds);
    // The staging directory the pages name, as the host sees it (below the case's root
    // for the program).
    static std::string stagingDirectory();

    // A component record at /redfish/v1/c/<number> with these members (JSON object text),
    // and its file in the controller's repository.
    void componentRecord(int number, const std::string& members);
    void repositoryFile(const std::string& name, const std::string& bytes);
    // Entry 1 of the queue as the walk reads it, its component record included.
    HSharedPtr readItem(int entry = 1);

    std::string settingsMember(const char* name) { return page(kSettingsPage)[name].asString(); }
    std::string statusMember(const char* name) { return page(kStatusPage)[name].asString(); }

    QSharedPointer<RebootRecorder> m_reboot;

private:
    nuvtest::sim::ScopedSimPath m_path;
    // The walk asks whether an update manager runs: only the case's own processes count.
    nuvtest::sim::ScopedCaseProcesses m_processes;
};

} // namespace queuedupdatetest
