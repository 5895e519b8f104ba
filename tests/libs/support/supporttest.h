#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zqhttp.h"

class QProcess;

// Fixtures of the support library's tests: a PKI made with the openssl
// command, real TLS servers (openssl s_server, nginx) and a scripted server.
namespace supporttest {

// The bytes of a library string.
std::string text(const zqsrv::String& s);

// A request record with method and target.
zqsrv::HttpRequest request(const char* method, const char* uri);
// Connect, send and receive; the result of the first step that fails (-100: bad URL).
int exchange(zqsrv::HttpClient& client, const std::string& url, zqsrv::HttpRequest& request,
             zqsrv::HttpResponse& response);

struct RunResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program with an argument list; stdin gets input, env adds "NAME=value" entries.
RunResult run(const std::vector<std::string>& args, const std::string& input = std::string(),
              const std::vector<std::string>& env = {});
// As run, but throws with the program's stderr when it does not exit with 0.
std::string runOk(const std::vector<std::string>& args, const std::string& input = std::string());

std::string toHex(const void* data, size_t n);
std::string toHex(const std::string& bytes);
std::string fromHex(const std::string& hex);
// The hex digits of the last "= ..." in a line of openssl dgst output.
std::string dgstHex(const std::string& output);

struct CertFiles
{
    std::string cert; // PEM
    std::string key;  // PEM, unencrypted
};

struct LeafOptions
{
    std::string commonName = "localhost";
    std::vector<std::string> altNames; // "DNS:x", "IP:1.2.3.4"
    int days = 30;                     // negative: already expired
    std::string keyType = "ec:P-256";  // "ec:P-384", "rsa:2048"
};

// Keys and certificates in a directory; passwords go to openssl through files.
class Pki
{
public:
    explicit Pki(const std::string& dir);

    CertFiles makeCA(const std::string& name, const std::string& keyType = "ec:P-256");
    CertFiles makeLeaf(const CertFiles& ca, const std::string& name, const LeafOptions& options);
    CertFiles makeSelfSigned(const std::string& name, const std::string& subject,
                             const std::string& keyType = "ec:P-384");
    std::string toDer(const std::string& certPem);
    // PKCS#8, encrypted under password (unencrypted when it is empty).
    std::string toPkcs8(const std::string& keyPem, const std::string& password, bool der);
    std::string toPfx(const CertFiles& files, const std::string& password);
    std::string dir() const { return m_dir; }

private:
    std::string passwordFile(const std::string& password);
    std::vector<std::string> newKeyArgs(const std::string& keyType);

    std::string m_dir;
    int m_serial = 1;
};

// openssl s_server on a loopback port of its own choosing.
class OpensslServer
{
public:
    OpensslServer(const CertFiles& files, const std::vector<std::string>& extraArgs);
    ~OpensslServer();
    int port() const { return m_port; }

private:
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};

// nginx with its own configuration under dir: HTTPS on a free loopback port.
class NginxServer
{
public:
    NginxServer(const std::string& dir, const CertFiles& files);
    ~NginxServer();
    int port() const { return m_port; }
    std::string wwwDir() const { return m_dir + "/www"; }

private:
    std::unique_ptr<QProcess> m_process;
    std::string m_dir;
    int m_port = 0;
};

// A plain TCP server in a thread that reads each request's header block and
// answers with a script.
class ScriptedServer
{
public:
    // ResetSoon: a reset 100 ms after the reply, once the client has read it.
    enum class After { Close, Reset, ResetSoon, Hold, KeepOpen };
    struct Reply
    {
        std::string bytes;
        After after = After::Close;
        int trickleMs = 0; // > 0: one byte at a time, this many ms apart
    };

    // Replies are used in turn, one per request; the last one repeats.
    explicit ScriptedServer(std::vector<Reply> replies, bool readRequest = true);
    ~ScriptedServer();
    int port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    std::string lastRequest() const;

private:
    void serve();
    bool serveConnection(int fd);

    std::vector<Reply> m_replies;
    bool m_readRequest;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    size_t m_next = 0;
    mutable std::mutex m_mutex;
    std::string m_lastRequest;
    std::thread m_thread;
};

// A free loopback TCP port at the time of the call.
int freePort();

// Whether the bytes (given XOR-ed with mask, so that the search leaves no plain copy
// of its own) lie anywhere in this process's writable memory, freed blocks included.
bool memoryHolds(const std::vector<uint8_t>& masked, uint8_t mask);

} // namespace supporttest
