// The offline log hand-over into the simulated controller's BLOB store over the host
// channel, with the update manager's log gatherer stood in by sim/bin.
#include "chintent.h"
#include "controllerhost.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "simhost.h"

#include <QByteArray>

#include <filesystem>
#include <functional>
#include <map>

using nuvtest::path;

namespace {

// The chunk borders below follow this constant, but the literal sizes in the tests (9440, 15279,
// 15280) assume 15280 bytes and must be adapted if it changes.
const int kChunk = CRVXInterface::kOfflineLogChunkSize;
const char kCount[] = "FWU_ZQXUPDETAILLOG_NCHUNKS";
// Equals 284 in decimal, the form the fault commands below use because JSON has no hexadecimal
// numbers.
const int kBlobCommand = 0x011C;

std::string archiveBytes(size_t size)
{
    return nuvtest::pseudoRandomBytes(size, 11);
}

std::string chunk(int i)
{
    // Chunks are numbered from 0, so a count of 3 goes with the keys ending in 0, 1 and 2.
    return "FWU_ZQXUPDETAILLOG_CHUNK" + std::to_string(i);
}

// A BLOB command the controller was sent: its subcommand and key.
struct Sent
{
    int subcommand;
    std::string key;
    // Needed to compare whole lists of packets, where the order counts as much as the content.
    bool operator==(const Sent& o) const { return subcommand == o.subcommand && key == o.key; }
};

std::ostream& operator<<(std::ostream& out, const Sent& s)
{
    // Lets a failed comparison print readable entries such as "1:FWU_ZQXUPDETAILLOG_CHUNK0"
    // instead of raw bytes.
    return out << s.subcommand << ":" << s.key;
}

enum Subcommand { kCreate = 1, kWrite = 2, kDelete = 5 };

class OfflineLog : public controllerhost::ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // A skip leaves SetUp() here with both pointers still null. TearDown() runs all the same,
        // and resetting a null unique_ptr does nothing.
        if (!startChannel(5, 3)) {
            GTEST_SKIP() << "no channel devices on this machine";
        }
        // The adapter comes first because the interface is given a plain pointer to it and does
        // not own it.
        adapter = std::make_unique<CRVXAdapter>(QStringLiteral("/opt/nuv/bin"), true, true);
        rvx = std::make_unique<CRVXInterface>(adapter.get(), true, false);
        nuvtest::sim::installTool("gatherlogs.sh", "/opt/nuv/bin/gatherlogs.sh");
        staging = path("/opt/nuv/tmp/stagingdirectory");
        nuvtest::makeDirs(staging);
        // The access object detects the controller on first use; its packets are not
        // the hand-over's.
        QByteArray reply;
        QString etag;
        ASSERT_EQ(adapter->performOperation(QStringLiteral("zqrimbo"), QStringLiteral("--list --namespace tmp"), reply,
                                            etag, CHIntent()),
                  0);
        // Must stay the last step of the setup, so that sent() and blobPackets() start from an
        // empty packet log.
        control(R"({"cmd":"channel-clear-log"})");
    }
    void TearDown() override
    {
        // The interface goes before the adapter it points to.
        rvx.reset();
        adapter.reset();
        ControllerTest::TearDown();
    }

    void gathers(const std::string& bytes) { nuvtest::sim::setState("gatherlogs.sh", "archive", bytes); }
    // The word "Error" passed here returns as the prefix of the archive's file name in
    // archivePath().
    int handOver() { return rvx->gatherOfflineLogs(QString::fromStdString(staging), QStringLiteral("Error")); }
    void put(const std::string& key, const std::string& text)
    {
        // The text is quoted for JSON but the key is inserted as it is, so keys must not contain
        // quotes or backslashes.
        control(R"({"cmd":"blob-put","namespace":"tmp","key":")" + key + R"(","text":)" + nuvtest::jsonQuote(text) +
                "}");
    }
    // The BLOBs of "tmp" by key.
    std::map<std::string, std::string> store()
    {
        std::map<std::string, std::string> blobs;
        const Json::Value listed = control(R"({"cmd":"blob-list","namespace":"tmp"})");
        for (const Json::Value& b : listed["blobs"]) {
            const std::string key = b["key"].asString();
            const Json::Value got =
                control(R"({"cmd":"blob-get","namespace":"tmp","key":)" + nuvtest::jsonQuote(key) + "}");
            // The content travels as base64 because archive bytes are arbitrary and would not
            // survive as JSON text.
            blobs[key] = QByteArray::fromBase64(QByteArray::fromStdString(got["base64"].asString())).toStdString();
        }
        return blobs;
    }
    // The creates and deletes of BLOBs since the last call, in order.
    std::vector<Sent> sent()
    {
        std::vector<Sent> out;
        const Json::Value log = control(R"({"cmd":"channel-log"})");
        for (const Json::Value& p : log["entries"]) {
            const int sub = p["subcommand"].asInt();
            // Data writes are left out, so an expected list has one entry for each BLOB created or
            // deleted, whatever its size.
            if (p["command"].asInt() == kBlobCommand && (sub == kCreate || sub == kDelete)) {
                out.push_back({sub, p["key"].asString()});
            }
        }
        // Emptying the log is what makes the next call start afresh. blobPackets() leaves the log
        // alone, so its number keeps growing until something clears it.
        control(R"({"cmd":"channel-clear-log"})");
        return out;
    }
    int blobPackets()
    {
        int n = 0;
        const Json::Value log = control(R"({"cmd":"channel-log"})");
        for (const Json::Value& p : log["entries"]) {
            n += p["command"].asInt() == kBlobCommand ? 1 : 0;
        }
        return n;
    }
    // Whether the hand-over left its working files behind.
    bool workFilesLeft() const
    {
        // Both names are checked by mere existence, so a directory planted under one of them
        // counts as left behind too.
        const std::string dir = CRVXInterface::offlineLogWorkDirectory().toStdString();
        return std::filesystem::exists(dir + "/chunknumber") || std::filesystem::exists(dir + "/temp.txt");
    }
    std::string archivePath() const { return path("/opt/nuv/bin/Error_XUP_NUV_Logs_20260101-000000.tar.gz"); }

    std::unique_ptr<CRVXAdapter> adapter;
    // Declared after the adapter so that it is also destroyed first when the members go.
    std::unique_ptr<CRVXInterface> rvx;
    std::string staging;
};

} // namespace

// 40000 bytes are two full chunks of 15280 and a rest of 9440, which gives three. The count is
// written before the chunks.
TEST_F(OfflineLog, AFortyKilobyteArchiveGoesOverInThreeChunks)
{
    const std::string bytes = archiveBytes(40000);
    gathers(bytes);
    // An earlier, longer hand-over: its count and chunk 1 are replaced, its chunk 5 stays.
    put(kCount, "6");
    put(chunk(1), "old");
    put(chunk(5), "stale");
    // An ASSERT, since the at() calls below throw when a BLOB is missing.
    ASSERT_EQ(handOver(), 0);

    const std::map<std::string, std::string> blobs = store();
    EXPECT_EQ(blobs.at(kCount), "3");
    EXPECT_EQ(blobs.at(chunk(0)), bytes.substr(0, kChunk));
    EXPECT_EQ(blobs.at(chunk(1)), bytes.substr(kChunk, kChunk));
    EXPECT_EQ(blobs.at(chunk(2)), bytes.substr(2 * kChunk));
    EXPECT_EQ(blobs.at(chunk(2)).size(), 9440u);
    // Chunks beyond the new count are not removed. Only the count of 3 tells that this one does
    // not belong to the archive.
    EXPECT_EQ(blobs.at(chunk(5)), "stale");
    // A BLOB that exists is deleted before it is created anew, so only the count and chunk 1 show
    // a delete. Chunks 0 and 2 are new, and chunk 5 is not touched. The put() calls above do not
    // appear, as they do not go over the channel.
    EXPECT_EQ(sent(), (std::vector<Sent>{{kDelete, kCount},
                                         {kCreate, kCount},
                                         {kCreate, chunk(0)},
                                         {kDelete, chunk(1)},
                                         {kCreate, chunk(1)},
                                         {kCreate, chunk(2)}}));
    EXPECT_TRUE(logged("The Number of chunks to be written is 3"));
    EXPECT_TRUE(logged("Read 9440 bytes from original file"));
    EXPECT_TRUE(logged("The Logs have been correctly written onto the blob. Gatherlogs successful."));
    EXPECT_FALSE(nuvtest::exists(archivePath()));
    EXPECT_FALSE(workFilesLeft());
    // An exact comparison: the working directory must give its owner full access and nobody else
    // any.
    EXPECT_EQ(std::filesystem::status(CRVXInterface::offlineLogWorkDirectory().toStdString()).permissions(),
              std::filesystem::perms::owner_all);
}

// The count is the size divided by 15280, rounded down, plus one. 15279 gives 0 + 1 = 1, while
// 15280 gives 1 + 1 = 2, so an archive that fills its chunk exactly is followed by an empty one.
TEST_F(OfflineLog, ChunkCountsAtTheChunkSize)
{
    const struct
    {
        size_t size;
        const char* count;
        std::vector<size_t> chunks;
    } rows[] = {
        {15279, "1", {15279}},
        {15280, "2", {15280, 0}},
        {1, "1", {1}},
    };
    for (const auto& row : rows) {
        control(R"({"cmd":"blob-clear"})");
        put(chunk(0), "older");
        // Log checks search everything collected so far, and the last two of this loop expect some
        // messages to be absent, so an earlier row's entries must go.
        m_syslog.clear();
        const std::string bytes = archiveBytes(row.size);
        gathers(bytes);
        ASSERT_EQ(handOver(), 0) << row.size;
        const std::map<std::string, std::string> blobs = store();
        // One more than the chunks, for the BLOB that holds the count.
        EXPECT_EQ(blobs.size(), row.chunks.size() + 1) << row.size;
        EXPECT_EQ(blobs.at(kCount), row.count) << row.size;
        size_t offset = 0;
        for (size_t i = 0; i < row.chunks.size(); ++i) {
            // In the 15280 row the second step starts at the very end of the bytes, where substr()
            // still is valid and gives an empty string.
            EXPECT_EQ(blobs.at(chunk(static_cast<int>(i))), bytes.substr(offset, row.chunks[i])) << row.size;
            offset += row.chunks[i];
        }
        // The only chunk is the archive itself, written over an older one.
        EXPECT_EQ(logged("bytes from original file"), row.chunks.size() > 1) << row.size;
        // The empty last chunk leaves this message in the log, yet the hand-over still returned 0
        // above.
        EXPECT_EQ(logged("Reading from original file failed"), row.size == 15280u) << row.size;
        EXPECT_FALSE(workFilesLeft()) << row.size;
    }
}

// The failures before the first BLOB write each have their own result: 1 when no archive came
// about, 61 when it is empty, 62 when the working directory or count file cannot be made.
TEST_F(OfflineLog, NothingReachesTheStoreWithoutAnArchiveOrACountFile)
{
    const std::string work = CRVXInterface::offlineLogWorkDirectory().toStdString();
    const struct
    {
        const char* name;
        std::function<void()> arrange;
        int result;
        const char* message;
        // True only where a usable archive was gathered but could not be passed on; the file then
        // stays on disk. An empty archive is not kept.
        bool archiveKept;
    } rows[] = {
        {"no archive named", [] { nuvtest::sim::setState("gatherlogs.sh", "output", "nothing to gather\n"); }, 1,
         "Unable to gatherlogs", false},
        {"gatherer missing", [] { std::filesystem::remove(path("/opt/nuv/bin/gatherlogs.sh")); }, 1,
         "Unable to collect logs ; gatherlogs file doesn't exist", false},
        {"empty archive", [this] { gathers(""); }, 61,
         "The gatherlogs were not correctly zipped. There will not be any logs in the blob.", false},
        {"count file blocked",
         [this, work] {
             gathers("logs");
             // A directory with something in it takes the file's name, so the name can neither be
             // opened for writing nor freed by a plain remove.
             nuvtest::makeDirs(work + "/chunknumber/x");
         },
         62, "Unable to create ", true},
        {"working directory a file",
         [this, work] {
             gathers("logs");
             nuvtest::writeFile(work, "not a directory");
         },
         62, "Unable to prepare the directory", true},
    };
    for (const auto& row : rows) {
        // Each row starts clean: the gatherer's state would carry over an earlier archive, the
        // working path may be a blocked directory or even a file, and one row deletes the gatherer
        // itself.
        std::filesystem::remove_all(nuvtest::sim::stateDir("gatherlogs.sh"));
        std::filesystem::remove_all(work);
        nuvtest::sim::installTool("gatherlogs.sh", "/opt/nuv/bin/gatherlogs.sh");
        row.arrange();
        EXPECT_EQ(handOver(), row.result) << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name;
        // Not even an old count in the store is touched by these failures.
        EXPECT_EQ(blobPackets(), 0) << row.name;
        EXPECT_EQ(nuvtest::exists(archivePath()), row.archiveKept) << row.name;
        // The rows that keep the archive would otherwise spoil the existence check of those after
        // them.
        std::filesystem::remove(archivePath());
    }
}

// After a failed chunk the count is set to 0, which marks the store as holding no log. Chunks
// already written are not taken back.
TEST_F(OfflineLog, AFailedChunkSetsTheCountBackToZero)
{
    // Each BLOB write is a create and its data; the retries of the adapter come on top.
    const std::string failCreate = R"({"cmd":"channel-fault","fault":"status","status":222,"command":284,)"
                                   R"("subcommand":1,)";
    const std::string work = CRVXInterface::offlineLogWorkDirectory().toStdString();
    const struct
    {
        const char* name;
        // The size decides where a fault hits: 50000 / 15280 is 3, so four chunks numbered 0 to 3,
        // and 100 bytes make a single one.
        size_t size;
        std::function<void()> arrange;
        std::vector<std::string> kept; // chunk keys left in the store
        const char* message;
    } rows[] = {
        // count, chunk 0, chunk 1, then three attempts at chunk 2.
        {"write of chunk 2 of 4",
         50000,
         [&] { control(failCreate + R"("skip":3,"count":3})"); },
         {chunk(0), chunk(1)},
         "The write operation numbered 2 has failed. Reverting changes"},
        {"chunk file cannot be made", 40000, [&] { nuvtest::makeDirs(work + "/temp.txt/x"); }, {}, "Unable to create "},
        {"write of the only chunk",
         100,
         [&] { control(failCreate + R"("skip":1,"count":3})"); },
         {},
         "The write operation has failed. Reverting changes, Gatherlogs operation failed"},
    };
    for (const auto& row : rows) {
        control(R"({"cmd":"blob-clear"})");
        control(R"({"cmd":"channel-clear-faults"})");
        std::filesystem::remove_all(work);
        nuvtest::makeDirs(work, 0700);
        gathers(archiveBytes(row.size));
        // Arranging comes after the clean-up, which would wipe the planted directory or fault. The
        // faults have a limited count, so the attempts at one chunk use them up and the create
        // that resets the count gets through.
        row.arrange();
        EXPECT_EQ(handOver(), 63) << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name;
        EXPECT_TRUE(logged("Reverting changes, Gatherlogs operation failed")) << row.name;
        EXPECT_TRUE(logged("Successfully reverted the content from Blob data.")) << row.name;
        std::map<std::string, std::string> blobs = store();
        // The [] operator adds an empty text for a missing key, so an absent count shows up as a
        // failed comparison and not as an exception.
        EXPECT_EQ(blobs[kCount], "0") << row.name;
        blobs.erase(kCount);
        std::vector<std::string> kept;
        for (const auto& b : blobs) {
            // The map is walked in key order, so a row must list its kept chunks in that order
            // too.
            kept.push_back(b.first);
        }
        EXPECT_EQ(kept, row.kept) << row.name;
        // The archive is removed even though its content did not arrive, unlike the cases with
        // result 62 above.
        EXPECT_FALSE(nuvtest::exists(archivePath())) << row.name;
    }
}

TEST_F(OfflineLog, ACountThatCannotBeWrittenEndsTheHandOver)
{
    gathers(archiveBytes(40000));
    // With a count of -1 the fault does not run out, so the reset of the count to 0 is refused as
    // well. That is why the result is 1 and not 63.
    control(R"({"cmd":"channel-fault","fault":"status","status":222,"command":284,"subcommand":1,"count":-1})");
    EXPECT_EQ(handOver(), 1);
    EXPECT_TRUE(logged("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
    EXPECT_TRUE(store().empty());
    EXPECT_FALSE(logged("The Write operation numbered"));
}

TEST_F(OfflineLog, AnArchiveThatCannotBeReadIsNoHandOver)
{
    const std::string shortArchive = path("/opt/nuv/tmp/short.tar.gz");
    // 20000 bytes are one full chunk of 15280 and 4720 more, too few for a middle chunk when three
    // are asked for.
    nuvtest::writeFile(shortArchive, archiveBytes(20000));
    const struct
    {
        const char* name;
        std::string archive;
        const char* message;
    } rows[] = {
        // Three chunks asked of 20000 bytes: chunk 1 comes up short.
        {"short", shortArchive, "Unable to read chunk 1 from"},
        {"missing", path("/opt/nuv/tmp/none.tar.gz"), "for reading"},
    };
    for (const auto& row : rows) {
        control(R"({"cmd":"blob-clear"})");
        // Plays the part of the count that is already in the store when the chunks are written, so
        // that its reset to 0 can be seen.
        put(kCount, "3");
        EXPECT_EQ(
            rvx->writeOfflineLogChunks(3, QString::fromStdString(staging), QString::fromStdString(row.archive), {}), 1)
            << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name;
        EXPECT_EQ(store()[kCount], "0") << row.name;
    }
    // The readable archive is passed here, so the refusal comes from the count of zero alone.
    EXPECT_EQ(rvx->writeOfflineLogChunks(0, QString::fromStdString(staging), QString::fromStdString(shortArchive), {}),
              1);
    EXPECT_TRUE(logged("Number of chunks is Zero. Gatherlogs will not be written onto the blob"));
}
