#include "cclock.h"
#include "nuvtest.h"
#include "supporttest.h"
#include "zarovira.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace zqsrv;
using supporttest::exchange;
using supporttest::ScriptedServer;
using supporttest::text;

namespace {

HttpRequest get(const char* uri = "/")
{
    return supporttest::request("get", uri);
}

std::string local(int port, const char* scheme = "http")
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

} // namespace

TEST(SupportUrl, ParseAndBuild)
{
    URL u;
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

    ASSERT_TRUE(u.Parse("ombrix.local:443"));
    EXPECT_TRUE(u.scheme.IsEmpty());
    EXPECT_EQ(text(u.host), "ombrix.local");
    EXPECT_EQ(u.port, 443u);

    ASSERT_TRUE(u.Parse("https://[fe80::1]:443/x"));
    EXPECT_EQ(text(u.host), "[fe80::1]");
    EXPECT_EQ(u.port, 443u);

    for (const char* bad : {"https://h:0/", "https://h:99999/", "https://h:/", "https://h:8a/", ":80"}) {
        EXPECT_FALSE(u.Parse(bad)) << bad;
    }

    ASSERT_TRUE(u.Parse("http://host?a=1"));
    EXPECT_EQ(text(u.GetRequestPath()), "/?a=1");
    u.query = "b=2";
    EXPECT_EQ(text(u.GetRequestPath()), "/?b=2");

    EXPECT_EQ(text(URL::Encode("a b\xE9/c")), "a%20b%E9%2Fc");
    EXPECT_EQ(text(URL::Encode("plain-text_1.0~")), "plain-text_1.0~");
    EXPECT_TRUE(URL::NeedsEncoding("a\tb"));

    EXPECT_FALSE(IsNumericIPv4Address("1234"));
    EXPECT_TRUE(IsNumericIPv4Address("169.254.0.17"));
    EXPECT_FALSE(IsNumericIPv4Address("ombrix.local"));
    EXPECT_TRUE(IsNumericIPv6Address("fe80::1%2"));
    EXPECT_TRUE(IsNumericIPv6Address("[::1]"));
    EXPECT_FALSE(IsNumericIPv6Address("fe80::1%eth0"));
}

TEST(SupportHttpHeaders, SetMergeAndFormat)
{
    Buffer list;
    AddHttpHeader(list, "  Accept-Encoding", "  identity");
    SetHttpHeader(list, "accept-encoding", "gzip", false);
    EXPECT_EQ(text(GetHttpHeader(list, "ACCEPT-ENCODING")), "identity");
    SetHttpHeader(list, "Accept-Encoding", " gzip", true);
    EXPECT_EQ(text(GetHttpHeader(list, "Accept-Encoding")), "gzip");
    SetHttpHeader(list, "Set-Cookie", "a=1", true);
    SetHttpHeader(list, "set-cookie", "b=2", true);
    EXPECT_EQ(HttpHeaderCount(list), 3u);
    EXPECT_EQ(FindHttpHeader(list, "X-None"), HttpHeadersEnd(list));

    Buffer extra;
    AddHttpHeader(extra, "ACCEPT-ENCODING", "br");
    AddHttpHeader(extra, "X-New", "v");
    MergeHttpHeaders(list, extra);
    String block;
    FormatHttpHeaders(list, block);
    EXPECT_EQ(text(block), "Accept-Encoding: br\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nX-New: v\r\n");

    HttpResponse response;
    AddHttpHeader(response.headers, "Content-Type", "Application/JSON ; charset=utf-8");
    EXPECT_EQ(text(GetContentType(response)), "Application/JSON");
    EXPECT_TRUE(IsJsonResponse(response));
    response.status = 201;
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
    EXPECT_EQ(client.SendRequest(request), ZQSRV_RC_NotConnected);
    EXPECT_EQ(client.ReceiveResponse(response), ZQSRV_RC_InvalidOperation);
    URL url;
    ASSERT_TRUE(url.Parse("ftp://127.0.0.1/"));
    EXPECT_EQ(client.Connect(url), ZQSRV_RC_InvalidDataFormat);
    ASSERT_TRUE(url.Parse("https:///path"));
    EXPECT_EQ(client.Connect(url), ZQSRV_RC_InvalidServerName);

    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ScriptedServer::After::Close}});
    ASSERT_TRUE(url.Parse(local(server.port()).c_str()));
    ASSERT_EQ(client.Connect(url), 0);
    ASSERT_EQ(client.SendRequest(request), 0);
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
    struct Row
    {
        const char* name;
        std::string reply;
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
        {"reset mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", After::Reset, ZQSRV_RC_IOError,
         200, ""},
        {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", After::Close, ZQSRV_RC_IOError,
         200, "0123456789"},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\ncd\r\n",
         After::Hold, ZQSRV_RC_InvalidDataFormat, 200, "ab"},
        {"closed mid-chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", After::Close,
         ZQSRV_RC_IOError, 200, "hello"},
        {"cut in the headers", "HTTP/1.1 200 OK\r\nA: b\r\n", After::Close, ZQSRV_RC_IOError, 200, ""},
    };
    for (const Row& r : rows) {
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
        if (r.after != After::Reset) {
            EXPECT_EQ(text(response.body), r.body) << r.name;
        }
        EXPECT_LE(response.body.Capacity(), 64u * 1024) << r.name << ": no buffer sized from a claimed length";
        if (r.rc == 0 && r.status == 200 && r.name[0] == 'v') {
            EXPECT_EQ(text(GetHttpHeader(response.headers, "x-plain")), "value");
        }
        if (std::string(r.name).find("huge") != std::string::npos) {
            EXPECT_NE(log.text().find("exceeds the limit"), std::string::npos) << r.name << ": " << log.text();
        }
    }
}

TEST(SupportHttpClient, KeepAliveDecidesWhetherTheConnectionStays)
{
    using After = ScriptedServer::After;
    const std::string keep = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nk";
    const std::string close = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nc";
    struct Row
    {
        std::string reply;
        After after;
        int connections;
    } rows[] = {{keep, After::KeepOpen, 1}, {close, After::KeepOpen, 2}};
    for (const Row& r : rows) {
        ScriptedServer server({{r.reply, r.after}});
        HttpClient client;
        URL url;
        ASSERT_TRUE(url.Parse(local(server.port()).c_str()));
        ASSERT_EQ(client.Connect(url), 0);
        for (int i = 0; i < 2; ++i) {
            HttpRequest request = get("/again");
            HttpResponse response;
            ASSERT_EQ(client.SendRequest(request), 0);
            ASSERT_EQ(client.ReceiveResponse(response), 0);
        }
        EXPECT_EQ(server.connections(), r.connections) << r.reply;
        const std::string sent = server.lastRequest();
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
        EXPECT_LT(CClock::toRealMs(watch.elapsedMs()), 10000);
        EXPECT_GE(watch.elapsedMs(), 100000);
    }
    EXPECT_NE(log.text().find("within 120000 ms"), std::string::npos) << log.text();
    {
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
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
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
    EXPECT_LT(watch.elapsedMs(), 5000);
    for (int fd : fillers) {
        ::close(fd);
    }
    ::close(listener);
}
