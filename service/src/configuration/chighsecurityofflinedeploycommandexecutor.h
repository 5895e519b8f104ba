#pragma once

#include "ccommandexecutor.h"

#include <QList>
#include <QString>
#include <QStringList>

// "DEPLOY offlinehighsecurity": in the offline environment, the components that the
// install set on a USB key lists are copied from the boot media into a fixed staging
// directory and handed one by one to deployComponent, each followed by its wait.
// Nothing is installed yet: deployComponent records the hand-over in the log, and the
// command answers 1 on every road, so that nobody reads a run as an installation.
// Without the controller and the update manager it reads and writes no namespace and
// prints nothing; every message goes to the log.
//
// Borrows the metadata interface (unused); owns nothing and has no companions.
class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor
{
public:
    // One item of the install set that the runtime agent is to apply.
    struct InstallSetEntry
    {
        QString fileName;
        QString executionParameters;
        int waitSeconds = 0;
    };

    CHighSecurityOfflineDeployCommandExecutor(bool serviceFlag, bool quietFlag,
                                              CNUVMetadataInterface* metadataInterface, bool offlineFlag);
    ~CHighSecurityOfflineDeployCommandExecutor() override;

    int execute() override;
    // The offline-environment flag; outside it the refusal is logged.
    bool isCommandAllowed() override;

    // Appends, in file order, the items of the install-set file that qualify; a file that
    // cannot be read or holds no "Sequence" adds nothing.
    static void parseInstallSet(const QString& path, QList<InstallSetEntry>& entries);
    // The item's wait after its component, 64-bit so that no wait overflows; 0 for none.
    static qint64 waitMilliseconds(const InstallSetEntry& entry);
    // Whether the install set's name can stand as a copy filter and a name in the staging
    // directory: no path, no wildcard (a "*" would copy the whole boot media).
    static bool isPlainFileName(const QString& name);

    // Where the boot media is mounted and where the components are copied to.
    static QString bootMediaDirectory();
    static QString stagingDirectory();

    // Hands one copied component with its parameters on; today that is only logged.
    void deployComponent(const QString& stagingDirectory, const QString& fileName, const QStringList& parameters);

protected:
    bool m_offlineFlag = false; // the offline environment

private:
    // "packages" of the boot media, else its "zq/swpackages".
    static QString sourceDirectory();
    // The boot media's copies of the listed files into the staging directory, replacing
    // copies an earlier run left there.
    static bool copyComponents(const QList<InstallSetEntry>& entries);
    // Each listed file the staging directory holds, deployed and waited for in order.
    void deployEntries(const QList<InstallSetEntry>& entries);
    static void wait(qint64 milliseconds);
};
