#pragma once

#include "faultset.h"
#include "httpmessage.h"
#include "requestlog.h"

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace ombrix {

// A small HTTP/1.1 server over TLS, one thread per connection. It is our own rather
// than a library's because the faults it injects (no reply, a reset in the middle of a
// body, chunked or counted framing, no keep-alive) need control over the connection.
// Every request is logged, then matched against the faults, then handed to the handler.
class HttpsServer
{
public:
    using Handler = std::function<void(HttpRequest&, HttpResponse&)>;

    // Borrows the context, faults and log; they must outlive the server. A kept-alive
    // connection idle for idleCloseMs (program time; 0: never) is closed.
    HttpsServer(SSL_CTX* ctx, FaultSet& faults, RequestLog& log, Handler handler, int idleCloseMs);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Listens on the address (port 0 picks a free one) and answers the bound port.
    int start(const std::string& address, int port);
    // Closes the listener and every connection, and waits for their threads.
    void stop();
    // TLS connections whose handshake completed, since the start.
    uint64_t acceptedConnections() const { return m_accepted.load(); }
    // Lets the requests a holding fault keeps waiting go on, now and from then on.
    void release(int faultId);

private:
    class Connection;

    void acceptLoop();
    void serve(int fd);
    // Each answers false when the request cannot be read, with the status to refuse it
    // with (0: the client went away).
    bool readRequest(Connection& conn, HttpRequest& req, int& errorStatus);
    bool readBody(Connection& conn, HttpRequest& req, int& errorStatus);
    bool sleepUnlessStopping(int ms);
    // Until the fault is released; false when the server stops first.
    bool holdUntilReleased(int faultId);
    void refuse(Connection& conn, int status);
    void lingeringClose(Connection& conn);
    static std::string formatHead(const HttpResponse& resp, bool chunked, bool keepAlive);
    static std::string chunkedBody(const std::string& body, size_t chunkSize);
    static void resetMidBody(Connection& conn, const std::string& head, const std::string& body, bool chunked);
    // The response's file body (its first limit bytes), counted or chunked; false when
    // it could not be read or sent whole.
    static bool writeFileBody(Connection& conn, const HttpResponse& resp, bool chunked, size_t chunkSize,
                              uint64_t limit);
    // Ends the connection with a TCP reset once what was sent has left.
    static void resetConnection(Connection& conn);

    SSL_CTX* m_ctx;
    FaultSet& m_faults;
    RequestLog& m_log;
    Handler m_handler;
    int m_idleCloseMs;
    int m_listenFd = -1;
    std::thread m_acceptThread;
    std::atomic<bool> m_stopping{false};
    std::atomic<uint64_t> m_accepted{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::set<int> m_active;
    std::set<int> m_released; // fault ids
    int m_threads = 0;
};

} // namespace ombrix
