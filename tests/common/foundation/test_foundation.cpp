#include "cglobal.h"
#include "clogger.h"
#include "nuvconstants.h"
#include "nuvtest.h"
#include "statuscode.h"

#include <QDir>
#include <QFile>
#include <QRegExp>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

namespace {

QString rootPath(const char* absolute)
{
    return QString::fromStdString(nuvtest::path(absolute));
}

// Cases that log get the global logger in the root; every case leaves the state as found.
class FoundationGlobals : public ::testing::Test
{
protected:
    void TearDown() override
    {
        CGlobal::destroyGlobalLogger();
        gLogFilePath.clear();
        gServerSupported = true;
        gWorkDir.setPath(QString());
        gTempDir.setPath(QString());
        gInstallDir.setPath(QString());
    }

    void startLog()
    {
        QString dir;
        CGlobal::setWorkDirectory(dir);
        CGlobal::initGlobalLogger(QStringLiteral("nuv"));
    }

    QStringList logMessages() const
    {
        QFile f(gLogFilePath);
        f.open(QIODevice::ReadOnly);
        QStringList messages;
        for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
            const int at = line.indexOf(QStringLiteral("] :: "), line.indexOf(QStringLiteral(".cpp:")));
            if (line.startsWith('[') && at > 0) {
                messages << line.mid(at + 5);
            }
        }
        return messages;
    }
};

} // namespace

TEST(StatusCodeNames, EveryNamedCodeAndNoOther)
{
    // The whole table of message-id names; every other code has none.
    struct Row
    {
        int code;
        const char* name;
    };
    const Row named[] = {
        {7, "ComponentFailedToDeploy"},
        {8, "ZQXUPUnSupportedOSError"},
        {17, "StateChangedInServerSettings"},
        {34, "Success"},
        {35, "ClearStagingFailed"},
        {36, "InvalidBaselineUri"},
        {37, "InvalidBaselineUriDetail"},
        {38, "InsufficientDiskSpace"},
        {39, "InsufficientDiskSpaceDetail"},
        {40, "VirtualMediaMountingFailed"},
        {41, "VirtualMediaBusy"},
        {43, "BaselineUriIsNotAnWPK"},
        {44, "BaselineUriIsNotAnWPKDetail"},
        {45, "FileCopyError"},
        {46, "ZQXUPExecutionError"},
        {47, "ZQXUPInventoryFailed"},
        {48, "ZQXUPDeploymentFailed"},
        {49, "ZQXUPVersionMismatch"},
        {50, "XupRunningInstanceFound"},
        {51, "StagingDirectoryValidationFailed"},
        {52, "StagingDirectoryValidationFailedDetail"},
        {53, "StagingDirectoryCreationFailed"},
        {54, "StagingDirectoryCreationFailedDetail"},
        {55, "StagingTimeOutOccurred"},
        {56, "RebootError"},
        {57, "RecoveryStageFailed"},
        {58, "RecoveryDeployFailed"},
        {59, "UnknownDataInZQServerSettings"},
        {64, "ScheduleMissed"},
        {65, "UnsupportedModeForSchedule"},
        {66, "InvalidScheduleTime"},
        {67, "StagedInOnDemandMode"},
        {68, "StagedInAutoMode"},
        {69, "DeployedInOnDemandMode"},
        {70, "DeployedInAutoMode"},
        {71, "RetryStageAtScheduleTime"},
        {73, "XUPSecurityVerficationFailed"},
        {74, "ActivationFailed"},
        {75, "ActivationFailedDetail"},
        {76, "ActivationFailedDueToMissingFiles"},
        {77, "XUPDebrandedVersion"},
        {78, "XUPPreviousVersion"},
        {79, "InstallFailedDueToMissingFiles"},
        {80, "CompSecurityVerficationFailed"},
        {81, "RebootDetectionFailed"},
        {82, "WaitingForUpdateManagerInstruction"},
        {83, "HigherNUVModeIsNeeded"},
        {86, "OmbrixQueuedUpdatePending"},
        {87, "OmbrixQueuedUpdateRebootRequired"},
        {88, "OmbrixQueuedUpdateInProgress"},
        {89, "OmbrixQueuedUpdateCompleted"},
        {90, "LegacyAndOmbrixQueuedUpdatesRequested"},
        {91, "OmbrixQueuedUpdateDisabled"},
        {101, "XUPExecutionError"},
        {102, "XUPInventoryFailed"},
        {103, "XUPDeploymentFailed"},
        {104, "StagedInOnDemandOmbrixQueuedMode"},
        {105, "StagedInAutoOmbrixQueuedMode"},
        {106, "DeployedInOnDemandOmbrixQueuedMode"},
        {107, "DeployedInAutoOmbrixQueuedMode"},
        {108, "XUPVersionMismatchInHighSecurityMode"},
        {109, "SystemNotInMaintenanceMode"},
        {111, "FailedDependencyComponent"},
        {113, "RebootCouldNotBeHonored"},
        {114, "PendingRequestAccepted"},
        {115, "VirtualMediaMountSuccesfull"},
        {116, "VirtualMediaMountRetry"},
        {117, "CopyingRequiredFiles"},
        {118, "LaunchXUPStaging"},
        {119, "LaunchXUPInstall"},
        {120, "LaunchXUPVerify"},
        {121, "StageComponent"},
        {122, "VerifyStagedFiles"},
        {123, "RebootingSystem"},
        {126, "ComponentUptoDate"},
        {129, "ShutDownError"},
        {130, "ShuttingDown"},
    };
    ASSERT_EQ(sizeof(named) / sizeof(named[0]), 77u);
    std::map<int, std::string> expected;
    for (const Row& row : named) {
        expected[row.code] = row.name;
    }
    for (int code = -2; code <= 140; ++code) {
        const auto it = expected.find(code);
        EXPECT_EQ(messageIdName(code).toStdString(), it != expected.end() ? it->second : std::string()) << code;
    }
    for (int code : {std::numeric_limits<int>::min(), 1000, std::numeric_limits<int>::max()}) {
        EXPECT_TRUE(messageIdName(code).isEmpty()) << code;
    }
    EXPECT_EQ(messageIdName(SC_XUPSecurityVerficationFailed), QStringLiteral("XUPSecurityVerficationFailed"));
}

TEST_F(FoundationGlobals, MessageIdFollowsTheServerFlagAtEachCall)
{
    EXPECT_TRUE(gServerSupported) << "the flag starts set";
    QString id;
    EXPECT_EQ(CGlobal::buildMessageId(SC_Success, id), 0);
    EXPECT_EQ(id, QStringLiteral("NUV.6.6.0.Success"));
    EXPECT_EQ(CGlobal::buildMessageId(9, id), 0);
    EXPECT_EQ(id, QStringLiteral("NUV.6.6.0."));
    gServerSupported = false;
    EXPECT_EQ(CGlobal::buildMessageId(SC_Success, id), 0);
    EXPECT_EQ(id, QStringLiteral("ZQNUV.6.6.0.Success"));
    gServerSupported = true;
    CGlobal::buildMessageId(SC_RebootError, id);
    EXPECT_EQ(id, QStringLiteral("NUV.6.6.0.RebootError"));
}

TEST(CommonConstants, Patterns)
{
    struct Row
    {
        const char* pattern;
        const char* text;
        bool matches;
        const char* captured;
    };
    const Row rows[] = {
        {NuvConstants::CredentialPattern, "https://admin:secret@host/a.iso", true, ""},
        {NuvConstants::CredentialPattern, "http://u:p@10.0.0.1", true, ""},
        {NuvConstants::CredentialPattern, "https://host/a.iso", false, ""},
        {NuvConstants::CredentialPattern, "ftp://u:p@host/a.iso", false, ""},
        {NuvConstants::GenerationPattern, "ZQ Server ZX650 Kyr10", true, "Kyr10"},
        {NuvConstants::GenerationPattern, "ZQ Server Kyr 11 rack", true, "Kyr 11"},
        {NuvConstants::GenerationPattern, "ZQ Server", false, ""},
    };
    for (const Row& row : rows) {
        QRegExp rx(QString::fromLatin1(row.pattern));
        const bool found = rx.indexIn(QString::fromLatin1(row.text)) >= 0;
        EXPECT_EQ(found, row.matches) << row.pattern << " on " << row.text;
        if (found && *row.captured != '\0') {
            EXPECT_EQ(rx.cap(1).toStdString(), row.captured) << row.text;
        }
    }
    EXPECT_STREQ(NuvConstants::StagingDirectoryName, "stagingdirectory");
    EXPECT_STREQ(NuvConstants::InstallPrefix, "/opt/nuv/");
    EXPECT_STREQ(NuvConstants::CredentialMask, "<********>");
    EXPECT_STREQ(NuvConstants::ProductNamePattern, "Product Name: *(.+)");
}

TEST_F(FoundationGlobals, MaskUriCredentials)
{
    startLog();
    struct Row
    {
        const char* text;
        const char* masked;
    };
    const Row rows[] = {
        {"https://user:pass@host/path/x.iso", "https://<********>host/path/x.iso"},
        {"http://u:p@10.0.0.1:8080/a", "http://<********>10.0.0.1:8080/a"},
        // The user-info runs to the last "@" before white space, whatever lies between,
        // so a password holding "@", "#", "/" or "?" is hidden whole (and an "@" further on
        // hides more than the user-info, never less).
        {"https://u:p@ss@host:443/b", "https://<********>host:443/b"},
        {"https://user:P@ss#1@host/x.iso", "https://<********>host/x.iso"},
        {"https://user:pa/ss@host/x", "https://<********>host/x"},
        {"https://user:pa?ss@host/x", "https://<********>host/x"},
        {"https://u:p@host?q=a@b", "https://<********>b"},
        {"https://u:p@h/x mail me@example", "https://<********>h/x mail me@example"},
        {"https://token@host/x", "https://<********>host/x"},
        {"HTTPS://u:p@h/x", "HTTPS://<********>h/x"},
        {"get https://a:b@h1/x and http://c:d@h2/y", "get https://<********>h1/x and http://<********>h2/y"},
        {"https://host/path", "https://host/path"},
        {"https://host:443/p@x", "https://<********>x"},
        {"ftp://u:p@host/x", "ftp://u:p@host/x"},
        {"", ""},
    };
    int changed = 0;
    for (const Row& row : rows) {
        QString text = QString::fromLatin1(row.text);
        CGlobal::maskUriCredentials(text);
        EXPECT_EQ(text.toStdString(), row.masked) << row.text;
        changed += text != QString::fromLatin1(row.text) ? 1 : 0;
    }
    // One entry per masked text, never the clear one.
    const QStringList messages = logMessages();
    ASSERT_EQ(messages.size(), changed);
    EXPECT_EQ(messages.first(), QStringLiteral("the masked uri is : https://<********>host/path/x.iso"));
    for (const QString& m : messages) {
        for (const char* secret : {"pass", "p@ss", "P@ss", "ss#1", "pa/ss", "pa?ss"}) {
            EXPECT_FALSE(m.contains(QLatin1String(secret))) << m.toStdString();
        }
    }
}

TEST_F(FoundationGlobals, WorkAndTempDirectories)
{
    QString path;
    EXPECT_EQ(CGlobal::setWorkDirectory(path), 1);
    EXPECT_EQ(CGlobal::setWorkDirectory(path), 1);
    EXPECT_EQ(path, rootPath("/opt/nuv/tmp"));
    EXPECT_EQ(gWorkDir.path(), rootPath("/opt/nuv/tmp"));
    EXPECT_EQ(gTempDir.path(), rootPath("/opt/nuv/tmp"));

    gTempDir.setPath(rootPath("/elsewhere"));
    EXPECT_EQ(CGlobal::getTempDirectory(path), 1);
    EXPECT_EQ(path, rootPath("/tmp"));
    EXPECT_EQ(CGlobal::getSystemTempDirectory(path), 1);
    EXPECT_EQ(path, rootPath("/tmp"));
    EXPECT_EQ(CGlobal::initTempDirectory(), 1);
    EXPECT_EQ(gTempDir.path(), rootPath("/opt/nuv/tmp"));

    EXPECT_EQ(CGlobal::setInstallDirectory(), 1);
    EXPECT_EQ(gInstallDir.path(), rootPath("/opt/zq/zqnuv"));
    EXPECT_FALSE(QDir(rootPath("/opt/zq")).exists()) << "paths are only named, not made";

    // Production leaves NUV_ROOT unset and gets the paths as written (nothing is created).
    nuvtest::ScopedEnv unset("NUV_ROOT", nullptr);
    CGlobal::setWorkDirectory(path);
    EXPECT_EQ(path, QStringLiteral("/opt/nuv/tmp"));
}

TEST_F(FoundationGlobals, VersionDirectoryBesideTheProgram)
{
    startLog();
    const QString bin = rootPath("/opt/nuv/bin");
    EXPECT_EQ(CGlobal::createVersionDirectory(bin), 0);
    EXPECT_TRUE(QDir(rootPath("/opt/nuv/6_6_0_0")).exists());
    EXPECT_EQ(CGlobal::createVersionDirectory(bin), 0);

    nuvtest::writeFile(nuvtest::path("/opt/blocked/bin"), "a file, not a directory");
    EXPECT_EQ(CGlobal::createVersionDirectory(rootPath("/opt/blocked/bin/inner")), 1);
    EXPECT_EQ(logMessages(), (QStringList{"Dir created", "Dir created", "Dir not created"}));
}
