// One command line run the way the program runs a help command: parsed, then its
// executor's result as the exit status (2 when the line is no help command). With a
// second argument "quiet" the executor is a quiet companion.
#include "ccommandlineparser.h"
#include "cglobal.h"
#include "chelpcommandexecutor.h"
#include "commandid.h"

#include <QCoreApplication>

#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CGlobal::startLogger(QStringLiteral("nuv"));
    const QString line = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool quiet = argc > 2 && std::strcmp(argv[2], "quiet") == 0;
    CCommandLineParser parser(nullptr);
    int result = 2;
    if (parser.parse(line)) {
        bool found = false;
        if (parser.getCommandObject()->getInt(QStringLiteral("command_index"), found) == CMD_HELP) {
            CHelpCommandExecutor executor(false, quiet, nullptr);
            result = executor.execute();
        }
    }
    CGlobal::closeLogging();
    return result;
}
