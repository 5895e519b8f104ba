#pragma once

#include "chintent.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

class CNUVMetadataInterface;

// The text report of the program's state: the status block and, by the request state,
// the inventory or deploy-result report, printed on the console or written to a file.
// Its users build it as a local object, call generate once and let it go.
//
// Borrows the metadata interface (and, through it, the namespace interface and the
// adapter); owns the label set, the inventory value set and the report file, which is
// open only while writing to a file worked. It reads namespaces and asks the
// controller (security state, certificate login, clock, external manager), and writes
// no namespace. Report lines are never logged.
//
// The bodies are grouped: the writer and its lines here (creport.cpp), the status block
// (creport_status.cpp), the user-action decision and the message registries
// (creport_useraction.cpp), the inventory and deploy-result reports
// (creport_inventory.cpp).
class CReport
{
public:
    // With toFile set the file is opened for writing as text, its content replaced; the
    // directory is not created. When it cannot be opened, "Failed to open %1 for
    // writing" is logged at ERROR and every later line is dropped.
    CReport(CNUVMetadataInterface* metadataInterface, const QString& fileName, bool toFile);
    ~CReport();
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // Writes the report; offline is the offline-environment flag of the run. Failures are
    // logged and leave lines empty.
    void generate(bool offline);

    bool isFileOpen() const { return m_file && m_file->isOpen(); }
    CNUVMetadataInterface* metadataInterface() const { return m_metadataInterface; }

    // ---- Shared with the status commands ----
    // "%1: %2": the label filled with "." and the value with blanks, each to 40
    // characters; nothing is cut, so a longer label or value makes the line longer.
    static QString formatLine(const QString& label, const QString& value);
    // The last "TaskState" of a "BIOS" and of a "STORAGE" task of a task-settings list
    // ("Properties" with "BaselineSettings"."Type" and "TaskResults"); an element that
    // lacks one of these is skipped, a later one overrides an earlier one.
    static void readTaskStates(const HIntentList& tasks, QString& biosState, QString& storageState);
    // "Bios:%1; LocalStorage:%2; " with "N/A" for an empty state.
    static QString taskStatePrefix(const QString& biosState, const QString& storageState);
    // Each argument in turn fills the next placeholder "%1", "%2", ... of the text, in
    // one pass: a placeholder an argument brings along stays as it is.
    static QString fillPlaceholders(const QString& text, const QStringList& arguments);

    // ---- The deploy-result file ----
    // "nuv_deploy_results.txt" in the directory "logs" of the work directory.
    static QString deployResultsPath();
    // Writes the whole report (offline clear) into the deploy-result file, as the deploy
    // finish does, and answers the follow-up text for the user: it names the file only
    // when this report opened it, never an older file left beside a failed open.
    static QString writeDeployResults(CNUVMetadataInterface* metadataInterface);

private:
    // ---- Writer (creport.cpp) ----
    void buildLabels();
    void writeLine(const QString& line);
    void printLine(const QString& label);
    void printField(const QString& label, const QString& value);
    QString label(const QString& name) const;
    void setLabel(const QString& name, const QString& value);
    // The controller side of the metadata interface's downgrade-and-rewrite question.
    bool hasDowngradeAndRewrite() const;

    // ---- Status block (creport_status.cpp) ----
    void collectStatusValues(bool offline);
    void printStatusBlock();
    void collectRequestor(const QString& requestor);
    void collectInstallationOptions();
    void collectOptionalComponents();
    void collectSchedule();
    void collectUserAction(bool offline);
    void collectCurrentOperation(bool offline);
    void collectControllerSecurity();

    // ---- User action and message registries (creport_useraction.cpp) ----
    // 0 with the user-action text in text (which may stay empty), 1 when none was found.
    int userActionNeeded(bool offline, QString& text);
    // The registry text of a message; empty when it cannot be found (logged).
    QString resolveMessage(const QString& name, bool withMessage, bool fromStagingDirectory);
    QString registryPath(bool fromStagingDirectory);
    // The failed states' text from the additional messages or the request's message.
    int messagePath(QString& text);

    // ---- Inventory and deploy-result reports (creport_inventory.cpp) ----
    void printChosenReport();
    bool hasInventoryData(bool deployResults);
    void printInventoryReport(bool deployResults);
    void printComponentBlock(const QString& title, const HIntentList& components, bool deployResults);
    void printFailedDependencies(const HIntentList& entries);
    // The value set's text, or nothing, for a line printed only when present.
    void printValue(const QString& member);

    CNUVMetadataInterface* m_metadataInterface = nullptr; // borrowed
    HSharedPtr m_labels;                                  // the status block's values by label
    HSharedPtr m_inventory;                               // the inventory's values, rebuilt per report
    QString m_requestStatus;                              // as collectStatusValues read it
    QString m_fileName;
    bool m_toFile = false;
    std::unique_ptr<QFile> m_file;
};
