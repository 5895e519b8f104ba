#include "czqxupadapter.h"

#include "cxuploggatherer.h"

bool CZQXUPAdapter::gatherlogs(const QString& operation, bool useStaged, bool move, const QString& stagingDirectory,
                               QString& archivePath, bool ownLogs, bool debranded)
{
    return CXupLogGatherer::gatherlogs(operation, useStaged, move, stagingDirectory, archivePath, ownLogs, debranded);
}

bool CZQXUPAdapter::isDebrandedXup(const QString& directory)
{
    return CXupLogGatherer::isDebrandedXup(directory);
}

QString CZQXUPAdapter::logsDirectory()
{
    return CXupLogGatherer::logsDirectory();
}
