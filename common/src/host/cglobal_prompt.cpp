/*
 * Reads keys and lines from standard input, switching the terminal's own echo and line editing off
 * where a caller needs that. readKeyNoEcho and readConsoleLine hold a QuietTerminal while they
 * read; it keeps the saved settings and signal actions in globals because the signal handler has
 * no other way to reach them. Bytes come one at a time from readByte, gather in a QByteArray and
 * become text in lineText. readInputLine takes the same path but leaves the terminal mode alone.
 */
#include "cglobal.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {
const int kDeleteKey = 127;
const int kGuardedSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
const int kGuardedCount = sizeof kGuardedSignals / sizeof kGuardedSignals[0];

// State the signal handler reads; set up before the handlers are installed.
termios gSavedTerminal{};
termios gQuietTerminal{};
struct sigaction gPreviousActions[kGuardedCount];

int slotOf(int signal)
{
    for (int i = 0; i < kGuardedCount; ++i) {
        if (kGuardedSignals[i] == signal) {
            return i;
        }
    }
    return -1;
}

// A signal during the entry must not leave the terminal without echo: put it back,
// then let the signal do what it did before (end the process, or run its handler and
// carry on with the entry).
void restoreTerminalOnSignal(int signal)
{
    // The handler can run between a failed call and the test of its errno, as in readByte, so the
    // interrupted code must find the value unchanged.
    const int saved = errno;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    const int slot = slotOf(signal);
    if (slot >= 0) {
        const struct sigaction& previous = gPreviousActions[slot];
        // For a default action the raised signal stays blocked until this handler returns; it then
        // ends the process with the echo already back.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL) {
            ::sigaction(signal, &previous, nullptr);
            ::raise(signal);
        } else {
            if (previous.sa_flags & SA_SIGINFO) {
                previous.sa_sigaction(signal, nullptr, nullptr);
            } else if (previous.sa_handler != SIG_IGN) {
                previous.sa_handler(signal);
            }
            ::tcsetattr(STDIN_FILENO, TCSANOW, &gQuietTerminal);
        }
    }
    errno = saved;
}

// Holds the terminal in key-by-key mode without echo for its lifetime and restores
// it on every way out; does nothing when standard input is no terminal.
class QuietTerminal
{
public:
    // One instance at a time: a nested one would save the quiet settings as those to restore, and
    // this handler as its own previous action.
    QuietTerminal()
    {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) {
            return;
        }
        gQuietTerminal = gSavedTerminal;
        // ISIG is left as it was, so Ctrl-C can still raise SIGINT. VMIN 1 with VTIME 0 makes read
        // wait for one byte without a time limit.
        gQuietTerminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        gQuietTerminal.c_cc[VMIN] = 1;
        gQuietTerminal.c_cc[VTIME] = 0;
        struct sigaction guard
        {
        };
        guard.sa_handler = restoreTerminalOnSignal;
        sigemptyset(&guard.sa_mask);
        // Blocks the whole set while the handler runs, so a second guarded signal cannot cut into
        // its terminal changes.
        for (int i = 0; i < kGuardedCount; ++i) {
            sigaddset(&guard.sa_mask, kGuardedSignals[i]);
        }
        for (int i = 0; i < kGuardedCount; ++i) {
            ::sigaction(kGuardedSignals[i], nullptr, &gPreviousActions[i]);
            // A signal the process ignores, such as SIGHUP under nohup, stays ignored and gets no
            // handler.
            const bool ignored =
                !(gPreviousActions[i].sa_flags & SA_SIGINFO) && gPreviousActions[i].sa_handler == SIG_IGN;
            m_installed[i] = !ignored && ::sigaction(kGuardedSignals[i], &guard, nullptr) == 0;
        }
        m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &gQuietTerminal) == 0;
    }
    ~QuietTerminal()
    {
        // The terminal comes before the handlers: the other way round, a fatal signal in between
        // would end the process with the echo still off.
        if (m_active) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
        }
        for (int i = 0; i < kGuardedCount; ++i) {
            if (m_installed[i]) {
                ::sigaction(kGuardedSignals[i], &gPreviousActions[i], nullptr);
            }
        }
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;
    bool active() const { return m_active; }

private:
    bool m_active = false;
    bool m_installed[kGuardedCount] = {};
};

// Returns the byte as 0 to 255, so 0xFF stays distinct from the -1 that stands for both end of
// input and a read error.
int readByte()
{
    unsigned char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            return c;
        }
        // The guard handler is installed without SA_RESTART, so a signal that was handled ends
        // read early; the entry goes on.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
}

void echoBytes(const char* bytes)
{
    std::fputs(bytes, stdout);
    std::fflush(stdout);
}

// Drops the last UTF-8 character: its continuation bytes and its lead byte.
void dropLastCharacter(QByteArray& line)
{
    // The line must not be empty. For "a" and a two-byte character (61 C3 A9), size goes from 3 to
    // 2 at A9, stops at the lead byte C3, and truncate(1) leaves "a".
    int size = line.size();
    while (size > 1 && (static_cast<unsigned char>(line.at(size - 1)) & 0xC0) == 0x80) {
        --size;
    }
    line.truncate(size - 1);
}

QString lineText(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}
} // namespace

// Takes a single byte; a key that sends several leaves the rest for the next read.
int CGlobal::readKeyNoEcho()
{
    QuietTerminal quiet;
    return readByte();
}

QString CGlobal::readConsoleLine(const QString& prompt, bool echo)
{
    printToConsole(prompt, true);
    std::fflush(stdout);
    QByteArray line;
    {
        // The inner scope ends before the final newline is printed, so the terminal is restored by
        // then.
        QuietTerminal quiet;
        const bool terminal = quiet.active();
        for (int key = readByte(); key >= 0 && key != '\n'; key = readByte()) {
            // With piped input the byte 127 is ordinary data and is kept.
            if (terminal && key == kDeleteKey) {
                if (!line.isEmpty()) {
                    dropLastCharacter(line);
                    if (echo) {
                        echoBytes("\b \b");
                    }
                }
                continue;
            }
            line.append(static_cast<char>(key));
            if (terminal && echo) {
                const char typed[2] = {static_cast<char>(key), '\0'};
                echoBytes(typed);
            }
        }
    }
    // The Enter key was not echoed, so the cursor is still on the prompt's line.
    echoBytes("\n");
    return lineText(line);
}

QString CGlobal::readPassword(const QString& prompt)
{
    return readConsoleLine(prompt.isEmpty() ? QStringLiteral("Password: ") : prompt, false);
}

bool CGlobal::isInputTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

QString CGlobal::readInputLine()
{
    std::fflush(stdout);
    QByteArray line;
    for (int key = readByte(); key >= 0 && key != '\n'; key = readByte()) {
        line.append(static_cast<char>(key));
    }
    // Input with "\r\n" line ends leaves one "\r" behind: "yes\r\n" gives "yes".
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return lineText(line);
}
