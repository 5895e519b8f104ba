// The adapter object: its tables, the request lock between processes, the access object
// it makes under that lock, the firmware check and the data-file reader.
#include "adaptertest.h"

#include "chintent.h"
#include "smbiosfile.h"

#include <QDateTime>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <sys/file.h>
#include <unistd.h>

using adaptertest::AdapterTest;
using adaptertest::LockHolder;
using adaptertest::OpenAdapter;
using adaptertest::q;

namespace {

// Whether another open file description could take the lock now.
bool lockIsFree()
{
    // flock() belongs to the open file description, so this second open collides with an adapter's
    // hold even within the same process. A missing lock file also gives false, and close() drops
    // the lock the probe has just taken.
    const int fd = ::open(nuvtest::path("/opt/nuv/tmp/ombrixrest.lock").c_str(), O_RDWR);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return free;
}

long long realMs()
{
    // The steady clock does not follow NUV_TIME_SCALE, so the tests measure real waiting time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TEST_F(AdapterTest, TheTablesFollowTheRedfishFlag)
{
    const struct
    {
        // The using declarations in OpenAdapter make the members accessible, but a pointer to one
        // still has the type of the base class that declares it.
        QString CRVXAdapter::*member;
        const char* redfish;
        const char* legacy;
    } rows[] = {
        {&OpenAdapter::m_providersuri, "/redfish/v1/Providers/", "/rest/v1/Providers"},
        {&OpenAdapter::m_settingsschemaenuri, "/redfish/v1/schemastore/en/NUVSettings.v6_6_0.json/",
         "/rest/v1/schemastore/en/nuvsettings.6.6.0"},
        // The legacy task-settings schemas keep the Redfish prefix and the capitals.
        {&OpenAdapter::m_tasksettingsschemaenuri, "/redfish/v1/schemastore/en/NUVTaskSettings.v6_6_0.json/",
         "/redfish/v1/schemastore/en/NUVTaskSettings.6.6.0"},
        {&OpenAdapter::m_tasksettingsschemajpuri, "/redfish/v1/schemastore/jp/NUVTaskSettings.v6_6_0.json/",
         "/redfish/v1/schemastore/jp/NUVTaskSettings.6.6.0"},
        {&OpenAdapter::m_datetimeuri, "/redfish/v1/Managers/1/DateTime/", "/rest/v1/Managers/1/DateTime"},
        {&OpenAdapter::m_nuvnamespaceuri, "/redfish/v1/systems/1/zqnuv/", "/rest/v1/systems/1/zqnuv"},
        {&OpenAdapter::m_servernamespaceuri, "/redfish/v1/systems/1/zqserversettings/",
         "/rest/v1/systems/1/zqserversettings"},
        {&OpenAdapter::m_registryenfile, "../data/NUVRegistryEN_Redfish_zipped.json_gz",
         "../data/NUVRegistryEN_Legacy_zipped.json.gz"},
        {&OpenAdapter::m_providerfile, "../data/NUVProvider_Kyr10.json", "../data/NUVProvider.json"},
        {&OpenAdapter::m_oemkey, "Zqx", "Zq"},
    };
    for (const bool redfish : {true, false}) {
        // The odd program directory shows what does not depend on it: "../data/NUVProvider.json"
        // still resolves against /opt/nuv/bin to /opt/nuv/data/NUVProvider.json, while
        // applicationDirectory() gives back the argument unchanged.
        const OpenAdapter adapter(redfish, QStringLiteral("/somewhere/else"));
        EXPECT_EQ(adapter.isRedfish(), redfish);
        for (const auto& row : rows) {
            EXPECT_EQ((adapter.*row.member).toStdString(), redfish ? row.redfish : row.legacy);
        }
        EXPECT_EQ(adapter.m_bindir.toStdString(), nuvtest::path("/opt/nuv/bin"));
        EXPECT_EQ(adapter.applicationDirectory(), QStringLiteral("/somewhere/else"));
        EXPECT_EQ(adapter.dataFilePath(adapter.m_providerfile).toStdString(),
                  nuvtest::path(redfish ? "/opt/nuv/data/NUVProvider_Kyr10.json" : "/opt/nuv/data/NUVProvider.json"));
    }
}

TEST_F(AdapterTest, WithoutTheWorkDirectoryNothingIsLocked)
{
    // The directory has to go before the adapter is made, because both messages are expected from
    // the constructor, ahead of any lock() call.
    std::filesystem::remove_all(nuvtest::path("/opt/nuv/tmp"));
    OpenAdapter adapter;
    EXPECT_TRUE(logged("Unable to get temp path"));
    EXPECT_TRUE(logged("Unable to create  file"));
    EXPECT_EQ(adapter.lock(), 1);
    EXPECT_EQ(adapter.unlock(), 1);
    EXPECT_EQ(adapter.checkTpmModule(), 1);
    EXPECT_TRUE(logged("Unable to lock ombrixrest.lock"));
}

TEST_F(AdapterTest, ALinkAtTheLockIsRefusedUntilItIsGone)
{
    const std::string lockFile = nuvtest::path("/opt/nuv/tmp/ombrixrest.lock");
    const std::string target = nuvtest::path("/etc/elsewhere");
    nuvtest::writeFile(target, "kept");
    // The link points to an existing file, so the refusal cannot come from a missing target; the
    // unchanged "kept" below shows that nothing was written through the link.
    ASSERT_EQ(::symlink(target.c_str(), lockFile.c_str()), 0);
    OpenAdapter adapter;
    EXPECT_EQ(adapter.lock(), 1);
    EXPECT_FALSE(adapter.checkRequestLock());
    // The constructor, lock() and checkRequestLock() have all run with the link in place by now,
    // yet the message may appear just once.
    EXPECT_EQ(nuvtest::occurrences(logText(), "The request lock " + lockFile + " cannot be used"), 1u) << logText();
    EXPECT_EQ(nuvtest::readFile(target), "kept");

    // Once the administrator removed it, the adapter takes its own file again.
    ::unlink(lockFile.c_str());
    // The same adapter object recovers; no new one is needed after the link is removed.
    EXPECT_TRUE(adapter.checkRequestLock());
    EXPECT_EQ(adapter.lock(), 0);
    EXPECT_EQ(adapter.unlock(), 0);
    // Held by another process, it is still the lock to wait for.
    LockHolder other;
    ASSERT_TRUE(other.holds());
    // True means that the lock file is usable, not that the lock is free at this moment.
    EXPECT_TRUE(adapter.checkRequestLock());
}

TEST_F(AdapterTest, TheLockSerialisesProcessesAndNestsWithinOne)
{
    nuvtest::SmbiosFile().addOemStatus(0x01).write();
    {
        OpenAdapter adapter;
        EXPECT_EQ(adapter.lock(), 0);
        // The holds are counted: two lock() calls make 2, the first unlock() leaves 1 and the
        // probe still fails, checkTpmModule() adds and returns a hold of its own, and the second
        // unlock() reaches 0 and frees the file. A further unlock() has nothing to release and
        // returns 1.
        EXPECT_EQ(adapter.lock(), 0);
        EXPECT_EQ(adapter.unlock(), 0);
        EXPECT_FALSE(lockIsFree()) << "the outer hold goes on";
        EXPECT_EQ(adapter.checkTpmModule(), 0) << "nested inside the held lock";
        EXPECT_EQ(adapter.unlock(), 0);
        EXPECT_TRUE(lockIsFree());
        EXPECT_EQ(adapter.unlock(), 1);
    }
    // The lock file outlives the adapter and stays empty; only the flock on it matters.
    EXPECT_EQ(nuvtest::readFile(nuvtest::path("/opt/nuv/tmp/ombrixrest.lock")), "");

    // Another process holds it for 400 ms: the lock waits for it.
    LockHolder other(400);
    ASSERT_TRUE(other.holds());
    OpenAdapter adapter;
    const long long start = realMs();
    EXPECT_EQ(adapter.lock(), 0);
    // The 400 ms start in the child when it prints "held", before this process reads the line and
    // takes its start time, so the bound leaves 150 ms for that delay.
    EXPECT_GE(realMs() - start, 250);
    adapter.unlock();
}

TEST_F(AdapterTest, AWaitForTheLockIsBoundedAndNothingIsDetectedWithoutIt)
{
    startVnic();
    LockHolder other;
    ASSERT_TRUE(other.holds());
    // Speeds up the adapter's clock so that the limit of 46800000 ms, 13 hours, is over within the
    // 20 real seconds allowed below. The message still names the unscaled limit.
    const nuvtest::ScopedEnv fast("NUV_TIME_SCALE", "100000");
    OpenAdapter adapter;
    const long long start = realMs();
    EXPECT_EQ(adapter.lock(), 1);
    EXPECT_LT(realMs() - start, 20000);
    EXPECT_TRUE(logged("Another process held ombrixrest.lock for more than 46800000 ms"));
    // startVnic() has prepared a host on which detection would succeed, so false here comes from
    // the missing lock alone.
    EXPECT_FALSE(adapter.isVnicMode());
    EXPECT_FALSE(adapter.hasAccessObject());
    EXPECT_EQ(esxcliCalls(), 0u) << "the generation is detected only under the lock";
    EXPECT_EQ(newRequests().size(), 0u);
}

TEST_F(AdapterTest, TheDestructorEndsTheControllerSession)
{
    startVnic();
    {
        OpenAdapter adapter;
        adapter.setCredentials(q(sim().userName()), q(sim().password()));
        // This first question triggers the detection and the login, which is why the credentials
        // are set before it.
        EXPECT_TRUE(adapter.isVnicMode());
        EXPECT_TRUE(adapter.isOmbrixTypeDetected());
        EXPECT_EQ(control(R"({"cmd":"sessions"})")["sessions"].size(), 1u);
    }
    // The session list comes from the simulated controller, so it proves a real logout and not
    // just a cleared field in the adapter.
    EXPECT_EQ(control(R"({"cmd":"sessions"})")["sessions"].size(), 0u);
    EXPECT_TRUE(lockIsFree());
}

TEST_F(AdapterTest, AFailedDetectionIsTriedAgainOnlyAfterAPause)
{
    startUndetectable();
    OpenAdapter adapter;
    EXPECT_FALSE(adapter.isOmbrixTypeDetected());
    // One failed detection costs two esxcli calls. The count therefore stays at 2 during the pause
    // and reaches 4 after the second attempt.
    EXPECT_EQ(esxcliCalls(), 2u);
    EXPECT_FALSE(adapter.isVnicMode());
    EXPECT_EQ(adapter.checkFirmwareVersion(QString()), 1);
    EXPECT_EQ(esxcliCalls(), 2u) << "no detection while the failed one is recent";
    // Waits for the adapter's own constant, so the test follows if the pause is changed.
    CClock::sleepMs(CRVXAdapter::kRedetectAfterMs);
    EXPECT_FALSE(adapter.isOmbrixTypeDetected());
    EXPECT_EQ(esxcliCalls(), 4u);
    EXPECT_TRUE(logged("Detecting the Ombrix type again"));
}

TEST_F(AdapterTest, FirmwareIsNotReadOverTheVirtualNic)
{
    startVnic();
    OpenAdapter adapter;
    int generation = 0;
    float version = 0.0f;
    // Result 1 says that no version could be read; firmware that was read but is too old gives 25,
    // as in the FirmwareCheck rows below.
    EXPECT_EQ(adapter.getFirmwareVersion(generation, version, QString(), false), 1);
    EXPECT_EQ(adapter.checkFirmwareVersion(QString()), 1);
    EXPECT_TRUE(
        logged("Ombrix firmware Version not detected as ombrix type is 7 or ombrix type could not be detected."));
}

namespace {

struct Firmware
{
    const char* name;
    int generation;
    int major;
    int minor;
    int rc;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Firmware. Without it a failing case would print the bytes of the struct.
void PrintTo(const Firmware& row, std::ostream* os)
{
    *os << row.name;
}

// The minor number counts hundredths: 2 and 20 make 2.20, just below the 2.30 that generation 4
// needs, and 2.30 itself passes. Generation 5 passes with 1.00, so that minimum does not apply to
// it.
const Firmware kFirmware[] = {
    {"Generation4Below230", 4, 2, 20, 25},
    {"Generation4At230", 4, 2, 30, 0},
    {"Generation5Older", 5, 1, 0, 0},
};

// WithParamInterface adds only the parameter; the fixture behaviour comes from AdapterTest, which
// TestWithParam could not be combined with.
class FirmwareCheck : public AdapterTest, public ::testing::WithParamInterface<Firmware>
{
};

} // namespace

TEST_P(FirmwareCheck, OverTheChannel)
{
    const Firmware& row = GetParam();
    if (!startChannel(row.generation, 3)) {
        GTEST_SKIP() << "no channel devices on this machine";
    }
    // The simulated channel must report the row's version before the adapter asks for it.
    control(R"({"cmd":"channel-scenario","major":)" + std::to_string(row.major) + R"(,"minor":)" +
            std::to_string(row.minor) + "}");
    OpenAdapter adapter;
    EXPECT_EQ(adapter.checkFirmwareVersion(QString()), row.rc);
    int generation = 0;
    float version = 0.0f;
    ASSERT_EQ(adapter.getFirmwareVersion(generation, version, QString(), true), 0);
    EXPECT_EQ(generation, row.generation);
    EXPECT_FLOAT_EQ(version, static_cast<float>(row.major) + static_cast<float>(row.minor) / 100.0f);
    // The adapter is still alive here, so the firmware queries themselves must have given the lock
    // back.
    EXPECT_TRUE(lockIsFree());
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Generations, FirmwareCheck, ::testing::ValuesIn(kFirmware),
                         [](const ::testing::TestParamInfo<Firmware>& info) { return info.param.name; });

TEST_F(AdapterTest, DataFilesReplaceTheTargetOnlyWithAnObject)
{
    const std::string file = nuvtest::path("/opt/nuv/data/page.json");
    // Valid JSON is not enough: the list and even the empty object are refused with 1, like a
    // missing or truncated file.
    const struct
    {
        const char* name;
        const char* content; // null: no file
        int rc;
    } rows[] = {
        {"missing", nullptr, 1},     {"empty", "", 1},
        {"empty object", "{}", 1},   {"a list", "[1,2]", 1},
        {"cut short", "{\"a\":", 1}, {"an object", R"({"Id":"x","N":2,"L":[{"a":true}]})", 0},
    };
    for (const auto& row : rows) {
        // Removes the previous row's file, so that a row with null content really meets a missing
        // one.
        std::filesystem::remove(file);
        if (row.content != nullptr) {
            nuvtest::writeFile(file, row.content);
        }
        CHIntent target;
        target.setString(QStringLiteral("Old"), QStringLiteral("kept"));
        OpenAdapter adapter;
        EXPECT_EQ(adapter.getHIntentFromJSONFile(q(file), target), row.rc) << row.name;
        bool found = false;
        // "Old" is a marker: a successful read replaces the whole target, so the marker is gone,
        // while after a failed read it must still be there. A merge of old and new values would
        // fail the last row.
        EXPECT_EQ(target.getString(QStringLiteral("Old"), found).isEmpty(), row.rc == 0) << row.name;
        if (row.rc == 0) {
            EXPECT_EQ(target.getString(QStringLiteral("Id"), found), QStringLiteral("x"));
            EXPECT_EQ(target.getInt(QStringLiteral("N"), found), 2);
            EXPECT_EQ(target.getObjectList(QStringLiteral("L"), found).size(), 1);
        }
    }
}
