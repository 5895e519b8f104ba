/*
 * Builds the simulated controller from its parts and runs it. The constructor wires the parts
 * together, fills the command table and lets the registered slices add to it; loading and serving
 * wait for start(). start() loads the stored state, seeds what is missing, then brings up the
 * control socket, the device files if wanted and last the HTTPS server, whose requests go to the
 * Redfish service. Commands and HTTPS requests work on the same tree, sessions, faults and log, so
 * a test can change over the socket what clients see. stop() takes the running parts down in the
 * reverse order.
 */
#include "simulator.h"

#include "echohandler.h"
#include "fileutil.h"
#include "jsonutil.h"
#include "sessionhandler.h"

#ifdef OMBRIX_SIM_WITH_FUSE
#include "devicefs.h"
#endif

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace ombrix {

#ifndef OMBRIX_SIM_WITH_FUSE
class DeviceFs
{
};
#endif

namespace {

// The list is a local static, built on first use, because registrars in other source files call
// this during static initialisation, whose order across files is not fixed. A plain global could
// still be unconstructed at that point.
std::vector<std::pair<std::string, SimSlices::Install>>& slices()
{
    static std::vector<std::pair<std::string, SimSlices::Install>> all;
    return all;
}

// Answers the normalised path, so commands look up the same spelling they store. A missing "uri"
// reads as null and fails the string test; a path that normalises to nothing or that the tree
// cannot store is refused too.
std::string requireUri(const Json::Value& req)
{
    if (!req["uri"].isString()) {
        throw std::runtime_error("\"uri\" is required");
    }
    const std::string uri = normalisePath(req["uri"].asString());
    if (uri.empty() || !ResourceTree::storable(uri)) {
        throw std::runtime_error("not an acceptable uri: " + req["uri"].asString());
    }
    return uri;
}

// The reference points into the request, so it is valid only as long as the request is.
const Json::Value& requireObject(const Json::Value& req, const char* name)
{
    if (!req[name].isObject()) {
        throw std::runtime_error(std::string("\"") + name + "\" must be a JSON object");
    }
    return req[name];
}

// An empty string counts as missing here; a command that accepts one has to test the member
// itself, as "account" does for its password.
std::string requireString(const Json::Value& req, const char* name)
{
    if (!req[name].isString() || req[name].asString().empty()) {
        throw std::runtime_error(std::string("\"") + name + "\" is required");
    }
    return req[name].asString();
}

} // namespace

SimSlices::Registrar::Registrar(const char* name, Install install)
{
    slices().emplace_back(name, std::move(install));
}

// Slices run in the order they registered, which is not fixed between source files, so one slice
// must not count on another being installed already.
void SimSlices::installAll(Simulator& sim)
{
    for (auto& s : slices()) {
        s.second(sim);
    }
}

// The options are the first member and so are initialised first; the initialisers after them read
// m_options, not the parameter, which has been moved from. The tree and the sessions likewise come
// before the Redfish service that is given them.
Simulator::Simulator(SimOptions options)
    : m_options(std::move(options)), m_tree(m_options.stateDir + "/resources"),
      m_sessions(m_options.stateDir + "/accounts.json"), m_log(m_options.stateDir + "/requests.log"),
      m_redfish(m_tree, m_sessions), m_sessionHandler(std::make_shared<SessionHandler>(m_sessions)),
      m_control(m_options.stateDir + "/ctl.sock"), m_tls(m_options.stateDir, m_options.tlsKey, m_options.address),
      m_deviceFaults(std::make_unique<FaultPacketHandler>())
{
    m_redfish.addHandler(SessionHandler::kCollection, m_sessionHandler);
    addPacketHandler("echo", [](Simulator&) { return std::make_unique<EchoHandler>(); });
    addCoreCommands();
    // Comes last because a slice reaches into the simulator for its handlers, commands and tree,
    // which must be set up by then. A slice that names its packet handler "echo" replaces the one
    // added above.
    SimSlices::installAll(*this);
}

Simulator::~Simulator()
{
    // Also covers a start() that threw halfway, when some parts are running and others were never
    // made.
    stop();
}

bool Simulator::hasDeviceSupport()
{
#ifdef OMBRIX_SIM_WITH_FUSE
    return true;
#else
    return false;
#endif
}

std::string Simulator::deviceDirectory() const
{
    // Uses the root as it was given, while start() resolves it first, so the two texts can differ
    // for a relative root or one with a symbolic link.
    return m_options.root + "/vmfs/devices/char/vmkdriver";
}

void Simulator::addPacketHandler(const std::string& name, PacketHandlerFactory factory)
{
    // A name given twice keeps the later factory. The factory is called only in start(), and only
    // for the handler the options select.
    m_packetHandlers[name] = std::move(factory);
}

// Needs the tree loaded: each resource is seeded only if it does not exist, so what an earlier run
// stored is kept.
void Simulator::seedDefaults()
{
    // A fresh controller has its service root and session service; tests add the rest.
    if (!m_tree.exists("/redfish")) {
        Json::Value v(Json::objectValue);
        v["v1"] = "/redfish/v1/";
        m_tree.seed("/redfish", v);
    }
    if (!m_tree.exists("/redfish/v1")) {
        Json::Value root(Json::objectValue);
        root["@odata.id"] = "/redfish/v1";
        root["@odata.type"] = "#ServiceRoot.v1_5_0.ServiceRoot";
        root["Id"] = "RootService";
        root["Name"] = "Root Service";
        root["RedfishVersion"] = "1.6.0";
        root["SessionService"]["@odata.id"] = "/redfish/v1/SessionService";
        root["Links"]["Sessions"]["@odata.id"] = SessionHandler::kCollection;
        root["Oem"]["Zqx"]["Moniker"]["PRODGEN"] = m_options.prodgen;
        m_tree.seed("/redfish/v1", root);
    } else if (m_options.prodgenGiven) {
        // A stored root is changed only when the generation was given explicitly; otherwise the
        // default in the options would overwrite the value kept from an earlier run.
        Json::Value patch(Json::objectValue);
        patch["Oem"]["Zqx"]["Moniker"]["PRODGEN"] = m_options.prodgen;
        ResourceTree::Snapshot snap;
        m_tree.patch("/redfish/v1", patch, std::string(), snap);
    }
    if (!m_tree.exists("/redfish/v1/SessionService")) {
        Json::Value svc(Json::objectValue);
        svc["@odata.id"] = "/redfish/v1/SessionService";
        svc["@odata.type"] = "#SessionService.v1_1_6.SessionService";
        svc["Id"] = "SessionService";
        svc["Name"] = "Session Service";
        svc["ServiceEnabled"] = true;
        svc["Sessions"]["@odata.id"] = SessionHandler::kCollection;
        m_tree.seed("/redfish/v1/SessionService", svc);
    }
    // The resource holds the time-out, also across a restart on the same state.
    ResourceTree::Snapshot service;
    m_tree.get("/redfish/v1/SessionService", service);
    // This refers into the snapshot's body, and the patch in the else branch refills that
    // snapshot, so it must not be read after that. On fresh state it is null, and the store's 1800
    // is written to the resource; if the resource later holds 600, the next start takes 600. Zero,
    // negative and non-integer values are replaced by the store's value.
    const Json::Value& timeout = service.body["SessionTimeout"];
    if (timeout.isInt() && timeout.asInt() > 0) {
        m_sessions.setTimeoutSeconds(timeout.asInt());
    } else {
        Json::Value patch(Json::objectValue);
        patch["SessionTimeout"] = m_sessions.timeoutSeconds();
        m_tree.patch("/redfish/v1/SessionService", patch, std::string(), service);
    }
}

int Simulator::start()
{
    // Checked before anything touches the disk, since the paths built in the constructor would
    // begin at "/" with an empty state directory.
    if (m_options.stateDir.empty() || m_options.root.empty()) {
        throw std::runtime_error("the state directory and the root are required");
    }
    // The chmod that follows sets the mode even where the directory was there before with wider
    // rights.
    makeDirs(m_options.stateDir, 0700);
    ::chmod(m_options.stateDir.c_str(), 0700);
    m_tls.prepare();
    m_tls.setRequestClientCertificates(m_options.certLogin);
    // Load, then seed, then serve: seeding first would take stored resources for missing ones, and
    // the control socket opens only once tree, accounts and log are in place.
    m_tree.load();
    seedDefaults();
    m_sessions.load();
    m_log.open();
    m_control.start();

    if (m_options.devices > 0) {
#ifdef OMBRIX_SIM_WITH_FUSE
        const auto factory = m_packetHandlers.find(m_options.deviceHandler);
        if (factory == m_packetHandlers.end()) {
            throw std::runtime_error("unknown device handler " + m_options.deviceHandler);
        }
        // The fault handler sits between the device files and the chosen handler, so
        // "device-fault" can act on packets whichever handler was selected.
        m_deviceFaults->setInner(factory->second(*this));
        char real[PATH_MAX];
        // Resolving needs a root that exists; only the directories below it are created here.
        if (::realpath(m_options.root.c_str(), real) == nullptr) {
            throw std::runtime_error("the root does not exist: " + m_options.root);
        }
        const std::string dir = std::string(real) + "/vmfs/devices/char/vmkdriver";
        // A FUSE mount whose process has died makes calls on its path fail, so leftovers go before
        // the directory is made and mounted again.
        DeviceFs::cleanStaleMounts(dir);
        makeDirs(dir, 0755);
        m_deviceFs = std::make_unique<DeviceFs>(dir, m_options.devices, m_options.readWaitMs, *m_deviceFaults);
        m_deviceFs->start();
#else
        throw std::runtime_error("this simulator was built without device support (no libfuse3)");
#endif
    }

    // The server is made last, so the first request finds the other parts ready. Until then
    // m_https is null, which the "release" and "connections" commands test for.
    m_https = std::make_unique<HttpsServer>(
        m_tls.serverContext(), m_faults, m_log,
        [this](HttpRequest& req, HttpResponse& resp) { m_redfish.handle(req, resp); }, m_options.idleCloseMs);
    return m_https->start(m_options.address, m_options.httpsPort);
}

// The pointers are tested because start() may have failed early or never run. They are not reset,
// so an explicit stop() followed by the destructor stops the same parts twice, and their own
// stop() has to bear that.
void Simulator::stop()
{
    if (m_https) {
        m_https->stop();
    }
#ifdef OMBRIX_SIM_WITH_FUSE
    if (m_deviceFs) {
        m_deviceFaults->stop();
        m_deviceFs->stop();
    }
#endif
    m_control.stop();
}

// Each handler answers a JSON object or throws std::runtime_error with the reason. Members are
// read from a const request, where a missing one is null and converts to "", 0 or false; several
// optional arguments rest on that.
void Simulator::addCoreCommands()
{
    ControlServer& c = m_control;
    c.addCommand("ping", [](const Json::Value&) { return Json::Value(Json::objectValue); });
    c.addCommand("put", [this](const Json::Value& req) {
        Json::Value out(Json::objectValue);
        out["etag"] = m_tree.seed(requireUri(req), requireObject(req, "body"));
        return out;
    });
    c.addCommand("patch", [this](const Json::Value& req) {
        const std::string uri = requireUri(req);
        ResourceTree::Snapshot snap;
        if (m_tree.patch(uri, requireObject(req, "body"), std::string(), snap) != ResourceTree::Result::Ok) {
            throw std::runtime_error("no resource at " + uri);
        }
        Json::Value out(Json::objectValue);
        out["etag"] = snap.etag;
        return out;
    });
    c.addCommand("get", [this](const Json::Value& req) {
        const std::string uri = requireUri(req);
        ResourceTree::Snapshot snap;
        if (!m_tree.get(uri, snap)) {
            throw std::runtime_error("no resource at " + uri);
        }
        Json::Value out(Json::objectValue);
        out["body"] = snap.body;
        out["etag"] = snap.etag;
        out["absent"] = snap.absent;
        return out;
    });
    c.addCommand("delete", [this](const Json::Value& req) {
        const std::string uri = requireUri(req);
        if (m_tree.remove(uri, std::string()) != ResourceTree::Result::Ok) {
            throw std::runtime_error("no resource at " + uri);
        }
        return Json::Value(Json::objectValue);
    });
    c.addCommand("absent", [this](const Json::Value& req) {
        m_tree.markAbsent(requireUri(req));
        return Json::Value(Json::objectValue);
    });
    c.addCommand("list", [this](const Json::Value& req) {
        const std::string prefix = req["prefix"].asString();
        Json::Value out(Json::objectValue);
        out["uris"] = Json::Value(Json::arrayValue);
        for (const auto& uri : m_tree.uris()) {
            // Compares plain text, not path segments: "/redfish/v1/Sys" also lists
            // "/redfish/v1/Systems". Without a prefix the empty text matches each resource.
            if (uri.compare(0, prefix.size(), prefix) == 0) {
                out["uris"].append(uri);
            }
        }
        return out;
    });
    c.addCommand("fault", [this](const Json::Value& req) {
        std::string error;
        const int id = m_faults.add(req, error);
        // 0 is the answer for a refused fault, with the reason in the error text, so it is not the
        // id of one that was added.
        if (id == 0) {
            throw std::runtime_error(error);
        }
        Json::Value out(Json::objectValue);
        out["id"] = id;
        return out;
    });
    c.addCommand("release", [this](const Json::Value& req) {
        if (!req["id"].isInt() || !m_https) {
            throw std::runtime_error("\"id\" must name a fault");
        }
        m_https->release(req["id"].asInt());
        return Json::Value(Json::objectValue);
    });
    c.addCommand("remove-fault", [this](const Json::Value& req) {
        if (!m_faults.remove(req["id"].asInt())) {
            throw std::runtime_error("no such fault");
        }
        return Json::Value(Json::objectValue);
    });
    c.addCommand("clear-faults", [this](const Json::Value&) {
        m_faults.clear();
        m_deviceFaults->clear();
        return Json::Value(Json::objectValue);
    });
    c.addCommand("faults", [this](const Json::Value&) {
        Json::Value out(Json::objectValue);
        out["faults"] = m_faults.list();
        out["deviceFaults"] = m_deviceFaults->describe();
        return out;
    });
    c.addCommand("account", [this](const Json::Value& req) {
        // Only the type is tested, so an account may have an empty password; the user name may not
        // be empty.
        if (!req["password"].isString()) {
            throw std::runtime_error("\"password\" is required");
        }
        m_sessions.setAccount(requireString(req, "user"), req["password"].asString());
        return Json::Value(Json::objectValue);
    });
    c.addCommand("remove-account", [this](const Json::Value& req) {
        if (!m_sessions.removeAccount(requireString(req, "user"))) {
            throw std::runtime_error("no such account");
        }
        return Json::Value(Json::objectValue);
    });
    c.addCommand("sessions", [this](const Json::Value&) {
        Json::Value out(Json::objectValue);
        out["sessions"] = Json::Value(Json::arrayValue);
        for (const auto& s : m_sessions.list()) {
            Json::Value v(Json::objectValue);
            v["id"] = s.id;
            v["user"] = s.user;
            v["uri"] = std::string(SessionHandler::kCollection) + "/" + s.id;
            out["sessions"].append(v);
        }
        return out;
    });
    c.addCommand("expire-sessions", [this](const Json::Value& req) {
        Json::Value out(Json::objectValue);
        // Without an "id" the store gets an empty text and ends every session.
        out["expired"] = m_sessions.expire(req["id"].asString());
        return out;
    });
    c.addCommand("log", [this](const Json::Value& req) {
        Json::Value out(Json::objectValue);
        // A missing "since" reads as 0.
        out["entries"] = m_log.entries(req["since"].asUInt64());
        return out;
    });
    c.addCommand("clear-log", [this](const Json::Value&) {
        m_log.clear();
        return Json::Value(Json::objectValue);
    });
    c.addCommand("connections", [this](const Json::Value&) {
        Json::Value out(Json::objectValue);
        out["accepted"] = Json::UInt64(m_https ? m_https->acceptedConnections() : 0);
        return out;
    });
    c.addCommand("device-fault", [this](const Json::Value& req) {
        FaultPacketHandler::Kind kind;
        if (!FaultPacketHandler::parseKind(req["fault"].asString(), kind)) {
            throw std::runtime_error("\"fault\" must be busy, eacces, silent or none");
        }
        // A member left out becomes -1, which is also accepted when written out. Devices run from
        // 0 to 23, so 24 is refused, and so is a count of 0.
        const int device = req.isMember("device") ? req["device"].asInt() : -1;
        const int count = req.isMember("count") ? req["count"].asInt() : -1;
        if (device < -1 || device >= 24 || count == 0 || count < -1) {
            throw std::runtime_error("bad device or count");
        }
        m_deviceFaults->setFault(device, kind, count);
        return Json::Value(Json::objectValue);
    });
}

} // namespace ombrix
