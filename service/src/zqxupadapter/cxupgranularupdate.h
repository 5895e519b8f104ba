#pragma once

#include "chintent.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class CNUVMetadataInterface;

// The progress watcher of one run of the update manager: a thread that looks at the
// execution-details report every 10 seconds and publishes a changed node or baseline
// status as the request's additional message, while the owner's thread waits for the
// update manager. Borrows the metadata interface, which it alone uses while it runs;
// the stop flag is the only member both threads touch.
class CXupGranularUpdate : public QThread
{
    Q_OBJECT

public:
    // reportsAtStart: names of the reports present before the update manager started.
    CXupGranularUpdate(QStringList reportsAtStart, CNUVMetadataInterface* metadata);
    ~CXupGranularUpdate() override;
    CXupGranularUpdate(const CXupGranularUpdate&) = delete;
    CXupGranularUpdate& operator=(const CXupGranularUpdate&) = delete;

    // Asks the thread to end after its current poll; does not wait.
    void stopWatcher();

    // The execution-details reports, most recently modified first.
    static QFileInfoList executionDetailsReports();
    // The newest report the watcher may adopt, as an absolute path, or empty. A report
    // present at start counts only once it was modified after the watcher started, so
    // an earlier run's last status is never shown for this run.
    QString findLatestExecutionDetails() const;
    // Reads the watched report and publishes what changed.
    void readStatusFile();
    bool processNodeResults(const HSharedPtr& report);
    bool processBaselineResults(const HSharedPtr& report);

    static constexpr int kPollMs = 10000;

protected:
    void run() override;

private:
    void publish(const QString& messageId, const QString& arguments, bool split);

    QString m_watchedfile;
    std::atomic<bool> m_stopflag{false};
    QString m_lastbaselinecode;
    QString m_lastnodecode;
    QString m_lastnodeargs;
    QStringList m_reportsatstart;
    CNUVMetadataInterface* m_metadata = nullptr; // borrowed
    // Time of day, as file times are.
    QDateTime m_startedat;
};
