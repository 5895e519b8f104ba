#include <QCoreApplication>

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>

namespace nuvtest {
void installRootListener();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A child that dies must not take the test program with it.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    nuvtest::installRootListener();
    return RUN_ALL_TESTS();
}
