/*
 * Runs the CGlobal console prompts in a forked child on a pseudo-terminal, while the test plays
 * the user at the other end. PromptTerminal forks in its constructor, the child passes its answer
 * back through a file, and finish() collects the wait status. Wait for waitForQuietTerminal()
 * before typing, or the terminal itself would echo and edit the keys, and call typed() only after
 * finish(), when the file is complete. The tests for input that is no terminal run in the test
 * process itself with a replaced standard input.
 */
#include "processtest.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A terminal for one prompt: the prompt runs in a child whose standard input and
// output are the terminal; the test types on the other side and reads the screen.
class PromptTerminal
{
public:
    explicit PromptTerminal(std::function<QString()> prompt) : m_resultFile(nuvtest::root() + "/typed.txt")
    {
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        // The child inherits a copy of the stdio buffer; unflushed text would be printed by the
        // child as well and show up on the screen under test.
        std::fflush(stdout);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(m_master);
            ::dup2(m_slave, STDIN_FILENO);
            ::dup2(m_slave, STDOUT_FILENO);
            const QString typed = prompt();
            nuvtest::writeFile(m_resultFile, typed.toStdString());
            // _exit does not flush stdio, so prompt text still buffered would be lost without
            // this.
            std::fflush(stdout);
            ::_exit(0);
        }
    }
    ~PromptTerminal()
    {
        // A failed ASSERT leaves a test while the child still waits at the prompt, so it is killed
        // and collected here. Once finish() has collected it, the id may belong to another process
        // and must not be signalled.
        if (m_child > 0 && !m_reaped) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
        ::close(m_slave);
    }

    // Waits until the prompt took the terminal over (echo and line mode off).
    bool waitForQuietTerminal()
    {
        // Gives the child up to 500 times 10 ms, about five seconds, to switch the modes.
        for (int i = 0; i < 500; ++i) {
            termios now{};
            ::tcgetattr(m_slave, &now);
            // Both processes hold the same terminal, so settings made by the child are visible
            // through the parent's descriptor.
            if ((now.c_lflag & (ECHO | ICANON)) == 0) {
                return true;
            }
            ::usleep(10000);
        }
        return false;
    }
    void type(const std::string& keys) { (void)::write(m_master, keys.data(), keys.size()); }
    // Waits for the child; its wait status.
    int finish()
    {
        // Blocks without a limit, so whatever ends the prompt (a return key, a signal, a hang-up)
        // has to be sent first.
        int status = 0;
        ::waitpid(m_child, &status, 0);
        m_reaped = true;
        // Picks up what the child printed just before it ended.
        drain();
        return status;
    }
    std::string screen()
    {
        drain();
        return m_screen;
    }
    std::string typed() const { return nuvtest::readFile(m_resultFile); }
    termios settings() const
    {
        termios now{};
        ::tcgetattr(m_slave, &now);
        return now;
    }
    pid_t child() const { return m_child; }
    // Closes the typing side: the prompt's input ends.
    void hangUp()
    {
        ::close(m_master);
        // Marks the descriptor as closed for drain() and the destructor. Screen text not read by
        // now is lost, so call screen() before hanging up.
        m_master = -1;
    }

private:
    void drain()
    {
        if (m_master < 0) {
            return;
        }
        pollfd p{m_master, POLLIN, 0};
        char buf[512];
        // Reads until the terminal has been silent for 50 ms. Output that comes after a longer
        // pause is left for the next call.
        while (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            m_screen.append(buf, static_cast<size_t>(n));
        }
    }

    std::string m_resultFile;
    std::string m_screen;
    int m_master = -1;
    // Stays open in the parent too, so the terminal settings can still be read after the child has
    // ended.
    int m_slave = -1;
    pid_t m_child = -1;
    bool m_reaped = false;
};

} // namespace

TEST(ConsolePrompt, DeleteRemovesWholeCharactersAndEchoShowsIt)
{
    PromptTerminal term([] { return CGlobal::readConsoleLine(QStringLiteral("Enter private key path :"), true); });
    ASSERT_TRUE(term.waitForQuietTerminal());
    // The third Delete meets an empty line, and the fourth must remove both bytes of the ä, which
    // leaves "ac". The literal is split because a or c directly after \x7f would be read as
    // further hex digits.
    term.type("ab\x7f\x7f\x7f"
              "a\xc3\xa4\x7f"
              "c\r");
    const int status = term.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(term.typed(), "ac");
    const std::string screen = term.screen();
    EXPECT_NE(screen.find("Enter private key path :\r\n"), std::string::npos) << screen;
    // Each removed character shows as backspace, blank, backspace. There are two such groups after
    // "ab", none for the Delete on the empty line, and a single one for the two-byte ä.
    EXPECT_NE(screen.find("ab\b \b\b \ba\xc3\xa4\b \bc"), std::string::npos) << screen;
    // Comparing with the full mask requires both echo and line mode to be back on.
    EXPECT_EQ(term.settings().c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
}

TEST(ConsolePrompt, PasswordIsNeverShown)
{
    PromptTerminal term([] { return CGlobal::readPassword(QString()); });
    ASSERT_TRUE(term.waitForQuietTerminal());
    term.type("s3cr\xc3\xa9t\r");
    ASSERT_TRUE(WIFEXITED(term.finish()));
    EXPECT_EQ(term.typed(), "s3cr\xc3\xa9t");
    const std::string screen = term.screen();
    // Given no prompt text, the function shows "Password: ". The line end follows directly, so not
    // even placeholder characters appear for the keys.
    EXPECT_NE(screen.find("Password: \r\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("s3cr"), std::string::npos) << screen;
}

TEST(ConsolePrompt, TerminalIsRestoredWhenASignalEndsTheEntry)
{
    for (int signal : {SIGINT, SIGTERM}) {
        PromptTerminal term([] { return CGlobal::readPassword(QStringLiteral("Provide Ombrix password: ")); });
        ASSERT_TRUE(term.waitForQuietTerminal());
        // No return key follows, so the entry is still open when the signal arrives.
        term.type("half");
        ::usleep(50000);
        ::kill(term.child(), signal);
        const int status = term.finish();
        // The child must die of the signal itself, not exit with a code, so its parent sees the
        // true cause; the terminal still has to be restored before that.
        ASSERT_TRUE(WIFSIGNALED(status)) << signal;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(term.settings().c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON)) << signal;
    }
}

TEST(ConsolePrompt, EndOfInputEndsTheLine)
{
    PromptTerminal term([] { return CGlobal::readConsoleLine(QStringLiteral("Path:"), true); });
    ASSERT_TRUE(term.waitForQuietTerminal());
    term.type("\x7fpart");
    ::usleep(100000);
    // Taken before hangUp(), after which drain() reads nothing more.
    const std::string screen = term.screen();
    term.hangUp();
    const int status = term.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(term.typed(), "part");
    // Delete on an empty line prints nothing.
    EXPECT_EQ(screen.find("\b"), std::string::npos) << screen;
}

TEST(ConsolePrompt, InputThatIsNoTerminalIsReadAsAPlainLine)
{
    // Without a terminal, 0x7f is ordinary text and not a Delete key. The line ends at the first
    // line feed, at the end of input or at a zero byte.
    struct Row
    {
        std::string input;
        std::string line;
    } rows[] = {
        {"plain\x7ftext\nnext line\n", "plain\x7ftext"},
        {"", ""},
        {"no newline", "no newline"},
        {std::string("zero\0after\n", 11), "zero"},
    };
    // The length 11 counts "zero", the zero byte, "after" and the line feed; without it the string
    // would stop at the zero byte.
    for (const Row& row : rows) {
        nuvtest::ScopedStdin in(row.input);
        EXPECT_EQ(CGlobal::readConsoleLine(QStringLiteral("prompt"), true).toStdString(), row.line) << row.input;
    }
    // readInputLine() also drops the carriage return before the line feed, so "yes\r\n" gives
    // "yes".
    const Row lines[] = {{"yes\r\nno\n", "yes"}, {"", ""}, {"a\x7f b", "a\x7f b"}, {std::string("y\0es\n", 5), "y"}};
    for (const Row& row : lines) {
        nuvtest::ScopedStdin in(row.input);
        std::string read;
        const std::string shown = nuvtest::captureStdout([&] { read = CGlobal::readInputLine().toStdString(); });
        EXPECT_EQ(read, row.line) << row.input;
        EXPECT_EQ(shown, "") << "nothing of its own is printed";
    }
    nuvtest::ScopedStdin in("xy");
    // Each call takes a single byte and leaves the rest for the next one. The end of input gives
    // -1, which no byte value equals.
    EXPECT_EQ(CGlobal::readKeyNoEcho(), 'x');
    EXPECT_EQ(CGlobal::readKeyNoEcho(), 'y');
    EXPECT_EQ(CGlobal::readKeyNoEcho(), -1);
}

TEST(ConsolePrompt, OnlyATerminalCanAnswer)
{
    PromptTerminal term([] { return CGlobal::isInputTerminal() ? QStringLiteral("yes") : QStringLiteral("no"); });
    // Nothing is typed, as the child answers without reading, so there is no need to wait for the
    // terminal modes.
    ASSERT_TRUE(WIFEXITED(term.finish()));
    EXPECT_EQ(term.typed(), "yes");
    // Input that is ready to read does not make a pipe a terminal.
    nuvtest::ScopedStdin pipe("typed ahead\n");
    EXPECT_FALSE(CGlobal::isInputTerminal());
}
