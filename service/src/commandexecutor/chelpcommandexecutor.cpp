/*
 * Prints a help text read from a file at each run, so nothing of it is cached. The path is built
 * from the program's own directory, which makes the result independent of the current working
 * directory.
 */
#include "chelpcommandexecutor.h"

#include "cglobal.h"

#include <QCoreApplication>

CHelpCommandExecutor::CHelpCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface)
{
}

CHelpCommandExecutor::~CHelpCommandExecutor() = default;

QString CHelpCommandExecutor::helpFileName()
{
    return QStringLiteral("../data/OnDemandHelp.txt");
}

int CHelpCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        return 0;
    }
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + helpFileName();
    QString text;
    if (!CGlobal::readTextFile(text, path)) {
        // Names the relative path only, and as OK_INFO this is logged, unlike the help text
        // itself.
        output(QStringLiteral("Failed to read the %1 content").arg(helpFileName()), true, true, OK_INFO, AK_NONE);
        return 1;
    }
    // The layout of the text is the point: printed as it stands, and never logged.
    output(text, false, true, OK_CONSOLE, AK_NONE);
    return 0;
}

bool CHelpCommandExecutor::isCommandAllowed()
{
    return true;
}
