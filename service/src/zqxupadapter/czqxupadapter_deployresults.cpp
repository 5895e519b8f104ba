// The reports of a deployment: the error of the newest execution-details report and the
// install-details report as the deploy results.
#include "czqxupadapter.h"

#include "cglobal.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "cxupgranularupdate.h"
#include "cxupreport.h"
#include "czqtoolssysteminventoryns.h"

#include <QFileInfo>

namespace {

// A count member of the record; one that is missing counts as none.
qint64 countOf(const CHIntent& record, const char* name)
{
    bool found = false;
    const qint64 count = record.getLongLong(QLatin1String(name), found);
    return found ? count : 0;
}

// A number leaf of the report; missing, or text that is no number, gives notFound.
qint64 numberOf(const HSharedPtr& report, const char* name, qint64 notFound)
{
    // The text must be a number as a whole once outer blanks are trimmed: " 12 " gives 12, while
    // "3x" and an empty text give notFound.
    bool ok = false;
    const qint64 value = CXupReport::text(report, QLatin1String(name)).trimmed().toLongLong(&ok);
    return ok ? value : notFound;
}

} // namespace

// Chooses how updateDeployResults writes the components: true updates the entries left by a stage,
// false replaces them with entries built from the report alone. Without a metadata interface
// neither exception can be looked up, so merging is the default.
bool CZQXUPAdapter::mergesDeployResults() const
{
    if (m_metadatainterface == nullptr) {
        return true;
    }
    // A direct deployment, or one the pack asked for, has no staged entries to merge into.
    return !m_metadatainterface->getBool(QStringLiteral("Settings"), QStringLiteral("DirectDeploy")) &&
           m_metadatainterface->getString(QStringLiteral("ZQNUV"), QStringLiteral("OperationRequestor"))
                   .compare(QLatin1String("Ombrix Brisant Pack"), Qt::CaseInsensitive) != 0;
}

// Only the first report of the list is read. An empty result covers several cases alike: no
// report, an unreadable one, or one without the expected error element; the log tells them apart.
QString CZQXUPAdapter::getExecutionDetailsError()
{
    const QFileInfoList reports = CXupGranularUpdate::executionDetailsReports();
    if (reports.isEmpty()) {
        return QString();
    }
    const QString path = reports.first().absoluteFilePath();
    if (!QFileInfo::exists(path)) {
        NUV_INFO(QStringLiteral("XUP_Execution_Details xml file does not exists.\n"));
        return QString();
    }
    const QString shown = CGlobal::printableText(path);
    NUV_INFO(QStringLiteral("XUP_Execution_Details xml %1 exists.\n").arg(shown));
    const HSharedPtr report = CXupReport::read(path);
    if (report.isNull()) {
        NUV_WARN(QStringLiteral("Error in reading the file or the file  %1 is not xml formatted file.\n").arg(shown));
        return QString();
    }
    // A start-up error takes precedence: once the flag is set the node results are not looked at,
    // even when the error report is absent or its code is empty.
    if (CXupReport::flag(report, QStringLiteral("startuperror"))) {
        const HSharedPtr error = CXupReport::child(report, QStringLiteral("errorreport"));
        if (error.isNull()) {
            NUV_INFO(QStringLiteral("<errorreport> element does not exist in file %1").arg(shown));
            return QString();
        }
        return CXupReport::text(error, QStringLiteral("errorcode"));
    }
    const HSharedPtr nodes = CXupReport::child(report, QStringLiteral("noderesults"));
    if (nodes.isNull()) {
        NUV_INFO(QStringLiteral("<noderesults> element does not exist in file %1").arg(shown));
        return QString();
    }
    // The loop does not stop at the first match, so the last "localhost" node with an error
    // element decides: codes "5" and then "7" give "7". A later node without that element leaves
    // the earlier code standing.
    QString code;
    for (const HSharedPtr& node : CXupReport::list(nodes, QStringLiteral("node"))) {
        if (CXupReport::text(node, QStringLiteral("name")).compare(QLatin1String("localhost"), Qt::CaseInsensitive) !=
            0) {
            continue;
        }
        const HSharedPtr error = CXupReport::child(node, QStringLiteral("error"));
        if (error.isNull()) {
            NUV_INFO(QStringLiteral("<error> element does not exist in file %1 for localhost node.").arg(shown));
            continue;
        }
        code = CXupReport::text(error, QStringLiteral("code"));
    }
    return code;
}

// A failed removal does not end the loop, so the remaining reports are still tried and the 1 is
// kept for the end.
int CZQXUPAdapter::removeExecutionDetailsFiles()
{
    int result = 0;
    for (const QFileInfo& report : CXupGranularUpdate::executionDetailsReports()) {
        if (report.exists() && !CGlobal::removeFile(report.absoluteFilePath())) {
            result = 1;
        }
    }
    return result;
}

int CZQXUPAdapter::updateDeployResults(CZQToolsSystemInventoryNS& results)
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::updateDeployResults():\n"));
    const QString path = getInstallDetailsFilePath(m_debranded);
    if (!QFileInfo::exists(path)) {
        NUV_INFO(QStringLiteral("The %1 file does not exists.\n").arg(path));
        return 1;
    }
    NUV_INFO(QStringLiteral("Reading the report xml file %1\n").arg(path));
    const HSharedPtr report = CXupReport::read(path);
    if (report.isNull()) {
        NUV_INFO(QStringLiteral("Error in reading the file %1\n").arg(path));
        return 1;
    }
    // The report has been parsed by now, so the early returns above leave the record untouched;
    // from here on it changes even when no component is found.
    results.setBool(QStringLiteral("IsInstallerSuccess"),
                    CXupReport::flag(report, QStringLiteral("IsInstallerSuccess")));
    results.setBool(QStringLiteral("HasOmittedComponents"),
                    CXupReport::flag(report, QStringLiteral("HasOmittedComponents")));
    // A code that is no number is unknown, never "Success".
    const int nodeReturnCode = static_cast<int>(numberOf(report, "NodeReturnCode", CHIntent::kIntNotFound));
    results.setString(QStringLiteral("NodeStatus"), convertToRVXNodeStatus(nodeReturnCode));
    // The node's return code is used twice: as the status text above and, mapped here, as the
    // result for the caller. The reboot flag follows this mapped code, not the single components.
    const int result = validateCommandResponse(nodeReturnCode);
    results.setBool(QStringLiteral("RebootRequiredAfterDeploy"), result == XupRunResult::SuccessRebootRequired);
    // The report's own count is provisional: it stands only when the report has no
    // ComponentResults member, and is replaced further down otherwise.
    results.setLongLong(QStringLiteral("ComponentCount"), numberOf(report, "ComponentCount", 0));

    if (!report->hasMember(QStringLiteral("ComponentResults"))) {
        NUV_INFO(QStringLiteral("ComponentResults section is empty in file %1").arg(path));
        return result;
    }
    const HIntentList components =
        CXupReport::list(CXupReport::child(report, QStringLiteral("ComponentResults")), QStringLiteral("Component"));
    // With a section that lists no component the record's entries stay, and the count below
    // becomes the sum of the kind counts already in the record, for example 2 + 3 = 5.
    if (components.isEmpty()) {
        NUV_INFO(QStringLiteral("No components found in %1\n").arg(path));
    } else if (mergesDeployResults()) {
        // The return value is not needed: when the record has no entries the merge changes
        // nothing, and the sum below uses the kind counts the record already had.
        mergeDeployResultsIntoInventory(components, results);
    } else {
        buildInventoryFromDeployResults(components, results);
        results.setBool(QStringLiteral("HasFailedDependencies"),
                        CXupReport::flag(report, QStringLiteral("HasFailedDependencies")));
        results.setLongLong(QStringLiteral("FirmwareComponentCount"), 0);
        results.setLongLong(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
        // The kinds are unknown here; the count is that of the entries written.
        bool found = false;
        results.setLongLong(QStringLiteral("ComponentCount"),
                            results.getObjectList(QStringLiteral("ComponentInventory"), found).size());
        // Returning here keeps the count just written; the sum below would replace it with 0 + 0.
        return result;
    }
    // After a merge the kind counts cover only the entries that had a deploy result. With five
    // staged entries, of which two Firmware and one Driver were deployed, the count becomes 3.
    results.setLongLong(QStringLiteral("ComponentCount"), countOf(results, "FirmwareComponentCount") +
                                                              countOf(results, "SoftwareAndDriverComponentCount"));
    return result;
}
