/*
 * Turns the JSON records of the controller's update tasks into objects with this program's own
 * member names and numeric codes. getTask fetches an entry through the adapter, lets
 * setItemMembers translate it and, when asked, has parseComponent fetch and translate the record
 * that the entry's "Component" names. Both translations rest on small copy helpers that skip
 * values which are missing or empty. The text-to-code functions share three word tables. Records
 * meant for the log pass through logText, which masks a copy and leaves the object itself as it
 * was.
 */
#include "combrixupdatetask.h"

#include "ccommandtextmask.h"
#include "chintentjson.h"
#include "clogger.h"
#include "crvxadapter.h"
#include "cstoprequest.h"

namespace {

// A word's position is its code, so the order here must match UpdateTaskState in the header; the
// two tables below match their enums in the same way. Position 0 holds the word for unknown.
const char* const kStateWords[] = {"Unknown", "Pending", "InProgress", "Complete", "Expired", "Exception"};
const char* const kActivationWords[] = {"unknown", "Immediately", "AfterReboot", "AfterDeviceReset",
                                        "AfterHardPowerCycle"};
const char* const kCriticalityWords[] = {"unknown", "Optional", "Recommended", "Critical"};

// The search starts at 1 because 0 is the answer for no match, so the word at position 0 gives 0
// as well. "inprogress" gives 2, and "Paused" gives 0.
template <size_t N> int codeOf(const char* const (&words)[N], const QString& text)
{
    for (size_t code = 1; code < N; ++code) {
        if (text.compare(QLatin1String(words[code]), Qt::CaseInsensitive) == 0) {
            return static_cast<int>(code);
        }
    }
    return 0;
}

template <size_t N> QString wordOf(const char* const (&words)[N], int code)
{
    // The sign is tested before the cast, since a negative code would turn into a huge index. With
    // the six state words, 5 gives "Exception", while 6 and -1 both give "Unknown".
    return QLatin1String(words[code > 0 && static_cast<size_t>(code) < N ? code : 0]);
}

// A text that counts: present, convertible to text and not empty.
bool readText(const CHIntent& entry, const QString& key, QString& text)
{
    bool found = false;
    text = entry.getString(key, found);
    return found && !text.isEmpty();
}

// A list of texts, a single text taken as a one-item list.
bool readTextList(const CHIntent& entry, const QString& key, QStringList& list)
{
    bool found = false;
    list = entry.getStringList(key, found);
    if (!found) {
        QString single;
        // The type is checked first, so that a number or an object under this key is not turned
        // into a one-item list.
        if (entry.memberType(key) == QMetaType::QString && readText(entry, key, single)) {
            list = QStringList{single};
        }
    }
    // An empty list counts as absent, so copyList leaves the target member unset.
    return !list.isEmpty();
}

// The prefix is added after the check for an empty text, so a missing value does not leave a
// member made of the prefix alone.
void copyText(const CHIntent& entry, const char* key, CHIntent& item, const char* member,
              const QString& prefix = QString())
{
    QString text;
    if (readText(entry, QLatin1String(key), text)) {
        item.setString(QLatin1String(member), prefix + text);
    }
}

void copyList(const CHIntent& entry, const char* key, CHIntent& item, const char* member)
{
    QStringList list;
    if (readTextList(entry, QLatin1String(key), list)) {
        item.setStringList(QLatin1String(member), list);
    }
}

// A missing or empty text leaves the member unset, while a word the table does not know stores 0;
// readers can tell the two apart.
template <typename FromText>
void copyCode(const CHIntent& entry, const char* key, CHIntent& item, const char* member, FromText fromText)
{
    QString text;
    if (readText(entry, QLatin1String(key), text)) {
        item.setInt(QLatin1String(member), fromText(text));
    }
}

// The agents of a component as this program names them.
QStringList translatedAgents(QStringList agents)
{
    // The list was taken by value, so the caller's stays as it is. Other names pass unchanged and
    // the order is kept: "bmc", "Other" becomes "OMBRIX", "Other".
    for (QString& agent : agents) {
        if (agent.compare(QLatin1String("Bmc"), Qt::CaseInsensitive) == 0) {
            agent = QStringLiteral("OMBRIX");
        } else if (agent.compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) == 0) {
            agent = QStringLiteral("XUP/NUV");
        }
    }
    return agents;
}

void setItemMembers(const CHIntent& entry, CHIntent& item)
{
    // "@odata.id" is stored twice: here with a "T" in front, and below unchanged as "uri". "/a/1"
    // gives the id "T/a/1" and the uri "/a/1".
    copyText(entry, "@odata.id", item, "id", QStringLiteral("T"));
    copyText(entry, "Name", item, "name");
    copyText(entry, "Filename", item, "Filename");
    bool found = false;
    const qlonglong timeout = entry.getLongLong(QStringLiteral("ExecutionTimeoutMinutes"), found);
    // Missing, zero and negative values all become 0, so readers find the member in each
    // translated item; 30 stays 30 and -5 becomes 0.
    item.setLongLong(QStringLiteral("executiontimeoutminutes"), found && timeout > 0 ? timeout : 0);
    copyCode(entry, "State", item, "state", &COmbrixUpdateTask::stateFromText);
    copyList(entry, "UpdatableBy", item, "updatableby");
    copyText(entry, "Command", item, "command");
    copyText(entry, "@odata.id", item, "uri");
    copyText(entry, "Created", item, "date");
    copyText(entry, "Modified", item, "modified");
    copyText(entry, "StartAfter", item, "scheduledatetime");
    copyText(entry, "ResultLog", item, "resultlog");
    const HSharedPtr result = entry.getObject(QStringLiteral("Result"), found);
    if (found && !result.isNull()) {
        item.setObject(QStringLiteral("result"), result, true);
    }
    copyText(entry, "CurrentTime", item, "CurrentTime");
    copyText(entry, "StartAfter", item, "StartAfter");
    copyText(entry, "Expire", item, "Expire");
    copyText(entry, "WaitTimeSeconds", item, "waittimeseconds");
}

void setComponentMembers(const CHIntent& record, CHIntent& component)
{
    copyText(record, "@odata.id", component, "id", QStringLiteral("C"));
    copyText(record, "Name", component, "name");
    copyText(record, "Filename", component, "filename");
    copyText(record, "Version", component, "version");
    bool found = false;
    const bool locked = record.getBool(QStringLiteral("Locked"), found);
    // Set only when the record has the value, so that "not given" stays distinct from false.
    if (found) {
        component.setBool(QStringLiteral("locked"), locked);
    }
    copyText(record, "ComponentType", component, "componenttype");
    copyText(record, "ComponentUri", component, "componenturi");
    copyCode(record, "Activates", component, "activates", &COmbrixUpdateTask::activatesFromText);
    QStringList agents;
    if (readTextList(record, QStringLiteral("UpdatableBy"), agents)) {
        // Agents are renamed here only; the item's own "updatableby" keeps the controller's words.
        component.setStringList(QStringLiteral("updatableby"), translatedAgents(agents));
    }
    // The member's name is what the rest of the program reads, misspelt as it is.
    copyCode(record, "Criticality", component, "citicality", &COmbrixUpdateTask::criticalityFromText);
    const qlonglong size = record.getLongLong(QStringLiteral("SizeBytes"), found);
    if (found) {
        component.setLongLong(QStringLiteral("sizebytes"), size);
    }
    copyText(record, "DeviceClass", component, "deviceguid");
    copyList(record, "Targets", component, "targetguids");
    QString parameters;
    // The result is ignored on purpose, because this member is set even when the record gives no
    // text.
    readText(record, QStringLiteral("ExecutionParameters"), parameters);
    component.setString(QStringLiteral("executionparameters"), parameters);
    copyText(record, "Configuration", component, "configuration");
}

// The object with every "configuration" text, here and in its nested objects, replaced
// by its length, and the installer parameters with their secrets masked.
void maskConfiguration(CHIntent& object)
{
    bool found = false;
    for (const QString& name : object.memberNames()) {
        if (name == QLatin1String("configuration") && object.memberType(name) == QMetaType::QString) {
            const int length = object.getString(name, found).size();
            // A three-letter text becomes "<3 characters>".
            object.setString(name, QStringLiteral("<%1 characters>").arg(length));
            continue;
        }
        if (name == QLatin1String("executionparameters") && object.memberType(name) == QMetaType::QString) {
            object.setString(name, CCommandTextMask::mask(object.getString(name, found)));
            continue;
        }
        const HSharedPtr nested = object.getObject(name, found);
        if (found && !nested.isNull()) {
            // The nested object is masked in a copy that then replaces it under its name, so
            // nothing is written through the pointer to the original.
            CHIntent copy(*nested);
            maskConfiguration(copy);
            object.setObject(name, &copy, false);
        }
    }
}

} // namespace

COmbrixUpdateTask::COmbrixUpdateTask(CRVXAdapter* adapter) : m_adapter(adapter) {}

COmbrixUpdateTask::~COmbrixUpdateTask() = default;

int COmbrixUpdateTask::stateFromText(const QString& text)
{
    return codeOf(kStateWords, text);
}

QString COmbrixUpdateTask::stateToText(int state)
{
    return wordOf(kStateWords, state);
}

int COmbrixUpdateTask::activatesFromText(const QString& text)
{
    return codeOf(kActivationWords, text);
}

QString COmbrixUpdateTask::activatesToText(int activation)
{
    return wordOf(kActivationWords, activation);
}

int COmbrixUpdateTask::criticalityFromText(const QString& text)
{
    return codeOf(kCriticalityWords, text);
}

QString COmbrixUpdateTask::criticalityToText(int criticality)
{
    return wordOf(kCriticalityWords, criticality);
}

QString COmbrixUpdateTask::logText(const CHIntent& object)
{
    CHIntent copy(object);
    maskConfiguration(copy);
    return CHIntentJson::toJson(copy);
}

QString COmbrixUpdateTask::logText(const HSharedPtr& object)
{
    // A null pointer must not be dereferenced, so it goes to the JSON writer directly.
    return object.isNull() ? CHIntentJson::toJson(object) : logText(*object);
}

int COmbrixUpdateTask::getTask(const QString& uri, HSharedPtr& item, Read read)
{
    // Replaced before the read, so after a failure the caller does not go on with an earlier item.
    item = HSharedPtr(new CHIntent());
    HSharedPtr entry;
    QString etag;
    const int rc = m_adapter == nullptr ? 1 : m_adapter->getJson(uri, entry, etag);
    if (rc != 0 || entry.isNull()) {
        // A code of 0 without an object becomes 1, so that 0 means the item was filled.
        return rc != 0 ? rc : 1;
    }
    NUV_DEBUG(QStringLiteral("Content of : %1").arg(uri));
    NUV_DEBUG(logText(*entry));
    setItemMembers(*entry, *item);

    QString componentUri;
    // An entry that names no component is a success, not an error.
    if (read == Read::ItemOnly || !readText(*entry, QStringLiteral("Component"), componentUri)) {
        return 0;
    }
    // One object serves all attempts, because parseComponent writes to it only after a successful
    // read.
    const HSharedPtr component(new CHIntent());
    int result = 1;
    for (int attempt = 1; attempt <= kComponentAttempts; ++attempt) {
        result = parseComponent(componentUri, component);
        if (result == 0) {
            item->setObject(QStringLiteral("component"), component, true);
            break;
        }
        // The last attempt is tested first, so no pause follows it: five failures take four
        // pauses, 20000 ms in all. When the sleep is cut short by a stop request, the code of the
        // latest attempt is returned.
        if (attempt == kComponentAttempts || !CStopRequest::sleepUnlessRequested(kComponentPauseMs)) {
            break;
        }
        // Logged after the pause, so the time includes it: attempt 3 reports 3 * 5000 / 1000 = 15
        // seconds.
        NUV_ERROR(QStringLiteral("Component URI [%1] is unavailable, retry count %2, total waited time=%3\n")
                      .arg(componentUri)
                      .arg(attempt)
                      .arg(attempt * kComponentPauseMs / 1000));
    }
    return result;
}

int COmbrixUpdateTask::parseComponent(const QString& uri, const HSharedPtr& component)
{
    HSharedPtr record;
    QString etag;
    const int rc = m_adapter == nullptr ? 1 : m_adapter->getJson(uri, record, etag);
    // A null component is noticed only after the request; the adapter's own code takes precedence
    // over the 1.
    if (rc != 0 || record.isNull() || component.isNull()) {
        return rc != 0 ? rc : 1;
    }
    setComponentMembers(*record, *component);
    return 0;
}

int COmbrixUpdateTask::patchTask(const QString& uri, const HSharedPtr& body)
{
    QString etag;
    return m_adapter == nullptr ? 1 : m_adapter->patchJson(body, uri, etag, false);
}

int COmbrixUpdateTask::downloadComponent(const QString& fileName, const QString& destination)
{
    if (fileName.isEmpty() || destination.isEmpty() || m_adapter == nullptr) {
        return 1;
    }
    return m_adapter->downloadComponent(fileName, destination, false);
}
