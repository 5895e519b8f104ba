#pragma once

#include "chintent.h"
#include "clogger.h"
#include "statuscode.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CApplicationServices;
class CNUVMetadataInterface;

// The base of every command executor: the factory builds one per command (and the
// companions one executor runs for another), the application and other executors drive
// it through the virtual operations below without knowing its class.
//
// Borrows the metadata interface and the application's services (the application owns
// both) and owns nothing. A request's
// state lives in the "Settings" namespace, never here, so an executor keeps no state
// between calls.
class CCommandExecutor
{
public:
    // What output does with a message besides printing it.
    enum OutputKind : int {
        OK_INFO = 0,    // logged at INFO with the caller's audit kind
        OK_ERROR = 1,   // logged at ERROR
        OK_WARNING = 2, // logged at WARN
        OK_CONSOLE = 3, // printed only
    };

    CCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface);
    CCommandExecutor(const CCommandExecutor&) = delete;
    CCommandExecutor& operator=(const CCommandExecutor&) = delete;

    // The order of these slots is part of the class's contract.
    virtual ~CCommandExecutor();
    // Runs the command: 0 on success, otherwise 1 or a StatusCode.
    virtual int execute() = 0;
    // The hooks below do nothing here; one or two executors fill them in, and holders of a
    // companion reach them through a pointer to this class. Answers 1.
    virtual int executeHostPowerOff();
    virtual void prepareForResetServer(int value);
    virtual void setParameters(const HIntentList& parameters);
    virtual void setFlag(int flag);
    // Answers 0: no activation is due.
    virtual int checkActivation();
    // Prints the message unless the run is unattended (service flag) or quiet, then logs
    // it by kind; errors and warnings are logged without an audit kind. An empty message
    // does nothing; simplify trims it and folds inner white space to one blank.
    virtual void output(const QString& message, bool simplify, bool newline, int kind, AuditKind auditKind);
    // Whether the current request state allows the command. Executors that ask it must
    // answer it themselves: this one throws std::runtime_error.
    virtual bool isCommandAllowed();

    // ---- State reporting into the "Settings" namespace ----
    // Writes the request's state, its message id and the additional message ids, then
    // mirrors the request into the management appliance's namespace (only while the
    // appliance is the requestor). May append to
    // additionalCodes (82, 111) and additionalArguments (one list per code, parallel to
    // the codes; empty when no code has arguments). messageArguments are not stored.
    // Answers 1 when the state could not be written, the code itself when it has no
    // message id, else the mirroring's result (0 when the appliance is in step, 17 when
    // its request changed meanwhile).
    int setStateAndMessage(const QString& state, int statusCode, QList<StatusCode>& additionalCodes,
                           bool activatedWithoutDependencies, const QStringList& messageArguments,
                           QList<QStringList>& additionalArguments, const QString& updateManagerMessageId);
    // The same with no additional codes, no arguments and no update-manager message id.
    int setStateAndMessage(const QString& state, int statusCode);
    // Replaces the additional message ids alone: 1 when codes is empty or the write failed,
    // else the mirroring's result.
    int setAdditionalMessages(const QList<StatusCode>& codes);
    // One progress step as the request's single additional message; arguments are split at
    // "," when split is set. Failures are only logged.
    void setGranularStatus(int statusCode, const QString& arguments, bool split);

    // The 10 entries of "AdditionalMessageIDs": the last controller error id and the
    // update manager's id first when there are such, then the full message ids of the
    // codes with their arguments, then spare entries with an empty "MessageID". Codes that
    // do not fit are left out.
    static HIntentList buildAdditionalMessage(const QList<StatusCode>& codes, const QList<QStringList>& arguments,
                                              const QString& updateManagerMessageId);

    bool isServiceFlag() const { return m_serviceFlag; }
    bool isQuietFlag() const { return m_quietFlag; }
    CNUVMetadataInterface* metadataInterface() const { return m_metadataInterface; }

    // The application's services, the executor's only way to the application. The
    // factory sets them on every executor it builds, from its context; null for an
    // executor built without them (a test's), which must then not need them.
    void setApplicationServices(CApplicationServices* services) { m_applicationServices = services; }
    CApplicationServices* applicationServices() const { return m_applicationServices; }

protected:
    // False, logged once with what was not written, when the executor was built without
    // the facade or its controller side.
    bool hasFacade(const QString& what) const;
    // The arguments of 111 ("FailedDependencyComponent") for these components: the
    // "ComponentFileName" of each that has one, in order, joined by "," as one argument;
    // no argument when none has.
    static QStringList failedDependencyArguments(const HIntentList& components);

    bool m_serviceFlag = false;
    bool m_quietFlag = false;
    CNUVMetadataInterface* m_metadataInterface = nullptr; // borrowed

private:
    // The program's request into the appliance's namespace (only while the appliance is
    // the requestor): 0 in step, 17 when its request changed meanwhile, else a failure.
    int syncToAppliance();
    // A missed schedule of an automatic deploy that the update manager must settle.
    bool waitsForUpdateManager() const;

    CApplicationServices* m_applicationServices = nullptr; // borrowed
};

typedef QSharedPointer<CCommandExecutor> CCommandExecutorSharedPtr;
