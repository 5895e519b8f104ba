/*
 * Puts scripted faults in front of another PacketHandler. setFault() stores one rule per device;
 * onOpen() and onPacket() ask consume() whether it applies to the event, and otherwise pass the
 * call to m_inner. Without an inner handler, opens and packets simply succeed. m_mutex guards the
 * rules and is not held while the inner handler runs.
 */
#include "faultpackethandler.h"

#include <cerrno>

namespace ombrix {

namespace {
const char* kindName(FaultPacketHandler::Kind k)
{
    switch (k) {
    case FaultPacketHandler::Kind::Busy:
        return "busy";
    case FaultPacketHandler::Kind::Access:
        return "eacces";
    case FaultPacketHandler::Kind::Silent:
        return "silent";
    default:
        return "none";
    }
}
} // namespace

FaultPacketHandler::FaultPacketHandler(std::unique_ptr<PacketHandler> inner) : m_inner(std::move(inner)) {}

bool FaultPacketHandler::parseKind(const std::string& text, Kind& out)
{
    for (Kind k : {Kind::None, Kind::Busy, Kind::Access, Kind::Silent}) {
        if (text == kindName(k)) {
            out = k;
            return true;
        }
    }
    return false;
}

void FaultPacketHandler::setFault(int device, Kind kind, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removing a device's own rule exposes it to the rule for all devices again, if there is one.
    if (kind == Kind::None) {
        m_rules.erase(device);
        return;
    }
    m_rules[device] = Rule{kind, count};
}

void FaultPacketHandler::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.clear();
}

Json::Value FaultPacketHandler::describe() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value out(Json::arrayValue);
    for (const auto& r : m_rules) {
        Json::Value v(Json::objectValue);
        v["device"] = r.first;
        v["fault"] = kindName(r.second.kind);
        v["remaining"] = r.second.remaining;
        out.append(v);
    }
    return out;
}

bool FaultPacketHandler::consume(int device, Kind kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_rules.find(device);
    // A device's own rule hides the one for all, even when its kind does not match: with "busy" on
    // device 2 and "eacces" on -1, opening device 2 is not refused.
    if (it == m_rules.end()) {
        it = m_rules.find(-1);
    }
    if (it == m_rules.end() || it->second.kind != kind) {
        return false;
    }
    // A count of 2 goes to 1, then to 0 and is erased after two events; -1 is never decremented
    // and stays.
    if (it->second.remaining > 0 && --it->second.remaining == 0) {
        m_rules.erase(it);
    }
    return true;
}

int FaultPacketHandler::onOpen(int device)
{
    if (consume(device, Kind::Access)) {
        return -EACCES;
    }
    return m_inner ? m_inner->onOpen(device) : 0;
}

int FaultPacketHandler::onPacket(int device, const std::string& packet, const PacketReply& reply)
{
    if (consume(device, Kind::Busy)) {
        return -EBUSY;
    }
    // Returning 0 makes the write succeed while reply is never called, so a reader finds nothing
    // and gets EAGAIN.
    if (consume(device, Kind::Silent)) {
        return 0;
    }
    return m_inner ? m_inner->onPacket(device, packet, reply) : 0;
}

void FaultPacketHandler::onClose(int device)
{
    if (m_inner) {
        m_inner->onClose(device);
    }
}

void FaultPacketHandler::stop()
{
    if (m_inner) {
        m_inner->stop();
    }
}

} // namespace ombrix
