/*
 * Puts a request that waits for its reboot on the simulated controller, runs the reboot executor
 * on it with scripted standard input, and lets a case read back the console text, the notices and
 * the esxcli calls. SetUp has to start the facade before recordBoot and the setters can write
 * through it. The notices are static because the sink that fills them is made by a factory and
 * knows nothing of the fixture.
 */
#include "rebootexecutortest.h"

#include "cauditsink.h"
#include "cboottime.h"
#include "cglobal.h"
#include "clogger.h"
#include "namespacename.h"

namespace rebootexecutortest {

std::vector<std::string> RebootTest::s_notices;

namespace {

class NoticeSink : public CAuditSink
{
public:
    bool isReady() const override { return true; }
    bool logResult(const QString&, int) override { return true; }
    bool write(const QString& message, int, const QString&, bool, int, int) override
    {
        RebootTest::s_notices.push_back(message.toStdString());
        return true;
    }
};

} // namespace

void RebootTest::SetUp()
{
    s_notices.clear();
    // Set before the facade starts, so that a sink made from then on is the recording one.
    CLogger::setAuditSinkFactory([] { return new NoticeSink; });
    FacadeTest::SetUp();
    nuvtest::makeDirs(nuvtest::path(kStaging));
    start(std::string(R"({"StagingDirectory":")") + kStaging +
              R"(","Mode":"ondemand","OperationRequestor":"OS Administrator"})",
          R"({"RequestStatus":"InstalledPendingReboot","UpdateSubOperationAllowed":"Ignore",
              "RebootOptions":{"Action":"Always","DelaySeconds":60,"RebootMessage":"Rebooting this server"}})");
    // After the boot: however long the case takes, no reboot is seen since.
    recordBoot(-600);
}

void RebootTest::TearDown()
{
    // A global outlives the case, so one that raised it would change the next.
    gMiniIsoQuentar = false;
    FacadeTest::TearDown();
    CLogger::setAuditSinkFactory(nullptr);
}

RebootTest::Run RebootTest::run(CRebootCommandExecutor& executor, const std::string& input, bool powerOff)
{
    nuvtest::ScopedStdin in(input);
    Run result;
    result.console =
        nuvtest::captureStdout([&] { result.answer = powerOff ? executor.executeHostPowerOff() : executor.execute(); });
    return result;
}

void RebootTest::set(const QString& name, const char* member, const std::string& value)
{
    // A failed assertion leaves this helper only; the calling case goes on.
    ASSERT_EQ(facade().setString(name, QLatin1String(member), q(value)), 0) << member;
}

std::string RebootTest::get(const QString& name, const char* member)
{
    return s(facade().getString(name, QLatin1String(member)));
}

void RebootTest::recordBoot(int secondsBefore)
{
    // The sign turns around: -600 becomes addSecs(600), a recorded time ten minutes after the
    // boot.
    const QDateTime boot = CBootTime::lastBoot();
    ASSERT_TRUE(boot.isValid());
    set(NamespaceName::ZQNUV, "LastBootUptime", s(CBootTime::recordText(boot.addSecs(-secondsBefore))));
}

void RebootTest::setRebootOptions(const std::string& action, const std::string& message)
{
    HSharedPtr options(new CHIntent());
    options->setString(QStringLiteral("Action"), q(action));
    options->setInt(QStringLiteral("DelaySeconds"), 60);
    options->setString(QStringLiteral("RebootMessage"), q(message));
    ASSERT_EQ(facade().setHIntent(NamespaceName::Settings, QStringLiteral("RebootOptions"), options), 0);
}

int RebootTest::count(const char* stateFile)
{
    const std::string file = nuvtest::sim::stateDir("esxcli") + "/" + stateFile;
    // The counter file is absent until the first call, which counts as 0.
    return nuvtest::exists(file) ? std::stoi(nuvtest::readFile(file)) : 0;
}

std::vector<std::string> RebootTest::lastShutdown()
{
    std::vector<std::string> last;
    for (const std::vector<std::string>& call : nuvtest::sim::calls("esxcli")) {
        // More than two words, so that a caller can look at call[2].
        if (call.size() > 2 && call[0] == "system" && call[1] == "shutdown") {
            last = call;
        }
    }
    return last;
}

} // namespace rebootexecutortest
