// The update manager's dry runs that end in a combined report: the stage inventory and
// the verification after an activation.
#include "czqxupadapter.h"

#include "cglobal.h"
#include "clogger.h"
#include "statuscode.h"

#include <QDir>
#include <QFile>

namespace {

// The runs whose update manager ended with a result of its own, after which it has
// written its report.
bool endedWithReport(int result)
{
    return result == 0 || result == XupRunResult::Success || result == XupRunResult::SuccessRebootRequired ||
           result == XupRunResult::UptoDate;
}

} // namespace

// Passes on the result of the run, with one exception: a run that ended well but whose report
// cannot be read becomes GeneralFailure. Whether anything needs installing does not alter the
// result; the caller sees that from needsInstall.
int CZQXUPAdapter::stage(HIntentList& needsInstall, bool& ownComponentFound, QString& ownComponentFile,
                         int timeBudgetMs)
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::stage():"));
    int result = runWithInputFile(QStringLiteral("Stage"), m_stagingdirectory + QStringLiteral("/stageinputfile.txt"),
                                  true, timeBudgetMs, m_sourcepath);
    if (endedWithReport(result)) {
        bool nothingToInstall = false;
        if (readCombinedReport(needsInstall, ownComponentFound, ownComponentFile, nothingToInstall, false) == 1) {
            result = XupRunResult::GeneralFailure;
        }
    }
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("XUP return code while stage is : %1").arg(result));
    return result;
}

// Judges an activation by what a fresh report still asks for: 0 if nothing is left,
// SC_ActivationFailed if something is, GeneralFailure if the report cannot be read. A run that did
// not end with a report returns its own result.
int CZQXUPAdapter::verify(HIntentList& needsInstall)
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::verify():"));
    const QString inputFile = m_stagingdirectory + QStringLiteral("/verifyinputfile.txt");
    if (!CGlobal::removeFile(inputFile)) {
        NUV_INFO(QStringLiteral(" Unable to remove inputfile "));
    }
    // Reports of earlier runs, so that only this run's report is read.
    const QFileInfoList leftovers =
        QDir(m_stagingdirectory)
            .entryInfoList({QStringLiteral("*XUP_Combined_Report*")},
                           QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : leftovers) {
        const QString name = entry.fileName();
        NUV_INFO(QStringLiteral(" combined report files : %1 ").arg(CGlobal::printableText(name)));
        // The name alone decides between file and folder: with "xml" or "csv" in it the entry is
        // removed as a file, otherwise as a directory tree. A failure is only logged and the run
        // goes on.
        if (name.contains(QLatin1String("xml"), Qt::CaseInsensitive) ||
            name.contains(QLatin1String("csv"), Qt::CaseInsensitive)) {
            NUV_INFO(QFile::remove(entry.absoluteFilePath()) ? QStringLiteral("combinedreport file is removed")
                                                             : QStringLiteral(" not able to remove combinedreport"));
        } else {
            NUV_INFO(CGlobal::removeDirectoryRecursively(entry.absoluteFilePath())
                         ? QStringLiteral("combinedreport folder is removed")
                         : QStringLiteral(" not able to remove combinedreport folder"));
        }
    }

    HIntentList found;
    int result = runWithInputFile(QStringLiteral("Verify"), inputFile, true, kShortTimeoutMs, QString());
    if (endedWithReport(result)) {
        bool ownComponentFound = false;
        QString ownComponentFile;
        bool nothingToInstall = false;
        if (readCombinedReport(found, ownComponentFound, ownComponentFile, nothingToInstall, true) == 1) {
            result = XupRunResult::GeneralFailure;
        } else {
            // Remaining SATA drivers alone set nothingToInstall as well, so they do not fail the
            // activation.
            result = nothingToInstall ? 0 : SC_ActivationFailed;
        }
    }
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("XUP return code while verify is : %1").arg(result));
    // Assigned on every path, so after a failed run the caller gets an empty list and not its old
    // contents.
    needsInstall = found;
    return result;
}
