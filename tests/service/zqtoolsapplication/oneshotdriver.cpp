// The one-shot command road on controller objects built for a generation without the
// Redfish interface (and so without an update task queue), which the program itself
// never builds on a supported server. A test installs it as "<root>/opt/nuv/bin/nuv"
// in place of the program. It keeps main's command-mode steps that the road depends on
// (the server check, the logger, the offline switches, the ESXi 7.0.0 flag, the command
// call with its handler and the exit status) and leaves out the rest.
//   nuv <command line...>
#include "ccommandtextmask.h"
#include "cglobal.h"
#include "clogger.h"
#include "csyslog.h"
#include "czqtoolsapplication.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <exception>
#include <syslog.h>

namespace {

bool environmentFlag(const char* name)
{
    return qEnvironmentVariableIntValue(name) == 1;
}

} // namespace

int main(int argc, char** argv)
{
    CSyslog::open("nuv", LOG_PID, LOG_DAEMON);
    {
        // The host settings lie beside the program, which only an application object
        // finds; the application proper needs the probe's answer first.
        QCoreApplication probe(argc, argv);
        CGlobal::detectSupportedServer();
    }
    if (!gServerSupported) {
        CGlobal::printToConsole(QStringLiteral("NUV is not supported on pre-Kyr10(Kyr9/Kyr8) systems."));
        return 1;
    }
    const QString firstArgument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    qputenv("LANG", "en_US.utf8");
    gServiceMode = false;
    CGlobal::startLogger(QStringLiteral("nuv"));
    bool quentar = environmentFlag("QUENTAR");
    const bool miniIsoQuentar = environmentFlag("MINISOQUENTAR");
    if (miniIsoQuentar) {
        quentar = false;
    }

    int status = 1;
    {
        CZQTOOLSApplication application(argc, argv, quentar, false, miniIsoQuentar);
        QString osName;
        QString osVersion;
        gEsxi700 = CGlobal::detectEsxiVersion(osName, osVersion) && osVersion == QLatin1String("7.0.0");
        NUV_INFO(QStringLiteral("Arguments=%1").arg(CCommandTextMask::mask(firstArgument)));
        try {
            const int result = application.executeOnDemandCommand();
            status = result == 0 || result == 34 ? 0 : 1;
        } catch (const std::exception& fault) {
            NUV_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(fault.what())));
            CGlobal::printToConsole(QString::fromLocal8Bit(fault.what()));
        } catch (...) {
            NUV_ERROR(QStringLiteral("Unknown application error\n"));
            CGlobal::printToConsole(QStringLiteral("Unknown application error"));
        }
        CGlobal::closeLogging();
    }
    return status;
}
