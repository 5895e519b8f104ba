#pragma once

#include <json/json.h>

#include <openssl/ssl.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

// Clients the simulator tests drive it with: curl as a user would, and a small
// OpenSSL client that sees the bytes on the wire (framing, closes, resets).
namespace simtest {

struct Reply
{
    bool gotStatus = false; // a status line arrived
    bool complete = false;  // the whole body as framed by the headers arrived
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // decoded (chunks joined)
    std::string raw;  // bytes as received
    std::string header(const std::string& name) const;
    Json::Value json() const;
};

class TlsClient
{
public:
    // versions: 0 for the library's defaults, else TLS1_x_VERSION bounds.
    TlsClient(int port, const std::string& caFile, int minVersion = 0, int maxVersion = 0);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Handshake with the server certificate verified for 127.0.0.1; error text on failure.
    bool connect(std::string* error = nullptr);
    std::string protocol() const;
    bool send(const std::string& bytes);
    // Reads one response.
    Reply receive(int timeoutMs = 10000);
    // One request on this connection ("Connection: Keep-Alive" unless headers say otherwise).
    Reply request(const std::string& method, const std::string& target, const std::string& body = std::string(),
                  const std::vector<std::string>& headers = {});
    // True when the server closed the connection (or broke it) within the time.
    bool closedByPeer(int timeoutMs = 3000);

private:
    bool fill(int timeoutMs);
    bool readLine(std::string& line, int timeoutMs);
    bool readBytes(size_t n, std::string& out, int timeoutMs);

    int m_port;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
    std::string m_buf;
    std::string m_raw;
};

struct CurlResult
{
    int exitCode = -1;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const;
    Json::Value json() const;
};

// Runs curl against the simulator with its CA; extra arguments come before the URL.
CurlResult curl(const std::string& caFile, const std::string& url, const std::vector<std::string>& args = {});

Json::Value parse(const std::string& text);

// The instant of a time as the simulator's clock writes it ("2026-01-31T12:00:00+00:00");
// 0 for any other text.
std::time_t parseUtc(const std::string& text);

} // namespace simtest
