#pragma once

#include <QString>
#include <QStringList>

// The words of a request's "RequestStatus" and the groups that state reporting treats
// alike. Every comparison here ignores letter case, as the settings pages are written by
// hand and by the management appliance.
class CRequestState
{
public:
    CRequestState() = delete;

    // "Pending", "Staging", "Staged", "StageFailed", "Installing", "InstalledPendingReboot",
    // "InstallFailed", "Activating", "ActivateFailed", "Activated", "ScheduleFailed",
    // "Scheduled", in this order.
    static const QStringList& words();
    // The resting state and default of "RequestStatus"; not one of words().
    static QString idle();
    // "Idle" or one of words().
    static bool isValid(const QString& state);

    // A request that ended: "UpdateSubOperationAllowed" goes back to "Ignore".
    static bool isFinal(const QString& state);
    // The states that report the failed dependencies of the last inventory; "Activated"
    // only when the caller did not say that it was activated without them.
    static bool reportsFailedDependencies(const QString& state, bool activatedWithoutDependencies);
    // The status code that "InstallOrStageOccurredViaMode" records for a state: 67 for
    // "Staging", 69 for "Installing" and "Activated", one more when the service ran it; 0
    // for every other state. Exact comparison: a hand-written "staging" records nothing.
    static int modeMessageCode(const QString& state, bool service);
};
