#pragma once

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace ombrix {

// The tests' side door: a Unix socket ("ctl.sock" in the state directory, mode 0600)
// that takes one JSON object a line, {"cmd": NAME, ...}, and answers one JSON object a
// line, {"ok": true, ...} or {"ok": false, "error": TEXT}. Parts of the simulator add
// their own commands.
class ControlServer
{
public:
    // Answers the reply's members besides "ok"; throws std::runtime_error to refuse.
    using Command = std::function<Json::Value(const Json::Value& request)>;

    explicit ControlServer(std::string socketPath);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    void addCommand(const std::string& name, Command command);
    void start();
    void stop();
    // The reply line for one request line (also used without the socket).
    std::string execute(const std::string& line);

private:
    void acceptLoop();
    void serve(int fd);

    std::string m_path;
    int m_listenFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, Command> m_commands;
    std::set<int> m_active;
    int m_threads = 0;
};

} // namespace ombrix
