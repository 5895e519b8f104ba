/*
 * Checks the step that gathers logs when an offline run exits, entered through
 * CGlobal::gatherOfflineLogsOnExit once COfflineLogHandOver::install has set the hook. The first
 * fixture can swap in a recording interface through a factory, so a case reads from its record
 * which flags, directories and state were passed on. The second fixture drives the hook against a
 * simulated controller and reads the stored logs back. Hook and factory outlive a single case, so
 * each fixture's TearDown clears what it set.
 */
#include "cofflineloghandover.h"
#include "controllerhost.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "loggedtest.h"
#include "simhost.h"

#include <stdexcept>

using nuvtest::rootPath;

namespace {
// Kept by the fixture rather than the interface, because the interface is already destroyed when a
// case reads these values.
struct HandOver
{
    int built = 0;
    int destroyed = 0;
    bool offline = false;
    bool secondOffline = false;
    bool redfish = false;
    QString appDirectory;
    QString staging;
    QString state;
};

// Records what the hand-over asks of the namespace interface.
class RecordingInterface : public CRVXInterface
{
public:
    RecordingInterface(CRVXAdapter* adapter, bool offline, bool secondOffline, HandOver& record, int answer,
                       bool throws)
        : CRVXInterface(adapter, offline, secondOffline), m_record(record), m_answer(answer), m_throws(throws)
    {
        ++m_record.built;
        m_record.offline = offline;
        m_record.secondOffline = secondOffline;
        m_record.redfish = adapter->isRedfish();
        m_record.appDirectory = adapter->applicationDirectory();
    }
    // Counting destruction lets a case show that the interface is gone once the hook returns, even
    // after a throw.
    ~RecordingInterface() override { ++m_record.destroyed; }
    int gatherOfflineLogs(const QString& stagingDirectory, const QString& state) override
    {
        m_record.staging = stagingDirectory;
        m_record.state = state;
        if (m_throws) {
            throw std::runtime_error("controller went away");
        }
        return m_answer;
    }

private:
    HandOver& m_record;
    int m_answer;
    bool m_throws;
};

// The hand-over as main installs it.
class OfflineHandOver : public nuvtest::LoggedTest
{
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        COfflineLogHandOver::install();
    }
    void useDouble(int answer, bool throws = false)
    {
        COfflineLogHandOver::setInterfaceFactory(
            [this, answer, throws](CRVXAdapter* adapter, bool offline, bool secondOffline) {
                return std::unique_ptr<CRVXInterface>(
                    new RecordingInterface(adapter, offline, secondOffline, m_record, answer, throws));
            });
    }
    void TearDown() override
    {
        // The factory captures this fixture, so leaving it set would let a later call reach a
        // destroyed object.
        COfflineLogHandOver::setInterfaceFactory(nullptr);
        CGlobal::setOfflineLogHandOver(nullptr);
        LoggedTest::TearDown();
    }
    HandOver m_record;
};
} // namespace

TEST_F(OfflineHandOver, WithoutTheOfflineSwitchNothingIsBuilt)
{
    useDouble(0);
    // Only the offline switch is off. The Redfish and second offline flags are both on, which
    // shows that neither starts a hand-over by itself.
    CGlobal::gatherOfflineLogsOnExit(QStringLiteral("/opt/nuv/bin"), false, true, true);
    EXPECT_EQ(m_record.built, 0);
}

TEST_F(OfflineHandOver, OfflineRunHandsTheStagingLogsOverAndOutlivesFailures)
{
    // The rows cover an answer of 0, a nonzero answer of 63 and an exception, and between them
    // give both flags each value.
    struct Row
    {
        int answer;
        bool throws;
        bool secondOffline;
        bool redfish;
    } rows[] = {{0, false, false, true}, {63, false, true, false}, {0, true, false, true}};
    for (const Row& row : rows) {
        // A fresh record keeps the counts per row; without it, built would be 2 in the second row.
        m_record = HandOver();
        useDouble(row.answer, row.throws);
        CGlobal::gatherOfflineLogsOnExit(QStringLiteral("/opt/nuv/bin"), true, row.redfish, row.secondOffline);
        EXPECT_EQ(m_record.built, 1);
        EXPECT_EQ(m_record.destroyed, 1);
        EXPECT_TRUE(m_record.offline);
        EXPECT_EQ(m_record.secondOffline, row.secondOffline);
        EXPECT_EQ(m_record.redfish, row.redfish);
        EXPECT_EQ(m_record.appDirectory, QStringLiteral("/opt/nuv/bin"));
        // The staging directory lies beside the program directory, not in it: /opt/nuv/bin leads
        // to /opt/nuv/tmp/stagingdirectory under the case's root.
        EXPECT_EQ(m_record.staging, rootPath("/opt/nuv/tmp/stagingdirectory"));
        EXPECT_EQ(m_record.state, QStringLiteral("Error"));
    }
    // Only the third row throws. Reaching this line shows the exception stayed inside the hook,
    // and its text must be in the log.
    EXPECT_TRUE(logged("controller went away"));
}

TEST_F(OfflineHandOver, StandInInterfaceReportsThatItCannotGather)
{
    CGlobal::gatherOfflineLogsOnExit(QStringLiteral("/opt/nuv/bin"), true, true, false);
    EXPECT_TRUE(logged("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()"));
    EXPECT_TRUE(logged("Unable to gatherlogs"));
}

namespace {

// The hook with the real namespace interface, against the simulated controller's BLOB
// store over the channel and the gatherer stand-in beside the program.
class OfflineHandOverToController : public controllerhost::ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // A skip leaves SetUp before the hook is installed, yet TearDown still runs.
        if (!startChannel(5, 3)) {
            GTEST_SKIP() << "no channel devices on this machine";
        }
        COfflineLogHandOver::install();
        nuvtest::sim::installTool("gatherlogs.sh", "/opt/nuv/bin/gatherlogs.sh");
    }
    void TearDown() override
    {
        CGlobal::setOfflineLogHandOver(nullptr);
        ControllerTest::TearDown();
    }
};

} // namespace

TEST_F(OfflineHandOverToController, TheLogsOfAnOfflineRunEndInTheBlobStore)
{
    nuvtest::sim::setState("gatherlogs.sh", "archive", "the update manager's logs");
    CGlobal::gatherOfflineLogsOnExit(QStringLiteral("/opt/nuv/bin"), true, true, false);
    const Json::Value count = control(R"({"cmd":"blob-get","namespace":"tmp","key":"FWU_ZQXUPDETAILLOG_NCHUNKS"})");
    // The controller returns blob values as base64, so they are decoded before comparing. A count
    // of 1 means that CHUNK0 holds the whole archive.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(count["base64"].asString())).toStdString(), "1");
    const Json::Value chunk = control(R"({"cmd":"blob-get","namespace":"tmp","key":"FWU_ZQXUPDETAILLOG_CHUNK0"})");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(chunk["base64"].asString())).toStdString(),
              "the update manager's logs");
    EXPECT_EQ(nuvtest::sim::calls("gatherlogs.sh"), (std::vector<std::vector<std::string>>{{"-nuvlogs"}}));
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/opt/nuv/bin/Error_XUP_NUV_Logs_20260101-000000.tar.gz")));
}
