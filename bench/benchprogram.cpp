/*
 * Installs the program on a host root and runs commands as children of the driver. installProgram
 * copies the binary and the data through spawnChild and waitChild, then enters one application
 * account twice, in the root's files and over the simulator's control socket. The simulator must
 * therefore be running, and NUV_ROOT must already name the same root, because the token file
 * writers are given none. programEnvironment builds the environment for a child on that root, and
 * putResource sends the simulator a resource as one line of JSON.
 */
#include "benchprogram.h"

#include "apptokenfile.h"
#include "benchhost.h"
#include "benchsupport.h"
#include "cnuvappidentity.h"
#include "nuvtest.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace benchsupport {

namespace {

// The controller as "lspci -p" lists it, of the ids the shipped hostsupport.json supports.
const char kSupportedController[] = "0000:01:00.2 1e7a:0b10 1e7a:0040 V/    /    A V zqombrix     Ombrix\n";

} // namespace

pid_t spawnChild(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 const std::string& output)
{
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened first and then duplicated to 2, so that output and errors share one
    // file offset and do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so 0 is the success value. A name without a
    // slash is looked up on the driver's PATH, not on the one in environment.
    const int spawned =
        posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + args.front());
    }
    return pid;
}

int waitChild(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGKILL (9) gives 137, so a death by signal is never taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) {
        throw std::runtime_error("not JSON: " + errors);
    }
    return value;
}

std::string compactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // No indentation keeps the text on one line; control ends a request with a newline, so a line
    // break inside would cut it short.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string driverDirectory()
{
    // readlink adds no terminator, so the length it returns bounds the string. If it fails, "./x"
    // yields "." as the directory.
    char self[4096] = "";
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
    return path.substr(0, path.rfind('/'));
}

std::vector<std::string> programEnvironment(const std::string& root, uint64_t timeScale)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool keep = true;
        // The "=" belongs to the comparison, so that only the whole name matches: PATH= is
        // dropped, PATHEXT= stays. Dropping the old entries first leaves no duplicates beside
        // those added below.
        for (const char* name : {"NUV_ROOT=", "NUV_TIME_SCALE=", "PATH=", "ZQX_VNIC_SERVICE_IP=",
                                 "ZQX_VNIC_SERVICE_PORT=", "QUENTAR=", "MINISOQUENTAR="}) {
            keep = keep && entry.compare(0, std::strlen(name), name) != 0;
        }
        if (keep) {
            environment.push_back(entry);
        }
    }
    const char* path = std::getenv("PATH");
    environment.push_back("PATH=" NUV_SOURCE_DIR "/sim/bin:" + std::string(path != nullptr ? path : "/usr/bin:/bin"));
    environment.push_back("NUV_ROOT=" + root);
    if (timeScale > 0) {
        environment.push_back("NUV_TIME_SCALE=" + std::to_string(timeScale));
    }
    return environment;
}

void putResource(const std::string& state, const std::string& uri, const Json::Value& body)
{
    Json::Value request;
    request["cmd"] = "put";
    request["uri"] = uri;
    request["body"] = body;
    control(state, compactJson(request));
}

void installProgram(const std::string& root, const std::string& state, int port)
{
    prepareControllerHost(root, state);
    for (const char* d : {"/opt/nuv/bin", "/var/run/rizere", "/sim/state/lspci"}) {
        nuvtest::makeDirs(root + d);
    }
    nuvtest::makeDirs(root + "/tmp", 01777);
    // /opt/nuv/data must not exist yet: cp -r would otherwise put the tree inside it, as
    // /opt/nuv/data/data. The logs go beside the root, not into it.
    if (waitChild(spawnChild({"/bin/cp", "--", driverDirectory() + "/nuv", root + "/opt/nuv/bin/nuv"}, {},
                             root + "/../install.log")) != 0 ||
        waitChild(spawnChild({"/bin/cp", "-r", "--", NUV_SOURCE_DIR "/data", root + "/opt/nuv/data"}, {},
                             root + "/../install.1.log")) != 0) {
        throw std::runtime_error("cannot install the program; see " + root + "/../install*.log");
    }
    writeText(root + "/sim/state/lspci/devices", kSupportedController);
    nuvtest::AppTokenFile::writeSmbios("127.0.0.1", port);
    // The record on the host and the account on the simulator must carry the same id and token.
    const std::string id = CNuvAppIdentity::appId();
    nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
    Json::Value account;
    account["cmd"] = "app-account-add";
    account["hostAppId"] = id;
    account["hostAppName"] = CNuvAppIdentity::appName();
    account["token"] = nuvtest::AppTokenFile::kSeedToken;
    control(state, compactJson(account));
}

} // namespace benchsupport
