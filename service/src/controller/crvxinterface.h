#pragma once

#include <QString>
#include <QStringList>

class CRVXAdapter;

// The controller side of the program's namespaces. Borrows the adapter it talks
// through; never owns it.
//
// Only what the exit-time log hand-over needs exists so far: the update manager's log
// gatherer and the BLOB-store writes come with the update-manager and controller
// roads, so gathering answers "unable" until then. Virtual so that tests can stand a
// double in.
class CRVXInterface
{
public:
    CRVXInterface(CRVXAdapter* adapter, bool offline, bool secondOffline);
    virtual ~CRVXInterface();
    CRVXInterface(const CRVXInterface&) = delete;
    CRVXInterface& operator=(const CRVXInterface&) = delete;

    // Gathers the update manager's logs for the staging directory and writes them into
    // the controller's BLOB store: 0 on success, 1 when gathering or the chunk count
    // failed, 61 for an empty archive, 62 when the count file cannot be made, 63 when
    // writing the chunks failed.
    virtual int gatherOfflineLogs(const QString& stagingDirectory, const QString& state);
    // ---- Offline log chunks (crvxinterface_offlinelog.cpp) ----
    // The archive's chunks into the BLOB store, each key of the listing deleted before it
    // is written again: 0 when every chunk was written, 1 when one could not be made,
    // read or written (the chunk count is then reset), or the single write's result.
    int writeOfflineLogChunks(int count, const QString& stagingDirectory, const QString& archivePath,
                              const QStringList& existingKeys);
    // Writes 0 as the chunk count, so that nobody puts a partial hand-over together.
    void resetOfflineLogChunkCount();
    static constexpr int kOfflineLogChunkSize = 15280;
    // The hand-over's working files live here ("/opt/nuv/tmp/offlinelog", owner only).
    static QString offlineLogWorkDirectory();

    CRVXAdapter* adapter() const { return m_adapter; }
    bool isOffline() const { return m_offline; }
    bool isSecondOffline() const { return m_secondOffline; }

protected:
    CRVXAdapter* m_adapter = nullptr; // borrowed
    bool m_offline = false;
    bool m_secondOffline = false;
    int m_scheduleStatus = 1;
    int m_queuedUpdateState = 85;
};
