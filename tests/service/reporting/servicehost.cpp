#include "servicehost.h"

#include "childprocess.h"
#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "simhost.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace servicetest {

namespace {

const char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";
const char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";
// What the service logs once a pass is over.
const char kPassDone[] = "PollingIntervalInMinutes=";

std::string pidFile()
{
    return nuvtest::path("/var/run/rizere/daemon-nuv-nuv.pid");
}

int pidOfFile()
{
    return std::atoi(nuvtest::readFile(pidFile()).c_str());
}

// A process started for this case's root, never anything else a stale pid file names.
bool isServiceOfThisRoot(int pid)
{
    if (pid <= 0) {
        return false;
    }
    const std::string environment = nuvtest::readFile("/proc/" + std::to_string(pid) + "/environ");
    return environment.find(std::string("NUV_ROOT=") + nuvtest::root() + '\0') != std::string::npos;
}

Json::Value dataFile(const std::string& name)
{
    return nuvtest::parseJson(nuvtest::readFile(nuvtest::sourceDir() + "/data/" + name));
}

Json::Value merged(Json::Value page, const Json::Value& members)
{
    for (const std::string& name : members.getMemberNames()) {
        page[name] = members[name];
    }
    return page;
}

// Health-log codes whose records carry the logger's buffers; the others are events.
bool isLogRecordCode(int code)
{
    return code == 1 || code == 6 || code == 7 || code == 8;
}

} // namespace

Json::Value members(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    Json::Value object(Json::objectValue);
    for (const auto& pair : pairs) {
        object[pair.first] = pair.second;
    }
    return object;
}

const std::vector<std::string> ServiceHost::kStartCall = {"daemon", "control", "start", "-s", "nuv"};
const std::vector<std::string> ServiceHost::kStopCall = {"daemon", "control", "stop", "-s", "nuv"};

void ServiceHost::SetUp()
{
    if (!E2eHost::canServeChannel()) {
        GTEST_SKIP() << "the simulator cannot serve the host channel's device files here";
    }
    for (const char* directory : {"/tmp", "/var/run/rizere"}) {
        nuvtest::makeDirs(nuvtest::path(directory));
    }
    E2eHost::Options options;
    options.controller = E2eHost::Controller::Channel;
    // A command and a service each hold channels of their own (requests, health log).
    options.sim.devices = 4;
    options.timeScale = timeScale();
    m_host = std::make_unique<E2eHost>(options);
    // An empty update task queue, which the program reads on every road.
    m_host->sim().control(R"({"cmd":"task-queue","entries":[]})");
    seedPages(Json::Value(Json::objectValue));
}

void ServiceHost::TearDown()
{
    const int pid = pidOfFile();
    if (isServiceOfThisRoot(pid) && ::kill(pid, SIGTERM) == 0) {
        EXPECT_TRUE(nuvtest::waitUntil([&] { return !isServiceOfThisRoot(pid); }, 120000));
    }
    m_host.reset();
}

void ServiceHost::seedPages(const Json::Value& status, const Json::Value& settings)
{
    Json::Value program = dataFile("NUV_Kyr10.json");
    // As the host sees it; the program reaches it below the root.
    program["StagingDirectory"] = "/opt/nuv/tmp/stagingdirectory";
    // A service passes once at its start and not again within a case.
    program["PollingIntervalInMinutes"] = 1440;
    Json::Value pages[] = {merged(program, status), merged(dataFile("NUVSettings_Kyr10.json"), settings)};
    const char* uris[] = {kStatusPage, kSettingsPage};
    // The local documents in step with them, as any command leaves them (registration
    // and deregistration read them as they are).
    const char* documents[] = {"CNUVData", "CNUVSettingsData"};
    for (int i = 0; i < 2; ++i) {
        const std::string etag = host().sim().seed(uris[i], nuvtest::compactJson(pages[i]));
        pages[i]["etag"] = etag;
        pages[i]["isWriteSynced"] = true;
        const std::string file = nuvtest::path("/opt/nuv/vital/") + documents[i] + ".json";
        nuvtest::writeFile(file + ".new", nuvtest::compactJson(pages[i]), 0600);
        fs::rename(file + ".new", file);
    }
    // The registration that leads to them.
    host().sim().seed("/redfish/v1/Providers", R"({"Name":"Providers","Members":[]})");
    host().sim().seed("/redfish/v1/Providers/1",
                      R"({"Id":"1","Resources":[{"href":"/redfish/v1/systems/1/zqnuv/","Type":"#NUV.v6_6_0.NUV"}]})");
}

void ServiceHost::writeServiceScript()
{
    nuvtest::writeFile(nuvtest::path("/opt/nuv/bin/nuvd.sh"), "#!/bin/sh\n", 0755);
}

ServiceHost::TimedRun ServiceHost::run(const std::vector<std::string>& arguments, const E2eHost::RunOptions& options)
{
    TimedRun timed;
    const auto start = std::chrono::steady_clock::now();
    timed.run = host().run(arguments, options);
    const auto realMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    timed.programMs = realMs * timeScale();
    return timed;
}

E2eHost::RunOptions ServiceHost::withoutDaemonControl() const
{
    const std::string bin = nuvtest::root() + "/host-bin";
    nuvtest::makeDirs(bin);
    for (const auto& entry : fs::directory_iterator(nuvtest::simBinDir())) {
        const std::string name = entry.path().filename().string();
        if (name != "esxcli" && !fs::exists(bin + "/" + name)) {
            fs::create_symlink(entry.path(), bin + "/" + name);
        }
    }
    E2eHost::RunOptions options;
    options.environment = {{"PATH", nuvtest::sim::caseProcessesDir() + ":" + bin + ":/usr/bin:/bin"}};
    return options;
}

int ServiceHost::startService()
{
    std::vector<std::string> environment = nuvtest::currentEnvironment();
    nuvtest::setEnvironment(environment, "NUV_ROOT", nuvtest::root().c_str());
    const std::string path = nuvtest::sim::caseProcessesDir() + ":" + nuvtest::simBinDir() + ":/usr/bin:/bin";
    nuvtest::setEnvironment(environment, "PATH", path.c_str());
    nuvtest::setEnvironment(environment, "NUV_TIME_SCALE", std::to_string(timeScale()).c_str());
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);
    std::string program = host().program();
    char* argv[] = {&program[0], nullptr};

    const std::string log = nuvtest::path("/opt/nuv/tmp/nuvservice_1.log");
    const size_t passes = nuvtest::occurrences(nuvtest::readFile(log), kPassDone);
    // Twice forked into a session of its own, as the host starts a daemon: nothing of
    // the test's process group or pipes reaches it.
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        if (::fork() == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execve(argv[0], argv, envp.data());
        }
        ::_exit(0);
    }
    ::waitpid(middle, nullptr, 0);
    EXPECT_TRUE(nuvtest::waitUntil([] { return isServiceOfThisRoot(pidOfFile()); }, 60000));
    // Its first pass over, the service only pauses: a command meets it between passes.
    EXPECT_TRUE(
        nuvtest::waitUntil([&] { return nuvtest::occurrences(nuvtest::readFile(log), kPassDone) > passes; }, 120000));
    return pidOfFile();
}

bool ServiceHost::serviceRuns() const
{
    return nuvtest::exists(pidFile()) && isServiceOfThisRoot(pidOfFile());
}

int ServiceHost::servicePid() const
{
    return serviceRuns() ? pidOfFile() : 0;
}

std::string ServiceHost::serviceState() const
{
    return nuvtest::parseJson(m_host->sim().resource(kStatusPage))["body"]["ServiceState"].asString();
}

std::vector<std::string> ServiceHost::auditTexts() const
{
    std::vector<std::string> texts;
    const Json::Value records = nuvtest::parseJson(m_host->sim().control(R"({"cmd":"healthlog"})"))["records"];
    for (const Json::Value& record : records) {
        if (isLogRecordCode(record["code"].asInt())) {
            continue;
        }
        // An event record: the installation GUID, then the text, each ended by a zero byte.
        const QByteArray data = QByteArray::fromBase64(QByteArray::fromStdString(record["base64"].asString()));
        const QList<QByteArray> fields = data.split('\0');
        texts.push_back(fields.size() > 1 ? fields.at(1).toStdString() : std::string());
    }
    return texts;
}

std::vector<std::vector<std::string>> ServiceHost::daemonCalls()
{
    std::vector<std::vector<std::string>> daemon;
    for (const auto& call : nuvtest::sim::calls("esxcli")) {
        if (!call.empty() && call.front() == "daemon") {
            daemon.push_back(call);
        }
    }
    return daemon;
}

void expectGolden(const std::string& console, const std::string& name)
{
    EXPECT_TRUE(nuvtest::matchesGolden("tests/service/reporting/golden/" + name, console));
}

} // namespace servicetest
