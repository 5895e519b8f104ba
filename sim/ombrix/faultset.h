#pragma once

#include "httpmessage.h"

#include <json/json.h>

#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

// Faults injected per URI by the control interface. A fault matches a path exactly
// (or every path below a pattern ending in "*") and optionally one method; it applies
// to the next "count" matching requests, or to all of them without a count, once the
// first "skip" matching requests have passed untouched. With
// "repeat" it lets the request after those through and starts over: fail "count" times,
// then succeed, again and again. With "processed" the request takes effect and only its
// reply is bent, as when a controller acts on a request whose answer then goes astray.
struct Fault
{
    enum class Action { None, Close, Reset };

    int id = 0;
    std::string uri;
    bool prefix = false;
    std::string method; // "" for every method
    int remaining = -1; // -1: unlimited
    int skip = 0;       // matching requests still to let through first
    int count = -1;     // as given
    bool repeat = false;
    bool passNext = false; // repeat: the next matching request goes through
    int status = 0;        // 0: answer as usual
    std::string messageId; // of the error body of a status without a body ("" the usual one)
    std::string message;
    bool hasBody = false;
    std::string body;
    bool jsonBody = false;
    HeaderList headers; // added to (or replacing in) the reply
    int delayMs = 0;
    bool hold = false; // the request waits for the "release" of this fault first
    Action action = Action::None;
    bool chunked = false;
    size_t chunkSize = 0; // 0: one chunk for the whole body
    bool keepAlive = true;
    // The request is handled as usual first (its effects stay); then the fault's status,
    // body and headers make the whole reply, or "close" drops it.
    bool processed = false;

    Json::Value toJson() const;
};

class FaultSet
{
public:
    // Parses a fault description; answers its id, or 0 with the reason in error.
    int add(const Json::Value& desc, std::string& error);
    // The first fault that matches, with its count consumed; false when none does.
    bool take(const std::string& method, const std::string& path, Fault& out);
    bool remove(int id);
    void clear();
    Json::Value list() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
    int m_nextId = 1;
};

} // namespace ombrix
