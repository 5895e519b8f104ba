/*
 * Checks URL parsing, header lists and the HTTP client, mostly against loopback servers that play
 * back fixed replies. A ScriptedServer gets a list of replies, each with what happens to the
 * connection afterwards, and hands them out request by request, even across connections. The tests
 * then compare return codes, responses, connection counts and the captured log. Many of them are
 * tables whose rows run through one loop. Where waiting matters, a stopwatch tells a quick refusal
 * from a timeout. The last test does without sockets and feeds the reply reader from memory.
 */
#include "cclock.h"
#include "nuvtest.h"
#include "supporttest.h"
#include "zarovira.h"
#include "zqhttpreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zqsrv;
using supporttest::exchange;
using supporttest::ScriptedServer;
using supporttest::text;

namespace {

// The method is given in lower case, yet the keep-alive test finds "GET" on the wire, so these
// requests also cover the change to upper case.
HttpRequest get(const char* uri = "/")
{
    return supporttest::request("get", uri);
}

std::string local(int port, const char* scheme = "http")
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

std::string repeated(const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

} // namespace

TEST(SupportUrl, ParseAndBuild)
{
    URL u;
    // The user ends at the first colon, so the password may hold colons itself. Query and fragment
    // keep their leading ? and #, which lets ToString give back the same text.
    ASSERT_TRUE(u.Parse("https://admin:pa:ss@ombrix.local:8443/redfish/v1?$expand=.#part"));
    EXPECT_EQ(text(u.scheme), "https");
    EXPECT_EQ(text(u.user), "admin");
    EXPECT_EQ(text(u.password), "pa:ss");
    EXPECT_EQ(text(u.host), "ombrix.local");
    EXPECT_EQ(u.port, 8443u);
    EXPECT_EQ(text(u.path), "/redfish/v1");
    EXPECT_EQ(text(u.query), "?$expand=.");
    EXPECT_EQ(text(u.fragment), "#part");
    EXPECT_EQ(text(u.ToString()), "https://admin:pa:ss@ombrix.local:8443/redfish/v1?$expand=.#part");

    // Without "://" the text before the colon is a host and not a scheme.
    ASSERT_TRUE(u.Parse("ombrix.local:443"));
    EXPECT_TRUE(u.scheme.IsEmpty());
    EXPECT_EQ(text(u.host), "ombrix.local");
    EXPECT_EQ(u.port, 443u);

    // The brackets stay part of the host, and the colons inside them do not start a port.
    ASSERT_TRUE(u.Parse("https://[fe80::1]:443/x"));
    EXPECT_EQ(text(u.host), "[fe80::1]");
    EXPECT_EQ(u.port, 443u);

    // Refused are port 0, a port above 65535, an empty port, a port with a letter in it, and a
    // port without a host.
    for (const char* bad : {"https://h:0/", "https://h:99999/", "https://h:/", "https://h:8a/", ":80"}) {
        EXPECT_FALSE(u.Parse(bad)) << bad;
    }

    // An empty path is sent as "/", and a query set without its question mark gets one.
    ASSERT_TRUE(u.Parse("http://host?a=1"));
    EXPECT_EQ(text(u.GetRequestPath()), "/?a=1");
    u.query = "b=2";
    EXPECT_EQ(text(u.GetRequestPath()), "/?b=2");

    // Encoding goes byte by byte: 0xE9 becomes %E9 and the slash %2F. The escape \xE9 ends before
    // the slash because that is no hex digit.
    EXPECT_EQ(text(URL::Encode("a b\xE9/c")), "a%20b%E9%2Fc");
    EXPECT_EQ(text(URL::Encode("plain-text_1.0~")), "plain-text_1.0~");
    EXPECT_TRUE(URL::NeedsEncoding("a\tb"));

    // A bare number is refused although some system parsers, such as inet_aton, take it for an
    // address.
    EXPECT_FALSE(IsNumericIPv4Address("1234"));
    EXPECT_TRUE(IsNumericIPv4Address("169.254.0.17"));
    EXPECT_FALSE(IsNumericIPv4Address("ombrix.local"));
    // A zone after the percent sign must be a number: %2 passes, %eth0 does not.
    EXPECT_TRUE(IsNumericIPv6Address("fe80::1%2"));
    EXPECT_TRUE(IsNumericIPv6Address("[::1]"));
    EXPECT_FALSE(IsNumericIPv6Address("fe80::1%eth0"));
}

TEST(SupportHttpHeaders, SetMergeAndFormat)
{
    Buffer list;
    // Leading blanks are cut from both name and value, so the lookups below find the plain text.
    AddHttpHeader(list, "  Accept-Encoding", "  identity");
    // With false as the last argument an existing header wins, whatever the case of its name; with
    // true the new value replaces it.
    SetHttpHeader(list, "accept-encoding", "gzip", false);
    EXPECT_EQ(text(GetHttpHeader(list, "ACCEPT-ENCODING")), "identity");
    SetHttpHeader(list, "Accept-Encoding", " gzip", true);
    EXPECT_EQ(text(GetHttpHeader(list, "Accept-Encoding")), "gzip");
    // Set-Cookie is an exception to replacing: both cookies stay, which with Accept-Encoding makes
    // 3 headers.
    SetHttpHeader(list, "Set-Cookie", "a=1", true);
    SetHttpHeader(list, "set-cookie", "b=2", true);
    EXPECT_EQ(HttpHeaderCount(list), 3u);
    EXPECT_EQ(FindHttpHeader(list, "X-None"), HttpHeadersEnd(list));

    Buffer extra;
    AddHttpHeader(extra, "ACCEPT-ENCODING", "br");
    AddHttpHeader(extra, "X-New", "v");
    // Merging replaces the value of a known header but keeps its place and the spelling of its
    // name; an unknown one goes to the end. The formatted block has no closing blank line.
    MergeHttpHeaders(list, extra);
    String block;
    FormatHttpHeaders(list, block);
    EXPECT_EQ(text(block), "Accept-Encoding: br\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nX-New: v\r\n");

    HttpResponse response;
    // The content type is cut at the semicolon and trimmed with its case kept, while the JSON
    // check ignores case.
    AddHttpHeader(response.headers, "Content-Type", "Application/JSON ; charset=utf-8");
    EXPECT_EQ(text(GetContentType(response)), "Application/JSON");
    EXPECT_TRUE(IsJsonResponse(response));
    response.status = 201;
    // Assignment takes over status and headers but not the result of the exchange, so the copy
    // still has 0.
    response.result = -13;
    HttpResponse copy;
    copy = response;
    EXPECT_EQ(copy.status, 201);
    EXPECT_EQ(copy.result, 0);
    EXPECT_TRUE(IsJsonResponse(copy));
    FreeHttpHeaders(list);
    FreeHttpHeaders(extra);
}

TEST(SupportHttpClient, StateErrors)
{
    HttpClient client;
    HttpRequest request = get();
    HttpResponse response;
    // Sending needs a Connect before it, and receiving needs a request that was sent; each gives
    // its own error code.
    EXPECT_EQ(client.SendRequest(request), ZQSRV_RC_NotConnected);
    EXPECT_EQ(client.ReceiveResponse(response), ZQSRV_RC_InvalidOperation);
    URL url;
    // Parse accepts any of these schemes and even an empty host; it is Connect that refuses them.
    ASSERT_TRUE(url.Parse("ftp://127.0.0.1/"));
    EXPECT_EQ(client.Connect(url), ZQSRV_RC_InvalidDataFormat);
    ASSERT_TRUE(url.Parse("https:///path"));
    EXPECT_EQ(client.Connect(url), ZQSRV_RC_InvalidServerName);

    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ScriptedServer::After::Close}});
    ASSERT_TRUE(url.Parse(local(server.port()).c_str()));
    ASSERT_EQ(client.Connect(url), 0);
    ASSERT_EQ(client.SendRequest(request), 0);
    // One request may be in flight at a time. The refused second one leaves the first intact, so
    // its reply can still be received, and that success then becomes the last result.
    EXPECT_EQ(client.SendRequest(request), ZQSRV_RC_InvalidOperation);
    EXPECT_EQ(client.ReceiveResponse(response), 0);
    EXPECT_EQ(client.GetLastResult(), 0);
    EXPECT_EQ(response.status, 200);

    NetSocket socket;
    EXPECT_EQ(socket.Connect("", 80, false, nullptr), ZQSRV_RC_InvalidParameter);
    EXPECT_EQ(socket.Connect("127.0.0.1", 0, false, nullptr), ZQSRV_RC_InvalidParameter);
}

TEST(SupportHttpClient, MalformedAndCutReplies)
{
    using After = ScriptedServer::After;
    // The last three fields describe the state after the exchange. The status stays 0 when the
    // status line itself is refused, and is 200 once that line was accepted, even if a header or
    // the body fails later. The body holds what was read before the failure: in "chunk size not
    // hex" the chunk "ab" is kept and the size zz ends the reading.
    struct Row
    {
        // The name is more than a label: the loop below picks extra checks by its first letter v
        // and by the words "huge", "trailer lines past" and "header lines past". Renaming a row
        // can switch a check on or off.
        const char* name;
        // Replies with a NUL inside pass their length, 49 and 43 bytes, because a literal alone
        // would end at the NUL. The huge chunk sizes are chosen by their sums: 2 plus 7FFFFF
        // (8388607) is 8388609, one above the 8388608 allowed, and 2 plus FFFFFFFE is 4294967296,
        // which a 32-bit sum would wrap to 0.
        std::string reply;
        // Hold sends nothing more but leaves the connection open. A client that waited for the
        // bytes it was promised would then hang until its read bound, so these rows show that the
        // refusal comes from the numbers alone.
        After after;
        int rc;
        int status;
        std::string body;
    } rows[] = {
        {"version 1.0, header without blank", "HTTP/1.0 200 OK\r\nX-Plain:value\r\nContent-Length: 2\r\n\r\nok",
         After::Close, 0, 200, "ok"},
        {"version 2", "HTTP/2 200\r\n\r\n", After::Close, ZQSRV_RC_InvalidDataFormat, 0, ""},
        {"status 099", "HTTP/1.1 099 Low\r\n\r\n", After::Close, ZQSRV_RC_InvalidDataFormat, 0, ""},
        {"empty reply", "", After::Close, ZQSRV_RC_InvalidDataFormat, 0, ""},
        {"header without colon", "HTTP/1.1 200 OK\r\nNoColonHere\r\n\r\n", After::Close, ZQSRV_RC_InvalidDataFormat,
         200, ""},
        {"header led by colon", "HTTP/1.1 200 OK\r\n: value\r\n\r\n", After::Close, ZQSRV_RC_InvalidDataFormat, 200,
         ""},
        {"chunk with extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n",
         After::Close, 0, 200, "hello"},
        {"chunked in other case", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: 3\r\n\r\nabc",
         After::Close, 0, 200, "abc"},
        {"no length", "HTTP/1.1 200 OK\r\n\r\nnot read", After::Close, 0, 200, ""},
        {"huge Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", After::Hold,
         ZQSRV_RC_InvalidDataFormat, 200, ""},
        {"negative Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", After::Hold,
         ZQSRV_RC_InvalidDataFormat, 200, ""},
        {"huge chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFF\r\n", After::Hold,
         ZQSRV_RC_InvalidDataFormat, 200, ""},
        {"chunks past the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nFFFFFFFE\r\n",
         After::Hold, ZQSRV_RC_InvalidDataFormat, 200, "ab"},
        {"huge Content-Length past the reply limit", "HTTP/1.1 200 OK\r\nContent-Length: 8388609\r\n\r\n", After::Hold,
         ZQSRV_RC_InvalidDataFormat, 200, ""},
        {"huge chunks past the reply limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n7FFFFF\r\n", After::Hold,
         ZQSRV_RC_InvalidDataFormat, 200, "ab"},
        {"reset mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", After::Reset, ZQSRV_RC_IOError,
         200, ""},
        {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", After::Close, ZQSRV_RC_IOError,
         200, "0123456789"},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\ncd\r\n",
         After::Hold, ZQSRV_RC_InvalidDataFormat, 200, "ab"},
        {"closed mid-chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", After::Close,
         ZQSRV_RC_IOError, 200, "hello"},
        {"cut in the headers", "HTTP/1.1 200 OK\r\nA: b\r\n", After::Close, ZQSRV_RC_IOError, 200, ""},
        {"NUL in a header name", std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding\0x: chunked\r\n\r\n", 49),
         After::Close, ZQSRV_RC_InvalidDataFormat, 200, ""},
        {"NUL in a header value", std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\0 9\r\n\r\nok", 43), After::Close,
         ZQSRV_RC_InvalidDataFormat, 200, ""},
        {"blank header name", "HTTP/1.1 200 OK\r\n   : value\r\n\r\n", After::Close, ZQSRV_RC_InvalidDataFormat, 200,
         ""},
        {"header lines up to the count",
         "HTTP/1.1 200 OK\r\n" + repeated("X-A: b\r\n", 255) + "Content-Length: 0\r\n\r\n", After::Close, 0, 200, ""},
        {"header lines past the count", "HTTP/1.1 200 OK\r\n" + repeated("X-A: b\r\n", 300), After::Hold,
         ZQSRV_RC_InvalidDataFormat, 200, ""},
        {"trailer lines up to the count",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n" + repeated("X-T: v\r\n", 256) + "\r\n",
         After::Hold, 0, 200, "ab"},
        {"trailer lines past the count",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n" + repeated("X-T: v\r\n", 300),
         After::Hold, ZQSRV_RC_InvalidDataFormat, 200, "ab"},
        {"header lines past the size",
         "HTTP/1.1 200 OK\r\n" + repeated("X-Big: " + std::string(4000, 'a') + "\r\n", 20), After::Hold,
         ZQSRV_RC_InvalidDataFormat, 200, ""},
    };
    for (const Row& r : rows) {
        // Opened anew for each row and before the exchange, so the log checks see the messages of
        // this row.
        nuvtest::SyslogCapture log;
        ScriptedServer server({{r.reply, r.after}});
        HttpClient client;
        HttpRequest request = get();
        HttpResponse response;
        CStopwatch watch;
        watch.start();
        EXPECT_EQ(exchange(client, local(server.port()), request, response), r.rc) << r.name;
        EXPECT_LT(watch.elapsedMs(), 5000) << r.name << ": refused without waiting for data";
        EXPECT_EQ(response.status, r.status) << r.name;
        // After a reset, bytes that had arrived but were not yet read may be lost, so the body of
        // that row depends on timing and is not compared.
        if (r.after != After::Reset) {
            EXPECT_EQ(text(response.body), r.body) << r.name;
        }
        // Several rows claim far more than they send. The buffer must grow with the bytes
        // received, not with the number in the header.
        EXPECT_LE(response.body.Capacity(), 64u * 1024) << r.name << ": no buffer sized from a claimed length";
        // The header of this row has no blank after its colon and must still be split properly.
        // The "version 2" row also starts with v but is kept out by its return code.
        if (r.rc == 0 && r.status == 200 && r.name[0] == 'v') {
            EXPECT_EQ(text(GetHttpHeader(response.headers, "x-plain")), "value");
        }
        if (std::string(r.name).find("huge") != std::string::npos) {
            EXPECT_NE(log.text().find("exceeds the limit"), std::string::npos) << r.name << ": " << log.text();
        }
        if (std::string(r.name).find("trailer lines past") != std::string::npos) {
            EXPECT_NE(log.text().find("trailer lines exceed the limit"), std::string::npos) << log.text();
        }
        // Two bounds share this message. 255 X-A lines plus Content-Length make 256, which is
        // still accepted, while 300 are not. The size row has 20 lines of 4009 bytes, so it passes
        // 65536 bytes at its 17th line (68153), far below 256 lines.
        if (std::string(r.name).find("header lines past") != std::string::npos) {
            EXPECT_NE(log.text().find("header lines exceed the limit of 256 lines or 65536 bytes"), std::string::npos)
                << r.name << ": " << log.text();
            EXPECT_LE(HttpHeaderCount(response.headers), 256u) << r.name;
        }
    }
}

TEST(SupportHttpClient, KeepAliveDecidesWhetherTheConnectionStays)
{
    using After = ScriptedServer::After;
    // The server leaves the connection open for all three replies, so the count depends on the
    // client alone: it reuses the connection when the reply says keep-alive, and opens a second
    // one when the header is absent.
    const std::string keep = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nk";
    const std::string close = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nc";
    // Trailer fields left in the stream would garble the second reply.
    const std::string trailer = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "1\r\nt\r\n0\r\nX-Checksum: 1234\r\nX-Other: b\r\n\r\n";
    struct Row
    {
        std::string reply;
        After after;
        int connections;
    } rows[] = {{keep, After::KeepOpen, 1}, {close, After::KeepOpen, 2}, {trailer, After::KeepOpen, 1}};
    for (const Row& r : rows) {
        // The script has one reply for two requests, so the server repeats it, on the same
        // connection or on the next.
        ScriptedServer server({{r.reply, r.after}});
        HttpClient client;
        URL url;
        ASSERT_TRUE(url.Parse(local(server.port()).c_str()));
        ASSERT_EQ(client.Connect(url), 0);
        for (int i = 0; i < 2; ++i) {
            HttpRequest request = get("/again");
            HttpResponse response;
            ASSERT_EQ(client.SendRequest(request), 0);
            ASSERT_EQ(client.ReceiveResponse(response), 0) << r.reply;
            EXPECT_EQ(text(response.body).size(), 1u) << r.reply;
            // Trailer fields are read up to their blank line and then dropped; they do not show up
            // among the headers.
            EXPECT_TRUE(GetHttpHeader(response.headers, "X-Checksum").IsEmpty()) << r.reply;
        }
        EXPECT_EQ(server.connections(), r.connections) << r.reply;
        const std::string sent = server.lastRequest();
        // Checks the start of the request byte for byte, including the order of Host and Accept.
        EXPECT_EQ(sent.rfind("GET /again HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n", 0), 0u) << sent;
    }
}

TEST(SupportHttpClient, SilentPeersFailWithinTheirBound)
{
    // The default bounds, in program time, sped up 200 times.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "200");
    nuvtest::SyslogCapture log;
    {
        ScriptedServer silent({{"", ScriptedServer::After::Hold}});
        HttpClient client;
        HttpRequest request = get();
        HttpResponse response;
        CStopwatch watch;
        watch.start();
        EXPECT_EQ(exchange(client, local(silent.port()), request, response), ZQSRV_RC_TimedOut);
        // The stopwatch runs in program time, so the two checks use different clocks: the default
        // bound of 120000 ms lasts about 600 ms of real time at this scale, while the program must
        // still see at least 100000 ms pass.
        EXPECT_LT(CClock::toRealMs(watch.elapsedMs()), 10000);
        EXPECT_GE(watch.elapsedMs(), 100000);
    }
    EXPECT_NE(log.text().find("within 120000 ms"), std::string::npos) << log.text();
    {
        // Over https the silence falls into the handshake. That belongs to connecting, so the
        // shorter bound of 30000 ms applies and the result is CantConnect, not TimedOut.
        ScriptedServer silent({{"", ScriptedServer::After::Hold}}, false);
        HttpClient client;
        HttpRequest request = get();
        HttpResponse response;
        EXPECT_EQ(exchange(client, local(silent.port(), "https"), request, response), ZQSRV_RC_CantConnect);
    }
    EXPECT_NE(log.text().find("timed out after 30000 ms"), std::string::npos) << log.text();
}

TEST(SupportHttpClient, ConnectTimesOutOnAFullBacklog)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is left at 0 for the system to choose, and getsockname reads the chosen one back
    // after the bind.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // With the smallest backlog and nobody calling accept, the queue is soon full, and Linux then
    // leaves further attempts unanswered instead of refusing them.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, since some of these connects cannot complete and would stall the test;
        // their results do not matter. The sockets stay open until the end because closing them
        // could free room in the queue.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(fd);
    }
    NetSocket socket;
    NetTimeouts bounds;
    bounds.connectMs = 300;
    socket.SetTimeouts(bounds);
    CStopwatch watch;
    watch.start();
    EXPECT_EQ(socket.Connect("127.0.0.1", ntohs(a.sin_port), false, nullptr), ZQSRV_RC_CantConnect);
    // Well below the default of 30000 ms, so this also shows that the bound set here is the one in
    // force.
    EXPECT_LT(watch.elapsedMs(), 5000);
    for (int fd : fillers) {
        ::close(fd);
    }
    ::close(listener);
}

TEST(SupportHttpClient, RefusesCrLfOrNulInWhatItSends)
{
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok",
                            ScriptedServer::After::KeepOpen}});
    // Builds a String from a pointer and a length, as a NUL would end a plain C string.
    const auto bytes = [](const char* data, uint32_t n) {
        String s;
        s.Assign(data, n);
        return s;
    };
    struct Row
    {
        const char* name;
        // Spoils one part of a request that is otherwise fine, so a refusal can be put down to
        // that part.
        std::function<void(HttpRequest&)> edit;
    } rows[] = {
        {"method", [](HttpRequest& r) { r.method = "GET / HTTP/1.1\r\nX-Injected: 1\r\nX-Rest:"; }},
        {"target", [](HttpRequest& r) { r.uri = "/ HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /next"; }},
        {"NUL in the target", [&](HttpRequest& r) { r.uri = bytes("/a\0b", 4); }},
        {"header name", [](HttpRequest& r) { AddHttpHeader(r.headers, "X-A\r\nX-Injected", "1"); }},
        {"header value", [](HttpRequest& r) { AddHttpHeader(r.headers, "X-A", "1\r\nX-Injected: 1"); }},
        {"bare LF in a value", [](HttpRequest& r) { AddHttpHeader(r.headers, "X-A", "1\nX-Injected: 1"); }},
        {"NUL in a value",
         [&](HttpRequest& r) {
             // The entry is appended directly with a String of set length, which keeps the NUL
             // inside the value.
             ArrayAppend<HttpHeader>(r.headers, HttpHeader{String("X-A"), bytes("1\0X", 3)});
         }},
    };
    nuvtest::SyslogCapture log;
    HttpClient client;
    URL url;
    ASSERT_TRUE(url.Parse(local(server.port()).c_str()));
    ASSERT_EQ(client.Connect(url), 0);
    for (const Row& r : rows) {
        HttpRequest request = get();
        r.edit(request);
        EXPECT_EQ(client.SendRequest(request), ZQSRV_RC_InvalidParameter) << r.name;
        // A good request follows each refused one on the same client. Had any bytes of the refused
        // one been written, the server would read them in front of this request.
        HttpRequest fine = get("/fine");
        HttpResponse response;
        ASSERT_EQ(client.SendRequest(fine), 0) << r.name << ": nothing of the refused request went out";
        ASSERT_EQ(client.ReceiveResponse(response), 0) << r.name;
        EXPECT_EQ(text(response.body), "ok") << r.name;
    }
    // One connection for all rows: a refusal neither closes the kept-alive connection nor makes
    // the client open another.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.lastRequest().find("X-Injected"), std::string::npos) << server.lastRequest();
    EXPECT_NE(log.text().find("Refused to send a request to 127.0.0.1:" + std::to_string(server.port()) +
                              ": CR, LF or NUL in a header"),
              std::string::npos)
        << log.text();

    // The client's own AddHeader checks at once, so such a header does not wait for SendRequest to
    // be refused.
    EXPECT_EQ(client.AddHeader("X-A", "1\r\nX-Injected: 1"), ZQSRV_RC_InvalidParameter);
    EXPECT_EQ(client.AddHeader("X-A\nX-Injected", "1"), ZQSRV_RC_InvalidParameter);
    // The host of a URL becomes the Host header.
    ASSERT_TRUE(url.Parse(("http://a\r\nX-Injected-Host:" + std::to_string(server.port()) + "/").c_str()));
    // Connect accepts this host, so the refusal has to come from SendRequest when the Host header
    // is checked.
    ASSERT_EQ(client.Connect(url), 0);
    HttpRequest request = get();
    EXPECT_EQ(client.SendRequest(request), ZQSRV_RC_InvalidParameter);
    EXPECT_EQ(server.connections(), 1);
}

TEST(SupportHttpClient, AKeptAliveConnectionLostWhileIdleIsOpenedAgain)
{
    using After = ScriptedServer::After;
    const std::string keep = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 5\r\n\r\nfirst";
    const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";
    struct Row
    {
        const char* name;
        std::string first;
        After after;
        int rc;
        int connections;
        std::string body;
    } rows[] = {
        // The request goes out, and the reply is the end of the stream.
        {"closed while idle", keep, After::Close, 0, 2, "second"},
        // Writing the request fails already.
        {"reset while idle", keep, After::ResetSoon, 0, 2, "second"},
    };
    for (const Row& r : rows) {
        // The second reply is for the connection opened as a replacement. A request that was not
        // sent again would never get "second".
        ScriptedServer server({{r.first, r.after}, {second, After::Close}});
        HttpClient client;
        HttpRequest first = get("/first");
        HttpResponse response;
        ASSERT_EQ(exchange(client, local(server.port()), first, response), 0) << r.name;
        EXPECT_EQ(text(response.body), "first") << r.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the close arrives
        HttpRequest again = get("/second");
        // The lost connection may show while writing or while reading. The client has to hide it
        // in both places, so the test takes the first failure from either call.
        int rc = client.SendRequest(again);
        if (rc == 0) {
            rc = client.ReceiveResponse(response);
        }
        EXPECT_EQ(rc, r.rc) << r.name;
        EXPECT_EQ(text(response.body), r.body) << r.name;
        EXPECT_EQ(server.connections(), r.connections) << r.name;
        if (r.rc == 0) {
            EXPECT_EQ(server.lastRequest().rfind("GET /second HTTP/1.1\r\n", 0), 0u) << server.lastRequest();
        }
    }
    // A request the peer read and left unanswered is sent again only when that is safe,
    // and never once a reply has begun; bytes that come while no request is in flight
    // mean the connection is going, and the next request takes a new one.
    const struct
    {
        // GET may be repeated without harm, but a peer may already have acted on a POST or PATCH
        // before it closed, so those fail after one connection.
        const char* method;
        std::string reply;    // to the second request, on the first connection
        // Stray bytes put in front of the next reply would be taken for its start. The POST row
        // shows that a new connection is allowed here even for POST, since nothing of the request
        // had gone out yet.
        std::string idleTail; // after the first reply
        int rc;
        int connections;
    } unanswered[] = {
        {"GET", "", "", 0, 2},
        {"POST", "", "", ZQSRV_RC_InvalidDataFormat, 1},
        {"PATCH", "", "", ZQSRV_RC_InvalidDataFormat, 1},
        {"GET", "HTTP/1.1 2", "", ZQSRV_RC_InvalidDataFormat, 1},
        {"POST", second, "HTTP/1.1 2", 0, 2},
    };
    for (const auto& r : unanswered) {
        // Traced for the plain GET row: the first reply answers /first, the second is empty and
        // closes the connection, and the third answers the repeated GET on connection 2. In the
        // row with an idle tail, the second reply already goes to the new connection.
        ScriptedServer server({{keep + r.idleTail, After::KeepOpen}, {r.reply, After::Close}, {second, After::Close}});
        HttpClient client;
        HttpRequest first = get("/first");
        HttpResponse response;
        ASSERT_EQ(exchange(client, local(server.port()), first, response), 0) << r.method;
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the tail arrives
        HttpRequest again = get("/second");
        again.method = r.method;
        int rc = client.SendRequest(again);
        if (rc == 0) {
            rc = client.ReceiveResponse(response);
        }
        EXPECT_EQ(rc, r.rc) << r.method << " " << r.reply;
        EXPECT_EQ(server.connections(), r.connections) << r.method << " " << r.reply;
        if (rc == 0) {
            EXPECT_EQ(text(response.body), "second") << r.method;
        }
    }
    // A fresh connection that ends at once is not tried again.
    ScriptedServer empty({{"", After::Close}});
    // Here no earlier exchange succeeded on the connection, so its end is no sign of an idle loss.
    // A retry would show as a second connection.
    HttpClient client;
    HttpRequest request = get();
    HttpResponse response;
    EXPECT_EQ(exchange(client, local(empty.port()), request, response), ZQSRV_RC_InvalidDataFormat);
    EXPECT_EQ(empty.connections(), 1);
}

// A peer that trickles bytes, each within the idle bound, ends at the deadline.
TEST(SupportHttpClient, TricklingPeersEndAtTheDeadline)
{
    struct Row
    {
        const char* name;
        std::string reply;
        bool tls;
        // Bounds the whole exchange, in contrast to the read bound, which starts again with each
        // byte. The handshake row sets it to 60000 so that it cannot be what ends the attempt; the
        // connect bound of 1000 ms must do that.
        int64_t exchangeMs;
        int rc;
        const char* logged;
    } rows[] = {
        {"reply", "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(200, 'x'), false, 1500,
         ZQSRV_RC_TimedOut, "did not finish within 1500 ms"},
        // A record header announcing 16 KiB, whose body comes byte by byte.
        {"handshake", std::string("\x16\x03\x03\x40\x00", 5) + std::string(200, '\0'), true, 60000,
         ZQSRV_RC_CantConnect, "timed out after 1000 ms"},
    };
    for (const Row& r : rows) {
        nuvtest::SyslogCapture log;
        // The reply row has 40 bytes of headers and 200 of body; at 50 ms a byte it would take 12
        // s, although no single gap comes near the read bound of 1000 ms.
        ScriptedServer server({{r.reply, ScriptedServer::After::Hold, 50}}, !r.tls);
        HttpClient client;
        NetTimeouts bounds;
        bounds.connectMs = 1000;
        bounds.readMs = 1000;
        bounds.exchangeMs = r.exchangeMs;
        client.SetTimeouts(bounds);
        HttpRequest request = get();
        HttpResponse response;
        CStopwatch watch;
        watch.start();
        EXPECT_EQ(exchange(client, local(server.port(), r.tls ? "https" : "http"), request, response), r.rc) << r.name;
        EXPECT_LT(watch.elapsedMs(), 4500) << r.name;
        // The lower bound shows that the client ran into its deadline and did not fail early for
        // some other reason.
        EXPECT_GE(watch.elapsedMs(), 900) << r.name;
        EXPECT_NE(log.text().find(r.logged), std::string::npos) << r.name << ": " << log.text();
    }
}

// The test main ignores SIGPIPE, but a program using the library need not: a write
// to a peer that reset the connection must fail without the signal.
TEST(SupportHttpClient, AWriteToAResetPeerRaisesNoSignal)
{
    // The test runs itself again as a child process with this variable set, and the child takes
    // this branch. A raised signal would kill the process, so it must not happen in the main test
    // run.
    if (std::getenv("NUVTEST_SIGPIPE_CHILD") != nullptr) {
        std::signal(SIGPIPE, SIG_DFL);
        // The peer closes the kept-alive connection, then resets it at the next request's
        // first bytes: the write after that reset is the one that would raise the signal.
        ScriptedServer server(
            {{"HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", ScriptedServer::After::Close},
             {"", ScriptedServer::After::Close}});
        HttpClient client;
        HttpRequest first = get();
        HttpResponse response;
        ASSERT_EQ(exchange(client, local(server.port()), first, response), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        HttpRequest post = supporttest::request("POST", "/upload");
        // 16 MiB are meant to be more than the socket buffers take at once, so the client is still
        // writing when the reset arrives.
        post.body.SetLength(16u << 20);
        std::memset(post.body.Data(), 'x', post.body.Length());
        EXPECT_EQ(client.SendRequest(post), ZQSRV_RC_IOError);
        // Leaves before the code that starts a child; otherwise the child would start children of
        // its own.
        return;
    }
    const auto child =
        supporttest::run({"/proc/self/exe", "--gtest_filter=SupportHttpClient.AWriteToAResetPeerRaisesNoSignal"}, "",
                         {"NUVTEST_SIGPIPE_CHILD=1"});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    // The exit code is not enough: a filter that matches no test, for example after a rename, also
    // ends with 0.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

namespace {

// A reply held in memory, served the way the connection serves it.
class MemorySource : public zqsrv::ByteSource
{
public:
    explicit MemorySource(std::string bytes) : m_bytes(std::move(bytes)) {}
    // Hands out the bytes up to and including the next LF, so the reader gets each line with its
    // terminator: "HTTP/1.1 200 OK" with CR LF comes as 17 bytes. A longer line arrives in pieces
    // of at most 4095 bytes.
    int ReadLine(zqsrv::String& line) override
    {
        const size_t end = std::min(m_bytes.find('\n', m_pos) + 1, m_bytes.size());
        const size_t n = std::min<size_t>(end - m_pos, 4095);
        line.Assign(m_bytes.data() + m_pos, static_cast<uint32_t>(n));
        m_pos += n;
        return 0;
    }
    // Gives as much as is left, up to the size asked for. The end of the data is no error: the
    // count is then 0 and the result still 0.
    int Read(void* buffer, size_t size, size_t* count) override
    {
        *count = std::min(size, m_bytes.size() - m_pos);
        std::memcpy(buffer, m_bytes.data() + m_pos, *count);
        m_pos += *count;
        return 0;
    }

private:
    std::string m_bytes;
    // Shared by ReadLine and Read, so the body starts right behind the last header line that was
    // read.
    size_t m_pos = 0;
};

} // namespace

TEST(SupportHttpReply, ABodyAboveTheReplyLimitIsReadOnlyIntoASink)
{
    const std::string body(zqsrv::kMaxHttpReplyBodyLength + 1, 'x');
    const std::string counted = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // The chunk sizes 400000 and 400001 are hex for 4194304 and 4194305. Each is below the limit,
    // and their sum of 8388609 is one above it, so the check has to add up the chunks.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400000\r\n" +
                                body.substr(0, 4194304) + "\r\n400001\r\n" + body.substr(0, 4194305) + "\r\n0\r\n\r\n";
    for (const std::string* reply : {&counted, &chunked}) {
        for (const bool toSink : {false, true}) {
            MemorySource source(*reply);
            zqsrv::HttpReplyReader reader(source, "peer:1");
            HttpResponse response;
            uint64_t sunk = 0;
            // Counts the bytes instead of keeping them; the return value 0 reports success to the
            // reader.
            const zqsrv::HttpBodySink sink = [&](const uint8_t*, size_t n) {
                sunk += n;
                return 0;
            };
            // The same reply is refused when it would have to be held in memory, and read in full
            // when a sink takes it.
            EXPECT_EQ(reader.Read(response, toSink ? &sink : nullptr, false), toSink ? 0 : ZQSRV_RC_InvalidDataFormat)
                << toSink;
            EXPECT_EQ(sunk, toSink ? body.size() : 0u);
            // Without a sink the counted reply is refused by its header, while the chunked one may
            // already have stored its first chunk of 4194304 bytes; the second must not be added
            // to it.
            EXPECT_LE(response.body.Length(), 4194304u);
        }
    }
}
