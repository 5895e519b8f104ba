/*
 * Turns fault descriptions from tests into a list and picks from it the faults that apply to each
 * packet. add() checks and numbers a fault, take() matches a packet against the list and uses up
 * the skip and count values, and a fault whose count runs out is removed. The list and the next id
 * are shared under one mutex, since control commands and packet handlers both reach them.
 */
#include "channelfaults.h"

#include <stdexcept>
#include <utility>

namespace ombrix {

namespace {

// Used in both directions: add() looks up the name, toJson() the kind. A new kind needs an entry
// here, or no test can request it.
const std::pair<ChannelFault::Kind, const char*> kKinds[] = {
    {ChannelFault::Kind::Drop, "drop"},         {ChannelFault::Kind::Delay, "delay"},
    {ChannelFault::Kind::Runt, "runt"},         {ChannelFault::Kind::Sequence, "sequence"},
    {ChannelFault::Kind::Oversize, "oversize"}, {ChannelFault::Kind::Short, "short"},
    {ChannelFault::Kind::Error, "error"},       {ChannelFault::Kind::Status, "status"},
    {ChannelFault::Kind::Tag, "tag"},           {ChannelFault::Kind::Signature, "signature"},
    {ChannelFault::Kind::Empty, "empty"},
};

int intMember(const Json::Value& desc, const char* name, int fallback, int lo, int hi)
{
    if (!desc.isMember(name)) {
        return fallback;
    }
    if (!desc[name].isIntegral() || desc[name].asInt64() < lo || desc[name].asInt64() > hi) {
        throw std::runtime_error(std::string("\"") + name + "\" is out of range");
    }
    return desc[name].asInt();
}

} // namespace

Json::Value ChannelFault::toJson() const
{
    Json::Value v(Json::objectValue);
    v["id"] = id;
    for (const auto& k : kKinds) {
        if (k.first == kind) {
            v["fault"] = k.second;
        }
    }
    v["command"] = command;
    v["subcommand"] = subcommand;
    v["skip"] = skip;
    v["count"] = remaining;
    return v;
}

// Parsing finishes before the lock is taken and the id assigned, so a refused description neither
// changes the list nor uses up an id.
int ChannelFaults::add(const Json::Value& desc)
{
    ChannelFault f;
    const std::string kind = desc["fault"].asString();
    bool known = false;
    for (const auto& k : kKinds) {
        if (kind == k.second) {
            f.kind = k.first;
            known = true;
        }
    }
    if (!known) {
        throw std::runtime_error("unknown channel fault \"" + kind + "\"");
    }
    f.command = intMember(desc, "command", -1, -1, 0xFFFF);
    f.subcommand = intMember(desc, "subcommand", -1, -1, 255);
    f.skip = intMember(desc, "skip", 0, 0, 1 << 30);
    f.remaining = intMember(desc, "count", 1, -1, 1 << 30);
    f.delayMs = intMember(desc, "delayMs", 0, 0, 3600000);
    f.status = static_cast<uint32_t>(intMember(desc, "status", 0, 0, 0x7FFFFFFF));
    if (desc.isMember("code")) {
        f.code = static_cast<uint32_t>(desc["code"].asUInt());
    }
    f.length = intMember(desc, "length", 12, 8, 4096);
    f.size = intMember(desc, "size", 0, 0, 4096);
    f.bytes = intMember(desc, "bytes", 0, 0, 4096);
    f.replies = intMember(desc, "replies", 1, 1, 8);
    // take() removes a fault when its count falls from 1 to 0. A fault that started at 0 would
    // never get there and would apply for ever, as -1 does.
    if (f.remaining == 0) {
        throw std::runtime_error("\"count\" must not be 0");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    f.id = m_nextId++;
    m_faults.push_back(f);
    return f.id;
}

// Each fault counts on its own, so one packet may get several. With skip 1 and count 2, the first
// matching packet passes, the second and third get the fault, and then it is gone.
std::vector<ChannelFault> ChannelFaults::take(int command, int subcommand)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ChannelFault> out;
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        ChannelFault& f = *it;
        // The caller passes subcommand -1 for packets other than BLOB, so a fault that names a
        // subcommand does not match those.
        const bool match = (f.command < 0 || f.command == command) && (f.subcommand < 0 || f.subcommand == subcommand);
        if (!match) {
            ++it;
            continue;
        }
        if (f.skip > 0) {
            --f.skip;
            ++it;
            continue;
        }
        // A copy goes out before the count is lowered, so the caller's fault survives the erase
        // below.
        out.push_back(f);
        if (f.remaining > 0 && --f.remaining == 0) {
            it = m_faults.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

void ChannelFaults::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

Json::Value ChannelFaults::list() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value out(Json::arrayValue);
    for (const auto& f : m_faults) {
        out.append(f.toJson());
    }
    return out;
}

} // namespace ombrix
