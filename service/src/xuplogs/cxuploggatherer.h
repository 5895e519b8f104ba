#pragma once

#include <QString>

// The update manager's log gathering and the check for its debranded build, on common/
// only: low enough for the controller's offline-log hand-over, while the update-manager
// adapter (CZQXUPAdapter, which forwards to it) sits above the namespace facade.
class CXupLogGatherer
{
public:
    CXupLogGatherer() = delete;

    // Runs the log gatherer "gatherlogs.sh": the staged copy when useStaged and it is
    // there, else the one beside the program ("/opt/nuv/bin"), from its own directory,
    // with "--debuglogdir <dir>" (debranded) and "-nuvlogs" (ownLogs). The archive it
    // names on its standard output (a file of that directory) is renamed to
    // "<operation>_<name>" there and archivePath names it (under the gatherer's name when
    // the rename failed). With move, the operation's ".tar.gz" archives go into the logs
    // directory, which keeps the six newest. False when no gatherer can run, it does not
    // end in time or names no archive of its directory (archivePath unchanged then).
    static bool gatherlogs(const QString& operation, bool useStaged, bool move, const QString& stagingDirectory,
                           QString& archivePath, bool ownLogs, bool debranded);

    // The one directory of the debranded update manager's debug logs, which its runs are
    // told and the gatherer collects: the canonical temporary-files directory and "/xup",
    // or the staging directory and "/xup" when that directory has no canonical path.
    static QString debugLogDirectory(const QString& stagingDirectory);

    // True when the update manager's build files in the directory name the debranded build.
    static bool isDebrandedXup(const QString& directory);

    static constexpr char kGathererName[] = "gatherlogs.sh";
    // "logs" in the work directory.
    static QString logsDirectory();
    // Where the program's own gatherer lies.
    static QString programDirectory();
    static constexpr int kGatherTimeoutMs = 300000;
    static constexpr int kKeptArchives = 6;
};
