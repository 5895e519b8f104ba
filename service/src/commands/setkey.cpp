/*
 * Holds the table of "-set" keys and the rules for their values. buildSetKeyMaps spreads the table
 * over two maps that turn key text into an index, and validateSetKeyValue takes such an index,
 * runs checkValue and reports a refusal through printOptionError. Values are passed by reference
 * because FORCE and REBOOTALLOWED may be rewritten to a standard form. A refused value is left as
 * it was given.
 */
#include "setkey.h"

#include "cglobal.h"
#include "clogger.h"

#include <QStringList>

#include <initializer_list>

namespace {

// One key: its upper-case text, the index that checkValue switches on, and the map it belongs to.
struct KeyRow
{
    const char* text;
    int index;
    bool user; // an administrator may give it to "-set"
};

// Each row lands in exactly one of the two maps, chosen by its last column. The text has to be
// upper case, as the maps compare exactly.
const KeyRow kKeys[] = {
    {"POLLINGINTERVALINMINUTES", SK_POLLINGINTERVALINMINUTES, true},
    {"MODE", SK_MODE, true},
    {"STAGINGDIRECTORY", SK_STAGINGDIRECTORY, true},
    {"FORCE", SK_FORCE, true},
    {"IGNOREWARNINGS", SK_IGNOREWARNINGS, true},
    {"OPTIONALCOMPONENTS", SK_OPTIONALCOMPONENTS, true},
    {"ACTION", SK_ACTION, true},
    {"REBOOTMESSAGE", SK_REBOOTMESSAGE, true},
    {"REBOOTDELAY", SK_REBOOTDELAY, true},
    {"BASELINEURI", SK_BASELINEURI, true},
    {"SAVELOGS", SK_SAVELOGS, true},
    {"STAGERETRYCOUNT", SK_STAGERETRYCOUNT, true},
    {"TPMBYPASSFLAG", SK_TPMBYPASSFLAG, true},
    {"OPERATIONREQUESTOR", SK_OPERATIONREQUESTOR, false},
    {"ISSELFUPDATE", SK_ISSELFUPDATE, false},
    {"SELFUPDATESTATUS", SK_SELFUPDATESTATUS, false},
    {"NUVCOMPNAME", SK_NUVCOMPNAME, false},
    {"ZQXUPPID", SK_ZQXUPPID, false},
    {"REQUESTSTATUS", SK_REQUESTSTATUS, false},
    {"BASELINEVERSION", SK_BASELINEVERSION, false},
    {"INSTALLSTAGEOCCURREDMODE", SK_INSTALLSTAGEOCCURREDMODE, true},
    {"VERIFY", SK_VERIFY, false},
    {"REBOOTALLOWED", SK_REBOOTALLOWED, true},
    {"ENABLEOMBRIXQUEUEDUPDATES", SK_ENABLEOMBRIXQUEUEDUPDATES, true},
    {"OMBRIXUSERNAME", SK_OMBRIXUSERNAME, true},
    {"OMBRIXPASSWORD", SK_OMBRIXPASSWORD, true},
    {"DIRECTDEPLOY", SK_DIRECTDEPLOY, false},
    {"OMBRIXCERTIFICATE", SK_OMBRIXCERTIFICATE, true},
    {"UPDATESUBOPERATIONALLOWED", SK_UPDATESUBOPERATIONALLOWED, false},
};

const int kMaxRebootMessageLength = 256;
// Keys above this one carry no value check.
const int kLastCheckedKey = SK_ENABLEOMBRIXQUEUEDUPDATES;

QStringList words(std::initializer_list<const char*> list)
{
    QStringList result;
    for (const char* word : list) {
        result << QString::fromLatin1(word);
    }
    return result;
}

const QStringList& forceOptions()
{
    // The refusal text in checkValue picks these by position, 0 to 5, so adding or removing an
    // option means changing that message too.
    static const QStringList options = words({"DOWNGRADE", "REWRITE", "FIRMWARE", "SOFTWARE", "ALL", "None"});
    return options;
}

const QStringList& optionalComponents()
{
    // Also read by position, 0 to 3, in the refusal text of checkValue.
    static const QStringList components = words({"SNMP", "WRM", "WBEM", "None"});
    return components;
}

bool isOneOf(const QString& value, std::initializer_list<const char*> list)
{
    return words(list).contains(value, Qt::CaseInsensitive);
}

bool isBool(const QString& value)
{
    return isOneOf(value, {"TRUE", "FALSE"});
}

// A text that is not a decimal int reads as 0, as the stored settings always have.
bool inRange(const QString& value, int low, int high, QString& refusal)
{
    // Without an ok flag, toInt gives 0 for an empty text, for letters and for a number too large
    // for an int. For the polling interval (2-1440), "abc" becomes 0 and is refused.
    const int number = value.toInt(nullptr, 10);
    if (number >= low && number <= high) {
        return true;
    }
    refusal = QStringLiteral("Invalid options: Value given is out of range (%1-%2)").arg(low).arg(high);
    return false;
}

bool isBaselineUri(const QString& value)
{
    if (value.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Only the two ends of the text are examined; what lies between them is not parsed. Anything
    // after ".iso", such as a query, makes the value fail.
    const bool web = value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                     value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    return web && value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

bool allPartsIn(const QString& value, const QStringList& allowed)
{
    // An empty value splits into one empty part and is refused, as is "SNMP," with its empty
    // second part. Parts are not trimmed, so "SNMP, WRM" fails on " WRM".
    const QStringList parts = value.split(QLatin1Char(','));
    for (const QString& part : parts) {
        if (!allowed.contains(part, Qt::CaseInsensitive)) {
            return false;
        }
    }
    return true;
}

QString boolRefusal()
{
    return QStringLiteral("Invalid options: Supported values are true or false");
}

// Checks one value; on refusal sets the message (left empty for a silent refusal).
bool checkValue(int key, QString& value, QString& refusal)
{
    switch (key) {
    case SK_POLLINGINTERVALINMINUTES:
        return inRange(value, 2, 1440, refusal);
    case SK_MODE:
        if (isOneOf(value, {"AUTOSTAGE", "AUTODEPLOY", "AUTODEPLOYREBOOT", "ONDEMAND"})) {
            return true;
        }
        refusal =
            QStringLiteral("Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot");
        return false;
    case SK_STAGINGDIRECTORY:
        if (!value.isEmpty()) {
            return true;
        }
        refusal = QStringLiteral("Invalid options: Staging directory path cannot be empty");
        return false;
    case SK_FORCE:
        // May change the value: a list holding ALL comes back as just "ALL".
        if (validateForceOptions(value)) {
            return true;
        }
        refusal = QStringLiteral("Invalid options: Supported values are %1, %2, %3, %4, %5 or %6")
                      .arg(forceOptions().at(0), forceOptions().at(1), forceOptions().at(2), forceOptions().at(3),
                           forceOptions().at(4), forceOptions().at(5));
        return false;
    case SK_IGNOREWARNINGS:
    case SK_SAVELOGS:
    case SK_TPMBYPASSFLAG:
    case SK_ENABLEOMBRIXQUEUEDUPDATES:
        if (isBool(value)) {
            return true;
        }
        refusal = boolRefusal();
        return false;
    case SK_OPTIONALCOMPONENTS:
        if (validateOptionalComponents(value)) {
            return true;
        }
        refusal = QStringLiteral("Invalid options: Supported values are %1, %2, %3, or %4")
                      .arg(optionalComponents().at(0), optionalComponents().at(1), optionalComponents().at(2),
                           optionalComponents().at(3));
        return false;
    case SK_ACTION:
        // "yes" and "no" pass as well as the three words the message names, and unlike for
        // REBOOTALLOWED they are kept as typed.
        if (isOneOf(value, {"yes", "no", "IFNEEDED", "ALWAYS", "NEVER"})) {
            return true;
        }
        refusal = QStringLiteral("Invalid options: Supported values for rebootaction are Always, Never or IfNeeded");
        return false;
    case SK_REBOOTMESSAGE:
        // size() counts UTF-16 units, so a character outside the basic plane uses two of the 256.
        if (value.size() <= kMaxRebootMessageLength) {
            return true;
        }
        refusal = QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is %1 characters")
                      .arg(kMaxRebootMessageLength);
        return false;
    case SK_REBOOTDELAY:
        // The lower bound is above 0, so text that is not a number is refused here.
        return inRange(value, 60, 3600, refusal);
    case SK_BASELINEURI:
        if (isBaselineUri(value)) {
            return true;
        }
        refusal = QStringLiteral("Invalid options: Baselineuri value must start with http/https and end with .iso");
        return false;
    case SK_STAGERETRYCOUNT:
        // Zero is within this range, so a text that toInt reads as 0 passes and keeps its
        // spelling.
        return inRange(value, 0, 10, refusal);
    case SK_INSTALLSTAGEOCCURREDMODE:
        // An empty value is accepted. A refusal leaves the message empty, which keeps
        // validateSetKeyValue from printing or logging.
        return value.isEmpty() || isOneOf(value, {"DeployedInAutoMode", "DeployedInOnDemandMode", "StagedInAutoMode",
                                                  "StagedInOnDemandMode", "StagedInOnDemandOmbrixQueuedMode",
                                                  "StagedInAutoOmbrixQueuedMode", "DeployedInOnDemandOmbrixQueuedMode",
                                                  "DeployedInAutoOmbrixQueuedMode", "None"});
    case SK_REBOOTALLOWED:
        // The rewrite has to come before the bool test, which knows only true and false. "YES"
        // becomes "True" and passes, while "TRUE" passes with its own spelling.
        if (value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0) {
            value = QStringLiteral("True");
        } else if (value.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0) {
            value = QStringLiteral("False");
        }
        if (isBool(value)) {
            return true;
        }
        refusal = boolRefusal();
        return false;
    // Reached by the keys below the limit that have no rule, such as SK_VERIFY, and by index 0.
    default:
        return true;
    }
}

} // namespace

void buildSetKeyMaps(SetKeyMap& userKeys, SetKeyMap& internalKeys)
{
    // Only the user map is emptied; other entries already in the internal map survive the call.
    userKeys.clear();
    for (const KeyRow& row : kKeys) {
        SetKeyMap& map = row.user ? userKeys : internalKeys;
        map.insert(QString::fromLatin1(row.text), row.index);
    }
}

bool validateForceOptions(QString& value)
{
    if (!allPartsIn(value, forceOptions())) {
        return false;
    }
    // Runs only once every part is known to be allowed: "firmware,all" becomes "ALL", but
    // "all,xyz" has been refused above with its text unchanged.
    if (value.split(QLatin1Char(',')).contains(QStringLiteral("ALL"), Qt::CaseInsensitive)) {
        value = QStringLiteral("ALL");
    }
    return true;
}

bool validateOptionalComponents(const QString& value)
{
    return allPartsIn(value, optionalComponents());
}

void printOptionError(const QString& message, bool quiet)
{
    if (!quiet) {
        CGlobal::printToConsole(message);
    }
    // Outside the quiet test, so a refusal leaves a trace in the log even when the console stays
    // silent.
    NUV_INFO(message);
}

bool validateSetKeyValue(int key, QString& value, bool quiet)
{
    // Keys from 25 up, the Ombrix user name and password among them, leave here and never reach a
    // refusal message.
    if (key < 0 || key > kLastCheckedKey) {
        return true;
    }
    QString refusal;
    if (checkValue(key, value, refusal)) {
        return true;
    }
    // An empty message marks a silent refusal; the result is still false, so the caller must go by
    // the return value and not by the output.
    if (!refusal.isEmpty()) {
        printOptionError(refusal, quiet);
    }
    return false;
}
