/*
 * Makes the database directory, points the shared pool at the program's own file, creates the
 * tables and adds a database log.
 */
#include "cdbconnectionpool.h"
#include "cglobal.h"
#include "clogger.h"
#include "ctablemapping.h"

#include <QFileInfo>

#include <sys/stat.h>

int CGlobal::initDatabase()
{
    const QString path = CDBConnectionPool::ownDatabasePath();
    // SQLite creates the file but not its directory; the directory is the owner's alone.
    const QString directory = QFileInfo(path).absolutePath();
    // A directory that already exists keeps its permissions; 0700 goes only to one made here.
    if (!QFileInfo::exists(directory) && QDir().mkpath(directory)) {
        ::chmod(directory.toUtf8().constData(), 0700);
    }
    CDBConnectionPool& pool = CDBConnectionPool::instance();
    pool.initialize(path);
    CTableMapping::createTables();
    if (gLogger != nullptr) {
        gLogger->addLogFile(gWorkDir.filePath(QStringLiteral("database.log")), QStringLiteral("Database Log"));
    }
    return 0;
}
