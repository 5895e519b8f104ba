// The health log over the host channel of the simulated controller. Each case runs in
// a process of its own: the library's sequence counter and start count are process-wide.
#include "channelfixture.h"
#include "healthlog/ledgerbox.h"

#include <cstring>
#include <functional>

using channeltest::ChannelTest;

namespace {

// Byte i of the list holds i modulo 256, so lists of one length are always equal and a list longer
// than 256 bytes starts over at 0.
std::vector<uint8_t> descriptors(size_t bytes)
{
    std::vector<uint8_t> list(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        list[i] = static_cast<uint8_t>(i);
    }
    return list;
}

} // namespace

// Ties the library's life to the channel fixture's. m_started remembers whether the library came
// up, so that a case whose setup failed does not stop what never started.
class LedgerboxChannel : public ChannelTest
{
protected:
    // Nothing is started when the base fixture did not get its channel up. The packets of the
    // start itself are read and dropped at the end, so that the first sent() of a case holds only
    // the case's own traffic.
    void SetUp() override
    {
        if (setUpStarted()) {
            m_started = InitLedgerboxLibrary();
            ASSERT_TRUE(m_started);
            packets();
        }
    }
    // Each start needs its stop. The expected 0 also tells that no second start is left over from
    // the case.
    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(TerminateLedgerboxLibrary(), 0);
        }
    }

    Json::Value healthLog() { return control(R"({"cmd":"healthlog"})"); }
    // The health-log packets the controller received since the last call.
    std::vector<Json::Value> sent()
    {
        // Reading packets() uses up the controller's whole list, so packets of other service ids
        // are dropped here too and no later call sees them.
        std::vector<Json::Value> out;
        for (const auto& p : packets()) {
            if (p["serviceId"].asInt() == 0x11) {
                out.push_back(p);
            }
        }
        return out;
    }
    // Takes the class number the controller gives for "NUV" and registers a feeder of that class
    // with records of 64 bytes. The checks are EXPECT ones because gtest's ASSERT macros cannot
    // stand in a function that returns a value, so a failed registration shows here and the case
    // still goes on.
    uint32_t registerFeeder()
    {
        const int number = AllocateLedgerboxClass("NUV");
        EXPECT_GT(number, 0);
        uint32_t handle = 0;
        EXPECT_EQ(RegisterLedgerboxFeeder("nuvservice", number, 0x10, 64, &handle), 0);
        EXPECT_NE(handle, 0u);
        return handle;
    }

private:
    bool m_started = false;
};

TEST_F(LedgerboxChannel, FeedersCodesDescriptorsAndRecordsReachTheController)
{
    const uint32_t handle = registerFeeder();
    // The same name must not use up a second number. The literal 1 also holds only because the
    // case has a process, and so a controller, of its own.
    EXPECT_EQ(AllocateLedgerboxClass("NUV"), 1) << "a class keeps its number";
    EXPECT_EQ(SetLedgerboxFeederCode(handle, 7, 1), 0);
    // The library is given bytes, not a count: two descriptors of 96 bytes make 192, and the
    // controller is expected to count 2 of them under "3" below.
    const auto list = descriptors(2 * kLedgerboxDescriptorSize);
    EXPECT_EQ(DescribeLedgerboxField(handle, static_cast<int>(list.size()), list.data()), 0);
    const uint32_t filter[] = {3, 4};
    EXPECT_EQ(SetLedgerboxFilter(handle, 1, 2, filter), 0);
    // The third byte is a NUL, so the length has to be passed as 4. A copy that stopped at the NUL
    // would give another base64 text than the "AQIABA==" expected below.
    const char record[] = "\x01\x02\x00\x04";
    EXPECT_EQ(LogLedgerboxData(handle, record, 4), 0);
    EXPECT_EQ(LogLedgerboxText(handle, "abc"), 0);
    // The two overloads differ only in the field number: this one names instance 2 and field 3,
    // the next one instance 5 alone. They arrive as different operations, 8 and 9.
    EXPECT_EQ(LogLedgerboxDataInstance(handle, 2, 3, record, 4), 0);
    EXPECT_EQ(LogLedgerboxDataInstance(handle, 5, record, 4), 0);
    EXPECT_EQ(LogLedgerboxDataStatic(handle, record, 2), 0);

    const Json::Value log = healthLog();
    ASSERT_EQ(log["feeders"].size(), 1u);
    const Json::Value& feeder = log["feeders"][0];
    EXPECT_EQ(feeder["name"].asString(), "nuvservice");
    EXPECT_EQ(feeder["class"].asInt(), 1);
    EXPECT_EQ(feeder["recordSize"].asInt(), 64);
    EXPECT_EQ(feeder["codes"][0].asInt(), 7);
    EXPECT_EQ(feeder["descriptors"]["3"].asInt(), 2);
    EXPECT_EQ(feeder["filter"]["values"][1].asInt(), 4);
    const Json::Value& records = log["records"];
    // Five log calls were made above, and the records are checked by index in the order of those
    // calls. ASSERT stops the case before a missing index is read.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0]["base64"].asString(), "AQIABA==");
    // Text is sent with its terminator: "abc" is 3 characters and 4 bytes.
    EXPECT_EQ(records[1]["size"].asInt(), 4) << "the text with its NUL";
    EXPECT_EQ(records[1]["base64"].asString(), "YWJjAA==");
    EXPECT_EQ(records[2]["operation"].asInt(), 8);
    EXPECT_EQ(records[2]["instance"].asInt(), 2);
    EXPECT_EQ(records[2]["field"].asInt(), 3);
    EXPECT_EQ(records[3]["operation"].asInt(), 9);
    EXPECT_EQ(records[3]["instance"].asInt(), 5);
    EXPECT_EQ(records[4]["operation"].asInt(), 11);
    for (const auto& r : records) {
        EXPECT_EQ(r["transport"].asString(), "channel");
    }
    // Nothing has called sent() since the setup, so this covers the registration as well as the
    // records. A packet has the same 1008 bytes whether it carries 2 bytes of data or a descriptor
    // list.
    for (const auto& p : sent()) {
        EXPECT_EQ(p["size"].asInt(), 1008);
        EXPECT_EQ(p["flags"].asInt(), 0) << "never secured";
    }

    // A handle the controller does not know is its error, not the library's.
    EXPECT_EQ(UnregisterLedgerboxFeeder(handle), 0);
    // The positive 5 comes from the controller and is passed on, where a call the library refuses
    // by itself answers -1.
    EXPECT_EQ(LogLedgerboxData(handle, record, 4), 5);
    EXPECT_EQ(UnregisterLedgerboxFeeder(handle), 5);
}

// Runs a table of calls at and just beyond each limit. The rows share one feeder and run in order,
// so the controller's log at the end must show the accepted ones and no trace of the others.
TEST_F(LedgerboxChannel, ArgumentsOutsideTheRecordAreRefusedWithoutSending)
{
    const uint32_t handle = registerFeeder();
    // Drops the packets of the registration; otherwise the first row would count them as its own.
    sent();
    // 1056 is 11 times 96: a whole number of descriptors, yet one more than the 960 bytes that are
    // still accepted. 95 and 100 fail for not being a multiple of 96.
    const auto big = descriptors(1056);
    const std::vector<uint8_t> data(kLedgerboxMaxData + 1, 'x');
    const int over = kLedgerboxMaxData + 1;
    uint32_t out = 0;
    // The calls are lambdas so that each runs inside the loop, with its packets counted right
    // after it, and not while the table is built.
    const struct
    {
        const char* name;
        std::function<int()> call;
        bool sent; // answered 0 by the controller; else -1 and nothing sent
    } rows[] = {
        {"describe 95", [&] { return DescribeLedgerboxField(handle, 95, big.data()); }, false},
        {"describe 100", [&] { return DescribeLedgerboxField(handle, 100, big.data()); }, false},
        {"describe 1056", [&] { return DescribeLedgerboxField(handle, 1056, big.data()); }, false},
        {"describe 96", [&] { return DescribeLedgerboxField(handle, 96, big.data()); }, true},
        {"describe 960", [&] { return DescribeLedgerboxCode(handle, 960, big.data()); }, true},
        {"log 977", [&] { return LogLedgerboxData(handle, data.data(), over); }, false},
        {"log 976, a full record", [&] { return LogLedgerboxData(handle, data.data(), over - 1); }, true},
        {"log without data", [&] { return LogLedgerboxData(handle, nullptr, 1); }, false},
        {"negative instance", [&] { return LogLedgerboxDataInstance(handle, -1, data.data(), 1); }, false},
        {"handle 0", [&] { return LogLedgerboxData(0, data.data(), 1); }, false},
        {"class 0", [&] { return RegisterLedgerboxFeeder("f", 0, 0, 4, &out); }, false},
        {"class 256", [&] { return RegisterLedgerboxFeeder("f", 256, 0, 4, &out); }, false},
        {"array flag", [&] { return RegisterLedgerboxFeeder("f", 1, kLedgerboxArrayFeederFlag, 4, &out); }, false},
        {"record size 0", [&] { return RegisterLedgerboxFeeder("f", 1, 0, 0, &out); }, false},
        {"no handle output", [&] { return RegisterLedgerboxFeeder("f", 1, 0, 4, nullptr); }, false},
        {"array without count", [&] { return RegisterLedgerboxArrayFeeder("f", 1, 0, 4, 0, &out); }, false},
        {"array feeder", [&] { return RegisterLedgerboxArrayFeeder("arr", 1, 0, 4, 8, &out); }, true},
        {"code 256", [&] { return SetLedgerboxFeederCode(handle, 256, 1); }, false},
        {"filter 246", [&] { return SetLedgerboxFilter(handle, 1, 246, nullptr); }, false},
        {"filter without values", [&] { return SetLedgerboxFilter(handle, 1, 1, nullptr); }, false},
        {"no class name", [&] { return AllocateLedgerboxClass(nullptr); }, false},
    };
    for (const auto& r : rows) {
        // The call has to come before sent(), which empties the list again for the next row. An
        // accepted call is exactly one packet, so a request split or repeated would fail here as
        // well.
        EXPECT_EQ(r.call(), r.sent ? 0 : -1) << r.name;
        EXPECT_EQ(sent().size(), r.sent ? 1u : 0u) << r.name;
    }
    const Json::Value log = healthLog();
    EXPECT_EQ(log["feeders"][0]["descriptors"]["3"].asInt(), 1);
    // 960 bytes of 96 each are ten descriptors. They were sent as code descriptors, which the log
    // keeps under "2", apart from the field descriptors under "3".
    EXPECT_EQ(log["feeders"][0]["descriptors"]["2"].asInt(), 10);
    // The full record of 976 bytes is the first in the log because the 977-byte call before it
    // left nothing.
    EXPECT_EQ(log["records"][0]["size"].asInt(), kLedgerboxMaxData);
    // The caller passed 0 as flags, so the flag was set by the array registration itself; a caller
    // who passes it to the plain registration is refused.
    EXPECT_EQ(log["feeders"][1]["flags"].asUInt(), kLedgerboxArrayFeederFlag);
    EXPECT_EQ(log["feeders"][1]["recordCount"].asInt(), 8);
}

// The sequence number has 16 bits and counts calls, not packets. The case depends on a fresh
// process, in which the start has used up no number.
TEST_F(LedgerboxChannel, TheFirstRequestCarriesSequenceOneAndThe65536thZero)
{
    EXPECT_GT(AllocateLedgerboxClass("NUV"), 0);
    auto first = sent();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["sequence"].asInt(), 1);
    // Refused calls take their number too, without traffic.
    uint32_t handle = 0;
    // The first allocation took 1 and these 65534 calls take 2 to 65535, so the next allocation is
    // number 65536, which is 0 in 16 bits. ASSERT ends the case at the first surprise instead of
    // reporting thousands.
    for (int i = 0; i < 65534; ++i) {
        ASSERT_EQ(RegisterLedgerboxFeeder("f", 0, 0, 4, &handle), -1);
    }
    EXPECT_GT(AllocateLedgerboxClass("NUV"), 0);
    const auto wrapped = sent();
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(wrapped[0]["sequence"].asInt(), 0);
    EXPECT_GT(AllocateLedgerboxClass("NUV"), 0);
    // After 0 the count goes on with 1; 0 is not skipped.
    EXPECT_EQ(sent()[0]["sequence"].asInt(), 1);
}

TEST_F(LedgerboxChannel, FilesAndDirectoriesOfTheStore)
{
    const int file = OpenLedgerboxFile("audit.bin", "w");
    ASSERT_GT(file, 0);
    const std::string text(600, 'z');
    EXPECT_EQ(WriteLedgerboxFile(static_cast<uint32_t>(file), text.data(), 600), 512) << "one chunk at most";
    // The file holds 512 bytes after the cut write, so from position 500 there are 12 left to
    // read.
    EXPECT_EQ(SeekLedgerboxFile(static_cast<uint32_t>(file), 500, 0), 0);
    // An origin of 3 is refused and must leave the position at 500, or the next read would not
    // return 12 bytes.
    EXPECT_EQ(SeekLedgerboxFile(static_cast<uint32_t>(file), 0, 3), -1);
    char buffer[64] = {};
    EXPECT_EQ(ReadLedgerboxFile(static_cast<uint32_t>(file), buffer, 64), 12);
    EXPECT_EQ(std::string(buffer, 12), std::string(12, 'z'));
    EXPECT_EQ(CloseLedgerboxFile(static_cast<uint32_t>(file)), 0);
    EXPECT_EQ(GetLedgerboxFileSize("audit.bin"), 512);
    EXPECT_EQ(GetLedgerboxFileSize("none.bin"), -1);
    EXPECT_EQ(OpenLedgerboxFile("none.bin", "r"), -1);

    const int dir = OpenLedgerboxDir("/");
    ASSERT_GT(dir, 0);
    EXPECT_EQ(ChangeLedgerboxDir("/"), 0);
    uint8_t entry[kLedgerboxDirEntrySize];
    EXPECT_EQ(ReadLedgerboxDir(static_cast<uint32_t>(dir), entry), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(entry), "audit.bin");
    // The store has a single file, so the second read meets the end. That answers -3, apart from
    // the -1 of a bad argument, and a rewind makes the entry readable again.
    EXPECT_EQ(ReadLedgerboxDir(static_cast<uint32_t>(dir), entry), -3);
    EXPECT_EQ(RewindLedgerboxDir(static_cast<uint32_t>(dir)), 0);
    EXPECT_EQ(ReadLedgerboxDir(static_cast<uint32_t>(dir), entry), 0);
    EXPECT_EQ(ReadLedgerboxDir(static_cast<uint32_t>(dir), nullptr), -1);
    EXPECT_EQ(CloseLedgerboxDir(static_cast<uint32_t>(dir)), 0);
    EXPECT_EQ(DeleteLedgerboxFile("audit.bin"), 0);
    EXPECT_EQ(GetLedgerboxFileSize("audit.bin"), -1);
}

TEST_F(LedgerboxChannel, AFailedExchangeIsTriedOnceMoreAfterAReset)
{
    const uint32_t handle = registerFeeder();
    // Eleven busy writes give up the exchange and mark the channel for a reset.
    sim().deviceFault(-1, "busy", 11);
    // The first try uses up all eleven faults, so the second one, after the reset, goes through
    // and the caller sees only success.
    EXPECT_EQ(LogLedgerboxData(handle, "x", 1), 0);
    // One record, not two: the busy try never delivered its request, so repeating it logged
    // nothing twice.
    EXPECT_EQ(healthLog()["records"].size(), 1u);
    // A reply that is no packet needs no reset: the exchange is not repeated.
    fault(R"("fault":"runt","command":0,"count":1)");
    // The fault applies once, so a repeated exchange would have succeeded. The -1 is therefore the
    // proof that there was none, and the next call works without any repair.
    EXPECT_EQ(LogLedgerboxData(handle, "y", 1), -1);
    EXPECT_EQ(LogLedgerboxData(handle, "z", 1), 0);
}
