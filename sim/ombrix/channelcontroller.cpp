/*
 * Keeps the channel state that the packet handlers share and registers the control commands that
 * read or change it. Tests send JSON; a scenario request is checked on a copy and then taken over
 * whole, while packet handlers fetch the scenario by value and append to a bounded, numbered log.
 * One mutex guards both the scenario and the log. The registrar at the end creates the controller,
 * installs its commands and passes the same controller to the channel packet handlers it makes.
 */
#include "channelcontroller.h"

#include "channelhandler.h"
#include "jsonutil.h"
#include "phlwritehandler.h"
#include "simulator.h"

#include <memory>
#include <stdexcept>

namespace ombrix {

namespace {

const size_t kMaxLogEntries = 200000;

// An absent member keeps the current value, so a request may name just what it changes. Both
// bounds are inclusive: with lo 0 and hi 12, a month of 12 passes and 13 throws.
int member(const Json::Value& req, const char* name, int current, int lo, int hi)
{
    if (!req.isMember(name)) {
        return current;
    }
    // The type test comes first, so that a text or an object gets the range message instead of
    // failing inside the conversion.
    if (!req[name].isIntegral() || req[name].asInt64() < lo || req[name].asInt64() > hi) {
        throw std::runtime_error(std::string("\"") + name + "\" is out of range");
    }
    return req[name].asInt();
}

std::string requireText(const Json::Value& req, const char* name)
{
    if (!req[name].isString() || req[name].asString().empty()) {
        throw std::runtime_error(std::string("\"") + name + "\" is required");
    }
    return req[name].asString();
}

} // namespace

// All values go into a copy that replaces the scenario in the last step. A request with a good
// "major" and a bad "month" therefore throws and changes neither.
void ChannelScenario::merge(const Json::Value& req)
{
    ChannelScenario next = *this;
    next.controllerType = member(req, "controllerType", controllerType, 0, 255);
    next.generation = member(req, "generation", generation, 0, 255);
    next.major = member(req, "major", major, 0, 255);
    next.minor = member(req, "minor", minor, 0, 255);
    next.year = member(req, "year", year, 0, 2053);
    next.month = member(req, "month", month, 0, 12);
    next.day = member(req, "day", day, 0, 31);
    next.securityState = member(req, "securityState", securityState, 0, 255);
    // Longer text is cut to 120 bytes without an error, unlike the numbers, which are refused when
    // out of range.
    if (req.isMember("passString")) {
        next.passString = req["passString"].asString().substr(0, 120);
    }
    if (req.isMember("sessionIdBase64")) {
        std::string id;
        // An empty text decodes to no bytes and so removes a scripted session id; any other length
        // than 32 is refused.
        if (!base64Decode(req["sessionIdBase64"].asString(), id) || (!id.empty() && id.size() != 32)) {
            throw std::runtime_error("\"sessionIdBase64\" must give 32 bytes, or none");
        }
        next.sessionId = id;
    }
    // The range check above has to let 0 through for "no date", so the years 1 to 1989 are
    // excluded here. dateWord() subtracts 1990 and would go negative for them.
    if (next.year != 0 && next.year < 1990) {
        throw std::runtime_error("\"year\" must be 0 or from 1990 on");
    }
    *this = next;
}

Json::Value ChannelScenario::toJson() const
{
    Json::Value v(Json::objectValue);
    v["controllerType"] = controllerType;
    v["generation"] = generation;
    v["major"] = major;
    v["minor"] = minor;
    v["year"] = year;
    v["month"] = month;
    v["day"] = day;
    v["securityState"] = securityState;
    v["passString"] = passString;
    v["sessionIdBase64"] = base64Encode(sessionId);
    return v;
}

// Packs the date as year since 1990 from bit 10, month from bit 6 and day from bit 1, then moves
// it to the upper half. For 2022-09-04 that is 32768 + 576 + 8 = 0x8248, giving 0x82480000. The
// latest year merge() accepts, 2053, gives 63, the most that the six year bits hold.
uint32_t ChannelScenario::dateWord() const
{
    if (year == 0) {
        return 0;
    }
    const uint32_t bits = static_cast<uint32_t>((year - 1990) << 10 | month << 6 | day << 1);
    return bits << 16;
}

ChannelController::ChannelController(Simulator& sim)
    : m_sim(sim), m_identity(sim.options().stateDir), m_redfish(sim.redfish(), sim.requestLog(), sim.faults())
{
}

ChannelScenario ChannelController::scenario() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scenario;
}

std::string ChannelController::repositoryDirectory() const
{
    return m_sim.options().stateDir + "/repository";
}

// Numbers the entry under the lock, so sequence numbers rise in log order. Once the log is full,
// each new entry pushes out the oldest.
void ChannelController::logPacket(Json::Value entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    entry["seq"] = static_cast<Json::UInt64>(++m_logSeq);
    m_log.push_back(std::move(entry));
    if (m_log.size() > kMaxLogEntries) {
        m_log.pop_front();
    }
}

// "since" is exclusive: a caller that passes the last "seq" it saw gets just the newer entries.
// Takes m_mutex itself, so it must not be called with that mutex held.
Json::Value ChannelController::packetLog(uint64_t since) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value out(Json::arrayValue);
    for (const auto& e : m_log) {
        if (e["seq"].asUInt64() > since) {
            out.append(e);
        }
    }
    return out;
}

void ChannelController::installCommands()
{
    ControlServer& c = m_sim.control();
    // The lock spans both merge and toJson, so the answer shows exactly the scenario this request
    // produced.
    c.addCommand("channel-scenario", [this](const Json::Value& req) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scenario.merge(req);
        Json::Value out(Json::objectValue);
        out["scenario"] = m_scenario.toJson();
        return out;
    });
    c.addCommand("channel-fault", [this](const Json::Value& req) {
        Json::Value out(Json::objectValue);
        out["id"] = m_faults.add(req);
        return out;
    });
    c.addCommand("channel-faults", [this](const Json::Value&) {
        Json::Value out(Json::objectValue);
        out["faults"] = m_faults.list();
        return out;
    });
    c.addCommand("channel-clear-faults", [this](const Json::Value&) {
        m_faults.clear();
        return Json::Value(Json::objectValue);
    });
    c.addCommand("channel-certificate", [this](const Json::Value& req) {
        m_identity.setKind(requireText(req, "kind"));
        return Json::Value(Json::objectValue);
    });
    // Without "since" the value is 0, and as numbering starts at 1 the whole log is returned. No
    // lock is taken here because packetLog() takes it.
    c.addCommand("channel-log", [this](const Json::Value& req) {
        Json::Value out(Json::objectValue);
        out["entries"] = packetLog(req["since"].asUInt64());
        return out;
    });
    // The sequence counter is not reset, so a "since" value remembered from before the clearing
    // still works.
    c.addCommand("channel-clear-log", [this](const Json::Value&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
        return Json::Value(Json::objectValue);
    });
    c.addCommand("blob-put", [this](const Json::Value& req) {
        std::string data = req["text"].asString();
        // When both are given, "base64" wins over "text"; with neither, an empty BLOB is stored.
        if (req.isMember("base64") && !base64Decode(req["base64"].asString(), data)) {
            throw std::runtime_error("\"base64\" does not decode");
        }
        const std::string type = req.isMember("contentType") ? req["contentType"].asString() : "application/json";
        m_blobs.put(requireText(req, "namespace"), requireText(req, "key"), data, type);
        return Json::Value(Json::objectValue);
    });
    c.addCommand("blob-get", [this](const Json::Value& req) {
        BlobStore::Blob blob;
        if (!m_blobs.get(requireText(req, "namespace"), requireText(req, "key"), blob)) {
            throw std::runtime_error("no such BLOB");
        }
        Json::Value out(Json::objectValue);
        out["base64"] = base64Encode(blob.data);
        out["length"] = static_cast<Json::UInt64>(blob.data.size());
        out["etag"] = blob.etag;
        out["finalized"] = blob.finalized;
        // The content type is read as NUL-terminated text that begins after the first four bytes
        // of the info block.
        out["contentType"] = std::string(blob.info.c_str() + 4);
        return out;
    });
    c.addCommand("blob-list", [this](const Json::Value& req) {
        Json::Value out(Json::objectValue);
        out["blobs"] = m_blobs.describe(req["namespace"].asString());
        return out;
    });
    // The whole list is checked before setNamespaces() is called, so one bad name leaves the
    // namespaces as they were. A request without "names" passes on an empty list.
    c.addCommand("blob-namespaces", [this](const Json::Value& req) {
        std::vector<std::string> names;
        for (const Json::Value& name : req["names"]) {
            if (!name.isString() || name.asString().empty()) {
                throw std::runtime_error("\"names\" must be a list of namespace names");
            }
            names.push_back(name.asString());
        }
        m_blobs.setNamespaces(names);
        return Json::Value(Json::objectValue);
    });
    c.addCommand("blob-clear", [this](const Json::Value&) {
        m_blobs.clear();
        return Json::Value(Json::objectValue);
    });
    c.addCommand("healthlog", [this](const Json::Value&) { return m_healthLog.describe(); });
    c.addCommand("healthlog-clear", [this](const Json::Value&) {
        m_healthLog.clear();
        return Json::Value(Json::objectValue);
    });
}

// The channel slice: the control commands and the health log's HTTPS side from the
// start, the packet handler for --device-handler channel.
static SimSlices::Registrar reg("channel", [](Simulator& sim) {
    // Shared ownership matters here: the packet handler factory below captures the pointer and
    // every ChannelHandler gets a copy, so the controller lives as long as any of them.
    auto controller = std::make_shared<ChannelController>(sim);
    controller->installCommands();
    sim.redfish().addHandler(PhlWriteHandler::kPath,
                             std::make_shared<PhlWriteHandler>(controller->healthLog(), sim.options().root));
    sim.addPacketHandler("channel", [controller](Simulator&) { return std::make_unique<ChannelHandler>(controller); });
});

} // namespace ombrix
