/*
 * Keeps the service's documents as JSON files and decides when a page from the controller may
 * replace a stored copy. A property write sets the document up, reads the whole file, changes it
 * in memory, marks it and writes it back. A page write also passes the etag rule and a validity
 * check, then goes through property tables that name what may be copied; the system inventory page
 * is stored whole instead. The set-up flags live in the object while the sync marks live in the
 * document itself, so resetDocument has to clear the flag and remove the file together.
 */
#include "cjsoninterface.h"

#include "chintentjson.h"
#include "cjsondocumentfile.h"
#include "clogger.h"
#include "cnuvdata.h"
#include "cnuvsettingsdata.h"
#include "crvxadapter.h"
#include "csysteminventory.h"
#include "ctqdata.h"

#include <json/value.h>

#include <utility>

namespace {

const QString kEtag = QStringLiteral("etag");
const QString kWriteSynced = QStringLiteral("isWriteSynced");
// Set while a document holds only its class defaults: nothing of it came from the
// controller, so it has nothing to publish over the controller's copy.
const QString kDefaultCopy = QStringLiteral("isDefaultCopy");
// Set while a document is unsynced only because the controller's page gave no etag.
const QString kUnread = QStringLiteral("isUnread");

// The system inventory is left out: setSystemInventory replaces it without asking
// refusedByEtagRule, so a default-copy mark would decide nothing there.
bool carriesBookkeeping(const QString& document)
{
    return document == CJsonInterface::NUVDataDocument || document == CJsonInterface::NUVSettingsDataDocument ||
           document == CJsonInterface::TQDataDocument;
}

// memberTypeOf and copyProperty both switch over this, so a new kind needs a case in each; without
// one its properties are skipped instead of copied.
enum Kind { Text, Integer, Boolean, TextList, ObjectList, WholeChild };

// One row of a copy table. The order of the rows matters only in the child tables, where the first
// one serves as a test.
struct Property
{
    const char* name;
    Kind kind;
};

// The member type a page read from JSON holds for a property of the kind: the getters
// would convert anything else (a null read as a boolean is true, stray text read as an
// integer 0), so nothing else is copied.
int memberTypeOf(Kind kind)
{
    switch (kind) {
    case Text:
        return QMetaType::QString;
    case Integer:
        return QMetaType::LongLong;
    case Boolean:
        return QMetaType::Bool;
    case TextList:
        return QMetaType::QStringList;
    case ObjectList:
        return CHIntent::hIntentListTypeId();
    case WholeChild:
        return CHIntent::hSharedPtrTypeId();
    }
    // Reached only for a value outside the enum.
    return QMetaType::UnknownType;
}

// Copies one property when the source carries it as the kind the document declares, so
// that a page without it, or with a value of another kind, never writes over a stored one.
bool copyProperty(const CHIntent& from, CHIntent& to, const Property& property)
{
    const QString name = QString::fromLatin1(property.name);
    // An absent member is normal for a partial page, so it is passed over without a log line,
    // unlike a member of the wrong kind.
    if (!from.hasMember(name)) {
        return false;
    }
    // No conversion is tried: a "PollingIntervalInMinutes" that arrives as the text "30" is held
    // as QString where LongLong belongs, so it is logged and the stored number stays.
    const int held = from.memberType(name);
    if (held != memberTypeOf(property.kind)) {
        NUV_INFO(QStringLiteral("Property %1 holds a %2 where a %3 belongs: the stored value stays")
                     .arg(name, QString::fromLatin1(QMetaType::typeName(held)),
                          QString::fromLatin1(QMetaType::typeName(memberTypeOf(property.kind)))));
        return false;
    }
    bool found = false;
    switch (property.kind) {
    case Text: {
        const QString value = from.getString(name, found);
        return found && to.setString(name, value);
    }
    case Integer: {
        const qlonglong value = from.getLongLong(name, found);
        return found && to.setLongLong(name, value);
    }
    case Boolean: {
        const bool value = from.getBool(name, found);
        return found && to.setBool(name, value);
    }
    case TextList: {
        const QStringList value = from.getStringList(name, found);
        return found && to.setStringList(name, value);
    }
    case ObjectList: {
        const HIntentList value = from.getObjectList(name, found);
        // The stored document may hold another kind of list under this name; storeObjectList
        // replaces that one, where a plain set could be refused.
        return found && CJsonInterface::storeObjectList(to, name, value);
    }
    case WholeChild: {
        const HSharedPtr value = from.getObject(name, found);
        // A null child counts as not given, so it cannot wipe out a stored one.
        return found && !value.isNull() && to.setObject(name, value, true);
    }
    }
    return false;
}

// The array is taken by reference so that its length is deduced. The result of each copy is
// ignored on purpose: one skipped property must not keep the others from being copied.
template <size_t N> void copyProperties(const CHIntent& from, CHIntent& to, const Property (&properties)[N])
{
    for (const Property& property : properties) {
        copyProperty(from, to, property);
    }
}

// The four children of the settings page that are copied property by property; the
// first property tells a child object from something else.
struct ChildRow
{
    const char* name;
    const Property* properties;
    // Needed because the pointer above no longer knows the length of its table.
    size_t count;
    // Logged when setChildObject finds no such child in the document and starts a new one; the
    // settings page write brings its own texts in kSettingsPageChildren.
    const char* childWriteNullMessage;
};

// "Downgrade" stands first and so decides whether setChildObject and getChildObject accept the
// child at all: an object holding only "Rewrite" is ignored by both. Reordering a child table
// changes that test.
const Property kInstallationOptionsProperties[] = {
    {"Downgrade", Boolean}, {"FirmwareOnly", Boolean}, {"Rewrite", Boolean}, {"SoftwareOnly", Boolean}};
const Property kOptionalComponentsProperties[] = {{"WRM", Boolean}, {"SNMP", Boolean}, {"WBEM", Boolean}};
const Property kRebootOptionsProperties[] = {{"Action", Text}, {"DelaySeconds", Integer}, {"RebootMessage", Text}};
const Property kScheduleProperties[] = {{"DateTime", Text},
                                        {"Recurrence", Integer},
                                        {"ScheduleType", Text},
                                        {"ScheduleStatus", Text},
                                        {"ScheduleOptions", Text}};

// Gives the length as a constant at compile time and accepts only a real array; a pointer would
// not compile, so a row cannot get a wrong count from one.
template <size_t N> constexpr size_t countOf(const Property (&)[N])
{
    return N;
}

const ChildRow kInstallationOptionsRow{"InstallationOptions", kInstallationOptionsProperties,
                                       countOf(kInstallationOptionsProperties), "installOptionsPtr is null"};
const ChildRow kOptionalComponentsRow{"OptionalComponents", kOptionalComponentsProperties,
                                      countOf(kOptionalComponentsProperties), "optionalPtr is null"};
const ChildRow kRebootOptionsRow{"RebootOptions", kRebootOptionsProperties, countOf(kRebootOptionsProperties),
                                 "rebootPtr is null"};
const ChildRow kScheduleRow{"Schedule", kScheduleProperties, countOf(kScheduleProperties), "schedPtr is null"};
const ChildRow* const kChildRows[] = {&kInstallationOptionsRow, &kOptionalComponentsRow, &kRebootOptionsRow,
                                      &kScheduleRow};

// The match is exact and case-sensitive. Any name but the four gives null, which callers have to
// check before using the row.
const ChildRow* childRow(const QString& child)
{
    for (const ChildRow* row : kChildRows) {
        if (child == QLatin1String(row->name)) {
            return row;
        }
    }
    return nullptr;
}

// Reads entry 0 without a check, so a child table must never be empty.
QString firstProperty(const ChildRow& row)
{
    return QString::fromLatin1(row.properties[0].name);
}

// Does for a row what copyProperties does for an array, with the length known only at run time.
void copyRow(const CHIntent& from, CHIntent& to, const ChildRow& row)
{
    for (size_t i = 0; i < row.count; ++i) {
        copyProperty(from, to, row.properties[i]);
    }
}

// Copies the row's properties from the given child into the document's child, which
// keeps whatever the given one lacks.
void mergeChild(CHIntent& document, const ChildRow& row, const CHIntent& given, const char* nullMessage)
{
    const QString name = QString::fromLatin1(row.name);
    bool found = false;
    const HSharedPtr current = document.getObject(name, found);
    HSharedPtr target;
    // The merge works on a clone, which is then stored in place of the old child. With a stored
    // Schedule of "DateTime" and "ScheduleType" and a given one of "ScheduleType" alone, the type
    // is replaced and the date stays.
    if (found && !current.isNull()) {
        target.reset(current->clone());
    } else {
        NUV_INFO(QString::fromLatin1(nullMessage));
        // Without a stored child the new one holds just those given properties that are listed in
        // the row and have the right kind.
        target.reset(new CHIntent(name));
    }
    copyRow(given, *target, row);
    document.setObject(name, target, true);
}

// The list of what setNUVData may take from a page. A member not named here is ignored without a
// log line, so a new page property has to be added here to reach the document.
const Property kNUVDataProperties[] = {
    {"ServiceState", Text},
    {"ServiceVersion", Text},
    {"Mode", Text},
    {"PollingIntervalInMinutes", Integer},
    {"OperationRequestor", Text},
    {"StagingDirectory", Text},
    {"IsSelfUpdate", Boolean},
    {"ZQXUPPID", Integer},
    {"LastBootUptime", Text},
    {"LastOperationTime", Text},
    {"LastUpdatedOmbrixTimeStamp", Text},
    {"IsMaintenanceModeSet", Boolean},
    {"IsFirewallLoaded", Boolean},
    {"IsFirewallEnabled", Boolean},
    {"Verify", Text},
    {"SelfUpdateStatus", Text},
    {"NUVCompName", Text},
    {"ID", Text},
    {"Capabilities", TextList},
    {"IsStagingPathValid", Boolean},
};

// Copied before the children, the trailing table after them. No name stands in both tables, so the
// split sets the order of the copies and not their outcome.
const Property kSettingsLeadingProperties[] = {
    {"AdditionalBaseline", Text},
    {"MessageID", Text},
    {"InstallOrStageOccurredViaMode", Text},
    // Both are set on the page and read back from the document: the update manager's
    // "-ignore_warnings", the user action of a failed request.
    {"IgnoreWarnings", Boolean},
    {"AdditionalMessageIDs", ObjectList},
};

// Children in the order the settings page write takes them, with its own messages.
const std::pair<const ChildRow*, const char*> kSettingsPageChildren[] = {
    {&kInstallationOptionsRow, "installOpts is null"},
    {&kRebootOptionsRow, "rebootPtr is null"},
    {&kOptionalComponentsRow, "optionalCompsPtr is null"},
    {&kScheduleRow, "schedPtr is null"},
};

const Property kSettingsTrailingProperties[] = {
    {"RebootAllowed", Boolean},     {"RequestStatus", Text},
    {"SaveLogs", Boolean},          {"TpmByPassFlag", Boolean},
    {"OperationMode", Text},        {"UriBaseline", Text},
    {"StageRetryCount", Integer},   {"StageRetryDelay", Integer},
    {"UriBaselineVersion", Text},   {"InstallSet", ObjectList},
    {"DirectDeploy", Boolean},      {"EnableOmbrixQueuedUpdates", Boolean},
    {"WaitTimeInSeconds", Integer}, {"UpdateSubOperationAllowed", Text},
};

// The two WholeChild entries replace the stored child completely, unlike the children of the
// settings page, which are merged property by property.
const Property kTQDataProperties[] = {
    {"ApplianceUri", Text},       {"BaselineUri", Text},           {"EnableOmbrixQueuedUpdates", Boolean},
    {"InstallState", WholeChild}, {"InstallSchedule", WholeChild}, {"InstallType", Text},
};
// The appliance adds these to its page only when it asks for them, and a page without one
// asks for it not: the document then holds none, so a forced install never outlives the
// page that asked for it.
const Property kTQDataAddedProperties[] = {{"ForceInstall", Boolean}, {"Downgrade", Boolean}, {"Rewrite", Boolean}};

// getSystemInventory copies these with the kind check and then bars them from its general copy, so
// a value of the wrong kind does not reach the caller by the second way either.
const Property kInventoryProperties[] = {
    {"IsInstallerSuccess", Boolean},
    {"hasFailedDependency", Boolean},
    {"HasOmittedComponents", Boolean},
    {"NodeStatus", Text},
    {"RebootRequiredAfterDeploy", Boolean},
    {"ComponentCount", Integer},
    {"SoftwareAndDriverComponentCount", Integer},
    {"FirmwareComponentCount", Integer},
};

// ---- Declared member kinds ----

HSharedPtr declaredDocument(const QString& name)
{
    // Each call builds a fresh object holding the defaults of its class, so a caller may change it
    // freely. It serves both as the content of a new file and as the pattern for list kinds. A
    // name without a class, such as "tasksettings", gives null.
    if (name == CJsonInterface::NUVDataDocument) {
        return HSharedPtr(new CNUVData());
    }
    if (name == CJsonInterface::NUVSettingsDataDocument) {
        return HSharedPtr(new CNUVSettingsData());
    }
    if (name == CJsonInterface::SystemInventoryDocument) {
        return HSharedPtr(new CSystemInventory());
    }
    if (name == CJsonInterface::TQDataDocument) {
        return HSharedPtr(new CTQData());
    }
    return HSharedPtr();
}

bool isListType(int type)
{
    return type == QMetaType::QStringList || type == CHIntent::intListTypeId() ||
           type == CHIntent::doubleListTypeId() || type == CHIntent::boolListTypeId() ||
           type == CHIntent::hIntentListTypeId();
}

// Callers pass a type that isListType accepts; the text list is the one left over after the four
// tests and needs none of its own.
QVariant emptyList(int type)
{
    if (type == CHIntent::intListTypeId()) {
        return QVariant::fromValue(IntList());
    }
    if (type == CHIntent::doubleListTypeId()) {
        return QVariant::fromValue(DoubleList());
    }
    if (type == CHIntent::boolListTypeId()) {
        return QVariant::fromValue(BoolList());
    }
    if (type == CHIntent::hIntentListTypeId()) {
        return QVariant::fromValue(HIntentList());
    }
    return QVariant(QStringList());
}

// JSON carries no member types: an empty array reads back as an empty text list and an
// array of numbers as a number list. Members whose class declares another kind of list
// get that kind back, as long as nothing is lost on the way.
void coerceDeclaredLists(CHIntent& object, const CHIntent& declared)
{
    for (const QString& name : object.memberNames()) {
        const int have = object.memberType(name);
        const int want = declared.memberType(name);
        // Children are corrected in place through their shared pointer, so nothing has to be
        // stored back. The descent goes on only where both sides hold an object, and ends where
        // either is null.
        if (have == CHIntent::hSharedPtrTypeId() && want == have) {
            bool found = false;
            const HSharedPtr child = object.getObject(name, found);
            const HSharedPtr declaredChild = declared.getObject(name, found);
            if (!child.isNull() && !declaredChild.isNull()) {
                coerceDeclaredLists(*child, *declaredChild);
            }
            continue;
        }
        // Only a list is turned into another kind of list. A single value where the class declares
        // a list, or the reverse, stays as it was read.
        if (have == want || !isListType(have) || !isListType(want)) {
            continue;
        }
        QVariant* value = object.findMember(name);
        // An empty list can take any declared kind without loss. A filled one is converted only
        // from numbers to texts; other combinations stay as they are.
        if (object.listSize(name) == 0) {
            *value = emptyList(want);
        } else if (want == QMetaType::QStringList && have == CHIntent::intListTypeId()) {
            // Declared as texts but written as [1, 2], the member becomes ["1", "2"].
            QStringList texts;
            for (const qlonglong item : value->value<IntList>()) {
                texts.append(QString::number(item));
            }
            *value = QVariant(texts);
        } else if (want == QMetaType::QStringList && have == CHIntent::doubleListTypeId()) {
            // QString::number would by default keep only six significant digits, so the JSON
            // layer's own formatting is used for fractions.
            QStringList texts;
            for (const double item : value->value<DoubleList>()) {
                texts.append(CHIntentJson::formatDouble(item));
            }
            *value = QVariant(texts);
        }
    }
}

} // namespace

// ---- Lifetime ----

CJsonInterface::CJsonInterface(int quentar, CRVXAdapter& adapter) : m_quentar(quentar), m_adapter(adapter) {}

CJsonInterface::~CJsonInterface() = default;

// ---- Reading and writing documents ----

HSharedPtr CJsonInterface::readDocument(const QString& name) const
{
    // This class keeps no copy of a document: a change to the returned object is lost unless it
    // goes through writeDocument. Null stands for a file that is missing as well as for one that
    // cannot be read.
    bool ok = false;
    const HSharedPtr document = CJsonDocumentFile::readJsonFile(name, ok);
    if (!ok) {
        return HSharedPtr();
    }
    const HSharedPtr declared = declaredDocument(name);
    // A document without a declared class is returned just as it was read.
    if (!declared.isNull()) {
        coerceDeclaredLists(*document, *declared);
    }
    return document;
}

// Returns 0 for success and 1 for failure, the codes most writers here pass on. A failure is also
// counted and its path kept, even though the method is const.
int CJsonInterface::writeDocument(const HSharedPtr& document, const QString& name) const
{
    bool ok = false;
    CJsonDocumentFile::writeJsonFile(document, name, ok);
    if (!ok) {
        ++m_failedWrites;
        m_lastFailedWrite = CJsonDocumentFile::documentPath(name);
    }
    return ok ? 0 : 1;
}

void CJsonInterface::markWritten(CHIntent& document, const QString& etag, bool synced)
{
    // False does not clear the flag, it only leaves it alone; markUnread is the one that sets it
    // to false.
    if (synced) {
        document.setBool(kWriteSynced, true);
    }
    // An empty etag keeps the one already stored, so a write that knows no etag does not lose it.
    if (!etag.isEmpty()) {
        document.setString(kEtag, etag);
    }
}

bool CJsonInterface::storeObjectList(CHIntent& target, const QString& name, const HIntentList& list)
{
    // When the first try is refused, a list of another kind under the same name is removed and the
    // list stored anew. A member that is no list is never removed: it stays and the result is
    // false.
    if (target.setObjectList(name, list, true)) {
        return true;
    }
    if (!isListType(target.memberType(name))) {
        return false;
    }
    target.removeMember(name);
    return target.setObjectList(name, list, true);
}

// ---- Set-up ----

int CJsonInterface::ensureInitialised(const QString& name)
{
    if (name == NUVDataDocument) {
        if (!m_setUp[DocNUVData]) {
            // Set before the creation runs, so a creation that failed is not tried again on every
            // write; only resetDocument clears the flag.
            m_setUp[DocNUVData] = true;
            initNUVData();
        }
    } else if (name == NUVSettingsDataDocument) {
        if (!m_setUp[DocNUVSettingsData]) {
            m_setUp[DocNUVSettingsData] = true;
            initNUVSettingsData();
        }
    } else if (name == QLatin1String("tasksettings")) {
        // Just noted: no default document is created for this name.
        m_taskSettingsSeen = true;
    } else if (name == SystemInventoryDocument) {
        if (!m_setUp[DocSystemInventory]) {
            m_setUp[DocSystemInventory] = true;
            initSystemInventory();
        }
    } else if (name == TQDataDocument) {
        if (!m_setUp[DocTQData]) {
            m_setUp[DocTQData] = true;
            m_tqDataInitialised = true;
            initTQData();
        }
    } else if (name == QLatin1String("tqtasksettings")) {
        m_tqTaskSettingsSeen = true;
    }
    // The result is 0 for unknown names and failed creations too, so callers find out by reading
    // the document afterwards.
    return 0;
}

void CJsonInterface::createUnlessReadable(const QString& name, const char* existsMessage)
{
    // Goes by readability and not by presence: a file that exists but cannot be read is replaced
    // by the defaults as well.
    if (!readDocument(name).isNull()) {
        NUV_INFO(QString::fromLatin1(existsMessage));
        return;
    }
    // Null for an undeclared name and used below without a check, so this may only be called with
    // one of the four declared documents.
    const HSharedPtr defaults = declaredDocument(name);
    if (carriesBookkeeping(name)) {
        defaults->setBool(kDefaultCopy, true);
    }
    if (name == NUVSettingsDataDocument) {
        bool found = false;
        NUV_INFO(QStringLiteral("baseline URI: %1").arg(defaults->getString(QStringLiteral("UriBaseline"), found)));
    }
    // A failed write is logged by the file layer and shows as an unreadable document later.
    writeDocument(defaults, name);
}

void CJsonInterface::initNUVData()
{
    createUnlessReadable(NUVDataDocument, "NUV DB already initialised");
}

void CJsonInterface::initNUVSettingsData()
{
    createUnlessReadable(NUVSettingsDataDocument, "NUVSettings DB already initialised");
}

void CJsonInterface::initSystemInventory()
{
    createUnlessReadable(SystemInventoryDocument, "The System Inventory DB has already been initialized");
}

void CJsonInterface::initTQData()
{
    createUnlessReadable(TQDataDocument, "TQ DB already initialised");
}

// With the flag cleared, the next write creates the defaults again. The plain getters do no
// set-up, so until then they return their empty values.
void CJsonInterface::resetDocument(const QString& name)
{
    if (name == NUVDataDocument) {
        m_setUp[DocNUVData] = false;
    } else if (name == NUVSettingsDataDocument) {
        m_setUp[DocNUVSettingsData] = false;
    } else if (name == SystemInventoryDocument) {
        m_setUp[DocSystemInventory] = false;
    } else if (name == TQDataDocument) {
        m_setUp[DocTQData] = false;
        m_tqDataInitialised = false;
    }
    CJsonDocumentFile::removeJsonFile(name);
}

int CJsonInterface::resetSystemInventory()
{
    resetDocument(SystemInventoryDocument);
    // A constant, not the 0-for-success code of the write methods.
    return 1;
}

// Asks for a readable document and creates none, so a question does not change what is stored.
bool CJsonInterface::exists(const QString& name)
{
    return !readDocument(name).isNull();
}

bool CJsonInterface::hasProperty(const QString& name, const QString& property)
{
    const HSharedPtr document = readDocument(name);
    return !document.isNull() && document->hasMember(property);
}

// ---- Properties ----

template <typename Apply>
int CJsonInterface::writeProperty(const QString& document, const QString& etag, bool synced, Apply apply)
{
    // Set-up has to come before the read, or the first write to a new document would find nothing
    // to change and return 1.
    ensureInitialised(document);
    const HSharedPtr object = readDocument(document);
    if (object.isNull()) {
        return 1;
    }
    // The marks are set after the change, so they win if both touch the same member. What the
    // setter returned is not looked at: the document is written even if the value was refused.
    apply(*object);
    markWritten(*object, etag, synced);
    return writeDocument(object, document);
}

int CJsonInterface::setString(const QString& document, const QString& property, const QString& value,
                              const QString& etag, bool synced)
{
    return writeProperty(document, etag, synced, [&](CHIntent& object) { object.setString(property, value); });
}

int CJsonInterface::setInt(const QString& document, const QString& property, int value, const QString& etag,
                           bool synced)
{
    return writeProperty(document, etag, synced, [&](CHIntent& object) { object.setInt(property, value); });
}

int CJsonInterface::setDouble(const QString& document, const QString& property, double value, const QString& etag,
                              bool synced)
{
    return writeProperty(document, etag, synced, [&](CHIntent& object) { object.setDouble(property, value); });
}

int CJsonInterface::setBool(const QString& document, const QString& property, bool value, const QString& etag,
                            bool synced)
{
    return writeProperty(document, etag, synced, [&](CHIntent& object) { object.setBool(property, value); });
}

int CJsonInterface::setObjectList(const QString& document, const QString& property, const HIntentList& value,
                                  const QString& etag, bool synced)
{
    return writeProperty(document, etag, synced, [&](CHIntent& object) { storeObjectList(object, property, value); });
}

// The getters read the file on each call and drop the found flag, so an unreadable document looks
// the same as an empty value; hasProperty tells whether a member is there.
QString CJsonInterface::getString(const QString& document, const QString& property)
{
    const HSharedPtr object = readDocument(document);
    bool found = false;
    return object.isNull() ? QString() : object->getString(property, found);
}

int CJsonInterface::getInt(const QString& document, const QString& property)
{
    const HSharedPtr object = readDocument(document);
    bool found = false;
    return object.isNull() ? 0 : object->getInt(property, found);
}

double CJsonInterface::getDouble(const QString& document, const QString& property)
{
    const HSharedPtr object = readDocument(document);
    bool found = false;
    return object.isNull() ? 0.0 : object->getDouble(property, found);
}

bool CJsonInterface::getBool(const QString& document, const QString& property)
{
    const HSharedPtr object = readDocument(document);
    bool found = false;
    return object.isNull() ? false : object->getBool(property, found);
}

QStringList CJsonInterface::getStringList(const QString& document, const QString& property)
{
    const HSharedPtr object = readDocument(document);
    bool found = false;
    return object.isNull() ? QStringList() : object->getStringList(property, found);
}

HIntentList CJsonInterface::getObjectList(const QString& document, const QString& property)
{
    const HSharedPtr object = readDocument(document);
    bool found = false;
    return object.isNull() ? HIntentList() : object->getObjectList(property, found);
}

QString CJsonInterface::getNUVDataType()
{
    const HSharedPtr object = readDocument(NUVDataDocument);
    if (object.isNull()) {
        return QString();
    }
    bool found = false;
    const QString odataType = QStringLiteral("@odata.type");
    // "@odata.type" wins when both members are present; "Type" is read only in its absence.
    return object->getString(object->hasMember(odataType) ? odataType : QStringLiteral("Type"), found);
}

// ---- Child objects ----

int CJsonInterface::setChildObject(const QString& document, const QString& child, const HSharedPtr& object,
                                   const QString& etag, bool synced)
{
    return writeProperty(document, etag, synced, [&](CHIntent& stored) {
        // A null object leaves the stored child alone, yet the document is still written with the
        // given etag and sync mark.
        if (object.isNull()) {
            return;
        }
        // Other documents take the child as a whole, so properties missing from the new object are
        // gone afterwards.
        if (document != NUVSettingsDataDocument) {
            stored.setObject(child, object, true);
            return;
        }
        const ChildRow* row = childRow(child);
        // In the settings document an unknown child, or one without its first property, changes
        // nothing: a "RebootOptions" without "Action" is passed over although the write itself
        // returns 0.
        if (row != nullptr && object->hasMember(firstProperty(*row))) {
            mergeChild(stored, *row, *object, row->childWriteNullMessage);
        }
    });
}

HSharedPtr CJsonInterface::getChildObject(const QString& document, const QString& child)
{
    const HSharedPtr object = readDocument(document);
    if (object.isNull()) {
        return HSharedPtr();
    }
    bool found = false;
    const HSharedPtr stored = object->getObject(child, found);
    if (document != NUVSettingsDataDocument) {
        return found ? stored : HSharedPtr();
    }
    // For a readable settings document the result is never null: a child that is unknown, absent
    // or lacks its first property comes back as an empty object. Callers therefore test its
    // members, while for other documents they test for null.
    HSharedPtr result(new CHIntent(child));
    const ChildRow* row = childRow(child);
    if (row != nullptr && found && !stored.isNull() && stored->hasMember(firstProperty(*row))) {
        copyRow(*stored, *result, *row);
    }
    return result;
}

// ---- Whole pages ----

void CJsonInterface::dropBookkeeping(CHIntent& page)
{
    // Has to name each mark this code writes; one left out would stay among the page's own
    // members.
    for (const QString& name : {kEtag, kWriteSynced, kDefaultCopy, kUnread}) {
        page.removeMember(name);
    }
}

int CJsonInterface::markUnread(const QString& document)
{
    // Synced is passed as false because markWritten runs after the lambda and would otherwise turn
    // the flag on again. The null etag keeps the stored one. From then on refusedByEtagRule lets
    // the controller's next page in.
    return writeProperty(document, QString(), false, [](CHIntent& object) {
        object.setBool(kWriteSynced, false);
        object.setBool(kUnread, true);
    });
}

// Also false when the document cannot be read.
bool CJsonInterface::isDefaultCopy(const QString& document)
{
    return getBool(document, kDefaultCopy);
}

// Returns 0 when the page may be written and 127 when it has to wait for a sync, a code apart from
// the 1 of other failures.
int CJsonInterface::refusedByEtagRule(const QString& document, const QString& etag)
{
    const HSharedPtr stored = readDocument(document);
    bool found = false;
    // Null and empty differ here: a null etag marks the program's own change and always passes,
    // while an empty text counts as a controller's page and is checked. With etag "abc" and a
    // stored copy that is neither synced, default nor unread, the page is refused. So is one whose
    // stored copy cannot be read.
    if (etag.isNull() || (!stored.isNull() && stored->getBool(kWriteSynced, found))) {
        return 0;
    }
    // Only a change of the program's own outranks the controller's copy.
    if (!stored.isNull() && (stored->getBool(kDefaultCopy, found) || stored->getBool(kUnread, found))) {
        NUV_INFO(
            QStringLiteral("The local %1 holds no change of its own: the controller's copy is taken").arg(document));
        return 0;
    }
    NUV_ERROR(QStringLiteral("The ETAG and isWriteSynced flags are not matching, invalidate the current write "
                             "operation and wait for sync"));
    return 127;
}

template <typename Validate, typename Copy>
int CJsonInterface::writeWholePage(const QString& document, const CHIntent& page, const QString& etag,
                                   Validate validate, const char* invalidMessage, Copy copy)
{
    ensureInitialised(document);
    // Asked before the validity check, so a page that is both invalid and out of turn yields 127
    // and not 1.
    if (const int refused = refusedByEtagRule(document, etag)) {
        return refused;
    }
    if (!validate()) {
        NUV_ERROR(QString::fromLatin1(invalidMessage));
        return 1;
    }
    const HSharedPtr stored = readDocument(document);
    if (stored.isNull()) {
        return 1;
    }
    // The page belongs to the caller and is const, so its lists are corrected on a copy.
    CHIntent source(page);
    // Must come before the copy, because copyProperty accepts exact kinds only. An "InstallSet" of
    // [] arrives as an empty text list; left so, it would be skipped and the old set would stay
    // instead of being emptied.
    coerceDeclaredLists(source, *declaredDocument(document));
    copy(source, *stored);
    // Marked as synced whatever the etag is. For a fresh default document and etag "abc" the rule
    // lets the page in, "abc" is stored, and the default mark is removed below, so the document
    // then counts as a real copy.
    markWritten(*stored, etag, true);
    // A copy read from the controller comes with an etag text; a page without one is the
    // program's own change.
    stored->removeMember(kUnread);
    if (!etag.isNull()) {
        stored->removeMember(kDefaultCopy);
    }
    return writeDocument(stored, document);
}

// Returns 0 when stored, 1 for an invalid page or a failed read or write, and 127 when the etag
// rule refuses; the other two page setters built on writeWholePage do the same.
int CJsonInterface::setNUVData(const CZQToolsNS& page, const QString& etag)
{
    return writeWholePage(
        NUVDataDocument, page, etag, [&] { return page.validate(); }, "Setting data to NUV failed as data is not valid",
        [](const CHIntent& source, CHIntent& stored) { copyProperties(source, stored, kNUVDataProperties); });
}

int CJsonInterface::setNUVSettingsData(const CZQToolsSettingsNS& page, const QString& etag)
{
    return writeWholePage(
        NUVSettingsDataDocument, page, etag, [&] { return page.validate(); },
        "Setting data to NUV settings failed as data is not valid",
        [](const CHIntent& source, CHIntent& stored) {
            copyProperties(source, stored, kSettingsLeadingProperties);
            // The first-property test of setChildObject does not apply here: a page's
            // "RebootOptions" holding only "DelaySeconds" is merged, and the stored "Action"
            // stays.
            for (const auto& child : kSettingsPageChildren) {
                bool found = false;
                const HSharedPtr given = source.getObject(QString::fromLatin1(child.first->name), found);
                if (found && !given.isNull()) {
                    mergeChild(stored, *child.first, *given, child.second);
                }
            }
            copyProperties(source, stored, kSettingsTrailingProperties);
        });
}

int CJsonInterface::setTQData(const CHIntent& page, const QString& etag)
{
    // A page is valid here as soon as it has a "BaselineUri" member; the value is not looked at.
    return writeWholePage(
        TQDataDocument, page, etag, [&] { return page.hasMember(QStringLiteral("BaselineUri")); },
        "Setting data to TQ failed as data is not valid",
        [](const CHIntent& source, CHIntent& stored) {
            copyProperties(source, stored, kTQDataProperties);
            for (const Property& property : kTQDataAddedProperties) {
                // Removed before the copy is tried, so a value of the wrong kind leaves the member
                // absent too, rather than keeping the old one.
                stored.removeMember(QString::fromLatin1(property.name));
                copyProperty(source, stored, property);
            }
        });
}

int CJsonInterface::setSystemInventory(const CHIntent& page)
{
    ensureInitialised(SystemInventoryDocument);
    Json::Value root;
    HSharedPtr tree;
    // The page goes through JSON text and back, which yields a plain tree like the one a read from
    // file gives, whatever class the page has.
    if (CHIntentJson::parseJsonText(CHIntentJson::toJson(page), root)) {
        tree = CHIntentJson::fromJsonValue(root);
    }
    // Covers both a text that does not parse and a tree that cannot be built; the stored inventory
    // is untouched in either case.
    if (tree.isNull()) {
        NUV_ERROR(QStringLiteral("Unable to convert the system inventory page to a document"));
        return 1;
    }
    // Replaces the file as a whole: nothing is merged, and no etag or sync mark is added.
    return writeDocument(tree, SystemInventoryDocument);
}

bool CJsonInterface::readInto(CHIntent& target, const QString& document, const char* failureMessage)
{
    const HSharedPtr object = readDocument(document);
    // Checked before the target is touched, so a failed read leaves the caller's object as it was.
    if (object.isNull()) {
        NUV_ERROR(QString::fromLatin1(failureMessage));
        return false;
    }
    target.assign(*object);
    return true;
}

// The outcome of the read is not passed on: on failure the caller has only the log line and an
// unchanged target. The settings and task queue readers below work the same way.
void CJsonInterface::getNUVData(CZQToolsNS& target)
{
    readInto(target, NUVDataDocument, "Could not get the ZQ Tools values from DB");
}

void CJsonInterface::getNUVSettingsData(CZQToolsSettingsNS& target)
{
    readInto(target, NUVSettingsDataDocument, "Could not get the ZQ Tools Settings values from DB");
}

void CJsonInterface::getTQData(COperatingSystemSettingsNS& target)
{
    readInto(target, TQDataDocument, "Could not get the TQ NS values from DB");
}

int CJsonInterface::getSystemInventory(CHIntent& target)
{
    ensureInitialised(SystemInventoryDocument);
    const HSharedPtr document = readDocument(SystemInventoryDocument);
    // The target is still untouched at this point, so 1 means nothing was filled in.
    if (document.isNull() || !document->hasMember(QStringLiteral("ComponentInventory"))) {
        return 1;
    }
    // The default document holds single records here, not lists: readers get empty lists.
    QStringList taken{kEtag, kWriteSynced, kDefaultCopy, kUnread};
    for (const char* list : {"FailedDependencyComponents", "ComponentInventory"}) {
        const QString name = QString::fromLatin1(list);
        bool found = false;
        // Stored even when found is false, so both names exist in the target as object lists and
        // readers need no test for them.
        storeObjectList(target, name, document->getObjectList(name, found));
        taken << name;
    }
    // Every other member too: a caller writes the record back whole, so a member left
    // out here (the deploy times, the dependency results) would be lost by that write.
    copyProperties(*document, target, kInventoryProperties);
    for (const Property& property : kInventoryProperties) {
        taken << QString::fromLatin1(property.name);
    }
    // The names already handled are excluded; otherwise the raw members, such as a default
    // document's single record, would come over the lists just stored, and the bookkeeping marks
    // would reach the caller.
    document->copyMembersTo(target, taken);
    return 0;
}
