/*
 * Answers a Redfish request that arrives as one string of HTTP text and returns the reply as one
 * string. The text is parsed into an HttpRequest, matched against the configured faults, passed to
 * the service through answerRequest, recorded in the request log and formatted. A text that cannot
 * be parsed gets an error reply straight away and uses up no fault, reaches no service and leaves
 * no log record.
 */
#include "blobredfish.h"

#include "faultreply.h"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace ombrix {

namespace {

std::string trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return std::string();
    }
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Parses the request text as strictly as the HTTPS side reads a request; 0 or the
// status to refuse it with.
int parse(const std::string& text, HttpRequest& req)
{
    size_t pos = 0;
    // Takes the next CRLF-terminated line and moves pos behind it. After the blank line that ends
    // the headers, pos therefore stands on the first body byte.
    auto line = [&](std::string& out) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            return false;
        }
        out = text.substr(pos, end - pos);
        pos = end + 2;
        return true;
    };
    std::string first;
    if (!line(first)) {
        return 400;
    }
    // Exactly two spaces are allowed. In "GET /redfish/v1 HTTP/1.1" they sit at 3 and 15, so the
    // target is the 11 characters from 4.
    const size_t sp1 = first.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : first.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || first.find(' ', sp2 + 1) != std::string::npos) {
        return 400;
    }
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = first.substr(sp2 + 1);
    if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") {
        return 400;
    }
    for (;;) {
        std::string h;
        if (!line(h)) {
            return 400;
        }
        if (h.empty()) {
            break;
        }
        req.headerLines.push_back(h);
        const size_t colon = h.find(':');
        // Blank space before the colon is refused, which covers both "Host : x" and a continuation
        // line that starts with a space.
        if (colon == std::string::npos || colon == 0 || h.find_first_of(" \t") < colon) {
            return 400;
        }
        req.headers.emplace_back(h.substr(0, colon), trimmed(h.substr(colon + 1)));
    }
    std::string body = text.substr(pos);
    const std::string cl = headerValue(req.headers, "Content-Length");
    if (!cl.empty()) {
        // Twelve digits at most, so std::stoull cannot overflow and throw.
        if (cl.size() > 12 || !std::all_of(cl.begin(), cl.end(), [](unsigned char c) { return std::isdigit(c); })) {
            return 400;
        }
        const size_t n = std::stoull(cl);
        // A body shorter than announced is refused and surplus text is cut off. Without
        // Content-Length, everything after the headers is the body.
        if (n > body.size()) {
            return 400;
        }
        body.resize(n);
    }
    req.body = body;
    int refused = 0;
    if (!decodeContentCoding(req, refused)) {
        return refused;
    }
    // Without a "?" the npos length makes the whole target the path. "/a?b=1" splits into "/a" and
    // "b=1".
    const size_t q = req.target.find('?');
    req.path = normalisePath(req.target.substr(0, q));
    req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    return 0;
}

std::string format(const HttpResponse& resp)
{
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reasonPhrase(resp.status) + "\r\n";
    if (!hasHeader(resp.headers, "OData-Version")) {
        out += "OData-Version: 4.0\r\n";
    }
    // Both framing headers are dropped: the length is computed from the actual body below, and the
    // body is written in one unchunked piece.
    for (const auto& h : resp.headers) {
        if (!equalsIgnoreCase(h.first, "Content-Length") && !equalsIgnoreCase(h.first, "Transfer-Encoding")) {
            out += h.first + ": " + h.second + "\r\n";
        }
    }
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n\r\n";
    return out + resp.body;
}

} // namespace

std::string BlobRedfish::handle(const std::string& requestText, bool productionHost)
{
    HttpRequest req;
    req.productionHost = productionHost;
    HttpResponse resp;
    const int refused = parse(requestText, req);
    Fault fault;
    bool faulted = false;
    if (refused != 0) {
        resp.setError(refused, "MalformedJSON", "The request text could not be read.");
    } else {
        // The raw target stands in when normalising left no path, so a fault can still be matched.
        faulted = m_faults.take(req.method, req.path.empty() ? req.target : req.path, fault);
        answerRequest(faulted ? &fault : nullptr, req, resp,
                      [this](HttpRequest& q, HttpResponse& r) { m_service.handle(q, r); });
        m_log.record(req, resp.status, faulted ? fault.id : 0);
    }
    std::cerr << "ombrix-sim: BLOB " << req.method << " " << RequestLog::maskTarget(req.target) << " -> " << resp.status
              << (faulted ? " (fault " + std::to_string(fault.id) + ")" : std::string()) << "\n";
    return format(resp);
}

} // namespace ombrix
