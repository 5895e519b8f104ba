#pragma once

#include "httpmessage.h"

#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace ombrix {

// What clients sent, for tests to assert on: method, URI, headers (also as the lines
// that came, in order and case) and body of every request, with tokens, passwords and
// other secrets replaced by "***". Kept in memory and appended to "requests.log" (one
// JSON object a line) in the state directory.
class RequestLog
{
public:
    explicit RequestLog(std::string file);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void open();
    // status 0 when no reply was sent; fault is the id of the fault applied, 0 for none.
    void record(const HttpRequest& request, int status, int fault);
    // Entries with a sequence number above since.
    Json::Value entries(uint64_t since) const;
    void clear();

    static std::string maskTarget(const std::string& target);
    // A header line with the value of a secret header replaced.
    static std::string maskHeaderLine(const std::string& line);
    static bool isSecretHeader(const std::string& name);

private:
    std::string m_file;
    FILE* m_out = nullptr;
    mutable std::mutex m_mutex;
    std::deque<Json::Value> m_entries;
    uint64_t m_seq = 0;
};

} // namespace ombrix
