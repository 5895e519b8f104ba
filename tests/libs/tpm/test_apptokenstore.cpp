/*
 * Saves, reads, lists and removes application tokens through TPMRequestHandler and compares the
 * result codes and the bytes of the token file with what AppTokenFile reads independently. The
 * fixture gives each test fresh SMBIOS data and an empty token file; the helpers open a new store
 * per call, so what one call leaves for the next is in the file. A record is 770 bytes with ten
 * slots, optionally followed by an area for pending tokens. Further tests cover unsuitable files
 * at the record's path and the lock shared between processes.
 */
#include "apptokenfile.h"
#include "nuvtest.h"
#include "smbios/smbios.h"
#include "smbiosfile.h"
#include "swtpm.h"
#include "tpm/apptokenlock.h"
#include "tpm/scopedapptokenstore.h"
#include "tpm/tpmrequesthandler.h"
#include "tpm/tpmutilitycfgimpl.h"
#include "vnic/tpmresponseforms.h"
#include "zqlog.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>

using nuvtest::AppTokenFile;
using nuvtest::Bytes;

namespace {

const std::string kId = AppTokenFile::kHostAppId;
const std::string kToken = "0123456789abcdef0123456789abcdef";

// Ids of this program's vital directory: the last four characters choose it.
std::string appId(int n)
{
    // The format yields 8 + 24 = 32 characters plus the terminator, and the suffix makes 36:
    // appId(2) is 00000002-0000-0000-0000-0000000081b0.
    char prefix[33];
    std::snprintf(prefix, sizeof(prefix), "%08d-0000-0000-0000-00000000", n);
    return std::string(prefix) + "81b0";
}

struct StoreResult
{
    int rc;
    std::string token;
};

int save(const std::string& id, const std::string& token, const std::string& salt = AppTokenFile::kSalt)
{
    ScopedAppTokenStore store;
    return TPMRequestHandler::SaveAppToken(store.get(), id.c_str(), token.c_str(), salt.c_str());
}

StoreResult retrieve(const std::string& id, const std::string& salt = AppTokenFile::kSalt)
{
    ScopedAppTokenStore store;
    // Starts non-empty so that a test can tell a text that was cleared from one that was never
    // touched.
    zqsrv::String token("left over");
    const int rc = TPMRequestHandler::RetrieveAppToken(store.get(), id.c_str(), salt.c_str(), token);
    return {rc, token.ToStdString()};
}

int savePending(const std::string& id, const std::string& token)
{
    ScopedAppTokenStore store;
    return TPMRequestHandler::SavePendingAppToken(store.get(), id.c_str(), token.c_str(), AppTokenFile::kSalt);
}

StoreResult retrievePending(const std::string& id)
{
    ScopedAppTokenStore store;
    zqsrv::String token("left over");
    const int rc = TPMRequestHandler::RetrievePendingAppToken(store.get(), id.c_str(), AppTokenFile::kSalt, token);
    return {rc, token.ToStdString()};
}

int removeId(const std::string& id)
{
    ScopedAppTokenStore store;
    return TPMRequestHandler::RemoveAppToken(store.get(), id.c_str());
}

std::vector<std::string> listIds(int* rc = nullptr)
{
    ScopedAppTokenStore store;
    // The entry put in beforehand shows what happens to the caller's list: it survives a success,
    // where ids are appended, and is gone after a failure.
    std::vector<zqsrv::String> ids = {"stale"};
    const int result = TPMRequestHandler::GetAppIdsInBlob(store.get(), kId.c_str(), ids);
    if (rc != nullptr) {
        *rc = result;
    }
    std::vector<std::string> out;
    for (const auto& id : ids) {
        out.push_back(id.ToStdString());
    }
    return out;
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    // A directory that cannot be opened gives an empty result. The order is that of readdir,
    // unsorted, so comparing with a fixed list works for one entry at most.
    for (dirent* e = d != nullptr ? ::readdir(d) : nullptr; e != nullptr; e = ::readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
            out.push_back(e->d_name);
        }
    }
    if (d != nullptr) {
        ::closedir(d);
    }
    return out;
}

// Slots begin after 14 bytes of marker, 16 reserved, 16 of IV and 32 of key, together 78. A slot
// is a 36-character id and 32 bytes of encrypted token, so slot 1 covers bytes 146 to 213 and the
// tenth ends at 758, where the trailer starts.
Bytes slotBytes(const Bytes& record, int slot)
{
    return Bytes(record.begin() + 78 + 68 * slot, record.begin() + 78 + 68 * (slot + 1));
}

class AppTokenStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Drops tables loaded earlier, so that the system UUID, which enters the cipher, is read
        // from the file written next.
        SystemSMBIOS().Unload();
        AppTokenFile::writeSmbios();
        AppTokenFile::createEmpty();
    }
    // Keeps this test's tables from being used by whatever runs after it.
    void TearDown() override { SystemSMBIOS().Unload(); }
};

} // namespace

TEST_F(AppTokenStore, TheFirstSaveDrawsTheRecordFromTheTpmAndWritesItAtomically)
{
    nuvtest::Swtpm swtpm;
    // Directs the store to the software TPM, which supplies the random IV and key of a new record.
    nuvtest::ScopedEnv env("NUV_TPM_TCTI", swtpm.tctiSetting().c_str());
    ::chown(AppTokenFile::path().c_str(), 1234, 1234);
    ASSERT_EQ(save(kId, kToken), 0);

    const Bytes record = AppTokenFile::read();
    ASSERT_EQ(record.size(), 770u);
    // The marker's last two characters, at offset 12, are the version.
    EXPECT_EQ(std::string(record.begin(), record.begin() + 14), "ZQX_VNIC_HDR01");
    EXPECT_EQ(std::string(record.begin() + 758, record.end()), "ZQX_VNIC_TRL");
    EXPECT_EQ(Bytes(record.begin() + 14, record.begin() + 30), Bytes(16, 0)) << "reserved";
    // Random values cannot be predicted, so the test asks just that they are not all zero.
    EXPECT_NE(Bytes(record.begin() + 30, record.begin() + 46), Bytes(16, 0)) << "IV drawn";
    EXPECT_NE(Bytes(record.begin() + 46, record.begin() + 78), Bytes(32, 0)) << "key drawn";
    EXPECT_EQ(AppTokenFile::ids(record), std::vector<std::string>{kId});
    EXPECT_EQ(AppTokenFile::token(record, kId), kToken) << "the cipher as an independent reading has it";
    for (int slot = 1; slot < 10; ++slot) {
        EXPECT_EQ(slotBytes(record, slot), Bytes(68, 0)) << slot;
    }
    struct stat st
    {
    };
    ASSERT_EQ(::stat(AppTokenFile::path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The file was given a foreign owner before the save, so a replacement that did not restore
    // the owner would show here.
    EXPECT_EQ(st.st_uid, 1234u) << "the owner is kept";
    EXPECT_EQ(st.st_gid, 1234u);
    EXPECT_EQ(entries(nuvtest::path("/opt/nuv/vital")), std::vector<std::string>{"AppToken.dat"})
        << "no temporary file is left";

    const StoreResult back = retrieve(kId);
    EXPECT_EQ(back.rc, 0);
    EXPECT_EQ(back.token, kToken);
    // Stopped before the next save, which must therefore use the IV and key already in the file.
    swtpm.stop();
    EXPECT_EQ(save(appId(2), kToken), 0) << "a record in place needs no TPM";
}

TEST_F(AppTokenStore, WithoutATpmAnEmptyFileStaysEmpty)
{
    // A new record needs random bytes for its IV and key; without a TPM the save fails with -35
    // and writes nothing.
    EXPECT_EQ(save(kId, kToken), -35);
    EXPECT_TRUE(AppTokenFile::read().empty());
    const StoreResult back = retrieve(kId);
    EXPECT_EQ(back.rc, 0) << "nothing stored yet";
    EXPECT_EQ(back.token, "") << "the caller's text is emptied";
    EXPECT_EQ(removeId(kId), 0);
    // Starts at 1 so that the 0 checked below must have come from the call. The single entry
    // expected is the one listIds() puts in itself.
    int rc = 1;
    EXPECT_TRUE(listIds(&rc).size() == 1 && rc == 0) << "the list is only appended to";
}

TEST_F(AppTokenStore, WithoutTheFileEveryOperationFailsAndNothingIsCreated)
{
    ASSERT_EQ(::unlink(AppTokenFile::path().c_str()), 0);
    EXPECT_EQ(save(kId, kToken), -56);
    EXPECT_EQ(retrieve(kId).rc, -56);
    EXPECT_EQ(removeId(kId), -56);
    int rc = 0;
    EXPECT_TRUE(listIds(&rc).empty()) << "a failure empties the caller's list";
    EXPECT_EQ(rc, -56);
    EXPECT_FALSE(nuvtest::exists(AppTokenFile::path()));
    // With the file back in place, the last -56 can come from nothing but the unknown suffix 1234.
    AppTokenFile::createEmpty();
    EXPECT_EQ(retrieve("51e7a7c2-ad22-6a05-d5ee-c0fe7cf11234").rc, -56) << "no vital directory for that suffix";
}

TEST_F(AppTokenStore, FilesThatAreNoRecordAreRefusedAndLeftAlone)
{
    const Bytes good = AppTokenFile::record({{kId, kToken}});
    // Overwrites bytes in place and keeps the size, so a row fails for its content alone. The text
    // must fit within the 770 bytes.
    auto with = [&good](size_t at, const std::string& text) {
        Bytes b = good;
        std::copy(text.begin(), text.end(), b.begin() + at);
        return b;
    };
    auto padded = [&good](size_t size) {
        Bytes b = good;
        b.resize(size, 'x');
        return b;
    };
    // Sizes from 770 to 1024 are accepted, with bytes after the record ignored; 769 and 1025 lie
    // just outside. The remaining rows keep the size and spoil one field each.
    struct Row
    {
        const char* name;
        Bytes file;
        int rc;
    } rows[] = {
        {"1 byte", Bytes(1, 'Z'), -42},
        {"769 bytes", Bytes(good.begin(), good.end() - 1), -42},
        {"770 bytes", good, 0},
        {"771 bytes", padded(771), 0},
        {"1024 bytes", padded(1024), 0},
        {"1025 bytes", padded(1025), -42},
        {"header marker", with(0, "ZQX_VNIC_HDX"), -42},
        {"trailer marker", with(758, "ZQX_VNIC_TRX"), -42},
        {"version", with(12, "02"), -42},
        {"zero IV", with(30, std::string(16, '\0')), -42},
        {"zero key", with(46, std::string(32, '\0')), -42},
    };
    for (const Row& row : rows) {
        nuvtest::writeFile(AppTokenFile::path(), std::string(row.file.begin(), row.file.end()), 0600);
        // Reading comes before saving because a successful save rewrites the file at 770 bytes,
        // and the row's own content would be gone.
        const StoreResult back = retrieve(kId);
        EXPECT_EQ(back.rc, row.rc) << row.name;
        EXPECT_EQ(back.token, row.rc == 0 ? kToken : "") << row.name;
        EXPECT_EQ(save(kId, kToken), row.rc) << row.name;
        EXPECT_EQ(AppTokenFile::read().size(), row.rc == 0 ? 770u : row.file.size())
            << row.name << ": refused files stay, longer ones shrink at the next write";
    }
}

TEST_F(AppTokenStore, SlotsAreTakenInOrderAndFreedByTheirId)
{
    // Puts kId in slot 3, behind three others, so that slots before its own can be freed.
    AppTokenFile::writeRecord({{appId(0), kToken}, {appId(1), kToken}, {appId(2), kToken}, {kId, kToken}});
    const std::string next = "fedcba9876543210fedcba9876543210";
    ASSERT_EQ(save(kId, next), 0);
    EXPECT_EQ(AppTokenFile::ids(AppTokenFile::read()), (std::vector<std::string>{appId(0), appId(1), appId(2), kId}))
        << "the id's own slot is overwritten";
    EXPECT_EQ(retrieve(kId).token, next);

    ASSERT_EQ(removeId(appId(1)), 0);
    const std::string third = "00000000111111112222222233333333";
    // Slot 1 is free and comes before slot 3, so the token goes there while the old one stays in
    // slot 3. The id is now held twice, and reading has to scan from the front to get the newer
    // token.
    ASSERT_EQ(save(kId, third), 0);
    const Bytes record = AppTokenFile::read();
    EXPECT_EQ(AppTokenFile::ids(record), (std::vector<std::string>{appId(0), kId, appId(2), kId}))
        << "a free slot before the id's own takes the token";
    EXPECT_EQ(retrieve(kId).token, third) << "the first slot of the id answers";
    EXPECT_EQ(listIds(), (std::vector<std::string>{"stale", appId(0), kId, appId(2), kId}));

    const Bytes before = AppTokenFile::read();
    EXPECT_EQ(removeId(appId(7)), 0);
    EXPECT_EQ(AppTokenFile::read(), before) << "an absent id changes nothing";
    // One removal clears both slots of the id; otherwise the list of ids would not be empty at the
    // end.
    ASSERT_EQ(removeId(kId), 0);
    ASSERT_EQ(removeId(appId(0)), 0);
    ASSERT_EQ(removeId(appId(2)), 0);
    const Bytes empty = AppTokenFile::read();
    ASSERT_EQ(empty.size(), 770u) << "the record stays with its IV and key";
    EXPECT_TRUE(AppTokenFile::ids(empty).empty());
    // Bytes 30 to 77 are the IV and the key, which must outlast the removal of the last token.
    EXPECT_EQ(Bytes(empty.begin() + 30, empty.begin() + 78), Bytes(before.begin() + 30, before.begin() + 78));
}

TEST_F(AppTokenStore, RefusedTokensAndIdsLeaveTheFileAsItWas)
{
    std::vector<std::pair<std::string, std::string>> full;
    // Fills all ten slots, so that an eleventh id finds no room.
    for (int i = 0; i < 10; ++i) {
        full.emplace_back(appId(i), kToken);
    }
    AppTokenFile::writeRecord(full);
    const Bytes before = AppTokenFile::read();
    // -47 means no free slot and -17 a wrong length. Tokens of 31 and 33 characters are tried
    // under an id that has a slot, so a full record cannot be the cause; the last row has an id of
    // 35 characters.
    struct Row
    {
        std::string id;
        std::string token;
        int rc;
    } rows[] = {
        {appId(10), kToken, -47},
        {appId(3), kToken.substr(1), -17},
        {appId(3), kToken + "0", -17},
        {kId.substr(1), kToken, -17},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(save(row.id, row.token), row.rc) << row.id << " " << row.token.size();
        EXPECT_EQ(AppTokenFile::read(), before);
    }
    EXPECT_EQ(save(appId(9), kToken), 0) << "an id already held still fits";
}

TEST_F(AppTokenStore, TheCipherMixesTheSaltAndTheSystemUuidIn)
{
    AppTokenFile::writeRecord({{kId, kToken}});
    EXPECT_EQ(retrieve(kId).token, kToken);
    // Decryption has no integrity check: another salt still returns 0 and 32 characters, just not
    // the stored ones. A caller cannot rely on the code to notice a wrong salt.
    const StoreResult otherSalt = retrieve(kId, "another salt");
    EXPECT_EQ(otherSalt.rc, 0) << "a wrong result cannot be told";
    EXPECT_NE(otherSalt.token, kToken);
    EXPECT_EQ(otherSalt.token.size(), 32u);

    nuvtest::SmbiosFile().addSystem(Bytes(16, 0x42)).addEndOfTable().write();
    // Without this the UUID loaded before would still be used and the token would decrypt as
    // before.
    SystemSMBIOS().Unload();
    EXPECT_NE(retrieve(kId).token, kToken) << "the file moved to another server";
}

TEST_F(AppTokenStore, FrontAndFactoryEdges)
{
    // Destroy() has to accept both a pointer to a null store and a null pointer.
    Ombrix::VNIC::TPMUtility* none = nullptr;
    Ombrix::VNIC::TPMUtility::Destroy(&none);
    Ombrix::VNIC::TPMUtility::Destroy(nullptr);
    zqsrv::String token("kept");
    // This failure leaves the caller's text alone, unlike a refused file, which empties it.
    EXPECT_EQ(TPMRequestHandler::RetrieveAppToken(&none, kId.c_str(), "salt", token), -35);
    EXPECT_EQ(token.ToStdString(), "kept") << "an exception leaves the out values";

    Ombrix::VNIC::TPMUtilityCFGImpl store;
    zqsrv::String path;
    store.GetVitalFilePath("00b5", path);
    EXPECT_EQ(path.ToStdString(), nuvtest::path("/opt/ombrixrest/vital/AppToken.dat"));
    // The last four characters decide, whatever stands before them.
    store.GetVitalFilePath("x-fea0", path);
    EXPECT_EQ(path.ToStdString(), nuvtest::path("/opt/wrmdv/vital/AppToken.dat"));
    // The path still holds the previous answer, so an unknown suffix has to clear it.
    store.GetVitalFilePath("06f8", path);
    EXPECT_TRUE(path.IsEmpty());
}

TEST_F(AppTokenStore, TheLockIsRecursiveInAProcessAndExclusiveAcrossProcesses)
{
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp"));
    const AppTokenLock outer;
    ASSERT_TRUE(outer.Held());
    {
        const AppTokenLock inner;
        EXPECT_TRUE(inner.Held());
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The child opens the file anew because flock belongs to the open file: a descriptor
        // inherited through fork would share the parent's lock and see no conflict. It exits with
        // 0 when the lock is busy, and through _exit, so that it runs none of the test program's
        // cleanup.
        const int fd = ::open(AppTokenLock::FilePath().c_str(), O_RDWR);
        const bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::_exit(busy ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "still held after the inner scope";
}

TEST_F(AppTokenStore, ARenewalInFlightIsKeptAfterTheRecordUntilASaveSettlesIt)
{
    AppTokenFile::writeRecord({{appId(0), kToken}, {kId, kToken}});
    const Bytes bare = AppTokenFile::read();
    const std::string next = "fedcba9876543210fedcba9876543210";
    EXPECT_EQ(retrievePending(kId).token, "") << "none yet";
    ASSERT_EQ(savePending(kId, next), 0);

    const Bytes file = AppTokenFile::read();
    // The pending area adds a 14-byte marker and three entries of 68 bytes: 770 + 14 + 204 = 988.
    ASSERT_EQ(file.size(), 988u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 770), bare) << "the record stays as it was";
    EXPECT_EQ(AppTokenFile::token(file, kId), kToken) << "a reader of the bare record still reads it";
    EXPECT_EQ(std::string(file.begin() + 770, file.begin() + 784), "ZQX_VNIC_PND01");
    EXPECT_EQ(std::string(file.begin() + 784, file.begin() + 820), kId);
    // Pending tokens use the record's key with each IV byte inverted, 0x0f becoming 0xf0, so the
    // two areas are not encrypted under the same key and IV.
    Bytes pendingIv = AppTokenFile::iv();
    for (uint8_t& b : pendingIv) {
        b = static_cast<uint8_t>(~b);
    }
    // As in a slot, the id takes the first 36 bytes, 784 to 819, and the encrypted token the next
    // 32.
    const Bytes encrypted(file.begin() + 820, file.begin() + 852);
    const Bytes plain = AppTokenFile::cipher(AppTokenFile::key(), pendingIv, AppTokenFile::kSalt, encrypted, false);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), next) << "under the inverted IV, read independently";
    EXPECT_EQ(Bytes(file.begin() + 852, file.end()), Bytes(136, 0)) << "two free entries";
    EXPECT_EQ(retrievePending(kId).token, next);
    EXPECT_EQ(retrieve(kId).token, kToken);
    EXPECT_EQ(retrievePending(appId(0)).token, "") << "of its own id only";

    ASSERT_EQ(save(appId(0), next), 0);
    EXPECT_EQ(retrievePending(kId).token, next) << "another id's save keeps it";
    // Saving a current token for the id drops its pending one. It was the last, so the whole area
    // goes and the file shrinks from 988 to 770 bytes.
    ASSERT_EQ(save(kId, next), 0);
    EXPECT_EQ(AppTokenFile::read().size(), 770u) << "settled: the bare record again";
    EXPECT_EQ(retrieve(kId).token, next);
    ASSERT_EQ(savePending(kId, kToken), 0);
    ASSERT_EQ(removeId(kId), 0);
    EXPECT_EQ(AppTokenFile::read().size(), 770u) << "removed with its id";

    ASSERT_EQ(savePending(appId(0), kToken), 0);
    // The 218 bytes added have exactly the length of a pending area, so it is the missing marker
    // that rules them out.
    nuvtest::writeFile(AppTokenFile::path(), std::string(bare.begin(), bare.end()) + std::string(218, 'x'), 0600);
    EXPECT_EQ(retrievePending(appId(0)).token, "") << "other bytes after the record are no pending area";
    EXPECT_EQ(savePending(appId(5), kToken), -37) << "a pending token needs a current one";
    // An empty file has no current token for any id, so the pending save fails in the same way and
    // creates no record.
    AppTokenFile::createEmpty();
    EXPECT_EQ(savePending(kId, kToken), -37);
    EXPECT_TRUE(AppTokenFile::read().empty());

    // All four ids have a current token, so the fourth pending save can fail for want of an entry
    // alone.
    std::vector<std::pair<std::string, std::string>> four;
    for (int i = 0; i < 4; ++i) {
        four.emplace_back(appId(i), kToken);
    }
    AppTokenFile::writeRecord(four);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(savePending(appId(i), next), 0) << i;
    }
    const Bytes full = AppTokenFile::read();
    EXPECT_EQ(savePending(appId(3), next), -47) << "three entries";
    EXPECT_EQ(AppTokenFile::read(), full);
}

TEST_F(AppTokenStore, OnlyARegularFileIsUsedAndNothingAtItsNameCanBlockTheStore)
{
    const std::string file = AppTokenFile::path();
    const std::string elsewhere = nuvtest::path("/opt/nuv/elsewhere.dat");
    const Bytes record = AppTokenFile::record({{kId, kToken}});
    // The link's target is a valid record, so following the link would succeed and the -35
    // expected below shows that it is not followed.
    nuvtest::writeFile(elsewhere, std::string(record.begin(), record.end()), 0600);
    struct Row
    {
        const char* name;
        std::function<void()> plant;
    } rows[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to a record", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), file.c_str()), 0); }},
        {"a directory", [&] { ASSERT_EQ(::mkdir(file.c_str(), 0700), 0); }},
    };
    std::vector<std::string> lines;
    zqsrv::SetLogSink([&lines](int level, const std::string& text) {
        if (level == zqsrv::ZQ_LOG_ERROR) {
            lines.push_back(text);
        }
    });
    // Both removals are tried because unlink clears a FIFO or a link and rmdir a directory; the
    // one that does not apply fails without effect.
    for (const Row& row : rows) {
        ::unlink(file.c_str());
        ::rmdir(file.c_str());
        row.plant();
        lines.clear();
        // In a child with an alarm: a store that blocked would hang the whole case.
        const pid_t child = ::fork();
        // If the store blocks, SIGALRM ends the child after 20 seconds and WIFEXITED is false. The
        // error lines it logs go to its own copy of the vector, so the parent's count is not
        // affected.
        if (child == 0) {
            ::alarm(20);
            _exit(-retrieve(kId).rc == 35 && -save(kId, kToken) == 35 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.name << ": refused with -35, not blocked";
        // Repeated in the parent once the child has shown that it returns, because the log line
        // can be checked in this process alone.
        EXPECT_EQ(retrieve(kId).rc, -35) << row.name;
        ASSERT_EQ(lines.size(), 1u) << row.name;
        EXPECT_NE(lines[0].find(file), std::string::npos) << lines[0];
    }
    zqsrv::SetLogSink(nullptr);
    EXPECT_EQ(nuvtest::readFile(elsewhere), std::string(record.begin(), record.end())) << "the link's target untouched";
}

TEST_F(AppTokenStore, TheLockWaitsWithinItsBoundAndALockNotTakenIsSaidOnce)
{
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "100000"); // the hour's bound in 36 ms
    const std::string lockFile = AppTokenLock::FilePath();
    std::vector<std::string> errors;
    zqsrv::SetLogSink([&errors](int level, const std::string& text) {
        if (level == zqsrv::ZQ_LOG_ERROR) {
            errors.push_back(text);
        }
    });
    {
        const AppTokenLock made;
        EXPECT_TRUE(made.Held()) << "a missing work directory is made";
    }
    struct stat st
    {
    };
    ASSERT_EQ(::stat(nuvtest::path("/opt/nuv/tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // flock treats two opens of one file as separate holders even within a process, so no child is
    // needed to play the other side.
    const int other = ::open(lockFile.c_str(), O_RDWR);
    ASSERT_EQ(::flock(other, LOCK_EX), 0) << "another holder (its own open file)";
    {
        const AppTokenLock waited;
        EXPECT_FALSE(waited.Held());
    }
    ::close(other);
    // A directory in place of the lock file brings about a second kind of failure, one that does
    // not depend on another holder.
    ASSERT_EQ(::unlink(lockFile.c_str()), 0);
    ASSERT_EQ(::mkdir(lockFile.c_str(), 0700), 0);
    {
        const AppTokenLock unopened;
        EXPECT_FALSE(unopened.Held());
    }
    zqsrv::SetLogSink(nullptr);
    // One line from the wait that ran out and one from the directory; the lock that was taken adds
    // none.
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& line : errors) {
        EXPECT_NE(line.find(lockFile), std::string::npos) << line;
    }
    // The message gives the bound before scaling, 3600000 ms, although the test waits about 36 ms.
    EXPECT_NE(errors[0].find("more than 3600000 ms"), std::string::npos) << errors[0];
}
