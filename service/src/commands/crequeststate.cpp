/*
 * Classifies request states by looking them up in fixed word lists, and picks the status code that
 * goes with a state. The class holds no data of its own, so its calls need no order. The groups
 * overlap: "InstallFailed" is both final and a reporter of failed dependencies, while
 * "InstalledPendingReboot" only reports them.
 */
#include "crequeststate.h"

#include "statuscode.h"

namespace {

bool containsWord(const QStringList& list, const QString& state)
{
    return list.contains(state, Qt::CaseInsensitive);
}

} // namespace

const QStringList& CRequestState::words()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList kWords = {
        QStringLiteral("Pending"),       QStringLiteral("Staging"),        QStringLiteral("Staged"),
        QStringLiteral("StageFailed"),   QStringLiteral("Installing"),     QStringLiteral("InstalledPendingReboot"),
        QStringLiteral("InstallFailed"), QStringLiteral("Activating"),     QStringLiteral("ActivateFailed"),
        QStringLiteral("Activated"),     QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled"),
    };
    return kWords;
}

QString CRequestState::idle()
{
    return QStringLiteral("Idle");
}

bool CRequestState::isValid(const QString& state)
{
    // The resting state is compared separately because words() leaves it out.
    return state.compare(idle(), Qt::CaseInsensitive) == 0 || containsWord(words(), state);
}

bool CRequestState::isFinal(const QString& state)
{
    static const QStringList kFinal = {QStringLiteral("Activated"), QStringLiteral("InstallFailed"),
                                       QStringLiteral("StageFailed"), QStringLiteral("ScheduleFailed"),
                                       QStringLiteral("ActivateFailed")};
    return containsWord(kFinal, state);
}

bool CRequestState::reportsFailedDependencies(const QString& state, bool activatedWithoutDependencies)
{
    static const QStringList kFailed = {QStringLiteral("InstallFailed"), QStringLiteral("InstalledPendingReboot"),
                                        QStringLiteral("ActivateFailed")};
    // Tested before the flag is looked at, so "ActivateFailed" reports its dependencies even when
    // the caller passes true.
    if (containsWord(kFailed, state)) {
        return true;
    }
    return !activatedWithoutDependencies && state.compare(QStringLiteral("Activated"), Qt::CaseInsensitive) == 0;
}

int CRequestState::modeMessageCode(const QString& state, bool service)
{
    if (state == QLatin1String("Staging")) {
        return service ? SC_StagedInAutoMode : SC_StagedInOnDemandMode;
    }
    // Both states share one pair of codes, so moving from "Installing" to "Activated" gives the
    // same code again.
    if (state == QLatin1String("Installing") || state == QLatin1String("Activated")) {
        return service ? SC_DeployedInAutoMode : SC_DeployedInOnDemandMode;
    }
    return 0;
}
