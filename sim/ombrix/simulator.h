#pragma once

#include "controlserver.h"
#include "faultpackethandler.h"
#include "faultset.h"
#include "httpsserver.h"
#include "redfishservice.h"
#include "requestlog.h"
#include "resourcetree.h"
#include "sessionhandler.h"
#include "sessionstore.h"
#include "tlsmaterial.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ombrix {

class DeviceFs;

struct SimOptions
{
    std::string stateDir;
    std::string root;
    std::string address = "127.0.0.1";
    int httpsPort = 0;
    int devices = 0;
    int readWaitMs = 2000;
    // A kept-alive HTTPS connection without a request for this long is closed (program
    // time; 0: never).
    int idleCloseMs = 30000;
    std::string deviceHandler = "echo";
    TlsMaterial::KeyKind tlsKey = TlsMaterial::KeyKind::P384;
    // "Oem"."Zqx"."Moniker"."PRODGEN" of the service root: the controller generation.
    std::string prodgen = "Ombrix7";
    bool prodgenGiven = false;
    // Ask TLS clients for a certificate from the start (the "cert-login" command switches it).
    bool certLogin = false;
};

// The simulated controller: owns the resource tree, sessions, faults, request log,
// HTTPS server, control socket and device files. Protocol slices (channel, BLOB store,
// health log, ...) register themselves with SimSlices and plug into it through
// redfish().addHandler, control().addCommand and addPacketHandler.
class Simulator
{
public:
    using PacketHandlerFactory = std::function<std::unique_ptr<PacketHandler>(Simulator&)>;

    explicit Simulator(SimOptions options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Brings every part up; throws std::runtime_error on failure. Answers the HTTPS port.
    int start();
    void stop();

    const SimOptions& options() const { return m_options; }
    std::string deviceDirectory() const;
    static bool hasDeviceSupport();

    ResourceTree& tree() { return m_tree; }
    SessionStore& sessions() { return m_sessions; }
    SessionHandler& sessionHandler() { return *m_sessionHandler; }
    FaultSet& faults() { return m_faults; }
    RequestLog& requestLog() { return m_log; }
    RedfishService& redfish() { return m_redfish; }
    ControlServer& control() { return m_control; }
    FaultPacketHandler& deviceFaults() { return *m_deviceFaults; }
    TlsMaterial& tls() { return m_tls; }

    // Names a device-packet handler for --device-handler; call before start().
    void addPacketHandler(const std::string& name, PacketHandlerFactory factory);

private:
    void seedDefaults();
    void addCoreCommands();

    SimOptions m_options;
    ResourceTree m_tree;
    SessionStore m_sessions;
    FaultSet m_faults;
    RequestLog m_log;
    RedfishService m_redfish;
    std::shared_ptr<SessionHandler> m_sessionHandler;
    ControlServer m_control;
    TlsMaterial m_tls;
    std::unique_ptr<HttpsServer> m_https;
    std::map<std::string, PacketHandlerFactory> m_packetHandlers;
    std::unique_ptr<FaultPacketHandler> m_deviceFaults;
    std::unique_ptr<DeviceFs> m_deviceFs;
};

// Protocol slices add themselves from a static initialiser in their own source file:
//     static ombrix::SimSlices::Registrar reg("blob", [](ombrix::Simulator& sim) { ... });
class SimSlices
{
public:
    using Install = std::function<void(Simulator&)>;
    struct Registrar
    {
        Registrar(const char* name, Install install);
    };
    static void installAll(Simulator& sim);
};

} // namespace ombrix
