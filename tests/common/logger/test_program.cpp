#include "loggertest.h"

#include <QDate>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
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

// The program as a child; a service (serviceRun) is stopped with SIGTERM once its pid
// file shows it polling.
ProgramRun runNuv(const QStringList& arguments, bool serviceRun = false)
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
    // The service's first pass looks for a controller this host does not have.
    env.insert(QStringLiteral("NUV_TIME_SCALE"), QStringLiteral("50"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(nuvtest::binDir() + "/nuv"), arguments);
    EXPECT_TRUE(process.waitForStarted(30000));
    const qint64 pid = process.processId();
    if (serviceRun) {
        const std::string pidFile = nuvtest::path("/var/run/rizere/daemon-nuv-nuv.pid");
        EXPECT_TRUE(nuvtest::waitUntil([&] { return nuvtest::readFile(pidFile) == std::to_string(pid); }, 30000));
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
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

// The source line of main's "Arguments=" entry, as the log shows it.
int argumentsLine(const QString& log)
{
    QRegExp entry(QStringLiteral("\\[main\\.cpp:(\\d+)\\] :: Arguments="));
    return entry.indexIn(log) >= 0 ? entry.cap(1).toInt() : -1;
}

} // namespace

TEST(LoggerProgram, OneShotCommandWritesItsLogAndEndsWithStatus1)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    SyslogSocket syslog;
    // A registration from the installer needs no controller, and fails on a host without
    // the service's script.
    const ProgramRun run = runNuv({QStringLiteral("-register"), QStringLiteral("-installer")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.endsWith(QStringLiteral("Registration failed\n"))) << run.output.toStdString();

    const QString log = QString::fromUtf8(readBytes(rootPath("/opt/nuv/tmp/nuv_1.log")));
    expectEnglishMonths(log);
    const QString stars(123, QLatin1Char('*'));
    const QString banner = stars + "\n" + QStringLiteral("*          NUV Log").leftJustified(122) + "*\n" +
                           maskTimes(("*          " + CLoggerPrivate::formatTime(fixedTime())).leftJustified(122)) +
                           "*\n" + QStringLiteral("*          NUV Version: 6.6.0.0...x64").leftJustified(122) + "*\n" +
                           stars + "\n" +
                           "[WARN] :: <T> :: [main.cpp:@] :: NUV_ROOT is set: every fixed path lies below " +
                           QString::fromStdString(nuvtest::root()) + "\n\n";
    QString masked = maskTimes(log);
    masked.replace(QRegExp(QStringLiteral("([a-z_]+\\.cpp|auditlog):\\d+")), QStringLiteral("\\1:@"));
    EXPECT_TRUE(masked.startsWith(banner)) << masked.toStdString();
    for (const char* entry : {"[INFO] :: <T> :: [main.cpp:@] :: Arguments=-register\n\n",
                              "[ERROR] :: <T> :: [ccommandexecutor.cpp:@] :: Registration failed\n\n",
                              // The health-log feeder, built for the flush at the end, finds no controller here.
                              "[INFO] :: <T> :: [auditlog:@] :: AllocateLedgerboxClass failed\n\n",
                              "[ERROR] :: <T> :: [auditlog:@] :: ZQNUV Allocation class Failed\n\n"}) {
        EXPECT_TRUE(masked.contains(QLatin1String(entry))) << entry << "\n" << masked.toStdString();
    }

    // The system-log copy: the same lines without the time, as the daemon facility (the
    // socket queues only the first few of a run).
    const QStringList sent = syslog.messages();
    const QString prefix = QStringLiteral("<30>nuv[%1]: ").arg(run.pid);
    ASSERT_GE(sent.size(), 7);
    EXPECT_EQ(sent.at(0), prefix + stars + "\n");
    EXPECT_TRUE(sent.at(5).startsWith(prefix + "[WARN] :: [main.cpp:")) << sent.at(5).toStdString();
    EXPECT_EQ(sent.at(6),
              prefix + "[INFO] :: [main.cpp:" + QString::number(argumentsLine(log)) + "] :: Arguments=-register\n");
}

TEST(LoggerProgram, ServiceModeFromTheFirstArgument)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    struct Row
    {
        QStringList arguments;
        const char* logFile;
        int status; // a service is stopped by SIGTERM
    };
    const Row rows[] = {
        {{}, "nuvservice_1.log", 0},
        {{QString()}, "nuvservice_1.log", 0},
        {{QStringLiteral("/SVC")}, "nuvservice_1.log", 0},
        {{QStringLiteral("-status")}, "nuv_1.log", 1},
    };
    for (const Row& row : rows) {
        const QString dir = rootPath("/opt/nuv/tmp");
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const bool service = row.status == 0;
        const ProgramRun run = runNuv(row.arguments, service);
        const QString args = row.arguments.join(QLatin1Char(' '));
        EXPECT_EQ(run.status, row.status) << args.toStdString();
        EXPECT_EQ(QDir(dir).entryList({QStringLiteral("nuv*.log")}, QDir::Files),
                  QStringList{QString::fromLatin1(row.logFile)})
            << args.toStdString();
        // A service has no console; a command without a controller stops at the program's
        // check of it, and the user sees only the adapter's guidance on why.
        if (service) {
            EXPECT_EQ(run.output, QString()) << run.output.toStdString();
        } else {
            EXPECT_TRUE(run.output.startsWith(QStringLiteral("Communication to Ombrix failed.")))
                << run.output.toStdString();
            EXPECT_EQ(run.output.count(QLatin1Char('\n')), 1) << run.output.toStdString();
        }
    }
}
