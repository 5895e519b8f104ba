#include "loggertest.h"

#include <QDate>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace loggertest;

namespace {

// Stands where the program's system log goes while NUV_ROOT is set.
class SyslogSocket
{
public:
    SyslogSocket()
    {
        nuvtest::makeDirs(nuvtest::path("/dev"));
        const std::string path = nuvtest::path("/dev/log");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    ~SyslogSocket() { ::close(m_fd); }

    QStringList messages() const
    {
        QStringList all;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
            all << QString::fromUtf8(buffer, static_cast<int>(n));
        }
        return all;
    }

private:
    int m_fd = -1;
};

struct ProgramRun
{
    int status;
    QString output;
    qint64 pid;
};

ProgramRun runNuv(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NUV_ROOT"), QString::fromStdString(nuvtest::root()));
    // The host has the supported controller, so the program gets past its support check.
    env.insert(QStringLiteral("PATH"),
               QString::fromStdString(nuvtest::simBinDir()) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    nuvtest::writeFile(nuvtest::root() + "/sim/state/lspci/devices",
                       "0000:01:00.2 1e7a:0b10 1e7a:0040 V/    /    A V zqombrix     Ombrix\n");
    // Month names and am/pm of this locale differ from the log format's.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("fr_FR.UTF-8"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(nuvtest::binDir() + "/nuv"), arguments);
    EXPECT_TRUE(process.waitForStarted(30000));
    const qint64 pid = process.processId();
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), QString::fromUtf8(process.readAll()), pid};
}

// The log's month names are the C locale's, also around midnight at a month's end.
void expectEnglishMonths(const QString& text)
{
    const QDate today = QDate::currentDate();
    const QStringList months{QLocale::c().toString(today, QStringLiteral("MMM")),
                             QLocale::c().toString(today.addDays(-1), QStringLiteral("MMM"))};
    QRegExp time(QStringLiteral("(\\S+)-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} (\\S+)"));
    int pos = 0;
    int found = 0;
    while ((pos = time.indexIn(text, pos)) >= 0) {
        EXPECT_TRUE(months.contains(time.cap(1))) << time.cap(0).toStdString();
        EXPECT_TRUE(time.cap(2) == "am" || time.cap(2) == "pm") << time.cap(0).toStdString();
        pos += time.matchedLength();
        ++found;
    }
    EXPECT_GE(found, 3);
}

} // namespace

TEST(LoggerProgram, OneShotCommandWritesItsLogAndEndsWithStatus1)
{
    SyslogSocket syslog;
    const ProgramRun run = runNuv({QStringLiteral("-version")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, QStringLiteral("The command -version is not available in this build of nuv.\n"));

    const QString log = QString::fromUtf8(readBytes(rootPath("/opt/nuv/tmp/nuv_1.log")));
    expectEnglishMonths(log);
    const QString stars(123, QLatin1Char('*'));
    const QString golden =
        stars + "\n" + QStringLiteral("*          NUV Log").leftJustified(122) + "*\n" +
        maskTimes(("*          " + CLoggerPrivate::formatTime(fixedTime())).leftJustified(122)) + "*\n" +
        QStringLiteral("*          NUV Version: 6.6.0.0...x64").leftJustified(122) + "*\n" + stars + "\n" +
        "[WARN] :: <T> :: [main.cpp:@] :: NUV_ROOT is set: every fixed path lies below " +
        QString::fromStdString(nuvtest::root()) + "\n\n" +
        "[ERROR] :: <T> :: [main.cpp:@] :: The command -version is not available in this build of nuv.\n\n" +
        // The health-log feeder, built for the flush at the end, finds no controller here.
        "[INFO] :: <T> :: [auditlog:@] :: AllocateLedgerboxClass failed\n\n" +
        "[ERROR] :: <T> :: [auditlog:@] :: ZQNUV Allocation class Failed\n\n";
    QString masked = maskTimes(log);
    masked.replace(QRegExp(QStringLiteral("main\\.cpp:\\d+")), QStringLiteral("main.cpp:@"));
    masked.replace(QRegExp(QStringLiteral("auditlog:\\d+")), QStringLiteral("auditlog:@"));
    EXPECT_EQ(masked, golden);

    // The system-log copy: the same lines without the time, as the daemon facility.
    const QStringList sent = syslog.messages();
    const QString prefix = QStringLiteral("<30>nuv[%1]: ").arg(run.pid);
    ASSERT_EQ(sent.size(), 9);
    EXPECT_EQ(sent.at(0), prefix + stars + "\n");
    EXPECT_TRUE(sent.at(5).startsWith(prefix + "[WARN] :: [main.cpp:")) << sent.at(5).toStdString();
    EXPECT_TRUE(sent.at(6).startsWith(prefix + "[ERROR] :: [main.cpp:")) << sent.at(6).toStdString();
}

TEST(LoggerProgram, ServiceModeFromTheFirstArgument)
{
    struct Row
    {
        QStringList arguments;
        const char* logFile;
    };
    const Row rows[] = {
        {{}, "nuvservice_1.log"},
        {{QString()}, "nuvservice_1.log"},
        {{QStringLiteral("/SVC")}, "nuvservice_1.log"},
        {{QStringLiteral("-status")}, "nuv_1.log"},
    };
    for (const Row& row : rows) {
        const QString dir = rootPath("/opt/nuv/tmp");
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const ProgramRun run = runNuv(row.arguments);
        const QString args = row.arguments.join(QLatin1Char(' '));
        EXPECT_EQ(run.status, 1) << args.toStdString();
        EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{QString::fromLatin1(row.logFile)})
            << args.toStdString();
        EXPECT_EQ(run.output.endsWith(QStringLiteral("is not available in this build of nuv.\n")), true)
            << run.output.toStdString();
    }
}
