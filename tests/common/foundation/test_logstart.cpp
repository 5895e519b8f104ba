#include "loggedtest.h"

#include <stdexcept>

using nuvtest::rootPath;

namespace {
struct HandOver
{
    int calls = 0;
    QString appDirectory;
    bool redfish = false;
    bool offline = false;
    bool secondOffline = false;
    QString staging;
};

class OfflineHandOver : public nuvtest::LoggedTest
{
protected:
    void install(bool throws = false)
    {
        CGlobal::setOfflineLogHandOver([this, throws](const QString& appDirectory, bool redfish, bool offline,
                                                      bool secondOffline, const QString& staging) {
            ++m_record.calls;
            m_record = {m_record.calls, appDirectory, redfish, offline, secondOffline, staging};
            if (throws) {
                throw std::runtime_error("controller went away");
            }
        });
    }
    void TearDown() override
    {
        CGlobal::setOfflineLogHandOver(nullptr);
        LoggedTest::TearDown();
    }
    HandOver m_record;
};
} // namespace

TEST(LoggerStart, SetsTheWorkDirectoryAndOpensTheNamedLog)
{
    CGlobal::startLogger(QStringLiteral("nuvservice"));
    ASSERT_NE(gLogger, nullptr);
    EXPECT_EQ(gWorkDir.path(), rootPath("/opt/nuv/tmp"));
    EXPECT_EQ(gTempDir.path(), rootPath("/opt/nuv/tmp"));
    EXPECT_EQ(gLogFilePath, rootPath("/opt/nuv/tmp/nuvservice_1.log"));
    NUV_INFO(QStringLiteral("first entry"));
    EXPECT_NE(nuvtest::readFile(gLogFilePath.toStdString()).find("first entry"), std::string::npos);
    CGlobal::destroyGlobalLogger();
}

TEST_F(OfflineHandOver, WithoutTheOfflineSwitchNothingIsHandedOver)
{
    install();
    CGlobal::gatherOfflineLogsOnExit(QStringLiteral("/opt/nuv/bin"), false, true, true);
    EXPECT_EQ(m_record.calls, 0);
}

TEST_F(OfflineHandOver, OfflineRunHandsPlainValuesOverAndOutlivesFailures)
{
    struct Row
    {
        bool throws;
        bool secondOffline;
        bool redfish;
    } rows[] = {{false, false, true}, {false, true, false}, {true, false, true}};
    for (const Row& row : rows) {
        m_record = HandOver();
        install(row.throws);
        CGlobal::gatherOfflineLogsOnExit(QStringLiteral("/opt/nuv/bin"), true, row.redfish, row.secondOffline);
        EXPECT_EQ(m_record.calls, 1);
        EXPECT_EQ(m_record.appDirectory, QStringLiteral("/opt/nuv/bin"));
        EXPECT_EQ(m_record.redfish, row.redfish);
        EXPECT_TRUE(m_record.offline);
        EXPECT_EQ(m_record.secondOffline, row.secondOffline);
        EXPECT_EQ(m_record.staging, rootPath("/opt/nuv/tmp/stagingdirectory"));
    }
    EXPECT_TRUE(logged("Handing the offline logs to the controller failed: controller went away"));
}

TEST_F(OfflineHandOver, WithoutAnInstalledHandOverTheLogsStay)
{
    CGlobal::gatherOfflineLogsOnExit(QStringLiteral("/opt/nuv/bin"), true, true, false);
    EXPECT_TRUE(logged("No offline log hand-over is installed"));
}
