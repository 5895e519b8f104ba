/*
 * Runs an external program with its output sent to a console log, and keeps a printable form of
 * the command for the logs. The builder methods fill two lists side by side: m_arguments, which
 * run passes to the child unquoted, and m_shown, which text masks and prints. A new builder method
 * has to add to both, or the log would show a different command from the one run. openConsoleLog
 * is the one way to a writable log, shared by run and replaceConsoleLog.
 */
#include "cconsolelogcommand.h"

#include "cchildprocess.h"
#include "ccommandtextmask.h"
#include "cglobal.h"
#include "clogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const qint64 kStartTimeoutMs = 30000;

// Closes the descriptor on every way out.
class FdGuard
{
public:
    // Takes ownership of the descriptor; a negative one is allowed and means there is nothing to
    // close.
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same number twice, and by then it could belong to another file.
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A child whose standard output and error are the console log.
class LoggedChild : public CChildProcess
{
public:
    // Borrows the descriptor. In run the FdGuard is declared before the child and so outlives it.
    explicit LoggedChild(int logFd) : m_logFd(logFd) {}

protected:
    // The log is opened with O_CLOEXEC, but the copies made by dup2 do not inherit that flag.
    // After exec the program therefore has the log on its output and error, while the original
    // descriptor is closed.
    void setupChildProcess() override
    {
        CChildProcess::setupChildProcess();
        // Runs between fork and exec: only async-signal-safe calls here.
        if (m_logFd >= 0) {
            ::dup2(m_logFd, STDOUT_FILENO);
            ::dup2(m_logFd, STDERR_FILENO);
        }
    }

private:
    int m_logFd;
};

// write may take fewer bytes than asked: if 4 of 10 are taken, the next round starts at byte 4
// with 6 left. An interrupted call is repeated, and a result of 0 counts as failure so that the
// loop cannot spin.
bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}
} // namespace

// A program name from outside is quoted in the shown text only; m_program keeps it as given.
CConsoleLogCommand::CConsoleLogCommand(const QString& program, bool outside)
    : m_program(program), m_shownProgram(outside ? CGlobal::shellQuote(program) : program)
{
}

// Splits at spaces and knows no quotes: " tool -a  b" gives the program "tool" with the arguments
// "-a" and "b". An argument that contains a space has to be added with value or operand.
CConsoleLogCommand CConsoleLogCommand::fromWords(const QString& fixedWords)
{
    const QString trimmed = fixedWords.trimmed();
    CConsoleLogCommand command(trimmed.section(QLatin1Char(' '), 0, 0));
    command.words(trimmed.section(QLatin1Char(' '), 1));
    return command;
}

CConsoleLogCommand& CConsoleLogCommand::words(const QString& fixedWords)
{
    for (const QString& word : fixedWords.split(QLatin1Char(' '))) {
        if (!word.isEmpty()) {
            m_arguments << word;
            m_shown << word;
        }
    }
    return *this;
}

// Adds one argument however many spaces it holds, and leaves an empty value out altogether.
CConsoleLogCommand& CConsoleLogCommand::value(const QString& outsideValue)
{
    if (!outsideValue.isEmpty()) {
        m_arguments << outsideValue;
        m_shown << CGlobal::shellQuote(outsideValue);
    }
    return *this;
}

CConsoleLogCommand& CConsoleLogCommand::values(const QStringList& outsideValues)
{
    for (const QString& v : outsideValues) {
        value(v);
    }
    return *this;
}

// Unlike value, keeps an empty string as an argument, so the arguments after it do not change
// position.
CConsoleLogCommand& CConsoleLogCommand::operand(const QString& outsideValue)
{
    m_arguments << outsideValue;
    m_shown << CGlobal::shellQuote(outsideValue);
    return *this;
}

CConsoleLogCommand& CConsoleLogCommand::workingDirectory(const QString& directory)
{
    m_workingDirectory = directory;
    return *this;
}

CConsoleLogCommand& CConsoleLogCommand::consoleLog(const QString& path, LogMode mode)
{
    m_logPath = path;
    m_logMode = mode;
    return *this;
}

// For display only: the masked and quoted text is not what run executes. The redirection at the
// end mirrors the log mode, ">&" for a replaced log and ">>" for an appended one.
QString CConsoleLogCommand::text() const
{
    // The text goes to the log: values that look like secrets never do, nor the control
    // bytes of an outside value (a reboot message, a package name).
    QStringList line = QStringList(m_shownProgram) + CCommandTextMask::maskTokens(m_shown);
    if (!m_logPath.isEmpty()) {
        const QString log = CGlobal::shellQuote(m_logPath);
        line << (m_logMode == Replace ? QStringLiteral(">& ") + log
                                      : QStringLiteral(">> ") + log + QStringLiteral(" 2>&1"));
    }
    return CGlobal::printableText(line.join(QLatin1Char(' ')));
}

// Returns a descriptor that the caller must close, or -1 after logging the reason. O_NOFOLLOW
// refuses a symbolic link as the log itself. The mode given to open applies only to a new file, so
// fchmod sets it for an existing one too. The final fcntl drops O_NONBLOCK again and keeps
// O_APPEND where it was asked for.
int CConsoleLogCommand::openConsoleLog(const QString& path, LogMode mode)
{
    // O_NONBLOCK keeps a FIFO planted in the log's place from holding the open up.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (mode == Append ? O_APPEND : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0) {
        NUV_ERROR(QStringLiteral("Unable to open the console log %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return -1;
    }
    struct stat info = {};
    // Checks the open descriptor, not the path, so the answer holds for the very file that will be
    // written.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        NUV_ERROR(QStringLiteral("Unable to open the console log %1: it is not a regular file").arg(path));
        ::close(fd);
        return -1;
    }
    // Truncated only once it is known to be a regular file of its own.
    if ((mode == Replace && ::ftruncate(fd, 0) != 0) || ::fchmod(fd, 0600) != 0 ||
        ::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
        // errno is read before close, which could change it.
        NUV_ERROR(QStringLiteral("Unable to prepare the console log %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        ::close(fd);
        return -1;
    }
    return fd;
}

bool CConsoleLogCommand::replaceConsoleLog(const QString& path, const QString& text)
{
    const FdGuard log(openConsoleLog(path, Replace));
    if (log.fd() < 0) {
        return false;
    }
    if (!writeAll(log.fd(), text.toUtf8())) {
        NUV_ERROR(QStringLiteral("Unable to write the console log %1").arg(path));
        return false;
    }
    return true;
}

// Opens without creating, and leaves text unchanged if it returns false before the read.
bool CConsoleLogCommand::readConsoleLog(const QString& path, QString& text)
{
    const FdGuard log(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info = {};
    if (log.fd() < 0 || ::fstat(log.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    QFile file;
    // DontCloseHandle leaves the closing to the guard; otherwise the descriptor would be closed
    // twice.
    if (!file.open(log.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        return false;
    }
    text = QString::fromUtf8(file.readAll());
    return true;
}

// Finds out after the fact why the start failed. A name with a slash is looked up from the working
// directory, so "bin/tool" in "/opt/x" means "/opt/x/bin/tool"; a bare name is searched for on the
// PATH.
int CConsoleLogCommand::notStarted() const
{
    const bool found = m_program.contains(QLatin1Char('/'))
                           ? QFileInfo::exists(QFileInfo(QDir(m_workingDirectory), m_program).absoluteFilePath())
                           : !QStandardPaths::findExecutable(m_program).isEmpty();
    const int status = found ? kCannotRun : kNotFound;
    NUV_ERROR(QStringLiteral("Unable to run %1 (%2)")
                  .arg(m_program, found ? QStringLiteral("it cannot be run") : QStringLiteral("not found")));
    return status;
}

int CConsoleLogCommand::run() const
{
    const FdGuard log(m_logPath.isEmpty() ? -1 : openConsoleLog(m_logPath, m_logMode));
    // If a log was asked for but cannot be opened, the program is not started at all. Without a
    // log path the run goes on and the output is discarded.
    if (!m_logPath.isEmpty() && log.fd() < 0) {
        return kCannotRun;
    }
    LoggedChild child(log.fd());
    // A program that asks for input gets end of file at once and does not wait for an answer.
    child.setStandardInputFile(QProcess::nullDevice());
    if (log.fd() < 0) {
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
    } else {
        // With forwarded channels QProcess sets up no pipes of its own, so the descriptors placed
        // by setupChildProcess stay in effect.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    child.setWorkingDirectory(m_workingDirectory);
    if (!child.startAndWait(m_program, m_arguments, kStartTimeoutMs, QIODevice::ReadOnly)) {
        return notStarted();
    }
    child.waitForEnd(0);
    // A child that did not end normally is reported as kSignalBase plus its code, not as a plain
    // exit code.
    const int status = child.exitedNormally() ? child.exitCode() : kSignalBase + child.exitCode();
    NUV_INFO(QStringLiteral("The operation return code is : (%1)").arg(status));
    return status;
}
