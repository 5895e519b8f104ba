// The key handlers: each changes one member of a working copy and tells the user what it
// did in the run's message text; execute writes the copies and runs the companions.
#include "csetcommandexecutor.h"

#include "cglobal.h"
#include "cnuvmetadatainterface.h"
#include "namespacename.h"

namespace {

// Compares the whole text ignoring case: "TRUE" equals "true", but "true " with a trailing space
// does not. Keys that take one fixed word go through here; list values use holds instead.
bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Looks for the word anywhere in the text, ignoring case, so one value can name several options.
// It also matches inside a longer word: FIRMWARE is found in "FirmwareOnly".
bool holds(const QString& text, const char* word)
{
    return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}

// Lower-case wording for the flag handlers that build their own message; setTrueOrFalse tells
// "True" and "False" instead.
QString trueOrFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A ranged integer key: stored and told when in range, refused with the range otherwise.
bool setRanged(CHIntent& copy, const char* member, const char* told, int value, int low, int high, QString& text)
{
    // Both bounds belong to the range. With 2 and 1440, a value of 1 adds "(2-1440)" to the
    // message and leaves the copy untouched.
    if (value < low || value > high) {
        text += QStringLiteral("Failed to set %1: Value given is out of range (%2-%3)\n")
                    .arg(QLatin1String(member))
                    .arg(low)
                    .arg(high);
        return false;
    }
    if (!copy.setInt(QLatin1String(member), value)) {
        return false;
    }
    // told is a pattern with a %1 for the value, so each key keeps its own wording and spacing.
    text += QString::fromLatin1(told).arg(value);
    return true;
}

// A key that takes "true" or "false" and stores it as a boolean member of that name.
bool setTrueOrFalse(CHIntent& copy, const char* member, const QString& value, QString& text)
{
    // isTrue is also the value to store. When it is false, the word "false" must still be found
    // before anything is written, so "yes" stores nothing and ends in the failure text.
    const bool isTrue = sameWord(value, "true");
    if ((isTrue || sameWord(value, "false")) && copy.setBool(QLatin1String(member), isTrue)) {
        text += QStringLiteral("Set %1: %2\n")
                    .arg(QLatin1String(member), isTrue ? QStringLiteral("True") : QStringLiteral("False"));
        return true;
    }
    text += QStringLiteral("Failed to set %1\n").arg(QLatin1String(member));
    return false;
}

// One row of an option table: a word and the booleans it switches. The initializer lists do not
// own their arrays, so a row is good only during the call that spells it out and must not be kept.
struct OptionTest
{
    const char* word;                      // looked for in the value, ignoring case
    std::initializer_list<const char*> on; // members set true
    // Members set false, handled after those in on, so a member named in both lists would end
    // false.
    std::initializer_list<const char*> off;
};

// The option words of a list value into the nested object's booleans, in the order of the
// tests; "None", tested last, clears them all. Options no word names keep their values.
bool setOptions(CHIntent& settings, const QString& name, const QString& value, std::initializer_list<OptionTest> tests)
{
    bool found = false;
    const HSharedPtr options = settings.getObject(name, found);
    // The nested object has to be there already; none is made here, and the caller reports the
    // failure.
    if (options.isNull()) {
        return false;
    }
    for (const OptionTest& test : tests) {
        // Matches add up, as each test runs whatever the earlier ones did. With the force options,
        // "Rewrite,None" first sets Rewrite true and then clears all four members.
        if (!holds(value, test.word)) {
            continue;
        }
        for (const char* member : test.on) {
            if (!options->setBool(QLatin1String(member), true)) {
                return false;
            }
        }
        for (const char* member : test.off) {
            if (!options->setBool(QLatin1String(member), false)) {
                return false;
            }
        }
    }
    // The object is stored back under its name once all the tests have run, and that store decides
    // the result.
    return settings.setObject(name, options, true);
}

} // namespace

// Accepts 2 to 1440 minutes, the upper end being one day; 1441 is refused and the old interval
// stays.
bool CSetCommandExecutor::setPollingInterval(int minutes, CHIntent& program, QString& text)
{
    return setRanged(program, "PollingIntervalInMinutes", "Set PollingIntervalInMinutes : %1\n", minutes, 2, 1440,
                     text);
}

// Accepts 0 to 10, so zero is a valid count and not a sign for "not given".
bool CSetCommandExecutor::setStageRetryCount(int count, CHIntent& settings, QString& text)
{
    return setRanged(settings, "StageRetryCount", "Set StageRetryCount: %1\n", count, 0, 10, text);
}

// Takes "true" or "false" in any letter case; another word fails and keeps the old flag.
bool CSetCommandExecutor::setSaveLogs(const QString& value, CHIntent& settings, QString& text)
{
    return setTrueOrFalse(settings, "SaveLogs", value, text);
}

bool CSetCommandExecutor::setTpmByPassFlag(const QString& value, CHIntent& settings, QString& text)
{
    return setTrueOrFalse(settings, "TpmByPassFlag", value, text);
}

bool CSetCommandExecutor::setIgnoreWarnings(const QString& value, CHIntent& settings, QString& text)
{
    return setTrueOrFalse(settings, "IgnoreWarnings", value, text);
}

// Any word other than TRUE, in whatever case, stores false: "yes" ends as false and is told as
// false. The result says whether the store worked, not whether the word was known.
bool CSetCommandExecutor::setRebootAllowed(const QString& value, CHIntent& settings, QString& text)
{
    const bool flag = sameWord(value, "TRUE");
    const bool stored = settings.setBool(QStringLiteral("RebootAllowed"), flag);
    text += (stored ? QStringLiteral("Successfully set reboot allowed flag to : %1")
                    : QStringLiteral("Failed to set reboot allowed flag to : %1"))
                .arg(trueOrFalse(flag));
    return stored;
}

bool CSetCommandExecutor::setQueuedUpdatesFlag(const QString& value, CHIntent& settings, QString& text)
{
    // Checked before the copy is touched, so without Redfish the flag keeps its value and the user
    // learns why.
    if (!isRedfish()) {
        text += QStringLiteral("Set enable Ombrix queued flag is valid only on systems Kyr10 and above");
        return false;
    }
    const bool flag = sameWord(value, "TRUE");
    const bool stored = settings.setBool(QStringLiteral("EnableOmbrixQueuedUpdates"), flag);
    text += (stored ? QStringLiteral("Successfully set Enable Ombrix queued update to : %1")
                    : QStringLiteral("Failed to set Enable Ombrix queued update to : %1"))
                .arg(trueOrFalse(flag));
    return stored;
}

// Changes only the parts that are given: an empty action or message and a negative delay mean
// "leave as it is". The parts are set on the nested object, which is stored back in one step at
// the end.
bool CSetCommandExecutor::setRebootOptions(const QString& action, const QString& message, int delay, CHIntent& settings,
                                           QString& text)
{
    const QString name = QStringLiteral("RebootOptions");
    bool found = false;
    const HSharedPtr options = settings.getObject(name, found);
    // The lines are collected here and reach the user only when everything was stored. If a later
    // part fails, the user sees the one failure line and no claim that an earlier part was set.
    QString told;
    // A missing object clears ok, which skips the three parts and leads straight to the failure
    // text.
    bool ok = !options.isNull();
    if (ok && !action.isEmpty()) {
        ok = options->setString(QStringLiteral("Action"), action);
        told += QStringLiteral("Set RebootAction: %1\n").arg(action);
    }
    if (ok && !message.isEmpty()) {
        ok = options->setString(QStringLiteral("RebootMessage"), message);
        // Stored as typed (the shutdown shows it to the host's users); told printable.
        told += QStringLiteral("Set RebootMessage: %1\n").arg(CGlobal::printableText(message));
    }
    // Zero is a real delay and is stored; only a value below zero, such as -1, skips the member.
    if (ok && delay >= 0) {
        ok = options->setInt(QStringLiteral("DelaySeconds"), delay);
        told += QStringLiteral("Set RebootDelay: %1\n").arg(delay);
    }
    if (!ok || !settings.setObject(name, options, true)) {
        text += QStringLiteral("Failed to set RebootOptions\n");
        return false;
    }
    text += told + QStringLiteral("RebootOptions settings will take effect during the next activation operation\n");
    return true;
}

// The value may name several options: "Downgrade,Firmware" sets Downgrade and FirmwareOnly true
// and leaves Rewrite and SoftwareOnly alone. To switch an option off, None has to be given, which
// clears all four.
bool CSetCommandExecutor::setForceOptions(const QString& value, CHIntent& settings, QString& text)
{
    // The state serves only to choose the closing hint. An empty value fails in any case, so the
    // state is not asked for it.
    const QString request = value.isEmpty() ? QString() : state();
    if (value.isEmpty() || !setOptions(settings, QStringLiteral("InstallationOptions"), value,
                                       {{"DOWNGRADE", {"Downgrade"}, {}},
                                        {"REWRITE", {"Rewrite"}, {}},
                                        {"FIRMWARE", {"FirmwareOnly"}, {}},
                                        {"SOFTWARE", {"SoftwareOnly"}, {}},
                                        {"ALL", {"Downgrade", "Rewrite", "FirmwareOnly", "SoftwareOnly"}, {}},
                                        {"None", {}, {"Downgrade", "Rewrite", "FirmwareOnly", "SoftwareOnly"}}})) {
        text += QStringLiteral("Failed to set ForceOptions\n");
        return false;
    }
    text += QStringLiteral("Set ForceOptions: %1\n").arg(value);
    // Staged work was made with the former options, hence the call for a new stage command. A
    // pending state adds no hint, and any other state gets the general one.
    if (sameWord(request, "staged")) {
        text += QStringLiteral(
            "Current deploy status is staged. For force options to take effect reissue the stage command\n");
    } else if (!sameWord(request, "pending")) {
        text += QStringLiteral("Force options will take effect during next stage/deploy operation\n");
    }
    return true;
}

// Follows the same steps as setForceOptions, on another nested object. "SNMP" adds to what is
// already chosen, while "None,SNMP" clears all three, because None is tested last whatever its
// place in the value.
bool CSetCommandExecutor::setOptionalComponents(const QString& value, CHIntent& settings, QString& text)
{
    const QString request = value.isEmpty() ? QString() : state();
    if (value.isEmpty() || !setOptions(settings, QStringLiteral("OptionalComponents"), value,
                                       {{"WRM", {"WRM"}, {}},
                                        {"SNMP", {"SNMP"}, {}},
                                        {"WBEM", {"WBEM"}, {}},
                                        {"None", {}, {"WRM", "SNMP", "WBEM"}}})) {
        text += QStringLiteral("Failed to set OptionalComponents\n");
        return false;
    }
    text += QStringLiteral("Set OptionalComponents: %1\n").arg(value);
    if (sameWord(request, "staged")) {
        text += QStringLiteral("Current deploy status is staged. For OptionalComponents to take effect reissue the "
                               "stage command\n");
    } else if (!sameWord(request, "pending")) {
        text += QStringLiteral("OptionalComponents settings will take effect during next stage/deploy operation\n");
    }
    return true;
}

// Stores the new baseline and, when no run is pending, makes it count as a new one: the version is
// cleared and the user is told what happens next. requestPending is set on every call, so the
// caller need not prepare it.
bool CSetCommandExecutor::setBaselineUri(const QString& value, CHIntent& settings, QString& text, bool& requestPending,
                                         bool queuedFlagMode)
{
    // Stored whole: the controller fetches the image with it. Shown and logged only masked.
    bool stored = settings.setString(QStringLiteral("UriBaseline"), value);
    requestPending = false;
    if (!stored) {
        text += QStringLiteral("Failed to set Baseline URI\n");
        return false;
    }
    // Masking works on a copy, because value must reach the settings with its credentials intact.
    QString shown = value;
    CGlobal::maskUriCredentials(shown);
    text += QStringLiteral("Set Baseline URI: %1\n").arg(CGlobal::printableText(shown));
    const QString request = state();
    // The mode comes from the metadata interface, as this handler is not given the program copy.
    // It only chooses between the two hints below.
    const QString mode = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
    // All three conditions must hold. In queued-flag mode, with a pending state or during an
    // import, the version stays as it is and no hint is added.
    if (!queuedFlagMode && !sameWord(request, "pending") && !m_importFlag) {
        requestPending = true;
        // Without this the version recorded for the former baseline would stand beside the new
        // URI.
        stored = settings.setString(QStringLiteral("UriBaselineVersion"), QString());
        NUV_INFO(stored ? QStringLiteral("Cleared Baseline version")
                        : QStringLiteral("Failed to clear Baseline version"));
        text += mode.startsWith(QLatin1String("Auto"), Qt::CaseInsensitive)
                    ? QStringLiteral("The Mode is already set to Auto. Service will pick up the new baseline setting "
                                     "automatically\n")
                    : QStringLiteral("Issue stage/deploy/deployreboot command for the new baseline setting to take "
                                     "effect\n");
    }
    // The run's own copy: a queued-updates key earlier in the same run counts.
    bool found = false;
    // A real baseline and the queued-updates flag are not kept together: setting a URI switches
    // the flag off. The value "None" leaves the flag alone.
    if (settings.getBool(QStringLiteral("EnableOmbrixQueuedUpdates"), found) && !sameWord(value, "None")) {
        stored = settings.setBool(QStringLiteral("EnableOmbrixQueuedUpdates"), false);
        NUV_INFO(stored ? QStringLiteral("Succesfully disabled enableombrixqueuedupdates flag")
                        : QStringLiteral("Failed to disable enableombrixqueuedupdates flag"));
    }
    return stored;
}

// Stores the new mode and works out whether the service has to start or stop with it. It does
// neither itself: startService and stopService are requests to the caller, and are left as passed
// in when no change is needed.
bool CSetCommandExecutor::setMode(const QString& newMode, CHIntent& program, QString& text, bool& startService,
                                  bool& stopService)
{
    const QString current = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
    const QString serviceState = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("ServiceState"));
    const bool disabled = sameWord(serviceState, "Disabled");
    // An unchanged mode is not stored again. It still succeeds when it is an auto mode whose
    // service is disabled, since repeating the mode then starts the service.
    if (newMode.compare(current, Qt::CaseInsensitive) == 0) {
        if (holds(current, "auto") && disabled) {
            startService = true;
            gServiceMode = true;
            NUV_INFO(QStringLiteral("Current service state is disabled. Service will be started."));
            return true;
        }
        // Told through output at once instead of through text, and returned as false although
        // nothing went wrong.
        output(QStringLiteral("Mode already set to %1").arg(newMode), true, true, OK_INFO, AK_NONE);
        return false;
    }
    if (!program.setString(QStringLiteral("Mode"), newMode)) {
        text += QStringLiteral("Failed to set Mode");
        return false;
    }
    text += QStringLiteral("Set Mode: %1\n").arg(newMode);
    const bool toAuto = holds(newMode, "auto");
    // Leaving ondemand for an auto mode starts the service. A change from one auto mode to another
    // starts it only when its state is Disabled; otherwise it is taken to need no start.
    const bool start = (sameWord(current, "ondemand") && toAuto) || (holds(current, "auto") && toAuto && disabled);
    // start needs "auto" in the new mode and stop needs the new mode to be "ondemand", so the two
    // are never both true.
    const bool stop = holds(current, "auto") && sameWord(newMode, "ondemand");
    if (!start && !stop) {
        return true;
    }
    // This host version keeps the service as it is; only its state is recorded.
    if (start) {
        startService = !gEsxi700;
        if (startService) {
            text += QStringLiteral("Service will be registered and started");
        }
    } else {
        stopService = !gEsxi700;
        if (stopService) {
            text += QStringLiteral("Service will be stopped and unregistered");
        }
    }
    const QString change = QStringLiteral("NUV's mode of operation is changing from %1 to %2").arg(current, newMode);
    NUV_LOG(LL_INFO, AK_SERVICE, change);
    // The audit entry needs the logger, which may be absent.
    if (gLogger != nullptr) {
        gLogger->writeAudit(change, 0, QString(), false, 3, 1);
    }
    // Recorded for both directions, true after a start and false after a stop, even when no
    // request went to the caller above.
    gServiceMode = start;
    return true;
}

bool CSetCommandExecutor::setOperationRequestor(const QString& value, CHIntent& program)
{
    return program.setString(QStringLiteral("OperationRequestor"), value);
}

// Only the two words are accepted; anything else returns false and keeps the stored flag. There is
// no message text here, so the result is all the caller learns.
bool CSetCommandExecutor::setIsSelfUpdate(const QString& value, CHIntent& program)
{
    const bool isTrue = sameWord(value, "true");
    if (!isTrue && !sameWord(value, "false")) {
        return false;
    }
    return program.setBool(QStringLiteral("IsSelfUpdate"), isTrue);
}

bool CSetCommandExecutor::setSelfUpdateStatus(const QString& value, CHIntent& program)
{
    return program.setString(QStringLiteral("SelfUpdateStatus"), value);
}

bool CSetCommandExecutor::setComponentName(const QString& value, CHIntent& program)
{
    return program.setString(QStringLiteral("NUVCompName"), value);
}

// toInt gives 0 for text that is not a whole number, so "12a" is stored as 0.
bool CSetCommandExecutor::setUpdateManagerPid(const QString& value, CHIntent& program)
{
    return program.setInt(QStringLiteral("ZQXUPPID"), value.toInt());
}

// The value is stored as given and not checked against a list of words; only the logged form is
// made printable.
bool CSetCommandExecutor::setVerify(const QString& value, CHIntent& program)
{
    const bool stored = program.setString(QStringLiteral("Verify"), value);
    NUV_INFO(QStringLiteral("Setting autoVerify=%1").arg(CGlobal::printableText(value)));
    return stored;
}

bool CSetCommandExecutor::setRequestStatus(const QString& value, CHIntent& settings)
{
    return settings.setString(QStringLiteral("RequestStatus"), value);
}

// Sets the version that setBaselineUri may clear, so within one run the later of the two keys
// decides what remains.
bool CSetCommandExecutor::setBaselineVersion(const QString& value, CHIntent& settings)
{
    return settings.setString(QStringLiteral("UriBaselineVersion"), value);
}

bool CSetCommandExecutor::setInstallStageOccurredMode(const QString& value, CHIntent& settings)
{
    const bool stored = settings.setString(QStringLiteral("InstallOrStageOccurredViaMode"), value);
    NUV_INFO(QStringLiteral("Setting occuredmode=%1").arg(value));
    return stored;
}

// Any word but "true" stores false. The log shows the flag as 1 or 0, not the text that was given.
bool CSetCommandExecutor::setDirectDeploy(const QString& value, CHIntent& settings)
{
    const bool flag = sameWord(value, "true");
    const bool stored = settings.setBool(QStringLiteral("DirectDeploy"), flag);
    NUV_INFO(QStringLiteral("Setting DIRECT_DEPLOY=%1").arg(flag ? 1 : 0));
    return stored;
}

// Kept as text, not as a boolean, so the value is stored without being judged.
bool CSetCommandExecutor::setUpdateSubOperationAllowed(const QString& value, CHIntent& settings)
{
    const bool stored = settings.setString(QStringLiteral("UpdateSubOperationAllowed"), value);
    NUV_INFO(QStringLiteral("Setting updatesuboperationallowed = %1").arg(CGlobal::printableText(value)));
    return stored;
}
