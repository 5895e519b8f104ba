/*
 * Parses one HTTP/1.x reply from a byte source into a response: the status line, then the header
 * block, then the body. Read runs these stages in that order and stops at the first non-zero code;
 * each takes up the stream where the last one left it, and the body stage needs the status and
 * headers already parsed. Body bytes go into the response, under a length limit, or piece by piece
 * to the caller's sink. Lengths claimed by the peer are checked against the limit before body
 * bytes are read.
 */
#include "zqhttpreader.h"

#include "zqdebuglog.h"
#include "zqlog.h"
#include "zqrc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zqsrv {

namespace {

// Largest single read of body data; with a sink it is also the most one call of the sink receives.
constexpr size_t kReadPiece = 256 * 1024;
constexpr uint64_t kFirstBodyStep = 64 * 1024;

// Tells whether the hex digits of a chunk size stopped at a proper end. "1a;x=1" stops at the
// semicolon and counts as 26, while "1g" stops at a letter and is refused.
bool chunkSizeEnds(char c)
{
    return c == '\0' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only white space before the colon: the name would be empty once its leading blanks go.
bool blankName(const String& line, uint32_t colon)
{
    for (uint32_t i = 0; i < colon; ++i) {
        if (!std::isspace(static_cast<unsigned char>(line[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

HttpReplyReader::HttpReplyReader(ByteSource& source, std::string peer) : m_source(source), m_peer(std::move(peer)) {}

// On failure the response keeps whatever was stored before, so its contents count only when 0
// comes back.
int HttpReplyReader::Read(HttpResponse& response, const HttpBodySink* sink, bool headRequest)
{
    int rc = ReadStatus(response);
    if (rc == 0) {
        rc = ReadHeaders(response);
    }
    if (rc == 0) {
        rc = ReadBody(response, sink, headRequest);
    }
    return rc;
}

int HttpReplyReader::ReadStatus(HttpResponse& response)
{
    String line;
    const int rc = m_source.ReadLine(line);
    // Set before rc is judged, so a failed read that delivered no text counts as nothing received
    // too.
    m_receivedNothing = line.IsEmpty();
    if (rc != 0) {
        DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseStatus: Socket.ReadLine failed\n");
        return rc;
    }
    // The prefix is nine characters long, so a line that passes has its status code starting at
    // index 9.
    if (line.Length() < 9 ||
        (std::strncmp(line.Text(), "HTTP/1.1 ", 9) != 0 && std::strncmp(line.Text(), "HTTP/1.0 ", 9) != 0)) {
        DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseStatus: Response doesn't begin with HTTP/1.1\n");
        return ZQSRV_RC_InvalidDataFormat;
    }
    // Four characters, not three: in "HTTP/1.1 200 OK" this takes "200 " and atoi stops at the
    // blank, while a four-digit code such as "2000" comes out above 999 and is refused.
    const String code = line.Mid(9, 4);
    const int status = std::atoi(code.Text());
    if (status < 100 || status > 999) {
        DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseStatus: Invalid status code\n");
        return ZQSRV_RC_InvalidDataFormat;
    }
    response.status = status;
    response.reason = line.Mid(13);
    response.reason.Trim();
    // A status outside 2xx is logged but is no failure here; the caller judges it by
    // response.status.
    if (status < 200 || status > 299) {
        DebugPrint(ZQ_DBG_DETAIL, "HttpClient::ReceiveResponseStatus: %d %s\n", status, response.reason.Text());
    }
    return ZQSRV_RC_Success;
}

int HttpReplyReader::ReadHeaders(HttpResponse& response)
{
    return readFieldLines(&response.headers, "header");
}

// Header lines, or with no list the trailer lines after the last chunk, up to the empty
// line that ends them. Both are bounded alike; trailer lines are dropped unread, and a
// stream that ends after the last chunk has delivered a whole body.
int HttpReplyReader::readFieldLines(Buffer* headers, const char* kind)
{
    uint64_t lines = 0;
    uint64_t bytes = 0;
    for (;;) {
        String line;
        const int rc = m_source.ReadLine(line);
        if (rc != 0) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseHeaders: Socket read failed\n");
            return rc;
        }
        // A blank line still holds its line end at this point, so an empty string means that the
        // stream ended, not the block.
        if (line.IsEmpty()) {
            if (headers == nullptr) {
                return ZQSRV_RC_Success;
            }
            // The stream ended before the blank line that closes the header block.
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseHeaders: Socket read failed\n");
            return ZQSRV_RC_IOError;
        }
        // Counted before trimming, so trailing white space uses up the byte limit as well.
        bytes += line.Length();
        line.TrimRight();
        if (line.IsEmpty()) {
            return ZQSRV_RC_Success;
        }
        // Checked before a line is stored; exactly kMaxHttpHeaderLines lines still pass.
        if (++lines > kMaxHttpHeaderLines || bytes > kMaxHttpHeaderBytes) {
            LogMessage(ZQ_LOG_ERROR, "Refused a reply from %s: its %s lines exceed the limit of %u lines or %u bytes",
                       m_peer.c_str(), kind, kMaxHttpHeaderLines, kMaxHttpHeaderBytes);
            return ZQSRV_RC_InvalidDataFormat;
        }
        if (headers == nullptr) {
            continue;
        }
        // A NUL would cut the name or value short where they are read as text, so that
        // "Transfer-Encoding\0x: chunked" read as a header it is not.
        const uint32_t colon = line.Find(':');
        if (colon == String::npos || colon == 0 || std::memchr(line.Text(), '\0', line.Length()) != nullptr ||
            blankName(line, colon)) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseHeaders: Invalid header: %s\n", line.Text());
            return ZQSRV_RC_InvalidDataFormat;
        }
        const String name = line.Mid(0, colon);
        const String value = line.Mid(colon + 1);
        AddHttpHeader(*headers, name.Text(), value.Text());
    }
}

// Reads exactly n body bytes into the response or the sink.
int HttpReplyReader::readBodyBytes(HttpResponse& response, const HttpBodySink* sink, uint64_t n, uint64_t expectedTotal,
                                   uint64_t* received)
{
    uint64_t left = n;
    while (left > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kReadPiece));
        uint8_t* target = nullptr;
        if (sink != nullptr) {
            // A fixed size rather than the piece's, so later rounds and chunks reuse the same
            // memory.
            m_scratch.resize(kReadPiece);
            target = m_scratch.data();
        } else {
            String& body = response.body;
            const uint64_t have = body.Length();
            const uint64_t need = have + piece;
            if (body.Capacity() < need) {
                // Grow with what actually arrives, so a claimed length alone sizes nothing.
                const uint64_t doubled = std::max<uint64_t>(uint64_t(body.Capacity()) * 2, kFirstBodyStep);
                // For 1,000,000 expected bytes and an empty body the first step reserves 262,144,
                // one full piece. From that capacity the next steps give 524,288 and then
                // 1,000,000, as the doubled 1,048,576 is capped at the expected total.
                const uint64_t room = std::min<uint64_t>(std::max<uint64_t>(need, doubled), expectedTotal);
                body.Reserve(static_cast<uint32_t>(room), true);
            }
            // Taken afresh in each round, because growing the body can move its text.
            target = reinterpret_cast<uint8_t*>(body.Data()) + have;
        }
        size_t got = 0;
        const int rc = m_source.Read(target, piece, &got);
        // Done before rc is judged, so bytes that came ahead of a failure stay in the body; the
        // length is also the next round's write offset.
        if (sink == nullptr && got > 0) {
            response.body.SetLength(static_cast<uint32_t>(response.body.Length() + got), true);
        }
        *received += got;
        if (rc != 0) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseBody: Socket read failed\n");
            return rc;
        }
        if (sink != nullptr && got > 0) {
            // A non-zero code from the sink stops the transfer and goes back to the caller
            // unchanged.
            const int sinkRc = (*sink)(target, got);
            if (sinkRc != 0) {
                return sinkRc;
            }
        }
        // The source fills the whole piece unless the stream ends, so a short count without an
        // error means a cut-off body.
        if (got < piece) {
            LogMessage(ZQ_LOG_ERROR, "The connection to %s closed after %llu of %llu body bytes", m_peer.c_str(),
                       static_cast<unsigned long long>(*received), static_cast<unsigned long long>(expectedTotal));
            return ZQSRV_RC_IOError;
        }
        left -= got;
    }
    return ZQSRV_RC_Success;
}

// Logs the refusal and returns the code for it, so that callers can refuse in one return
// statement.
int HttpReplyReader::refuseLength(const char* what, unsigned long long value, uint64_t limit)
{
    LogMessage(ZQ_LOG_ERROR, "Refused a reply from %s: %s of %llu bytes exceeds the limit of %llu bytes",
               m_peer.c_str(), what, value, static_cast<unsigned long long>(limit));
    return ZQSRV_RC_InvalidDataFormat;
}

// Repeats size line, data and line end until a chunk of size 0. The running total covers all
// chunks and never passes the limit, as each size is checked before its data is read.
int HttpReplyReader::readChunked(HttpResponse& response, const HttpBodySink* sink, uint64_t limit, uint64_t* total)
{
    for (;;) {
        String line;
        int rc = m_source.ReadLine(line);
        if (rc == 0 && line.IsEmpty()) {
            rc = ZQSRV_RC_IOError; // the stream ended inside the body
        }
        if (rc != 0) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseBody: Socket read failed\n");
            return rc;
        }
        // A size line that is not hex would read as 0, the last chunk, and pass
        // a cut-off body as complete.
        const char* sizeText = line.Text();
        char* sizeEnd = nullptr;
        // strtoull reports an overflow through errno but does not reset it on success.
        errno = 0;
        const unsigned long long size = std::strtoull(sizeText, &sizeEnd, 16);
        // strtoull would skip leading blanks and accept a sign, so the first character must itself
        // be a hex digit; this rules out "-1".
        if (!std::isxdigit(static_cast<unsigned char>(sizeText[0])) || !chunkSizeEnds(*sizeEnd)) {
            LogMessage(ZQ_LOG_ERROR, "Refused a reply from %s: malformed chunk size line", m_peer.c_str());
            return ZQSRV_RC_InvalidDataFormat;
        }
        // Subtracting cannot wrap, while adding could: with a limit of 100 and 90 received, a size
        // of 20 is over the 10 left.
        if (errno == ERANGE || size > limit - *total) {
            return refuseLength("a chunk", size, limit);
        }
        if (size > 0) {
            // The expected total reaches only to the end of this chunk, so the body grows chunk by
            // chunk.
            rc = readBodyBytes(response, sink, size, *total + size, total);
            if (rc != 0) {
                return rc;
            }
        }
        if (size == 0) {
            // Trailer fields left in the stream would start the next reply read on a
            // kept-alive connection.
            return readFieldLines(nullptr, "trailer");
        }
        // The data is followed by a line end of its own. Left in the stream, it would be taken for
        // the next size line and refused as malformed.
        line.Clear();
        rc = m_source.ReadLine(line);
        if (rc != 0) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseBody: Socket read failed\n");
            return rc;
        }
    }
}

int HttpReplyReader::ReadBody(HttpResponse& response, const HttpBodySink* sink, bool headRequest)
{
    // A sink stores nothing in the response, so only a body kept in memory is limited.
    const uint64_t limit = sink != nullptr ? UINT64_MAX : kMaxHttpReplyBodyLength;
    uint64_t total = 0;
    // A reply to a HEAD request may state a Content-Length although no body follows; reading for
    // it would wait for bytes that do not come.
    if (headRequest || response.status == 204 || response.status == 304 ||
        (response.status >= 100 && response.status < 200)) {
        return ZQSRV_RC_Success; // these replies carry no body
    }
    if (GetHttpHeader(response.headers, "Transfer-Encoding").Equals("chunked")) {
        const int rc = readChunked(response, sink, limit, &total);
        if (rc != 0) {
            return rc;
        }
    } else {
        const String text = GetHttpHeader(response.headers, "Content-Length");
        errno = 0;
        const unsigned long long n = std::strtoull(text.Text(), nullptr, 10);
        // strtoull accepts a minus sign and turns "-1" into the largest value without setting
        // ERANGE. With a sink that value equals the limit and would pass, hence the search for the
        // sign.
        if (errno == ERANGE || n > limit || text.Find('-') != String::npos) {
            return refuseLength("a Content-Length", n, limit);
        }
        // A text that does not start with a number parses as 0, and then no body is read.
        if (n > 0) {
            const int rc = readBodyBytes(response, sink, n, n, &total);
            if (rc != 0) {
                return rc;
            }
        }
    }
    DebugPrint(ZQ_DBG_DETAIL, "HttpClient::ReceiveResponseBody: Received %lu bytes\n",
               static_cast<unsigned long>(total));
    return ZQSRV_RC_Success;
}

} // namespace zqsrv
