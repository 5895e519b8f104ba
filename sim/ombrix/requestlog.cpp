/*
 * Turns each request into a JSON entry, masks what it recognises as secret, and keeps the entry in
 * memory and in a file. The entry is built without the lock; numbering, writing and storing then
 * happen under it, so memory and file have the same order with rising numbers. The file is written
 * only after open has been called; until then entries are kept in memory alone.
 */
#include "requestlog.h"

#include "jsonutil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace ombrix {

namespace {
// Limits only the entries in memory; the file keeps growing until clear.
const size_t kMaxEntries = 100000;
}

RequestLog::RequestLog(std::string file) : m_file(std::move(file)) {}

RequestLog::~RequestLog()
{
    if (m_out != nullptr) {
        std::fclose(m_out);
    }
}

void RequestLog::open()
{
    const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot open the request log " + m_file + ": " + std::strerror(errno));
    }
    // On success the stream owns fd and the destructor's fclose closes it; on failure fd must be
    // closed by hand.
    m_out = ::fdopen(fd, "a");
    if (m_out == nullptr) {
        ::close(fd);
        throw std::runtime_error("cannot open the request log " + m_file);
    }
}

bool RequestLog::isSecretHeader(const std::string& name)
{
    for (const char* h : {"X-Auth-Token", "Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"}) {
        if (equalsIgnoreCase(name, h)) {
            return true;
        }
    }
    return isSecretName(name);
}

std::string RequestLog::maskHeaderLine(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !isSecretHeader(line.substr(0, colon))) {
        return line;
    }
    // The name and the blanks after the colon are kept: "X-Auth-Token: abc" becomes "X-Auth-Token:
    // ***". Without a value the stars go at the end of the line.
    const size_t value = line.find_first_not_of(" \t", colon + 1);
    return line.substr(0, value == std::string::npos ? line.size() : value) + "***";
}

std::string RequestLog::maskTarget(const std::string& target)
{
    const size_t q = target.find('?');
    if (q == std::string::npos) {
        return target;
    }
    std::string out = target.substr(0, q + 1);
    size_t pos = q + 1;
    bool first = true;
    // The <= gives a last, empty pair its turn, so a trailing "&" is kept: "/a?x=1&" comes out
    // with both its parts.
    while (pos <= target.size()) {
        size_t amp = target.find('&', pos);
        if (amp == std::string::npos) {
            amp = target.size();
        }
        const std::string pair = target.substr(pos, amp - pos);
        const size_t eq = pair.find('=');
        if (!first) {
            out += '&';
        }
        first = false;
        if (eq != std::string::npos && isSecretName(pair.substr(0, eq))) {
            out += pair.substr(0, eq + 1) + "***";
        } else {
            out += pair;
        }
        pos = amp + 1;
    }
    return out;
}

void RequestLog::record(const HttpRequest& request, int status, int fault)
{
    Json::Value e(Json::objectValue);
    e["method"] = request.method;
    e["uri"] = maskTarget(request.target);
    e["path"] = request.path;
    Json::Value headers(Json::objectValue);
    for (const auto& h : request.headers) {
        const std::string value = isSecretHeader(h.first) ? std::string("***") : h.second;
        // A repeated header is joined into one value: "a" and "b" become "a, b".
        headers[h.first] = headers.isMember(h.first) ? headers[h.first].asString() + ", " + value : value;
    }
    e["headers"] = headers;
    Json::Value lines(Json::arrayValue);
    for (const auto& line : request.headerLines) {
        lines.append(maskHeaderLine(line));
    }
    e["headerLines"] = lines;
    std::string body = request.body;
    Json::Value parsed;
    // The compact form replaces the body only when maskSecrets returns true; other bodies keep the
    // bytes that came.
    if (!body.empty() && parseJson(body, parsed) && maskSecrets(parsed)) {
        body = compactJson(parsed);
    }
    if (isUtf8(body)) {
        e["body"] = body;
    } else {
        // JSON text must be UTF-8, so other bytes go in as Base64 beside an empty "body".
        e["body"] = "";
        e["bodyBase64"] = base64Encode(body);
    }
    e["user"] = request.user;
    if (!request.clientCertSubject.empty()) {
        e["clientCert"] = request.clientCertSubject;
    }
    e["status"] = status;
    e["fault"] = fault;

    std::lock_guard<std::mutex> lock(m_mutex);
    // The first entry gets 1, so entries(0) returns all that are still kept.
    e["seq"] = Json::UInt64(++m_seq);
    if (m_out != nullptr) {
        const std::string line = compactJson(e) + "\n";
        std::fwrite(line.data(), 1, line.size(), m_out);
        // Flushed for each entry, so a test reading the file finds the line once record has
        // returned.
        std::fflush(m_out);
    }
    m_entries.push_back(std::move(e));
    if (m_entries.size() > kMaxEntries) {
        m_entries.pop_front();
    }
}

Json::Value RequestLog::entries(uint64_t since) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value out(Json::arrayValue);
    for (const auto& e : m_entries) {
        if (e["seq"].asUInt64() > since) {
            out.append(e);
        }
    }
    return out;
}

// The numbering goes on after a clear, so a since value taken earlier still selects just the newer
// entries.
void RequestLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    if (m_out != nullptr) {
        std::fflush(m_out);
        // The file was opened with O_APPEND, so the next line lands at the new end, offset 0, and
        // not behind a gap.
        if (::ftruncate(::fileno(m_out), 0) != 0) {
            std::fprintf(stderr, "ombrix-sim: cannot empty the request log %s\n", m_file.c_str());
        }
    }
}

} // namespace ombrix
