#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Runs the simulated management controller (sim/ombrix, program ombrix-sim) for one
// test: a fresh state directory below the test's root, that root as the simulator's
// root, one account, and the ready line awaited before the constructor returns. The
// destructor stops it (also when the test fails), so nothing outlives the test case.
namespace nuvtest {

class OmbrixSim
{
public:
    struct Options
    {
        int devices = 0;                   // channel device files zqombrix-d0ccb0 ... to serve
        std::string stateDir;              // empty: root() + "/ombrix-sim"
        bool account = true;               // add the account userName() / password()
        std::vector<std::string> args;     // further command-line arguments
        std::string address = "127.0.0.1"; // a loopback address to listen on
        int httpsPort = 0;                 // 0: a free one
    };

    OmbrixSim();
    explicit OmbrixSim(const Options& options);
    ~OmbrixSim();
    OmbrixSim(const OmbrixSim&) = delete;
    OmbrixSim& operator=(const OmbrixSim&) = delete;

    static std::string program();
    // Whether the simulator was built with device files (libfuse3) and /dev/fuse exists.
    static bool hasDeviceSupport();

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    const std::string& address() const { return m_address; }
    std::string baseUrl() const; // https://ADDRESS:PORT
    std::string caFile() const;  // the CA that signed the server certificate
    std::string controlSocket() const;
    std::string stateDir() const { return m_stateDir; }
    std::string deviceDirectory() const;
    std::string deviceFile(int n) const;
    // Whether the device directory is a mount (live, or stale after a crash).
    bool devicesMounted() const;
    const std::string& userName() const { return m_user; }
    const std::string& password() const { return m_password; }
    // What the simulator wrote to standard error (its diagnostics).
    std::string diagnostics() const;

    // One control request (a JSON object text); answers the reply line. Throws
    // std::runtime_error when the simulator refuses it.
    std::string control(const std::string& requestJson);
    // Creates or replaces a resource; answers its new ETag as the "ETag" header carries it.
    std::string seed(const std::string& uri, const std::string& bodyJson);
    // Merges into an existing resource; answers the new ETag.
    std::string patch(const std::string& uri, const std::string& bodyJson);
    // The control reply with "body", "etag" and "absent" of the resource.
    std::string resource(const std::string& uri);
    // The resource answers 204 until it is written.
    void markAbsent(const std::string& uri);
    // A fault description (a JSON object text with "uri" and the fault's members); answers its id.
    int injectFault(const std::string& faultJson);
    void clearFaults();
    void addAccount(const std::string& user, const std::string& password);
    // Ends every session (or the one with the id); answers how many ended.
    int expireSessions(const std::string& id = std::string());
    // The request log as a JSON array text (entries after the sequence number since).
    std::string requestLog(unsigned long long since = 0);
    void clearRequestLog();
    // kind "busy", "eacces", "silent" or "none"; device -1 for all; count -1 until cleared.
    void deviceFault(int device, const std::string& kind, int count = -1);
    // Copies the CA file to the fixed path below the test's root, where the program looks.
    void installCaFile(const std::string& fixedPath = "/etc/ombrix-ca.pem") const;

    // SIGTERM and wait; answers the exit status (128 + signal when killed). Idempotent.
    int stop();
    // SIGKILL without any clean-up, as a crash would leave things; the next start (or
    // the destructor) detaches the stale mount.
    void kill();

private:
    void start(const Options& options);
    void reap(bool force);

    pid_t m_pid = -1;
    int m_port = 0;
    int m_status = 0;
    std::string m_stateDir;
    std::string m_root;
    std::string m_address;
    std::string m_user;
    std::string m_password;
};

// A JSON string literal for text (quotes and escapes included).
std::string jsonQuote(const std::string& text);

// True for a directory on which a file system is mounted (also a dead FUSE mount).
bool isMountPoint(const std::string& dir);

} // namespace nuvtest
