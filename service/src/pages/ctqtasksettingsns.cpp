/*
 * Checks the appliance's task list from the top down: the page's TaskSettings, then each task's
 * Properties, its BaselineSettings and its TaskResults. Within one task the first missing level
 * ends the check, since the deeper ones cannot be read without it. Across tasks the walk goes on
 * after a failure, so one call covers the whole list. Nothing on the page is changed.
 */
#include "ctqtasksettingsns.h"

#include "clogger.h"

#include <QStringList>

namespace {

// Folds "not found" and "found but null" into one null pointer, so callers need a single test
// before they use the child.
HSharedPtr childOf(const CHIntent& object, const char* name)
{
    bool found = false;
    const HSharedPtr child = object.getObject(QString::fromLatin1(name), found);
    return found ? child : HSharedPtr();
}

// A configuration task names its script and its place in the run order.
bool checkConfigurationTask(const CHIntent& baselineSettings)
{
    // Kept as a flag so that a bad ProgramName and a missing Order are both logged in one pass.
    bool valid = true;
    bool found = false;
    const QString program = baselineSettings.getString(QStringLiteral("ProgramName"), found);
    if (!found || program.isEmpty()) {
        NUV_ERROR(QStringLiteral("Error in ProgramName value %1 read from zqserversettings/tasksettings namespace "
                                 "is invalid")
                      .arg(program));
        valid = false;
    }
    const qlonglong order = baselineSettings.getLongLong(QStringLiteral("Order"), found);
    // Only the presence of an integer counts; its size is not limited here.
    if (!found) {
        NUV_ERROR(QStringLiteral("Error in Order value %1 read from zqserversettings/tasksettings namespace is invalid")
                      .arg(order));
        valid = false;
    }
    return valid;
}

bool checkTaskResults(const CHIntent& properties)
{
    const HSharedPtr results = childOf(properties, "TaskResults");
    if (results.isNull()) {
        NUV_WARN(QStringLiteral("Unable to read TaskResults from zqserversettings/tasksettings namespace"));
        return false;
    }
    bool found = false;
    const QString state = results->getString(QStringLiteral("TaskState"), found);
    if (!found) {
        NUV_WARN(QStringLiteral("Unable to read TaskSate from zqserversettings/tasksettings namespace"));
        return false;
    }
    static const QStringList states{QStringLiteral("Pending"), QStringLiteral("Running"), QStringLiteral("Failed"),
                                    QStringLiteral("Activated"), QStringLiteral("Idle")};
    // The comparison minds letter case: "Idle" passes, "idle" is refused.
    if (!states.contains(state)) {
        NUV_ERROR(QStringLiteral("TaskSate value %1 read from zqserversettings/tasksettings namespace is invalid")
                      .arg(state));
        return false;
    }
    return true;
}

bool checkTask(const CHIntent& task)
{
    const HSharedPtr properties = childOf(task, "Properties");
    if (properties.isNull()) {
        NUV_WARN(QStringLiteral("Unable to read Properties from zqserversettings/tasksettings namespace"));
        return false;
    }
    const HSharedPtr baselineSettings = childOf(*properties, "BaselineSettings");
    if (baselineSettings.isNull()) {
        NUV_WARN(QStringLiteral("Unable to read BaselineSettings from zqserversettings/tasksettings namespace"));
        return false;
    }
    bool found = false;
    const QString type = baselineSettings->getString(QStringLiteral("Type"), found);
    if (!found) {
        return false;
    }
    // Only these two types, in any letter case, need a ProgramName and an Order. Tasks of other
    // types go straight to the check of their results.
    const bool configuration = type.compare(QLatin1String("bios"), Qt::CaseInsensitive) == 0 ||
                               type.compare(QLatin1String("storage"), Qt::CaseInsensitive) == 0;
    if (configuration && !checkConfigurationTask(*baselineSettings)) {
        return false;
    }
    return checkTaskResults(*properties);
}

} // namespace

CTQTaskSettingsNS::CTQTaskSettingsNS() : CNamespacePage(QStringLiteral("CTQTaskSettingsNS")) {}

bool CTQTaskSettingsNS::validate() const
{
    bool found = false;
    const HIntentList tasks = getObjectList(QStringLiteral("TaskSettings"), found);
    // An empty list reads back from JSON as an empty text list; it holds no task either.
    if (!found && listSize(QStringLiteral("TaskSettings")) != 0) {
        NUV_WARN(QStringLiteral("Unable to read TaskSettings from zqserversettings/tasksettings namespace"));
        return false;
    }
    bool valid = true;
    for (const HSharedPtr& task : tasks) {
        // A null entry makes the page invalid without ending the loop. With no tasks the loop does
        // not run and the page is valid.
        if (task.isNull() || !checkTask(*task)) {
            valid = false;
        }
    }
    return valid;
}
