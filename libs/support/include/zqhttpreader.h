#pragma once

#include "zqhttp.h"
#include "zqstring.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zqsrv {

// Most header lines a reply may carry, and most bytes they may hold together: a peer
// that streams header lines must not grow the client's memory without bound.
constexpr uint32_t kMaxHttpHeaderLines = 256;
constexpr uint32_t kMaxHttpHeaderBytes = 65536;

// Where a reply is read from: the client's connection, or bytes in memory.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // One line up to and including its line feed, at most 4095 bytes (a longer line
    // arrives in pieces); empty at the end of the stream.
    virtual int ReadLine(String& line) = 0;
    // *count: bytes obtained, fewer than size only when the stream ended.
    virtual int Read(void* buffer, size_t size, size_t* count) = 0;
};

// Reads one reply (status line, header lines, counted or chunked body) from a source.
// Borrows the source; peer names it in the log lines of refused replies.
class HttpReplyReader
{
public:
    HttpReplyReader(ByteSource& source, std::string peer);

    // The three steps in order; the first failure ends the read. A body goes to sink
    // when one is given; a reply to HEAD, and 1xx, 204 and 304 replies, carry none.
    int Read(HttpResponse& response, const HttpBodySink* sink, bool headRequest);
    int ReadStatus(HttpResponse& response);
    int ReadHeaders(HttpResponse& response);
    int ReadBody(HttpResponse& response, const HttpBodySink* sink, bool headRequest);

    // The stream ended (or failed) before the first byte of the status line.
    bool ReceivedNothing() const { return m_receivedNothing; }

private:
    int readBodyBytes(HttpResponse& response, const HttpBodySink* sink, uint64_t n, uint64_t expectedTotal,
                      uint64_t* received);
    int readChunked(HttpResponse& response, const HttpBodySink* sink, uint64_t limit, uint64_t* total);
    int refuseLength(const char* what, unsigned long long value, uint64_t limit);
    int readFieldLines(Buffer* headers, const char* kind);

    ByteSource& m_source;
    std::string m_peer;
    bool m_receivedNothing = false;
    std::vector<uint8_t> m_scratch;
};

} // namespace zqsrv
