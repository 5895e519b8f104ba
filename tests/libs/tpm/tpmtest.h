#pragma once

#include "tpm/tpmdevice.h"
#include "tpm/tpmutility.h"
#include "vnic/tpmresponseforms.h"

#include <atomic>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// Fixtures of the TPM tests: the device layer's log, the TPM stand-ins of sim/tpm
// placed below the case's root, and a scripted loopback server.
namespace tpmtest {

// The TPM access with the app-token store's operations left empty.
class Utility : public Ombrix::VNIC::TPMUtility
{
public:
    void SaveAppToken(Ombrix::VNIC::SaveAppTokenRespForm&) override {}
    void RetrieveAppToken(Ombrix::VNIC::RetrieveAppTokenRespForm&) override {}
    void RemoveAppToken(Ombrix::VNIC::RemoveAppTokenRespForm&) override {}
    void GetAppIdsInBlob(Ombrix::VNIC::TPMResponseForm&, std::vector<zqsrv::String>&) override {}
    void SavePendingAppToken(Ombrix::VNIC::SaveAppTokenRespForm&) override {}
    void RetrievePendingAppToken(Ombrix::VNIC::RetrieveAppTokenRespForm&) override {}
};

// The lines of "TSSCPP_Log.txt" in the case's work directory, without their time stamps.
std::vector<std::string> logLines();
// How many lines contain text.
int countLines(const std::string& text);

// A TPM2_GetRandom command for count bytes.
TpmCpp::ByteVec getRandomCommand(uint16_t count);
std::string hex(const TpmCpp::ByteVec& bytes);

// Device files served by sim/tpm's tpm-devsim and linked at "/dev/<name>" below the
// root; commands go to the software TPM at backend. cut >= 0 cuts every response.
class DeviceFiles
{
public:
    static bool available();
    DeviceFiles(const std::string& backend, const std::string& files, int cut = -1);
    ~DeviceFiles();
    DeviceFiles(const DeviceFiles&) = delete;
    DeviceFiles& operator=(const DeviceFiles&) = delete;

private:
    std::string m_mount;
    pid_t m_pid = -1;
};

// Puts sim/tpm's TCTI library where the device layer looks for the access broker's,
// under the given name, forwarding to the software TPM at backend with pad filler bytes.
void installTcti(const char* libraryName, const std::string& backend, int pad);

// Creates an (empty) file below the root, as the marker of an installed library.
void touch(const std::string& absolute);

// Accepts loopback connections on port (0: an ephemeral one) and runs the handler
// on each, one after the other, until destroyed.
class ScriptedServer
{
public:
    using Handler = std::function<void(int fd)>;
    ScriptedServer(int port, Handler handler);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return m_port; }
    // Bound but not serving: connections wait in the backlog.
    static int listenOn(int port);

private:
    int m_listener = -1;
    int m_port = 0;
    Handler m_handler;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Helpers for scripted peers: exact reads and writes, big-endian words.
std::string readExactly(int fd, size_t n);
void writeAll(int fd, const std::string& bytes);
std::string be32(uint32_t value);

} // namespace tpmtest
