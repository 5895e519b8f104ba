#pragma once

#include "chintent.h"
#include "cstagingsettings.h"

#include <QString>
#include <QStringList>

class CNUVMetadataInterface;
class CRVXAdapter;
class CZQToolsSystemInventoryNS;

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
// code. It reads the update manager's reports (the bundle description, the combined
// report of a stage or verify run, the execution-details and install-details reports)
// and fills the system-inventory record from them; the caller stores the record. What
// the last combined report said is kept for the inventory writers. Built by value for
// one operation and dropped afterwards; borrows the metadata interface (settings,
// messages, and the controller adapter behind it). Main thread, apart from the watcher
// it starts.
class CZQXUPAdapter
{
public:
    // The installation's stage settings (data/staging.json).
    CZQXUPAdapter(const QString& stagingDirectory, const QString& sourcePath, CNUVMetadataInterface* metadataInterface,
                  bool offlineMode, bool debranded);
    // The same with the caller's stage settings.
    CZQXUPAdapter(const QString& stagingDirectory, const QString& sourcePath, CNUVMetadataInterface* metadataInterface,
                  bool offlineMode, bool debranded, CStagingSettings settings);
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
    // The inventory run within the caller's budget; after a run that ended with a result
    // of the update manager (2, 3, 4) the combined report's needs-install list and own
    // component (readCombinedReport), GeneralFailure when it could not be read. Other
    // results leave the out values alone.
    int stage(HIntentList& needsInstall, bool& ownComponentFound, QString& ownComponentFile, int timeBudgetMs);
    // The verification run after an activation: 0 nothing is left to install, 74 some
    // components still need installing (needsInstall names them), else the run's
    // XupRunResult (1, 5, 6, 7).
    int verify(HIntentList& needsInstall);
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

    // ---- Bundle description and combined report ----
    // The first "bp*.xml" of the directory in name order, both ignoring case.
    static bool findBundleXml(const QString& directory, QString& path);
    // True, logged, when the directory holds no bundle description.
    static bool isBundleXmlMissing(const QString& directory);
    // FALSE with the bundle version ("value" or "value revision") of the source path's
    // bundle description; true on any failure, the version unchanged.
    bool getBundleVersion(QString& version) const;
    // Removes the update manager's database journals ("*.pdb-wal", "*.pdb-shm") from the
    // tree (linked directories are not entered); false when one could not be removed.
    static bool removeDatabaseJournalFiles(const QString& directory);
    // 0 when every update-manager file is in the staging directory, "x64" or "x64/rest"
    // (names ignoring case), 1 when one is missing.
    int compareZQXUPFiles() const;
    // Reads the one combined report of the staging directory (offline also
    // "/tmp/ZQXUP/localhost/") into the kept state: 0 read, 1 none, several or
    // unreadable. needsInstall is emptied first and becomes the components still to
    // install; the own-component flag is only ever set (stage mode), then with its file.
    int readCombinedReport(HIntentList& needsInstall, bool& ownComponentFound, QString& ownComponentFile,
                           bool& nothingToInstall, bool verifyMode);
    // Drops the program's own component unless it is newer than the running program.
    void skipOwnComponentIfNotNewer(HIntentList& components) const;
    // Verify mode: nothing is left when every component still listed is a SATA driver
    // package; each one that is not goes on the still-needed list.
    void checkSataDriverComponents(bool& nothingToInstall);
    // The file names that verify mode found still to install.
    const QStringList& stillNeededComponents() const { return m_stillneededcomponents; }

    // ---- The system-inventory record ----
    // After a stage: the summary and entries of the kept needs-install list (only
    // ComponentCount 0 when there is none); 80 when components failed signature
    // validation, else 0.
    int getInventoryResults(CZQToolsSystemInventoryNS& record);
    // One entry per component with the kind counts; rebootRequired is only ever set.
    // Always true.
    bool buildComponentInventory(HIntentList components, HIntentList& entries, qint64& softwareAndDriverCount,
                                 qint64& firmwareCount, bool& rebootRequired) const;
    // The deploy results onto the staged entries (keyed by file name); TRUE, logged,
    // when the record has no entries, which stays unchanged.
    bool mergeDeployResultsIntoInventory(const HIntentList& results, CZQToolsSystemInventoryNS& record) const;
    // Entries from the deploy results alone.
    void buildInventoryFromDeployResults(const HIntentList& results, CZQToolsSystemInventoryNS& record) const;
    // After an activation: "Success" for the node and for each entry that waited for the
    // reboot (without markAll, or offline, not for those still needed); 0 when the
    // record is to be stored, 1 otherwise.
    int updateActivationResults(CZQToolsSystemInventoryNS& record, bool markAll) const;
    // TRUE when a package of the record's entries (not excluded, names ignoring case) is
    // missing from the staging directory, or the record has no entries.
    bool compareComponents(const CZQToolsSystemInventoryNS& record, const QStringList& exclusions) const;

    // ---- Deploy results and execution details ----
    // The error code the newest execution-details report names for this host (its
    // start-up error, else the "localhost" node's); empty when there is none.
    static QString getExecutionDetailsError();
    // 0 when no execution-details report is left, 1 when one could not be removed.
    static int removeExecutionDetailsFiles();
    // The install-details report into the record: 1 when it is missing or unreadable
    // (record unchanged), else the run result of its node return code.
    int updateDeployResults(CZQToolsSystemInventoryNS& results);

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
    // The operation's input file written and the update manager run on it: the
    // XupRunResult, Failed without a run when the file could not be written.
    int runWithInputFile(const QString& operation, const QString& inputFile, bool applyTpm, int timeoutMs,
                         const QString& rootValue);
    // The one combined report's path, empty (logged) when there is none or several.
    QString findCombinedReport() const;
    // The kinds of the inventory report onto the needs-install components, then the own
    // component among them.
    void mapComponentKinds(const HSharedPtr& report, bool& ownComponentFound, QString& ownComponentFile);
    // The system flags and, when flagged, the failed-dependency records.
    void readFailedDependencies(const HSharedPtr& report, const QString& reportPath);
    // Whether deploy results go onto the staged entries rather than replace them.
    bool mergesDeployResults() const;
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
    CStagingSettings m_stagingsettings;
};
