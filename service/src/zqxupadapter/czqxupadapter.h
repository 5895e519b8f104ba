#pragma once

#include "chintent.h"

#include <QString>
#include <QStringList>

class CNUVMetadataInterface;
class CRVXAdapter;

// The result of one run of the update manager: a plain int, not a StatusCode, although
// the numbers overlap.
namespace XupRunResult {
enum : int {
    Failed = 1, // not started, past its time-out, killed, or an exit code not listed below
    Success = 2,
    SuccessRebootRequired = 3,
    UptoDate = 4,
    GeneralFailure = 5,
    BadParameter = 6,
    FailedToRunComponent = 7,
};
} // namespace XupRunResult

// The one place where the program runs the separate update manager, from the directory
// "x64" of a staging directory: for an operation it writes the encrypted input file,
// builds the arguments, applies the TPM rule, runs the program with the key on its
// standard input while a CXupGranularUpdate publishes its progress, and maps its exit
// code. Built by value for one operation and dropped afterwards; borrows the metadata
// interface (settings, messages, and the controller adapter behind it). Main thread,
// apart from the watcher it starts.
class CZQXUPAdapter
{
public:
    CZQXUPAdapter(const QString& stagingDirectory, const QString& sourcePath, CNUVMetadataInterface* metadataInterface,
                  bool offlineMode, bool debranded);
    ~CZQXUPAdapter();
    CZQXUPAdapter(const CZQXUPAdapter&) = delete;
    CZQXUPAdapter& operator=(const CZQXUPAdapter&) = delete;

    // Runs "-v" and checks the version: 0 accepted (7.4 or later, and 8.1 or later while
    // a supported server's controller is in a higher security state), 49, 108, or 101
    // (debranded) / 46 when "-v" cannot be run to its end. Sets the major.minor version
    // that the TPM rule and the credential block read.
    int getXupVersion();
    // The deployment run: its XupRunResult.
    int install();
    // Major and minor version joined by a dot, once getXupVersion found them; else empty.
    const QString& xupVersion() const { return m_xupversion; }

    bool hasFailedDependencies() const { return m_hasfaileddependencies; }
    HIntentList getFailedDependencyComponents() const { return m_faileddependencycomponents; }
    // The update manager's temporary directory "/tmp/ZQXUP/"; always true.
    bool getXupTempDirectory(QString& path) const;
    // The node status text of an exit code ("Unknown" for one not listed).
    QString convertToRVXNodeStatus(int exitCode) const;
    // Logs and answers false: no running instance is looked for.
    bool isZQXUPRunning() const;

    // CXupLogGatherer::gatherlogs.
    static bool gatherlogs(const QString& operation, bool useStaged, bool move, const QString& stagingDirectory,
                           QString& archivePath, bool ownLogs, bool debranded);
    // CXupLogGatherer::isDebrandedXup.
    static bool isDebrandedXup(const QString& directory);
    // "logs" in the work directory, where gatherlogs moves the archives.
    static QString logsDirectory();
    // The per-host log directory of the naming.
    static QString getLogDirectory(bool debranded);
    // Its install-details report.
    static QString getInstallDetailsFilePath(bool debranded);
    // True when that report could NOT be removed; false when it is gone or was absent.
    static bool removeInstallDetailsFile(bool debranded);
    // 8.2 and later (major 8 and minor 2 or more, or major 9 or more).
    static bool isXupVersionAbove81(const QString& version);
    // Where the execution-details reports lie, for both namings.
    static QString executionDetailsDirectory();
    static constexpr char kExecutionDetailsPattern[] = "XUP_Execution_Details*.xml";

    // ---- The steps of the operations ----
    // The input-file text of the operation ("Stage", "Deploy", "Verify"), without the TPM
    // line. False, after one ERROR naming the keyword, when a value would break the
    // file's lines (CR, LF, NUL) or lies outside its Latin-1 encoding.
    bool prepareInputFileContents(const QString& operation, QString& text);
    // Encrypts the text under a fresh session key into the file and hands out the key
    // text for the update manager's standard input: 0, or the failing step's code after
    // its ERROR.
    int encryptInputFile(const QString& text, const QString& filePath, QString& key);
    // The TPM option or input line, when the controller reports an enabled, present TPM.
    void addTpmBypass(QStringList& arguments, QString& text);
    void buildArgumentList(QStringList& arguments, const QString& inputFilePath, const QString& operation);
    // Runs the program with the key on its standard input, kept open for the run, and
    // the watcher around it: the XupRunResult.
    int runZQXUP(const QStringList& arguments, int timeoutMs, const QString& key, const QString& rootValue);
    int validateCommandResponse(int exitCode) const;
    bool isVersionAllowedInSecurityState();

    // The program of the naming and its directory.
    QString programDirectory() const;
    QString programName() const;

    static constexpr int kVersionTimeoutMs = 300000;
    static constexpr int kInstallTimeoutMs = 21600000;
    static constexpr int kShortTimeoutMs = 3600000; // offline deployments and every verify
    static constexpr int kWatcherPauseMs = 30000;

private:
    CRVXAdapter* rvxAdapter() const;
    // Appends keyword=value unless the value cannot stand in the file (then false).
    bool appendValue(QString& text, const char* keyword, const QString& value) const;
    // The version read as one decimal number ("8.10" is 8.1); 0 when it is none.
    double versionNumber() const;

    QString m_sourcepath;
    QString m_stagingdirectory;
    QString m_xupversion;
    QStringList m_stillneededcomponents;
    CNUVMetadataInterface* m_metadatainterface = nullptr; // borrowed
    HIntentList m_needsinstallcomponents;
    HIntentList m_faileddependencycomponents;
    HIntentList m_verificationfailedcomponents;
    bool m_hasfaileddependencies = false;
    bool m_hasomittedcomponents = false;
    bool m_offlinemode = false;
    bool m_debranded = false;
    QStringList m_xupfiles;
};
