/*
 * Polls the execution-details report from a thread and forwards status changes to the metadata
 * interface. run() first adopts a report through findLatestExecutionDetails(), then calls
 * readStatusFile() when the file's modification time has advanced. A read tries the node status
 * first and turns to the baseline status when the node has nothing new. The last codes and
 * arguments are kept in members, and what a read finds is compared with them to decide whether to
 * publish.
 */
#include "cxupgranularupdate.h"

#include "cclock.h"
#include "cglobal.h"
#include "chintentxml.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "czqxupadapter.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kStatusCode = QStringLiteral("status_code");

// The element's single child object; null when it is missing, a text or repeated.
HSharedPtr child(const HSharedPtr& parent, const char* name)
{
    bool found = false;
    return parent.isNull() ? HSharedPtr() : parent->getObject(QLatin1String(name), found);
}

} // namespace

// The start time is taken at construction, so the object must be built before the update manager
// is started. Otherwise a known report rewritten before that moment would be taken for an old one.
CXupGranularUpdate::CXupGranularUpdate(QStringList reportsAtStart, CNUVMetadataInterface* metadata)
    : QThread(nullptr), m_reportsatstart(std::move(reportsAtStart)), m_metadata(metadata),
      m_startedat(QDateTime::currentDateTime())
{
}

CXupGranularUpdate::~CXupGranularUpdate() = default;

void CXupGranularUpdate::stopWatcher()
{
    // run() tests the flag between polls only, so the thread can sleep on for up to kPollMs, 10
    // seconds, and poll once more.
    m_stopflag = true;
    NUV_INFO(QStringLiteral("Stopped File Watcher"));
}

void CXupGranularUpdate::run()
{
    QDateTime lastSeen;
    const auto changed = [this, &lastSeen]() {
        const QFileInfo info(m_watchedfile);
        if (!info.exists() || (lastSeen.isValid() && info.lastModified() <= lastSeen)) {
            return false;
        }
        // Recorded before the read: a report that fails to read is retried only once it changes.
        lastSeen = info.lastModified();
        return true;
    };
    while (!m_stopflag) {
        CClock::sleepMs(kPollMs);
        if (m_watchedfile.isEmpty()) {
            m_watchedfile = findLatestExecutionDetails();
            // A report adopted here is read after the next sleep, or after the loop if the flag is
            // set by then. changed() accepts it because lastSeen is not valid yet.
            continue;
        }
        if (changed()) {
            readStatusFile();
        }
    }
    // The final status of the run.
    if (!m_watchedfile.isEmpty() && changed()) {
        readStatusFile();
    }
}

QFileInfoList CXupGranularUpdate::executionDetailsReports()
{
    return QDir(CZQXUPAdapter::executionDetailsDirectory())
        .entryInfoList({QLatin1String(CZQXUPAdapter::kExecutionDetailsPattern)}, QDir::Files | QDir::NoDotAndDotDot,
                       QDir::Time);
}

QString CXupGranularUpdate::findLatestExecutionDetails() const
{
    for (const QFileInfo& report : executionDetailsReports()) {
        // A new name is taken whatever its time, a known one only with a later time. For a start
        // at 12:00:00, a known report of 12:00:00 is skipped and one of 12:00:05 is taken.
        if (m_reportsatstart.contains(report.fileName()) && report.lastModified() <= m_startedat) {
            continue;
        }
        const QString path = report.absoluteFilePath();
        NUV_INFO(QStringLiteral("XUP_Execution_Details xml %1 exists.\n").arg(CGlobal::printableText(path)));
        return path;
    }
    return QString();
}

void CXupGranularUpdate::readStatusFile()
{
    const HSharedPtr report = CHIntentXml::readXmlFile(m_watchedfile);
    if (report.isNull()) {
        NUV_INFO(QStringLiteral("Error in reading the file %1\n").arg(CGlobal::printableText(m_watchedfile)));
        return;
    }
    // At most one message is published for each read, and a new node status goes before a baseline
    // status.
    if (!processNodeResults(report)) {
        processBaselineResults(report);
    }
    report->clear();
}

// True means the node accounts for this read, even where nothing was published; false lets the
// baseline be tried.
bool CXupGranularUpdate::processNodeResults(const HSharedPtr& report)
{
    const HSharedPtr node = child(child(report, "noderesults"), "node");
    if (node.isNull()) {
        return false;
    }
    bool found = false;
    QString code = node->getString(kStatusCode, found);
    if (!found) {
        return false;
    }
    bool hasArguments = false;
    const QString arguments = node->getString(QStringLiteral("status_args"), hasArguments);
    if (code == m_lastnodecode && (!hasArguments || arguments == m_lastnodeargs)) {
        return false;
    }
    m_lastnodecode = code;
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("XUP Granular status update Node Status Code is  %1\n").arg(CGlobal::printableText(code)));
    if (!hasArguments) {
        publish(code, QString(), false);
        return true;
    }
    if (code.contains(QLatin1String("DeploymentCompleted"))) {
        // The rewritten code was stored last time, so an unchanged "DeploymentCompleted" report
        // gets past the comparison above. Equal arguments stop it here from being published again.
        if (arguments == m_lastnodeargs) {
            return true;
        }
        // A component finished while the deployment goes on.
        QStringList parts = code.split(QLatin1Char('.'));
        // Only the last part changes: "A.B.DeploymentCompleted" becomes
        // "A.B.ComponentDeploymentInProgress".
        parts.last() = QStringLiteral("ComponentDeploymentInProgress");
        code = parts.join(QLatin1Char('.'));
        m_lastnodecode = code;
    }
    m_lastnodeargs = arguments;
    publish(code, arguments, true);
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("XUP Granular status update Node Args are is  %1\n").arg(CGlobal::printableText(arguments)));
    return true;
}

bool CXupGranularUpdate::processBaselineResults(const HSharedPtr& report)
{
    const HSharedPtr baseline = child(child(report, "baselineresults"), "baseline");
    bool found = false;
    // With no baseline element found stays false, so the empty code is never stored or published.
    const QString code = baseline.isNull() ? QString() : baseline->getString(kStatusCode, found);
    if (!found || code == m_lastbaselinecode) {
        return false;
    }
    m_lastbaselinecode = code;
    publish(code, QString(), false);
    NUV_LOG(
        LL_INFO, AK_SERVICE,
        QStringLiteral("XUP Granular status update Baseline Status Code is  %1\n").arg(CGlobal::printableText(code)));
    return true;
}

void CXupGranularUpdate::publish(const QString& messageId, const QString& arguments, bool split)
{
    if (m_metadata != nullptr) {
        (void)m_metadata->addMessageId(messageId, arguments, split);
    }
}
