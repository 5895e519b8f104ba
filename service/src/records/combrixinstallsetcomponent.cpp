/*
 * Fills a component record from the controller's component resource and converts activation and
 * criticality words to numbers and back. fromRedfish fetches the resource through the borrowed
 * adapter and copies the properties it finds into the target passed in, not into the record it is
 * called on. One word table serves both directions of each conversion, so a word and its number
 * stay paired. The number 0, which new records start with, has no word.
 */
#include "combrixinstallsetcomponent.h"

#include "chintentprototype.h"

#include <QStringList>

namespace {

const CHIntentPrototype<COmbrixInstallSetComponent> gPrototype;

// Index i holds the word of number i + 1.
const char* const kActivationWords[] = {"Immediately", "AfterReboot", "AfterDeviceReset", "AfterHardPowerCycle"};
const char* const kCriticalityWords[] = {"Optional", "Recommended", "Critical"};

// The array is taken by reference so that N comes from the table itself and an added word needs no
// separate count. Since the number is the position plus one, reordering a table changes the
// meaning of numbers already held in records. For example "afterreboot" matches index 1 and gives
// 2.
template <size_t N> int numberOf(const char* const (&words)[N], const QString& text)
{
    for (size_t i = 0; i < N; ++i) {
        if (text.compare(QLatin1String(words[i]), Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

template <size_t N> QString wordOf(const char* const (&words)[N], int value)
{
    // The range is checked before indexing: with the four activation words, 1 to 4 read index 0 to
    // 3, while 0 and 5 give "unknown".
    if (value < 1 || value > static_cast<int>(N)) {
        return QStringLiteral("unknown");
    }
    return QLatin1String(words[value - 1]);
}

QString agentWord(const QString& word)
{
    if (word.compare(QLatin1String("Bmc"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("OMBRIX");
    }
    if (word.compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("XUP/NUV");
    }
    // A word other than those two passes through unchanged, in the letter case it came in.
    return word;
}

// A text property counts only when present and not empty.
bool presentText(const HSharedPtr& resource, const char* property, QString& value)
{
    bool found = false;
    value = resource->getString(QLatin1String(property), found);
    return found && !value.isEmpty();
}

// A list property counts only when it holds at least one item.
bool presentList(const HSharedPtr& resource, const char* property, QStringList& value)
{
    bool found = false;
    value = resource->getStringList(QLatin1String(property), found);
    return found && !value.isEmpty();
}

} // namespace

COmbrixInstallSetComponent::COmbrixInstallSetComponent() : CHIntentInheritor(QLatin1String(kClassName))
{
    // Both constructors declare the same members, so records with and without an adapter have the
    // same shape.
    declareMembers();
}

COmbrixInstallSetComponent::COmbrixInstallSetComponent(CJsonResourceSource* adapter)
    : CHIntentInheritor(QLatin1String(kClassName)), m_adapter(adapter)
{
    declareMembers();
}

COmbrixInstallSetComponent::~COmbrixInstallSetComponent() = default;

// No active-record flag: the record carries no standard members.
void COmbrixInstallSetComponent::declareMembers()
{
    setString(QStringLiteral("id"), QString());
    setString(QStringLiteral("name"), QString());
    setString(QStringLiteral("filename"), QString());
    setString(QStringLiteral("sequence_name"), QString());
    setLongLong(QStringLiteral("waittime"), 0);
    setLongLong(QStringLiteral("action"), 0);
    setString(QStringLiteral("version"), QString());
    setString(QStringLiteral("installed_version"), QString());
    setBool(QStringLiteral("locked"), false);
    setString(QStringLiteral("type"), QString());
    setLongLong(QStringLiteral("criticality"), 0);
    setStringList(QStringLiteral("updatableby"), QStringList());
    setLongLong(QStringLiteral("size"), 0);
    setLongLong(QStringLiteral("activates"), 0);
    setString(QStringLiteral("deviceGUID"), QString());
    setStringList(QStringLiteral("targetGUIDs"), QStringList());
    setString(QStringLiteral("uri"), QString());
}

CHIntent* COmbrixInstallSetComponent::clone() const
{
    return new COmbrixInstallSetComponent(*this);
}

CHIntent* COmbrixInstallSetComponent::create() const
{
    return new COmbrixInstallSetComponent();
}

void COmbrixInstallSetComponent::fromRedfish(const QString& address, const HSharedPtr& target) const
{
    if (m_adapter == nullptr || target.isNull()) {
        return;
    }
    HSharedPtr resource;
    bool notFound = false;
    // The pointer is tested besides the return code because the helpers below dereference it.
    // notFound is not consulted: a resource that does not exist is treated like any other failed
    // read.
    if (m_adapter->getJson(address, resource, notFound) != 0 || resource.isNull()) {
        return;
    }

    struct TextRow
    {
        const char* property;
        const char* member;
    };
    // These properties are copied as they stand. Id, Activates and Criticality are handled apart
    // because their values are changed on the way.
    static const TextRow kTexts[] = {
        {"Name", "name"},          {"Filename", "filename"},      {"Version", "version"},
        {"ComponentType", "type"}, {"DeviceClass", "deviceGUID"}, {"@odata.id", "uri"},
    };
    QString text;
    if (presentText(resource, "Id", text)) {
        // An Id of "1a2b" is stored as "C1a2b". The presence test comes first, so an empty Id does
        // not turn into a bare "C".
        target->setString(QStringLiteral("id"), QStringLiteral("C") + text);
    }
    for (const TextRow& row : kTexts) {
        if (presentText(resource, row.property, text)) {
            target->setString(QLatin1String(row.member), text);
        }
    }
    if (presentText(resource, "Activates", text)) {
        // A word that is present but not in the table stores 0 over the target's earlier value;
        // only an absent or empty property leaves that value alone.
        target->setLongLong(QStringLiteral("activates"), activatesFromText(text));
    }
    if (presentText(resource, "Criticality", text)) {
        target->setLongLong(QStringLiteral("criticality"), criticalityFromText(text));
    }

    bool found = false;
    const bool locked = resource->getBool(QStringLiteral("Locked"), found);
    // Presence decides here, not the value, so that a reported false, or a size of 0 below, still
    // replaces what the target held.
    if (found) {
        target->setBool(QStringLiteral("locked"), locked);
    }
    const qlonglong size = resource->getLongLong(QStringLiteral("SizeBytes"), found);
    if (found) {
        target->setLongLong(QStringLiteral("size"), size);
    }

    QStringList list;
    if (presentList(resource, "UpdatableBy", list)) {
        // The reference lets the words be replaced within the list: "Bmc", "Uefi" becomes
        // "OMBRIX", "Uefi", with order and length kept.
        for (QString& word : list) {
            word = agentWord(word);
        }
        target->setStringList(QStringLiteral("updatableby"), list);
    }
    if (presentList(resource, "Targets", list)) {
        target->setStringList(QStringLiteral("targetGUIDs"), list);
    }
}

int COmbrixInstallSetComponent::activatesFromText(const QString& text)
{
    return numberOf(kActivationWords, text);
}

QString COmbrixInstallSetComponent::activatesToText(int value)
{
    return wordOf(kActivationWords, value);
}

int COmbrixInstallSetComponent::criticalityFromText(const QString& text)
{
    return numberOf(kCriticalityWords, text);
}

QString COmbrixInstallSetComponent::criticalityToText(int value)
{
    return wordOf(kCriticalityWords, value);
}
