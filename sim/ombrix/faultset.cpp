/*
 * Keeps an ordered list of injected faults and decides which one bends a request. A JSON
 * description is checked and turned into a fault by add, and take later walks the list, updates
 * the counters of the faults it meets and hands out a copy of the one that applies. One mutex
 * guards the list and the id counter, so the caller can act on its copy without holding the lock.
 * Order matters: among faults that match the same request, the one added earlier is considered
 * first.
 */
#include "faultset.h"

#include "jsonutil.h"

#include <algorithm>

namespace ombrix {

// Describes the fault as it stands now, with "remaining" and "skip" counted down. Members at their
// defaults are mostly left out, but "remaining" is always there, -1 meaning unlimited. The reply's
// body, message, headers and chunk size are not listed.
Json::Value Fault::toJson() const
{
    Json::Value v(Json::objectValue);
    v["id"] = id;
    v["uri"] = prefix ? uri + "*" : uri;
    if (!method.empty()) {
        v["method"] = method;
    }
    v["remaining"] = remaining;
    if (skip > 0) {
        v["skip"] = skip;
    }
    if (repeat) {
        v["repeat"] = true;
    }
    if (!messageId.empty()) {
        v["messageId"] = messageId;
    }
    if (status != 0) {
        v["status"] = status;
    }
    if (delayMs != 0) {
        v["delayMs"] = delayMs;
    }
    if (hold) {
        v["hold"] = true;
    }
    if (action != Action::None) {
        v["action"] = action == Action::Close ? "close" : "reset";
    }
    if (chunked) {
        v["encoding"] = "chunked";
    }
    if (!keepAlive) {
        v["keepAlive"] = false;
    }
    if (processed) {
        v["processed"] = true;
    }
    return v;
}

// Everything is parsed into a local fault first, and the list is touched only at the end, so a
// rejected description leaves the set unchanged and uses up no id.
int FaultSet::add(const Json::Value& desc, std::string& error)
{
    Fault f;
    if (!desc.isObject() || !desc["uri"].isString()) {
        error = "a fault needs \"uri\"";
        return 0;
    }
    // Unknown members are refused, so a misspelt option gives an error instead of a fault that
    // quietly lacks it. "cmd" is accepted but not read here. A new option must be added to this
    // list as well as parsed below.
    static const char* const known[] = {"cmd",     "uri",       "method",  "count",     "status",    "body",
                                        "headers", "delayMs",   "action",  "encoding",  "chunkSize", "keepAlive",
                                        "repeat",  "messageId", "message", "processed", "skip",      "hold"};
    for (const auto& name : desc.getMemberNames()) {
        if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return name == k; }) ==
            std::end(known)) {
            error = "unknown fault member \"" + name + "\"";
            return 0;
        }
    }
    std::string uri = desc["uri"].asString();
    if (!uri.empty() && uri.back() == '*') {
        f.prefix = true;
        uri.pop_back();
    }
    // An empty uri becomes "/": "*" thus ends up as the prefix "/", which take treats as matching
    // every path, while "" matches only "/" itself.
    f.uri = uri.empty() ? std::string("/") : normalisePath(uri);
    if (f.uri.empty()) {
        error = "bad fault uri";
        return 0;
    }
    if (desc.isMember("method")) {
        if (!desc["method"].isString()) {
            error = "\"method\" must be a string";
            return 0;
        }
        f.method = desc["method"].asString();
        // take compares methods exactly, so "get" is stored as "GET". The unsigned char parameter
        // keeps toupper within its defined range for bytes above 127.
        std::transform(f.method.begin(), f.method.end(), f.method.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    // Reads an optional integer within lo and hi, both included. A missing member counts as
    // success and leaves out at its default, which is how an absent "count" stays -1.
    const auto intIn = [&](const char* name, int lo, int hi, int& out) {
        if (!desc.isMember(name)) {
            return true;
        }
        if (!desc[name].isInt() || desc[name].asInt() < lo || desc[name].asInt() > hi) {
            error = std::string("\"") + name + "\" must be an integer from " + std::to_string(lo) + " to " +
                    std::to_string(hi);
            return false;
        }
        out = desc[name].asInt();
        return true;
    };
    int chunkSize = 0;
    if (!intIn("count", 1, 1000000, f.remaining) || !intIn("status", 100, 999, f.status) ||
        !intIn("delayMs", 0, 600000, f.delayMs) || !intIn("chunkSize", 1, 1 << 20, chunkSize) ||
        !intIn("skip", 0, 1000000, f.skip)) {
        return 0;
    }
    f.chunkSize = static_cast<size_t>(chunkSize);
    // Keeps the full count, since remaining is used up by take and a repeating fault has to be
    // refilled from it.
    f.count = f.remaining;
    if (desc.isMember("repeat")) {
        // A given count is at least 1, so a value below 1 means that none was given. Without one a
        // round would never end; even "repeat": false is refused then.
        if (!desc["repeat"].isBool() || f.remaining < 1) {
            error = "\"repeat\" must be true or false, and needs \"count\"";
            return 0;
        }
        f.repeat = desc["repeat"].asBool();
    }
    for (const char* name : {"messageId", "message"}) {
        if (desc.isMember(name) && !desc[name].isString()) {
            error = std::string("\"") + name + "\" must be a text";
            return 0;
        }
    }
    // A missing member reads as null, whose text is empty, and the reply then falls back to its
    // usual id and message.
    f.messageId = desc["messageId"].asString();
    f.message = desc["message"].asString();
    if (desc.isMember("body")) {
        f.hasBody = true;
        if (desc["body"].isString()) {
            f.body = desc["body"].asString();
        } else {
            // A body that is not a string is sent as JSON text, and jsonBody lets a reply with the
            // fault's status set the matching content type.
            f.body = prettyJson(desc["body"]);
            f.jsonBody = true;
        }
    }
    if (desc.isMember("headers")) {
        if (!desc["headers"].isObject()) {
            error = "\"headers\" must be an object";
            return 0;
        }
        for (const auto& name : desc["headers"].getMemberNames()) {
            if (!desc["headers"][name].isString()) {
                error = "header values must be strings";
                return 0;
            }
            f.headers.emplace_back(name, desc["headers"][name].asString());
        }
    }
    if (desc.isMember("action")) {
        const std::string a = desc["action"].asString();
        if (a == "close") {
            f.action = Fault::Action::Close;
        } else if (a == "reset") {
            f.action = Fault::Action::Reset;
        } else {
            error = "\"action\" must be \"close\" or \"reset\"";
            return 0;
        }
    }
    if (desc.isMember("encoding")) {
        const std::string e = desc["encoding"].asString();
        if (e != "chunked" && e != "counted") {
            error = "\"encoding\" must be \"chunked\" or \"counted\"";
            return 0;
        }
        f.chunked = e == "chunked";
    }
    if (desc.isMember("keepAlive")) {
        if (!desc["keepAlive"].isBool()) {
            error = "\"keepAlive\" must be true or false";
            return 0;
        }
        f.keepAlive = desc["keepAlive"].asBool();
    }
    if (desc.isMember("hold")) {
        if (!desc["hold"].isBool()) {
            error = "\"hold\" must be true or false";
            return 0;
        }
        f.hold = desc["hold"].asBool();
    }
    if (desc.isMember("processed")) {
        if (!desc["processed"].isBool()) {
            error = "\"processed\" must be true or false";
            return 0;
        }
        f.processed = desc["processed"].asBool();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids start at 1, which leaves 0 free as the failure answer, and clear does not reset the
    // counter, so an id is not given out again after it.
    f.id = m_nextId++;
    m_faults.push_back(f);
    return f.id;
}

// Walks the faults in order and stops at the first that applies. One that matches but lets the
// request through is passed over with continue, so a later fault can still take the same request,
// even though the earlier one has already counted it.
bool FaultSet::take(const std::string& method, const std::string& path, Fault& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (!it->method.empty() && it->method != method) {
            continue;
        }
        bool hit = it->uri == path;
        if (!hit && it->prefix) {
            // Compares only the leading characters; a path shorter than the pattern does not
            // match.
            hit = it->uri == "/" || path.compare(0, it->uri.size(), it->uri) == 0;
        }
        if (!hit) {
            continue;
        }
        // Skipping comes before everything else and is not refilled, so a repeating fault skips
        // only ahead of its first round.
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // With a count of 2 and repeat, matching requests go: fault, fault, through, fault, fault,
        // through.
        if (it->passNext) {
            it->passNext = false;
            continue;
        }
        // The copy has to be made before the count is changed, as the erase below invalidates the
        // iterator. An unlimited fault, at -1, fails the next test and stays in the list
        // unchanged.
        out = *it;
        if (it->remaining > 0 && --it->remaining == 0) {
            if (it->repeat) {
                it->remaining = it->count;
                it->passNext = true;
            } else {
                m_faults.erase(it);
            }
        }
        return true;
    }
    return false;
}

bool FaultSet::remove(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = std::find_if(m_faults.begin(), m_faults.end(), [id](const Fault& f) { return f.id == id; });
    if (it == m_faults.end()) {
        return false;
    }
    m_faults.erase(it);
    return true;
}

void FaultSet::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

Json::Value FaultSet::list() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value out(Json::arrayValue);
    for (const auto& f : m_faults) {
        out.append(f.toJson());
    }
    return out;
}

} // namespace ombrix
