/*
 * Tests the BLOB calls and Redfish requests over the channel by comparing their results with the
 * packets the controller logged. BlobTest starts the simulator, the library and a channel in that
 * order and ends the channel before the library. Tests plant and inspect BLOBs through control
 * requests, which add nothing to the packet log, so packet counts reflect the calls under test.
 * Since packets() hands out each entry once, a test that needs two views of the same traffic keeps
 * the reply and filters it twice.
 */
#include "channelfixture.h"

#include "cclock.h"
#include "ombrixblob.h"
#include "tunl.h"
#include "zqmemory.h"
#include "zqstring.h"
#include "zqtext.h"

#include <cstring>

using namespace channeltest;
namespace BLOB = Ombrix::BLOB;

namespace {

std::string bytes(const zqsrv::Buffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

// Copies the names out and then frees the array, so the same buffer can be handed to the next List
// call.
std::vector<std::string> names(zqsrv::Buffer& list)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; i < zqsrv::ArrayCount<zqsrv::String>(list); ++i) {
        out.push_back(zqsrv::ArrayAt<zqsrv::String>(list, i)->ToStdString());
    }
    zqsrv::ArrayFree<zqsrv::String>(list);
    return out;
}

std::string filler(size_t n, char c)
{
    std::string s(n, c);
    // Every seventh character is replaced by a letter that depends on its position: a at 0, h at
    // 7, o at 14. The pattern repeats after 182 characters, which does not divide 3820, so chunks
    // that are swapped or repeated change the text.
    for (size_t i = 0; i < n; i += 7) {
        s[i] = static_cast<char>('a' + i % 26);
    }
    return s;
}

} // namespace

class BlobTest : public ChannelTest
{
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        // GTEST_SKIP returns from the base SetUp alone, so without this check the simulator would
        // be started on a machine that cannot run it.
        if (IsSkipped()) {
            return;
        }
        startSim();
        lib = std::make_unique<Library>();
        channel = std::make_unique<TUNL::Channel>(TUNL_CHANNEL_DEFAULT);
    }
    void TearDown() override
    {
        // The channel is closed while the library is still initialised. After a skipped SetUp both
        // pointers are null and the resets do nothing.
        channel.reset();
        lib.reset();
    }

    // Asks the simulator directly for the BLOB's content, so a fault in the library's read path
    // cannot hide one in its write path.
    std::string stored(const std::string& ns, const std::string& key)
    {
        const Json::Value b = control(R"({"cmd":"blob-get","namespace":)" + nuvtest::jsonQuote(ns) + R"(,"key":)" +
                                      nuvtest::jsonQuote(key) + "}");
        size_t n = 0;
        uint8_t* raw = zqsrv::DecodeBase64(b["base64"].asCString(), &n);
        // Built from the decoded length, so zero bytes in the content survive.
        std::string out(reinterpret_cast<char*>(raw), n);
        zqsrv::SafeFree(raw);
        return out;
    }
    void put(const std::string& ns, const std::string& key, const std::string& text)
    {
        control(R"({"cmd":"blob-put","namespace":)" + nuvtest::jsonQuote(ns) + R"(,"key":)" + nuvtest::jsonQuote(key) +
                R"(,"text":)" + nuvtest::jsonQuote(text) + "}");
    }
    size_t blobCount(const std::string& ns)
    {
        return control(R"({"cmd":"blob-list","namespace":)" + nuvtest::jsonQuote(ns) + "}")["blobs"].size();
    }
    // What a request of the Redfish client looks like on the wire.
    static std::string httpRequest(const std::string& method, const std::string& uri, const std::string& auth,
                                   const std::string& body = std::string())
    {
        // The auth text is either empty or a complete header line with its line end, since the
        // blank line that closes the headers follows directly.
        std::string text = method + " " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n" + auth;
        if (!body.empty()) {
            text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        }
        return text + "\r\n" + body;
    }
    std::string basicAuth()
    {
        const std::string pair = sim().userName() + ":" + sim().password();
        char* b64 = zqsrv::EncodeBase64(pair.data(), pair.size());
        const std::string header = std::string("Authorization: Basic ") + b64 + "\r\n";
        zqsrv::SafeFree(b64);
        return header;
    }
    // A caller that passes result judges the return code itself; otherwise a nonzero code fails
    // the test but the reply is still returned.
    std::string redfish(const std::string& request, int* result = nullptr)
    {
        zqsrv::Buffer reply;
        const int rc = BLOB::Redfish(channel.get(), request.data(), static_cast<uint32_t>(request.size()), &reply);
        if (result != nullptr) {
            *result = rc;
        } else {
            EXPECT_EQ(rc, 0);
        }
        return bytes(reply);
    }

    std::unique_ptr<Library> lib;
    std::unique_ptr<TUNL::Channel> channel;
};

TEST_F(BlobTest, WritesAndReadsGoInChunksOf3820Bytes)
{
    // Two full chunks and one byte more, 2 * 3820 + 1, so the last chunk starts at 7640 and
    // carries a single byte.
    const std::string data = filler(7641, 'w');
    ASSERT_EQ(BLOB::Create(channel.get(), "nuv", "log-1"), 0);
    ASSERT_EQ(BLOB::Write(channel.get(), "nuv", "log-1", data.data(), static_cast<uint32_t>(data.size())), 0);
    EXPECT_EQ(stored("nuv", "log-1"), data);

    zqsrv::Buffer back;
    BLOB::Info info{};
    ASSERT_EQ(BLOB::Read(channel.get(), "nuv", "log-1", &back, &info), 0);
    EXPECT_EQ(bytes(back), data);
    EXPECT_STREQ(info.contentType, "application/json");
    EXPECT_STREQ(info.creator, "zarovira");
    uint32_t length = 0;
    ASSERT_EQ(BLOB::GetInfo(channel.get(), "nuv", "log-1", nullptr, &length), 0);
    EXPECT_EQ(length, 7641u);

    std::vector<std::pair<int, int>> writes;
    std::vector<std::pair<int, int>> reads;
    for (const auto& p : packetsOf(packets(), 0x011C)) {
        const int sub = p["subcommand"].asInt();
        // Of the BLOB subcommands, 2 is a write and 4 a read; the create and GetInfo packets in
        // the same log are passed over.
        if (sub == 2 || sub == 4) {
            (sub == 2 ? writes : reads).emplace_back(p["offset"].asInt(), p["length"].asInt());
        }
    }
    const std::vector<std::pair<int, int>> chunks = {{0, 3820}, {3820, 3820}, {7640, 1}};
    EXPECT_EQ(writes, chunks);
    EXPECT_EQ(reads, chunks);

    // An empty BLOB is read with its GetInfo alone.
    ASSERT_EQ(BLOB::Create(channel.get(), "nuv", "empty"), 0);
    // Discards the traffic so far, so that the count below covers the one Read.
    packets();
    // Old content in the buffer shows that reading an empty BLOB clears it.
    back.Assign("stale", 5);
    ASSERT_EQ(BLOB::Read(channel.get(), "nuv", "empty", &back), 0);
    EXPECT_EQ(back.Length(), 0u);
    const auto sent = packetsOf(packets(), 0x011C);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["subcommand"].asInt(), 3);

    // A new BLOB carries the default block; ETags given on a write are the BLOB's afterwards.
    ASSERT_EQ(BLOB::Create(channel.get(), "nuv", "fresh"), 0);
    ASSERT_EQ(BLOB::GetInfo(channel.get(), "nuv", "fresh", &info, nullptr), 0);
    EXPECT_EQ(info.kind, 2u);
    EXPECT_STREQ(info.contentEncoding, "identity");
    EXPECT_STREQ(info.etag, "00000000");
    EXPECT_STREQ(info.extra, "none");
    // The first tag is the one the BLOB must have now, the second the one it gets. The next write
    // still quotes 00000000 and is refused with 12, so v2 is what the read finds.
    ASSERT_EQ(BLOB::Write(channel.get(), "nuv", "fresh", "v2", 2, "00000000", "tag-2"), 0);
    EXPECT_EQ(BLOB::Write(channel.get(), "nuv", "fresh", "v3", 2, "00000000"), 12) << "the old ETag no longer matches";
    ASSERT_EQ(BLOB::Read(channel.get(), "nuv", "fresh", &back, &info, "tag-2"), 0);
    EXPECT_STREQ(info.etag, "tag-2");
    EXPECT_EQ(bytes(back), "v2");
    ASSERT_EQ(BLOB::Delete(channel.get(), "nuv", "fresh", "tag-2"), 0);

    EXPECT_EQ(BLOB::Finalize(channel.get(), "nuv", "log-1"), 0);
    EXPECT_EQ(BLOB::Delete(channel.get(), "nuv", "log-1"), 0);
    // Three BLOBs were created; log-1 and fresh are deleted, which leaves the one named empty.
    EXPECT_EQ(blobCount("nuv"), 1u);
}

TEST_F(BlobTest, ControllerStatusesMapToResults)
{
    struct Row
    {
        uint32_t status;
        int result;
    } rows[] = {{100, 1}, {101, 6}, {203, 3}, {257, 57}, {57, 57}};
    put("nuv", "k", "v");
    for (const Row& row : rows) {
        // A fault without a count is used up by one request. The refused delete leaves the BLOB in
        // place, so the same key serves each row and can still be deleted at the end. 284 is
        // 0x011C, written in decimal because JSON has no hexadecimal numbers.
        fault(R"("fault":"status","command":284,"subcommand":5,"status":)" + std::to_string(row.status));
        EXPECT_EQ(BLOB::Delete(channel.get(), "nuv", "k"), row.result) << row.status;
    }
    // The store's own answers: an unknown BLOB, a wrong ETag.
    EXPECT_EQ(BLOB::Delete(channel.get(), "nuv", "missing"), 4);
    EXPECT_EQ(BLOB::Delete(channel.get(), "nuv", "k", "no-such-etag"), 12);
    EXPECT_EQ(BLOB::Delete(channel.get(), "nuv", "k"), 0);

    struct Refusal
    {
        TUNL::Channel* channel;
        const char* ns;
        // One bad argument in each row: no channel, an empty namespace, a null key.
        const char* key;
    } refusals[] = {{nullptr, "nuv", "k"}, {channel.get(), "", "k"}, {channel.get(), "nuv", nullptr}};
    for (const Refusal& r : refusals) {
        zqsrv::Buffer out;
        EXPECT_EQ(BLOB::Create(r.channel, r.ns, r.key), 2);
        EXPECT_EQ(BLOB::Read(r.channel, r.ns, r.key, &out), 2);
        EXPECT_EQ(BLOB::Write(r.channel, r.ns, r.key, "x", 1), 2);
    }
    // Null data is refused when the length is not zero, while a length of zero succeeds without
    // sending a packet.
    EXPECT_EQ(BLOB::Write(channel.get(), "nuv", "k", nullptr, 1), 2);
    EXPECT_EQ(BLOB::Write(channel.get(), "nuv", "k", "", 0), 0) << "nothing to send";
    // With neither output asked for, there is nothing GetInfo could return.
    EXPECT_EQ(BLOB::GetInfo(channel.get(), "nuv", "k", nullptr, nullptr), 65535);
    EXPECT_EQ(BLOB::List(nullptr, "nuv", nullptr), 2);
    // Five deletes with a fault and three answered by the store make the eight packets.
    EXPECT_EQ(packetsOf(packets(), 0x011C).size(), 8u) << "refused calls send nothing";
}

TEST_F(BlobTest, AFailedChunkEndsTheTransfer)
{
    // 9000 bytes need chunks of 3820, 3820 and 1360. Skipping one write puts the fault on the
    // second, so the store keeps the first 3820 bytes.
    const std::string data = filler(9000, 'c');
    ASSERT_EQ(BLOB::Create(channel.get(), "nuv", "part"), 0);
    fault(R"("fault":"status","command":284,"subcommand":2,"skip":1,"status":203)");
    EXPECT_EQ(BLOB::Write(channel.get(), "nuv", "part", data.data(), static_cast<uint32_t>(data.size())), 3);
    EXPECT_EQ(stored("nuv", "part"), data.substr(0, 3820)) << "the chunk before stays written";

    // A controller that answers a read with no data is given up on.
    fault(R"("fault":"empty","command":284,"subcommand":4,"count":-1)");
    zqsrv::Buffer back;
    EXPECT_EQ(BLOB::Read(channel.get(), "nuv", "part", &back), 65535);
    EXPECT_EQ(back.Length(), 0u);
    int readRequests = 0;
    for (const auto& p : packetsOf(packets(), 0x011C)) {
        readRequests += p["subcommand"].asInt() == 4 ? 1 : 0;
    }
    EXPECT_EQ(readRequests, 3);
}

TEST_F(BlobTest, ListingFollowsMoreRepliesAndWaitsOnceWhenBusy)
{
    for (int i = 0; i < 28; ++i) {
        // The leading zero makes the names sort in the order of their numbers, which the checks of
        // the first and last name rely on.
        put("nuvlogs", "entry-" + std::string(i < 10 ? "0" : "") + std::to_string(i), "x");
    }
    zqsrv::Buffer list;
    ASSERT_EQ(BLOB::List(channel.get(), "nuvlogs", &list), 0);
    const std::vector<std::string> got = names(list);
    ASSERT_EQ(got.size(), 28u);
    EXPECT_EQ(got.front(), "entry-00");
    EXPECT_EQ(got.back(), "entry-27");
    std::vector<int> starts;
    for (const auto& p : packetsOf(packets(), 0x0108)) {
        starts.push_back(p["startIndex"].asInt());
        EXPECT_EQ(p["namespace"].asString(), "nuvlogs");
    }
    // The first reply carries 25 names, so the second request starts at index 25 and brings the
    // remaining three.
    EXPECT_EQ(starts, (std::vector<int>{0, 25}));

    struct Row
    {
        int busy;
        int result;
        int requests;
    } rows[] = {{1, 0, 3}, {2, 6, 2}};
    for (const Row& row : rows) {
        fault(R"("fault":"status","command":264,"status":101,"count":)" + std::to_string(row.busy));
        CStopwatch watch;
        watch.start();
        EXPECT_EQ(BLOB::List(channel.get(), "nuvlogs", &list), row.result) << row.busy;
        // The lower bound shows that the call waited. Two such waits would take at least 5000 ms
        // and miss the upper bound.
        EXPECT_GE(watch.elapsedMs(), 2500) << row.busy;
        EXPECT_LT(watch.elapsedMs(), 5000) << row.busy << ": one wait, not two";
        EXPECT_EQ(packetsOf(packets(), 0x0108).size(), static_cast<size_t>(row.requests)) << row.busy;
        // These lists do not pass through names(), so they are freed here before the buffer is
        // used again.
        zqsrv::ArrayFree<zqsrv::String>(list);
    }

    // Namespaces are cut to their fields: 15 characters for BLOBs, 11 for a list.
    const char* wide = "abcdefghijklmnopqrst";
    ASSERT_EQ(BLOB::Create(channel.get(), wide, "k"), 0);
    ASSERT_EQ(BLOB::List(channel.get(), wide, &list), 0);
    // The BLOB was stored under 15 characters and the list asks for 11, so the two name different
    // namespaces.
    EXPECT_TRUE(names(list).empty()) << "the list asks for another namespace";
    // Taken once and filtered twice, because a second packets() call would no longer return these
    // entries.
    const Json::Value all = packets();
    EXPECT_EQ(packetsOf(all, 0x011C)[0]["namespace"].asString(), "abcdefghijklmno");
    EXPECT_EQ(packetsOf(all, 0x0108)[0]["namespace"].asString(), "abcdefghijk");
}

TEST_F(BlobTest, RedfishTravelsInlineOrThroughVolatileBlobs)
{
    // The service root needs no session; the reply comes inline.
    const std::string root = redfish(httpRequest("GET", "/redfish/v1", ""));
    EXPECT_EQ(root.compare(0, 15, "HTTP/1.1 200 OK"), 0) << root;
    EXPECT_NE(root.find("\"RedfishVersion\""), std::string::npos);

    // A resource too large for an inline reply comes back through a reply BLOB.
    const std::string big = filler(6000, 'r');
    sim().seed("/redfish/v1/Managers/1", R"({"Id":"1","Notes":")" + big + R"("})");
    const std::string manager = redfish(httpRequest("GET", "/redfish/v1/Managers/1", basicAuth()));
    EXPECT_EQ(manager.compare(0, 15, "HTTP/1.1 200 OK"), 0) << manager.substr(0, 200);
    EXPECT_NE(manager.find(big), std::string::npos);

    // A request too large to go inline travels in a request BLOB.
    const std::string patch = R"({"Notes":")" + filler(5000, 'p') + R"("})";
    const std::string patched = redfish(httpRequest("PATCH", "/redfish/v1/Managers/1", basicAuth(), patch));
    EXPECT_EQ(patched.compare(0, 12, "HTTP/1.1 200"), 0) << patched.substr(0, 200);
    EXPECT_NE(sim().resource("/redfish/v1/Managers/1").find(filler(5000, 'p')), std::string::npos);

    std::vector<std::pair<int, std::string>> volatileOps;
    for (const auto& p : packetsOf(packets(), 0x011C)) {
        // Subcommand 7 carries the Redfish request itself; leaving it out keeps the BLOB traffic
        // around it.
        if (p["subcommand"].asInt() != 7) {
            volatileOps.emplace_back(p["subcommand"].asInt(), p["namespace"].asString());
        }
    }
    // The GET's reply BLOB: GetInfo, two reads, delete. Then the PATCH's request BLOB (create, two
    // writes), its reply BLOB (GetInfo, two reads) and the deletion of both.
    const std::vector<std::pair<int, std::string>> expected = {
        {3, "volatile"}, {4, "volatile"}, {4, "volatile"}, {5, "volatile"}, {1, "volatile"}, {2, "volatile"},
        {2, "volatile"}, {3, "volatile"}, {4, "volatile"}, {4, "volatile"}, {5, "volatile"}, {5, "volatile"}};
    EXPECT_EQ(volatileOps, expected);
    EXPECT_EQ(blobCount("volatile"), 0u) << "no temporary BLOB is left behind";

    // Both transports see one controller: the requests are in the same log.
    const Json::Value log = parseJson(sim().requestLog());
    // The service root, the manager's GET and the PATCH; seeding the resource does not count as a
    // request.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2]["method"].asString(), "PATCH");
}

TEST_F(BlobTest, ARedfishRequestWaitsAMinuteForItsReply)
{
    // One reply is lost, so the first attempt runs into its time-out and the second is answered.
    fault(R"("fault":"drop","command":284,"subcommand":7)");
    CStopwatch watch;
    watch.start();
    const std::string root = redfish(httpRequest("GET", "/redfish/v1", ""));
    // Measured in program time: at a time scale of 20 the minute passes in about three seconds.
    EXPECT_GE(watch.elapsedMs(), 60000);
    EXPECT_LT(watch.elapsedMs(), 250000) << "not the command's five minutes";
    EXPECT_EQ(root.compare(0, 15, "HTTP/1.1 200 OK"), 0) << "answered after the reset-and-retry";
}

TEST_F(BlobTest, TheInlineLimitIs3820Bytes)
{
    for (size_t length : {size_t(3820), size_t(3821)}) {
        const std::string head = httpRequest("GET", "/redfish/v1", "X-Pad: ");
        // Cuts off the line end that closes the headers, so the value of X-Pad can grow until the
        // request has the wanted size.
        std::string request = head.substr(0, head.size() - 2);
        // The 4 leaves room for the two line ends added after the padding.
        request += std::string(length - request.size() - 4, 'x') + "\r\n\r\n";
        ASSERT_EQ(request.size(), length);
        const std::string reply = redfish(request);
        EXPECT_EQ(reply.compare(0, 15, "HTTP/1.1 200 OK"), 0) << length;
        const auto sent = packetsOf(packets(), 0x011C);
        // At 3820 bytes the request is a single packet. One byte more takes five: create, two
        // writes, the Redfish request and the delete.
        EXPECT_EQ(sent.size(), length == 3820 ? 1u : 5u) << length;
    }
}

TEST_F(BlobTest, TheChannelSessionIsARedfishSession)
{
    // Without a token the controller refuses the resource.
    const std::string refused = redfish(httpRequest("GET", "/redfish/v1/Managers", ""));
    EXPECT_EQ(refused.compare(0, 12, "HTTP/1.1 401"), 0) << refused.substr(0, 100);

    zqsrv::Credentials c;
    zqsrv::ZeroCredentials(&c);
    c.type = zqsrv::CREDENTIAL_USER_PLAIN;
    const std::string user = sim().userName();
    const std::string password = sim().password();
    // The structure holds bare pointers, so both strings are named variables that outlive the
    // calls using it.
    c.user.userName = const_cast<char*>(user.c_str());
    c.user.password = const_cast<char*>(password.c_str());
    ASSERT_EQ(TunlUseCredentials(&c), 0);
    // The channel from SetUp was opened before the credentials were set, so it is created again to
    // get a session that belongs to the user.
    ASSERT_EQ(channel->Create(TUNL_CHANNEL_DEFAULT), 0);
    // One byte more than the length passed in, and zeroed, so a key of 32 characters is still
    // terminated.
    char key[33] = {};
    int length = 32;
    ASSERT_EQ(TunlGetSessionKey(channel->handle(), key, &length), 0);
    sim().seed("/redfish/v1/Managers", R"({"Members":[]})");
    const std::string allowed =
        redfish(httpRequest("GET", "/redfish/v1/Managers", std::string("X-Auth-Token: ") + key + "\r\n"));
    EXPECT_EQ(allowed.compare(0, 12, "HTTP/1.1 200"), 0) << allowed.substr(0, 100);

    // A malformed request text gets the controller's refusal, not silence.
    int rc = -1;
    // Bare newlines do not end an HTTP header line. The call itself still returns 0, because the
    // controller did answer; the refusal is in the reply text.
    const std::string bad = redfish("GET /redfish/v1\n\n", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(bad.compare(0, 12, "HTTP/1.1 400"), 0) << bad.substr(0, 100);
}
