#pragma once

#include <QString>

// The adapter of the separate update manager. Only its static services exist so far,
// and they forward to the log gatherer below the controller (CXupLogGatherer): running
// the update manager's log gatherer and telling its debranded build. Never instantiated
// until the update-manager road gives it a run of its own.
class CZQXUPAdapter
{
public:
    CZQXUPAdapter() = delete;

    // CXupLogGatherer::gatherlogs.
    static bool gatherlogs(const QString& operation, bool useStaged, bool move, const QString& stagingDirectory,
                           QString& archivePath, bool ownLogs, bool debranded);
    // CXupLogGatherer::isDebrandedXup.
    static bool isDebrandedXup(const QString& directory);
    // "logs" in the work directory, where gatherlogs moves the archives.
    static QString logsDirectory();
};
