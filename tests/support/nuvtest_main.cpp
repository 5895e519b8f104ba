#include <QCoreApplication>

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>

// ctest hands the test one environment entry only (a list does not survive test
// discovery), so the sanitizers' settings for this process are built in here and
// those for the programs a test starts are put into the environment in main.
extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}
extern "C" const char* __lsan_default_suppressions()
{
    // Allocations of the system libraries that live until exit.
    return "leak:libfontconfig\nleak:libglib\n";
}

namespace nuvtest {
void installRootListener();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1", 0);
    setenv("LSAN_OPTIONS", "suppressions=" NUV_SOURCE_DIR "/tests/support/lsan.supp", 0);
    setenv("QT_FORCE_STDERR_LOGGING", "1", 0);
    // A child that dies must not take the test program with it.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    nuvtest::installRootListener();
    return RUN_ALL_TESTS();
}
