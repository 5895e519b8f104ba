/*
 * Lays out the host for a case, runs the installed driver as a child process and reads back what
 * it left. SetUp serves the controller, copies the driver into place and writes the default
 * documents to disk and to the controller's pages. An operation runs to its end and is judged by
 * exit status, printed answer and log, while the service loop stays in m_service so that a case
 * can watch it and TearDown can end it. Local documents change by laying members over the stored
 * JSON.
 */
#include "apptest.h"

#include "chintentjson.h"
#include "cnuvdata.h"
#include "cnuvsettingsdata.h"
#include "jsontext.h"

#include <QDir>

#include <csignal>
#include <filesystem>
#include <regex>

namespace apptest {

namespace {

// Replaces whole top-level members: a nested object in members displaces the one in base and is
// not merged into it. A null members value has no names and leaves base as it was.
Json::Value merged(Json::Value base, const Json::Value& members)
{
    for (const std::string& name : members.getMemberNames()) {
        base[name] = members[name];
    }
    return base;
}

std::string jsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

} // namespace

void AppTest::SetUp()
{
    ControllerTest::SetUp();
    if (!startController()) {
        // The skip returns from SetUp, so nothing below runs; TearDown still does and has to cope
        // with no service.
        GTEST_SKIP() << "this machine cannot serve the controller's channel devices";
    }
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/vital"), 0700);
    std::filesystem::copy_file(nuvtest::binDir() + "/app-driver", program());
    // The shipped defaults as the installation has them: the documents' own defaults.
    CNUVData status;
    status.setInt(QStringLiteral("PollingIntervalInMinutes"), 60);
    nuvtest::writeFile(programDefaultsFile(), CHIntentJson::toJson(status).toStdString());
    nuvtest::writeFile(settingsDefaultsFile(), CHIntentJson::toJson(CNUVSettingsData()).toStdString());
    // An installed program: the controller carries its pages.
    sim().seed(kStatusPage, CHIntentJson::toJson(status).toStdString());
    sim().seed(kSettingsPage, CHIntentJson::toJson(CNUVSettingsData()).toStdString());
}

bool AppTest::startController()
{
    startVnic();
    addAppAccount();
    return true;
}

void AppTest::TearDown()
{
    if (m_service && m_service->state() != QProcess::NotRunning) {
        m_service->kill();
        m_service->waitForFinished(10000);
    }
    m_service.reset();
    ControllerTest::TearDown();
}

std::string AppTest::program() const
{
    return nuvtest::path("/opt/nuv/bin/nuv");
}

std::string AppTest::programDefaultsFile()
{
    return nuvtest::path("/opt/nuv/data/NUV_Kyr10.json");
}

std::string AppTest::settingsDefaultsFile()
{
    return nuvtest::path("/opt/nuv/data/NUVSettings.json");
}

std::string AppTest::pidFile()
{
    return nuvtest::path("/var/run/rizere/daemon-nuv-nuv.pid");
}

DriverRun AppTest::runOperation(const std::string& operation, const std::string& argument)
{
    QProcess process;
    QStringList arguments{QString::fromStdString(operation)};
    if (!argument.empty()) {
        arguments << QString::fromStdString(argument);
    }
    process.start(QString::fromStdString(program()), arguments);
    DriverRun result;
    // A timeout, a crash or a failed start leaves exitCode at -1, so a case that expects 0 also
    // catches a driver that did not finish.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    result.out = process.readAllStandardOutput().toStdString();
    std::smatch match;
    if (std::regex_search(result.out, match, std::regex("result=(-?[0-9]+)"))) {
        result.result = std::stoi(match[1]);
    }
    return result;
}

QProcess& AppTest::startService(const std::string& mode)
{
    m_service = std::make_unique<QProcess>();
    m_service->setProcessChannelMode(QProcess::ForwardedChannels);
    m_service->start(QString::fromStdString(program()), {QString::fromStdString(mode)});
    EXPECT_TRUE(m_service->waitForStarted(10000));
    return *m_service;
}

int AppTest::waitForService(int timeoutMs)
{
    // Call once for each start: when Qt has already noted the end, waitForFinished answers false
    // and a second call gives -1.
    if (!m_service || !m_service->waitForFinished(timeoutMs) || m_service->exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return m_service->exitCode();
}

std::string AppTest::driverLog() const
{
    QStringList files = QDir(nuvtest::rootPath("/opt/nuv/tmp"))
                            .entryList({QStringLiteral("nuvservice_*.log"), QStringLiteral("nuv_*.log")}, QDir::Files,
                                       QDir::Time | QDir::Reversed);
    std::string text;
    for (const QString& file : files) {
        text += nuvtest::readFile(nuvtest::path("/opt/nuv/tmp/" + file.toStdString()));
    }
    return text;
}

int AppTest::driverLogCount(const std::string& text) const
{
    const std::string log = driverLog();
    int n = 0;
    // Counts without overlap, since each search resumes behind the last hit. The text must not be
    // empty, or the position would stay where it is and the loop would not end.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++n;
    }
    return n;
}

bool AppTest::waitForDriverLog(const std::string& text, int timeoutMs) const
{
    // Looks at the whole log, so a text from an earlier run satisfies the wait at once.
    return nuvtest::waitUntil([&] { return driverLogCount(text) > 0; }, timeoutMs);
}

Json::Value AppTest::document(const std::string& name) const
{
    const std::string file = nuvtest::path("/opt/nuv/vital/" + name + ".json");
    return nuvtest::exists(file) ? nuvtest::parseJson(nuvtest::readFile(file)) : Json::Value();
}

void AppTest::writeDocument(const std::string& name, const Json::Value& value) const
{
    // Renamed into place: a running service never reads half a document.
    const std::string file = nuvtest::path("/opt/nuv/vital/" + name + ".json");
    nuvtest::writeFile(file + ".new", jsonText(value), 0600);
    std::filesystem::rename(file + ".new", file);
}

void AppTest::setStatus(const Json::Value& members) const
{
    // Earlier changes stay, because the stored document is the base; a case that needs a member at
    // a given value must set it again.
    Json::Value base = document("CNUVData");
    if (base.isNull()) {
        base = nuvtest::parseJson(CHIntentJson::toJson(CNUVData()).toStdString());
    }
    writeDocument("CNUVData", merged(base, members));
}

void AppTest::setSettings(const Json::Value& members) const
{
    Json::Value base = document("CNUVSettingsData");
    if (base.isNull()) {
        base = nuvtest::parseJson(CHIntentJson::toJson(CNUVSettingsData()).toStdString());
    }
    writeDocument("CNUVSettingsData", merged(base, members));
}

} // namespace apptest
