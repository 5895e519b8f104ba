#pragma once

#include "zqstring.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zqsrv {

struct Credentials;

// Bounds of every wait on the network, in program milliseconds (scaled by
// NUV_TIME_SCALE in tests). A read or write that sees no progress for its
// bound fails with -30; a connect or handshake past its bound fails with -7.
// The TCP connect and the TLS handshake have connectMs each in all; one
// exchange of the HTTP client (connect, request and whole reply) has exchangeMs,
// so a peer that trickles bytes cannot hold a request for ever.
struct NetTimeouts
{
    int64_t connectMs = 30000;
    int64_t readMs = 120000;
    int64_t writeMs = 120000;
    int64_t exchangeMs = 600000;
};

// A buffered connection, TLS or plain TCP. What is written is collected in a
// buffer of its own until Flush and wiped once sent, as requests carry credentials.
class NetSocket
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual bool IsOpen() const = 0;
        virtual void Close() = 0;
        // certificate: processed credentials of type 8 used as client certificate, or null.
        virtual int Connect(const char* host, uint32_t port, bool tls, const Credentials* certificate) = 0;
        // *count: bytes obtained (fewer than asked only when the stream ended).
        virtual int Read(void* buffer, size_t size, size_t* count) = 0;
        virtual int ReadLine(char* buffer, size_t size, size_t* length) = 0;
        virtual int ReadLine(String& line) = 0;
        virtual int Write(const void* bytes, size_t count) = 0;
        virtual int WriteString(const char* text) = 0;
        virtual int Flush() = 0;
        virtual void SetTimeouts(const NetTimeouts& timeouts) = 0;
        virtual void SetDeadline(int64_t deadlineMs) = 0;
        virtual bool InputPending() const = 0;
    };

    NetSocket();
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    bool IsOpen() const { return m_impl->IsOpen(); }
    void Close() { m_impl->Close(); }
    int Connect(const char* host, uint32_t port, bool tls, const Credentials* certificate)
    {
        return m_result = m_impl->Connect(host, port, tls, certificate);
    }
    int Read(void* buffer, size_t size, size_t* count) { return m_result = m_impl->Read(buffer, size, count); }
    int ReadLine(char* buffer, size_t size, size_t* length)
    {
        return m_result = m_impl->ReadLine(buffer, size, length);
    }
    int ReadLine(String& line) { return m_result = m_impl->ReadLine(line); }
    int Write(const void* bytes, size_t count) { return m_result = m_impl->Write(bytes, count); }
    int WriteString(const char* text) { return m_result = m_impl->WriteString(text); }
    int Flush() { return m_result = m_impl->Flush(); }
    void SetTimeouts(const NetTimeouts& timeouts) { m_impl->SetTimeouts(timeouts); }
    // Every later wait ends by deadlineMs, a CClock::monotonicMs reading (0: none):
    // a connect fails with -7, a read or write with -30.
    void SetDeadline(int64_t deadlineMs) { m_impl->SetDeadline(deadlineMs); }
    // Whether bytes, or the end of the stream, wait to be read now (no waiting).
    bool InputPending() const { return m_impl->InputPending(); }
    int GetLastResult() const { return m_result; }

private:
    std::unique_ptr<ImplBase> m_impl;
    int m_result = 0;
};

} // namespace zqsrv
