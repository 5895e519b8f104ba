#include "cauditlog.h"
#include "ccommandtextmask.h"
#include "cglobal.h"
#include "clogger.h"
#include "cofflineloghandover.h"
#include "crootpath.h"
#include "csyslog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <syslog.h>

int main(int argc, char** argv)
{
    // First of all: the settings beside the program ("../data") and every directory
    // derived from the program's own are found through the application object.
    QCoreApplication application(argc, argv);
    CSyslog::open("nuv", LOG_PID, LOG_DAEMON);
    // The lower layers reach the service only through what is installed here.
    CLogger::setAuditSinkFactory([] { return new CAuditLog; });
    COfflineLogHandOver::install();

    CGlobal::detectSupportedServer();
    if (!gServerSupported) {
        CGlobal::printToConsole(QStringLiteral("NUV is not supported on pre-Kyr10(Kyr9/Kyr8) systems."));
        return 1;
    }

    QString firstArgument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (firstArgument.isEmpty()) {
        firstArgument = QStringLiteral("/svc");
    }
    qputenv("LANG", "en_US.utf8");
    gServiceMode = firstArgument.contains(QStringLiteral("/svc"), Qt::CaseInsensitive);

    CGlobal::startLogger(gServiceMode ? QStringLiteral("nuvservice") : QStringLiteral("nuv"));
    if (CRootPath::isRelocated()) {
        NUV_WARN(QStringLiteral("NUV_ROOT is set: every fixed path lies below %1")
                     .arg(QString::fromStdString(CRootPath::root())));
    }

    // Neither the service loop nor any command executor exists in this build yet.
    const QString what = gServiceMode ? QStringLiteral("The service")
                                      : QStringLiteral("The command %1").arg(CCommandTextMask::mask(firstArgument));
    const QString notice = QStringLiteral("%1 is not available in this build of nuv.").arg(what);
    NUV_ERROR(notice);
    CGlobal::printToConsole(notice);
    const int status = 1;

    if (gLogger != nullptr) {
        gLogger->flushAudit();
    }
    CGlobal::closeLogging();
    return status;
}
