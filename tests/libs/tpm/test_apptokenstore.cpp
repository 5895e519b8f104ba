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

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <string>

using nuvtest::AppTokenFile;
using nuvtest::Bytes;

namespace {

const std::string kId = AppTokenFile::kHostAppId;
const std::string kToken = "0123456789abcdef0123456789abcdef";

// Ids of this program's vital directory: the last four characters choose it.
std::string appId(int n)
{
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
    zqsrv::String token("left over");
    const int rc = TPMRequestHandler::RetrieveAppToken(store.get(), id.c_str(), salt.c_str(), token);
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

Bytes slotBytes(const Bytes& record, int slot)
{
    return Bytes(record.begin() + 78 + 68 * slot, record.begin() + 78 + 68 * (slot + 1));
}

class AppTokenStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SystemSMBIOS().Unload();
        AppTokenFile::writeSmbios();
        AppTokenFile::createEmpty();
    }
    void TearDown() override { SystemSMBIOS().Unload(); }
};

} // namespace

TEST_F(AppTokenStore, TheFirstSaveDrawsTheRecordFromTheTpmAndWritesItAtomically)
{
    nuvtest::Swtpm swtpm;
    nuvtest::ScopedEnv env("NUV_TPM_TCTI", swtpm.tctiSetting().c_str());
    ::chown(AppTokenFile::path().c_str(), 1234, 1234);
    ASSERT_EQ(save(kId, kToken), 0);

    const Bytes record = AppTokenFile::read();
    ASSERT_EQ(record.size(), 770u);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 14), "ZQX_VNIC_HDR01");
    EXPECT_EQ(std::string(record.begin() + 758, record.end()), "ZQX_VNIC_TRL");
    EXPECT_EQ(Bytes(record.begin() + 14, record.begin() + 30), Bytes(16, 0)) << "reserved";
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
    EXPECT_EQ(st.st_uid, 1234u) << "the owner is kept";
    EXPECT_EQ(st.st_gid, 1234u);
    EXPECT_EQ(entries(nuvtest::path("/opt/nuv/vital")), std::vector<std::string>{"AppToken.dat"})
        << "no temporary file is left";

    const StoreResult back = retrieve(kId);
    EXPECT_EQ(back.rc, 0);
    EXPECT_EQ(back.token, kToken);
    swtpm.stop();
    EXPECT_EQ(save(appId(2), kToken), 0) << "a record in place needs no TPM";
}

TEST_F(AppTokenStore, WithoutATpmAnEmptyFileStaysEmpty)
{
    EXPECT_EQ(save(kId, kToken), -35);
    EXPECT_TRUE(AppTokenFile::read().empty());
    const StoreResult back = retrieve(kId);
    EXPECT_EQ(back.rc, 0) << "nothing stored yet";
    EXPECT_EQ(back.token, "") << "the caller's text is emptied";
    EXPECT_EQ(removeId(kId), 0);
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
    AppTokenFile::createEmpty();
    EXPECT_EQ(retrieve("51e7a7c2-ad22-6a05-d5ee-c0fe7cf11234").rc, -56) << "no vital directory for that suffix";
}

TEST_F(AppTokenStore, FilesThatAreNoRecordAreRefusedAndLeftAlone)
{
    const Bytes good = AppTokenFile::record({{kId, kToken}});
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
    AppTokenFile::writeRecord({{appId(0), kToken}, {appId(1), kToken}, {appId(2), kToken}, {kId, kToken}});
    const std::string next = "fedcba9876543210fedcba9876543210";
    ASSERT_EQ(save(kId, next), 0);
    EXPECT_EQ(AppTokenFile::ids(AppTokenFile::read()), (std::vector<std::string>{appId(0), appId(1), appId(2), kId}))
        << "the id's own slot is overwritten";
    EXPECT_EQ(retrieve(kId).token, next);

    ASSERT_EQ(removeId(appId(1)), 0);
    const std::string third = "00000000111111112222222233333333";
    ASSERT_EQ(save(kId, third), 0);
    const Bytes record = AppTokenFile::read();
    EXPECT_EQ(AppTokenFile::ids(record), (std::vector<std::string>{appId(0), kId, appId(2), kId}))
        << "a free slot before the id's own takes the token";
    EXPECT_EQ(retrieve(kId).token, third) << "the first slot of the id answers";
    EXPECT_EQ(listIds(), (std::vector<std::string>{"stale", appId(0), kId, appId(2), kId}));

    const Bytes before = AppTokenFile::read();
    EXPECT_EQ(removeId(appId(7)), 0);
    EXPECT_EQ(AppTokenFile::read(), before) << "an absent id changes nothing";
    ASSERT_EQ(removeId(kId), 0);
    ASSERT_EQ(removeId(appId(0)), 0);
    ASSERT_EQ(removeId(appId(2)), 0);
    const Bytes empty = AppTokenFile::read();
    ASSERT_EQ(empty.size(), 770u) << "the record stays with its IV and key";
    EXPECT_TRUE(AppTokenFile::ids(empty).empty());
    EXPECT_EQ(Bytes(empty.begin() + 30, empty.begin() + 78), Bytes(before.begin() + 30, before.begin() + 78));
}

TEST_F(AppTokenStore, RefusedTokensAndIdsLeaveTheFileAsItWas)
{
    std::vector<std::pair<std::string, std::string>> full;
    for (int i = 0; i < 10; ++i) {
        full.emplace_back(appId(i), kToken);
    }
    AppTokenFile::writeRecord(full);
    const Bytes before = AppTokenFile::read();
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
    const StoreResult otherSalt = retrieve(kId, "another salt");
    EXPECT_EQ(otherSalt.rc, 0) << "a wrong result cannot be told";
    EXPECT_NE(otherSalt.token, kToken);
    EXPECT_EQ(otherSalt.token.size(), 32u);

    nuvtest::SmbiosFile().addSystem(Bytes(16, 0x42)).addEndOfTable().write();
    SystemSMBIOS().Unload();
    EXPECT_NE(retrieve(kId).token, kToken) << "the file moved to another server";
}

TEST_F(AppTokenStore, FrontAndFactoryEdges)
{
    Ombrix::VNIC::TPMUtility* none = nullptr;
    Ombrix::VNIC::TPMUtility::Destroy(&none);
    Ombrix::VNIC::TPMUtility::Destroy(nullptr);
    zqsrv::String token("kept");
    EXPECT_EQ(TPMRequestHandler::RetrieveAppToken(&none, kId.c_str(), "salt", token), -35);
    EXPECT_EQ(token.ToStdString(), "kept") << "an exception leaves the out values";

    Ombrix::VNIC::TPMUtilityCFGImpl store;
    zqsrv::String path;
    store.GetVitalFilePath("00b5", path);
    EXPECT_EQ(path.ToStdString(), nuvtest::path("/opt/ombrixrest/vital/AppToken.dat"));
    store.GetVitalFilePath("x-fea0", path);
    EXPECT_EQ(path.ToStdString(), nuvtest::path("/opt/wrmdv/vital/AppToken.dat"));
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
        const int fd = ::open(AppTokenLock::FilePath().c_str(), O_RDWR);
        const bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::_exit(busy ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "still held after the inner scope";
}
