/*
 * Tests the commands that travel over a channel: their sequence numbers, the decoding of the
 * status reply, retries and time-outs, and file downloads from the controller's repository. The
 * tests that use a channel start the simulator first, and most then hold a Library while the
 * channel exists. Faults set beforehand decide how the controller answers, and the logged packets
 * show what was sent, resent or cancelled. Download tests also look at the target directory, where
 * partial files would show.
 */
#include "channelfixture.h"

#include "cclock.h"
#include "ombrix.h"
#include "qmexcommand.h"
#include "tunl.h"

#include <dirent.h>

using namespace channeltest;

namespace {

std::string pattern(size_t n)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // The product alone repeats every 256 bytes, which would make all 2048-byte chunks equal.
        // Adding the chunk number tells them apart: the bytes at 0, 2048 and 4096 are 0, 1 and 2.
        out[i] = static_cast<char>((i * 131 + i / 2048) & 0xff);
    }
    return out;
}

// A directory that cannot be opened gives an empty list, the same as an empty one.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
                out.push_back(e->d_name);
            }
        }
        ::closedir(d);
    }
    return out;
}

} // namespace

class CommandTest : public ChannelTest
{
protected:
    // The file goes below the running simulator's state directory, so startSim has to come first.
    std::string repositoryFile(const std::string& name, const std::string& content)
    {
        nuvtest::writeFile(sim().stateDir() + "/repository/" + name, content);
        return content;
    }
    std::string downloads() const { return nuvtest::path("/opt/nuv/tmp/staging"); }
};

TEST(SequenceTest, NumbersRunFromOneToFFFEAndStartAgain)
{
    struct Row
    {
        // The counter is wider than the number taken from it, and its low 16 bits decide: 0x1FFFD
        // gives 0xFFFE just as 0xFFFD does. After 0xFFFE comes 1, so 0 and 0xFFFF are not handed
        // out.
        uint32_t counter;
        uint16_t next;
        uint16_t after;
    } rows[] = {
        {0, 1, 2}, {0xFFFD, 0xFFFE, 1}, {0xFFFE, 1, 2}, {0xFFFF, 1, 2}, {0x1FFFD, 0xFFFE, 1},
    };
    for (const Row& row : rows) {
        std::atomic<uint32_t> counter{row.counter};
        EXPECT_EQ(QMEX::TakeSequenceNumber(counter), row.next) << row.counter;
        EXPECT_EQ(QMEX::TakeSequenceNumber(counter), row.after) << row.counter;
    }
}

TEST_F(CommandTest, TheStatusReplyGivesVersionGenerationAndSecurityState)
{
    struct Row
    {
        const char* scenario;
        // The minor version has at least two digits, so 5 reads 2.05. A year of 0 leaves the date
        // out.
        const char* text;
        // The state expected from the library, which can differ from the one in the scenario: 6
        // becomes 3 in the generation 4 row but stays 6 in the generation 5 row.
        int securityState;
        // One byte each for generation, major and minor, then a zero byte: 5, 2 and 72 (0x48) give
        // 0x05024800.
        uint32_t packed;
        // With a year of 0 the month and day are expected as 0 too.
        Ombrix::FirmwareVersion record;
    } rows[] = {
        {R"("generation":5,"major":2,"minor":72,"year":2022,"month":9,"day":4,"securityState":3)",
         "Ombrix 5 version 2.72 (09/04/2022)",
         3,
         0x05024800,
         {5, 2, 72, 2022, 9, 4}},
        {R"("generation":6,"major":1,"minor":10,"year":0,"securityState":5)",
         "Ombrix 6 version 1.10",
         5,
         0x06010A00,
         {6, 1, 10, 0, 0, 0}},
        {R"("generation":4,"major":2,"minor":5,"year":1990,"month":1,"day":31,"securityState":6)",
         "Ombrix 4 version 2.05 (01/31/1990)",
         3,
         0x04020500,
         {4, 2, 5, 1990, 1, 31}},
        {R"("generation":5,"major":1,"minor":40,"year":2053,"month":12,"day":1,"securityState":6)",
         "Ombrix 5 version 1.40 (12/01/2053)",
         6,
         0x05012800,
         {5, 1, 40, 2053, 12, 1}},
    };
    startSim();
    Library lib;
    TunlDisableSecurity();
    TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
    EXPECT_EQ(Ombrix::GetPassString(&channel), "SIMPASS");
    for (const Row& row : rows) {
        scenario(row.scenario);
        EXPECT_EQ(Ombrix::GetFirmwareVersionString(&channel), row.text);
        EXPECT_EQ(Ombrix::GetSecurityState(&channel), row.securityState) << row.text;
        EXPECT_EQ(Ombrix::GetPackedFirmwareVersion(&channel), row.packed) << row.text;
        Ombrix::FirmwareVersion v{};
        ASSERT_TRUE(Ombrix::GetFirmwareVersion(&channel, &v)) << row.text;
        EXPECT_EQ(v.generation, row.record.generation) << row.text;
        EXPECT_EQ(v.major, row.record.major) << row.text;
        EXPECT_EQ(v.minor, row.record.minor) << row.text;
        EXPECT_EQ(v.year, row.record.year) << row.text;
        EXPECT_EQ(v.month, row.record.month) << row.text;
        EXPECT_EQ(v.day, row.record.day) << row.text;
    }

    // The generation is learnt once for the process.
    EXPECT_EQ(Ombrix::GetGeneration(&channel), 5);
    // Members not named keep their values, so version 1.40 and the 2053 date still apply below.
    scenario(R"("generation":6)");
    // The status reply now says 6, as GetFirmwareVersion shows next, but GetGeneration stays with
    // what it learnt.
    EXPECT_EQ(Ombrix::GetGeneration(&channel), 5);
    int major = -1;
    int generation = -1;
    uint32_t date = 1;
    // Outputs the caller does not want may be null, here the minor version.
    ASSERT_TRUE(Ombrix::GetFirmwareVersion(&channel, &major, nullptr, &generation, &date));
    EXPECT_EQ(generation, 6);
    EXPECT_EQ(major, 1);
    // The upper 16 bits hold the date: years since 1990 from bit 10, the month from bit 6, the day
    // from bit 1. For 12/01/2053 that is 63, 12 and 1, or 0xFF02, giving 0xFF020000.
    EXPECT_EQ(date, (uint32_t((2053 - 1990) << 10 | 12 << 6 | 1 << 1)) << 16);

    // Consecutive commands take consecutive sequence numbers.
    const auto status = packetsOf(packets(), 0x0002);
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status[1]["sequence"].asInt(), status[0]["sequence"].asInt() + 1);
}

TEST_F(CommandTest, WithoutAChannelAFunctionMakesItsOwn)
{
    // No Library is held here, so the calls with a null channel have to work without one.
    startSim();
    EXPECT_EQ(Ombrix::GetFirmwareVersionString(nullptr), "Ombrix 5 version 2.72 (09/04/2022)");
    EXPECT_EQ(Ombrix::GetPassString(nullptr), "SIMPASS");
    EXPECT_FALSE(packetsOf(packets(), 0x0141).empty()) << "its own channel is secured like any other";
}

TEST_F(CommandTest, FailedCommandsReportTheirStatusAndOnlyChannelFailuresAreRetried)
{
    startSim();
    Library lib;
    // This channel was never created, so the commands on it fail before anything reaches the
    // controller, as the empty packet list confirms.
    TUNL::Channel empty;
    QMEX::CMD::GetFandrilInfo nothing(&empty);
    EXPECT_FALSE(nothing.Execute());
    EXPECT_EQ(nothing.transactionStatus(), uint32_t(TUNLERR_NotReady));
    EXPECT_FALSE(nothing.Execute(-1));
    EXPECT_EQ(nothing.transactionStatus(), uint32_t(TUNLERR_InvalidParameter));
    EXPECT_FALSE(Ombrix::GetFirmwareVersion(&empty, nullptr, nullptr, nullptr, nullptr));
    EXPECT_NE(debugLog().find("Ombrix::GetFirmwareVersion: Transaction failed (84)"), std::string::npos);
    EXPECT_EQ(packets().size(), 0u);

    TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
    // One good command first, so that the packets and time of getting started stay out of the
    // rows.
    QMEX::CMD::GetFandrilInfo warmUp(&channel);
    ASSERT_TRUE(warmUp.Execute());
    packets();

    struct Row
    {
        const char* fault;
        int timeoutMs;
        bool result;
        // The two statuses are separate: the first tells how the exchange went, the second what
        // the controller answered. In the third row the exchange succeeds with 0, the controller
        // reports 5, and Execute still returns false.
        uint32_t transaction;
        uint32_t command;
        // An answer with an error or a status is final. After a lost reply the library sends
        // 0x0FFF to reset and then the command again.
        std::vector<int> sent; // commands the controller saw
        int64_t minMs;         // program time the command takes, and less than
        int64_t maxMs;
        const char* timeScale; // null: the fixture's
    } rows[] = {
        {R"("fault":"error","code":4294901761)", 0, false, TUNLERR_CommandFailed, 0, {0x0124}, 0, 2000, nullptr},
        {R"("fault":"error","code":4294901764)", 0, false, TUNLERR_AccessDenied, 0, {0x0124}, 0, 2000, nullptr},
        {R"("fault":"status","status":5)", 0, false, 0, 5, {0x0124}, 0, 2000, nullptr},
        // The resent command has the call's 1.5 s too, which at the fixture's clock would
        // leave a loaded machine's controller less than a tenth of a second to answer.
        {R"("fault":"drop")", 1500, true, 0, 0, {0x0124, 0x0FFF, 0x0124}, 2000, 60000, "2"},
        // The channel's receive time-out (60 s) when neither the call nor the command gives
        // one, not an exchange's 180 s.
        {R"("fault":"drop")", 0, true, 0, 0, {0x0124, 0x0FFF, 0x0124}, 60000, 180000, nullptr},
    };
    for (const Row& row : rows) {
        // Lives for one pass of the loop, after which the fixture's time scale is back.
        nuvtest::ScopedEnv scale("NUV_TIME_SCALE", row.timeScale != nullptr ? row.timeScale : kTimeScale);
        // 292 is 0x0124, the command under test. Naming it keeps the fault away from the reset,
        // and as it works once, the resent command is answered.
        fault(std::string(row.fault) + R"(,"command":292)");
        QMEX::CMD::GetFandrilInfo command(&channel);
        CStopwatch watch;
        watch.start();
        EXPECT_EQ(command.Execute(row.timeoutMs), row.result) << row.fault;
        EXPECT_GE(watch.elapsedMs(), row.minMs) << row.fault;
        EXPECT_LT(watch.elapsedMs(), row.maxMs) << row.fault;
        EXPECT_EQ(command.transactionStatus(), row.transaction) << row.fault;
        EXPECT_EQ(command.commandStatus(), row.command) << row.fault;
        std::vector<int> sent;
        for (const auto& p : packets()) {
            const int c = p["command"].asInt();
            // Other packets, such as those for securing the channel again after a reset, are left
            // out of the comparison.
            if (c == 0x0124 || c == 0x0FFF) {
                sent.push_back(c);
            }
        }
        EXPECT_EQ(sent, row.sent) << row.fault;
    }
    fault(R"("fault":"status","status":9,"command":2)");
    // On failure the state is 0, so the reason can be found in the trace alone.
    EXPECT_EQ(Ombrix::GetSecurityState(&channel), 0);
    EXPECT_NE(debugLog().find("Ombrix::GetSecurityState: Command failed (9)"), std::string::npos);
}

TEST_F(CommandTest, RepositoryFilesComeIn2048ByteChunks)
{
    struct Row
    {
        size_t size;
        // A chunk shorter than 2048 bytes ends the file. When the size is a multiple of 2048 the
        // last chunk is full, so one more request at the end offset is needed to learn that
        // nothing follows.
        std::vector<int> offsets;
    } rows[] = {
        {2047, {0}},
        {2048, {0, 2048}},
        {4096, {0, 2048, 4096}},
        {5000, {0, 2048, 4096}},
    };
    startSim();
    Library lib;
    TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
    for (const Row& row : rows) {
        const std::string name = "component-" + std::to_string(row.size) + ".zip";
        const std::string content = repositoryFile(name, pattern(row.size));
        const std::string target = downloads() + "/" + name;
        // Existing content shows that a finished download replaces the target completely.
        nuvtest::writeFile(target, "an older download");
        packets();
        EXPECT_EQ(Ombrix::GetFileFromRepo(&channel, name.c_str(), target.c_str()), 0) << row.size;
        EXPECT_EQ(nuvtest::readFile(target), content) << row.size;
        std::vector<int> offsets;
        for (const auto& p : packetsOf(packets(), 0x0129)) {
            EXPECT_EQ(p["file"].asString(), name);
            EXPECT_EQ(p["operation"].asInt(), 7);
            EXPECT_TRUE(p["secured"].asBool());
            offsets.push_back(p["offset"].asInt());
        }
        EXPECT_EQ(offsets, row.offsets) << row.size;
    }
    // One target for each row; a leftover partial file would raise the count.
    EXPECT_EQ(filesIn(downloads()).size(), 4u) << "no partial files left beside them";
}

TEST_F(CommandTest, AFailedDownloadCancelsTheTransferAndLeavesNothingBehind)
{
    struct Row
    {
        const char* name;
        // In the first row the fault skips one request and then hits two: the second chunk and the
        // cancel after it. That produces the trace line about the failed reset.
        const char* fault; // on GetOEM, or ""
        size_t size;
        int requests; // file requests before the cancel
    } rows[] = {
        // The cancel fails too.
        {"second chunk fails", R"("fault":"status","status":7,"skip":1,"count":2)", 5000, 2},
        {"nothing ever comes", R"("fault":"empty","count":-1)", 5000, 3},
        {"no such file", "", 0, 1},
    };
    startSim();
    Library lib;
    TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
    for (const Row& row : rows) {
        // The fault with a count of -1 would otherwise still be active in the row after it.
        control(R"({"cmd":"channel-clear-faults"})");
        if (row.size > 0) {
            repositoryFile("pkg.bin", pattern(row.size));
        }
        if (*row.fault != '\0') {
            fault(std::string(row.fault) + R"(,"command":297)");
        }
        // The request counts 2, 3 and 1 differ, so each row has its own target, and three files
        // are expected at the end.
        const std::string target = downloads() + "/pkg-" + std::to_string(row.requests) + ".bin";
        nuvtest::writeFile(target, "kept");
        packets();
        const std::string file = row.size > 0 ? "pkg.bin" : "missing.bin";
        EXPECT_EQ(Ombrix::GetFileFromRepo(&channel, file.c_str(), target.c_str()), 1) << row.name;
        EXPECT_EQ(nuvtest::readFile(target), "kept") << row.name << ": the old file is untouched";
        const auto sent = packetsOf(packets(), 0x0129);
        // One more than the file requests, for the cancel that closes the transfer.
        ASSERT_EQ(sent.size(), static_cast<size_t>(row.requests + 1)) << row.name;
        EXPECT_EQ(sent.back()["file"].asString(), "") << row.name << ": the cancel names no file";
        EXPECT_EQ(sent.back()["offset"].asInt(), 0) << row.name;
    }
    EXPECT_EQ(filesIn(downloads()).size(), 3u) << "no partial files";
    EXPECT_TRUE(hasMessage(2, "sent no data for the repository file pkg.bin in 3 replies"));
    const std::string trace = debugLog();
    EXPECT_NE(trace.find("Ombrix::GetFileFromRepo: Command failed (7)"), std::string::npos);
    EXPECT_NE(trace.find("Ombrix::GetFileFromRepo: Reseting the file transfer request failed"), std::string::npos);
}

TEST_F(CommandTest, ARepositoryNameLongerThan127CharactersIsRefused)
{
    startSim();
    Library lib;
    TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
    const std::string longest(127, 'n');
    const std::string tooLong(128, 'n');
    repositoryFile(longest, "x");
    const std::string target = downloads() + "/file";
    // Unlike the other download tests, this one writes no older target first, so the directory is
    // made explicitly.
    nuvtest::makeDirs(downloads());
    EXPECT_EQ(Ombrix::GetFileFromRepo(&channel, tooLong.c_str(), target.c_str()), 1);
    // The name is refused before a request is sent. At 127 characters, the longest allowed, the
    // same call succeeds.
    EXPECT_TRUE(packetsOf(packets(), 0x0129).empty());
    EXPECT_EQ(Ombrix::GetFileFromRepo(&channel, longest.c_str(), target.c_str()), 0);
    EXPECT_EQ(nuvtest::readFile(target), "x");
    // The repository has this file, so the failure comes from a target that cannot be written.
    EXPECT_EQ(Ombrix::GetFileFromRepo(&channel, longest.c_str(), "/nonexistent-dir/file"), 1);
    EXPECT_EQ(Ombrix::GetFileFromRepo(&channel, nullptr, target.c_str()), 1) << "a null name asks for nothing";
}
