/*
 * Keeps an ordered tree of named, dynamically typed members: m_members owns heap-held QVariants in
 * the order they were added, and m_index points into them by name. The typed accessors work mostly
 * through setTyped, getTyped and appendTyped, which hold a member to the type it was created with.
 * Objects placed in the tree are cloned by adoptClone and given this object as parent;
 * releaseObjects cuts that link when they leave. save, update and remove pass the object to the
 * installed CHIntentStorage.
 */
#include "chintent.h"

#include "chintentstorage.h"

#include <QMetaType>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Without a store the database operations fail the way a failed statement does: a
// line on standard output.
void printNoStore(const CHIntent& object, const char* operation)
{
    // The temporary byte array lives until printf returns, so the pointer into it stays valid.
    std::printf("%s failed : no object store is open for class %s\n", operation,
                object.className().toUtf8().constData());
}

// These ids are assigned at run time, so they cannot be case labels; code that sorts members by
// type compares them with if.
struct MemberTypeIds
{
    int hSharedPtr;
    int hIntentList;
    int intList;
    int doubleList;
    int boolList;
};

// Registering a list type also gives it its sequential-iterable converter, so generic
// variant code can walk it.
const MemberTypeIds& memberTypeIds()
{
    static const MemberTypeIds ids = {
        qRegisterMetaType<HSharedPtr>("HSharedPtr"), qRegisterMetaType<HIntentList>("HIntentList"),
        qRegisterMetaType<IntList>("IntList"),       qRegisterMetaType<DoubleList>("DoubleList"),
        qRegisterMetaType<BoolList>("BoolList"),
    };
    return ids;
}

// Runs the registration during static initialisation, for its side effect; the comma operator
// supplies the value true.
[[maybe_unused]] const bool gMemberTypesRegistered = (CHIntent::registerMemberTypes(), true);

bool isScalarType(int type)
{
    return type == QMetaType::LongLong || type == QMetaType::Bool || type == QMetaType::Double ||
           type == QMetaType::QString;
}

// A double cast to an integer out of range is undefined; clamp instead.
qlonglong truncateToLongLong(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // The literal 9223372036854775807.0 rounds to 2^63, the first value that no longer fits, hence
    // >=. So 1e19 becomes the largest qlonglong, while 2.9 falls through to the cast and becomes
    // 2.
    if (value >= 9223372036854775807.0) {
        return std::numeric_limits<qlonglong>::max();
    }
    if (value <= -9223372036854775808.0) {
        return std::numeric_limits<qlonglong>::min();
    }
    return static_cast<qlonglong>(value);
}

} // namespace

void CHIntent::registerMemberTypes()
{
    (void)memberTypeIds();
}
int CHIntent::hSharedPtrTypeId()
{
    return memberTypeIds().hSharedPtr;
}
int CHIntent::hIntentListTypeId()
{
    return memberTypeIds().hIntentList;
}
int CHIntent::intListTypeId()
{
    return memberTypeIds().intList;
}
int CHIntent::doubleListTypeId()
{
    return memberTypeIds().doubleList;
}
int CHIntent::boolListTypeId()
{
    return memberTypeIds().boolList;
}

CHIntent::CHIntent() : m_className(QStringLiteral("CHIntent")) {}

CHIntent::CHIntent(const QString& className) : m_className(className) {}

// A deep copy: nested objects are cloned, while the parent pointer is taken over from the source
// as it is.
CHIntent::CHIntent(const CHIntent& other)
{
    copyFrom(other);
}

CHIntent& CHIntent::assign(const CHIntent& other)
{
    if (&other == this) {
        return *this;
    }
    // The old values stay alive until the copy is done: the source may sit inside them.
    std::vector<Member> old;
    old.swap(m_members);
    m_index.clear();
    // If the source is a direct child, this also clears its parent link, so copyFrom does not make
    // this object its own parent.
    for (const Member& m : old) {
        releaseObjects(*m.value);
    }
    m_className.clear();
    m_parent = nullptr;
    copyFrom(other);
    return *this;
}

// Clearing first cuts the parent links of children that others still hold, which would otherwise
// point at a destroyed object.
CHIntent::~CHIntent()
{
    clear();
}

// The caller owns the result; adoptClone wraps it in an HSharedPtr at once.
CHIntent* CHIntent::clone() const
{
    return new CHIntent(*this);
}

CHIntent* CHIntent::create() const
{
    return new CHIntent();
}

// Empties members, class name and parent, but leaves m_activeRecord and m_uniqueMembers as they
// were.
void CHIntent::clear()
{
    for (const Member& m : m_members) {
        releaseObjects(*m.value);
    }
    m_members.clear();
    m_index.clear();
    m_className.clear();
    m_parent = nullptr;
}

// Appends to m_members without looking for existing names, so it must start from an empty member
// list; the copy constructor and assign both see to that. Null objects are not carried over: a
// null object member disappears and a list gets shorter.
void CHIntent::copyFrom(const CHIntent& other)
{
    m_parent = other.m_parent;
    m_className = other.m_className;
    m_activeRecord = other.m_activeRecord;
    m_uniqueMembers = other.m_uniqueMembers;
    for (const Member& m : other.m_members) {
        const int type = m.value->userType();
        if (type == hSharedPtrTypeId()) {
            const HSharedPtr object = m.value->value<HSharedPtr>();
            if (!object.isNull()) {
                addMember(m.name, QVariant::fromValue(adoptClone(*object, false)));
            }
        } else if (type == hIntentListTypeId()) {
            HIntentList copy;
            for (const HSharedPtr& item : m.value->value<HIntentList>()) {
                if (!item.isNull()) {
                    copy.append(adoptClone(*item, false));
                }
            }
            addMember(m.name, QVariant::fromValue(copy));
        } else {
            addMember(m.name, *m.value);
        }
    }
}

// Clones an object and makes the copy belong to this one. resetIds resets the standard members of
// the copied object alone, and only if it is an active record; objects nested in it keep theirs.
// The parent must be set after cloning, because the copy starts with the source's parent.
HSharedPtr CHIntent::adoptClone(const CHIntent& object, bool resetIds)
{
    HSharedPtr copy(object.clone());
    if (resetIds && copy->isActiveRecord()) {
        copy->resetStandardMembers();
    }
    copy->setParent(this);
    return copy;
}

// Objects that leave this tree while someone else still holds them must not point back here.
void CHIntent::releaseObjects(const QVariant& value)
{
    const int type = value.userType();
    if (type == hSharedPtrTypeId()) {
        const HSharedPtr object = value.value<HSharedPtr>();
        // The check spares an object that has since been given to another parent.
        if (!object.isNull() && object->parent() == this) {
            object->setParent(nullptr);
        }
    } else if (type == hIntentListTypeId()) {
        for (const HSharedPtr& item : value.value<HIntentList>()) {
            if (!item.isNull() && item->parent() == this) {
                item->setParent(nullptr);
            }
        }
    }
}

// The name must not be in use: a second add would redirect m_index to the new value and leave the
// old entry in m_members. The variant lives on the heap so that the pointer in m_index survives
// when the vector grows or shifts its entries.
QVariant* CHIntent::addMember(const QString& name, const QVariant& value)
{
    Member m{name, std::unique_ptr<QVariant>(new QVariant(value))};
    QVariant* raw = m.value.get();
    m_members.push_back(std::move(m));
    m_index.insert(name, raw);
    return raw;
}

// Standard members that already hold values are reset as well, so ids set earlier are lost.
void CHIntent::enableActiveRecord()
{
    resetStandardMembers();
    m_activeRecord = true;
}

// The member must already exist: a missing one has type 0, which is not scalar. A name marked
// before returns false as well.
bool CHIntent::addUniqueMember(const QString& name)
{
    if (!isScalarType(memberType(name)) || m_uniqueMembers.contains(name)) {
        return false;
    }
    m_uniqueMembers.append(name);
    return true;
}

bool CHIntent::hasMember(const QString& name) const
{
    return findMember(name) != nullptr;
}

// Returns a pointer into the tree, writable even from a const object. It stays valid while other
// members come and go, and ends when this member is removed or the object is cleared.
QVariant* CHIntent::findMember(const QString& name) const
{
    if (name.isEmpty()) {
        return nullptr;
    }
    return m_index.value(name, nullptr);
}

int CHIntent::memberType(const QString& name) const
{
    const QVariant* v = findMember(name);
    return v == nullptr ? 0 : v->userType();
}

// Names come in the order the members were added, not sorted.
QStringList CHIntent::memberNames() const
{
    QStringList names;
    names.reserve(static_cast<int>(m_members.size()));
    for (const Member& m : m_members) {
        names.append(m.name);
    }
    return names;
}

bool CHIntent::removeMember(const QString& name)
{
    if (findMember(name) == nullptr) {
        return false;
    }
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        if (it->name == name) {
            // Children lose their parent link and the index loses its pointer before erase
            // destroys the value.
            releaseObjects(*it->value);
            m_index.remove(name);
            m_members.erase(it);
            return true;
        }
    }
    return false;
}

// Converts in place among integer, double and boolean, from text to those, and from those to text;
// lists and objects are refused. The result reports that the type changed, not that the text made
// sense: "abc" turned into LongLong gives 0 and true.
bool CHIntent::changeMemberType(const QString& name, int typeId)
{
    QVariant* v = findMember(name);
    if (v == nullptr) {
        return false;
    }
    const int type = v->userType();
    if (type == typeId) {
        return true;
    }
    const bool fromNumber = type == QMetaType::LongLong || type == QMetaType::Double || type == QMetaType::Bool;
    const bool fromText = type == QMetaType::QString;
    if (!fromNumber && !fromText) {
        return false;
    }
    switch (typeId) {
    case QMetaType::LongLong:
        *v = QVariant(v->toLongLong());
        return true;
    case QMetaType::Bool:
        *v = QVariant(v->toBool());
        return true;
    case QMetaType::Double:
        *v = QVariant(v->toDouble());
        return true;
    case QMetaType::QString:
        if (fromNumber) {
            *v = QVariant(v->toString());
            return true;
        }
        return false;
    default:
        return false;
    }
}

const QStringList& CHIntent::standardMemberNames()
{
    static const QStringList names = {QLatin1String(kIdMember), QLatin1String(kOwnerIdMember),
                                      QLatin1String(kOwnerTypeMember), QLatin1String(kCreatedAtMember),
                                      QLatin1String(kUpdateAtMember)};
    return names;
}

bool CHIntent::isStandardMember(const QString& name)
{
    return standardMemberNames().contains(name);
}

// Ids go to -1 and the texts to empty; missing members are created. The setters' results are
// ignored, so a standard member that holds an incompatible type keeps its value.
void CHIntent::resetStandardMembers()
{
    setInt(QLatin1String(kIdMember), -1);
    setInt(QLatin1String(kOwnerIdMember), -1);
    setString(QLatin1String(kOwnerTypeMember), QString());
    setString(QLatin1String(kCreatedAtMember), QString());
    setString(QLatin1String(kUpdateAtMember), QString());
}

void CHIntent::removeStandardMembers()
{
    for (const QString& name : standardMemberNames()) {
        removeMember(name);
    }
}

// Descends first and resets this object afterwards. resetStandardMembers may append to m_members,
// which would invalidate the loop's iterators if done inside it. An object that is not an active
// record keeps its members, but its children are still visited.
void CHIntent::resetStandardMembersRecursive()
{
    for (const Member& m : m_members) {
        const int type = m.value->userType();
        if (type == hSharedPtrTypeId()) {
            const HSharedPtr object = m.value->value<HSharedPtr>();
            if (!object.isNull()) {
                object->resetStandardMembersRecursive();
            }
        } else if (type == hIntentListTypeId()) {
            for (const HSharedPtr& item : m.value->value<HIntentList>()) {
                if (!item.isNull()) {
                    item->resetStandardMembersRecursive();
                }
            }
        }
    }
    if (m_activeRecord) {
        resetStandardMembers();
    }
}

// ---- Scalars ----

qlonglong CHIntent::getLongLong(const QString& name, bool& found) const
{
    const QVariant* v = findMember(name);
    // canConvert judges by type, not content: a text member "abc" counts as found and reads as 0.
    found = v != nullptr && (v->userType() == QMetaType::LongLong || v->canConvert(QMetaType::LongLong));
    return found ? v->toLongLong() : kIntNotFound;
}

// Keeps the low 32 bits and reads them as signed: 4294967297 becomes 1 and 4294967295 becomes -1.
int CHIntent::getInt(const QString& name, bool& found) const
{
    const qlonglong value = getLongLong(name, found);
    if (!found) {
        return static_cast<int>(kIntNotFound);
    }
    return static_cast<int>(static_cast<quint32>(static_cast<quint64>(value) & 0xffffffffu));
}

bool CHIntent::getBool(const QString& name, bool& found) const
{
    const QVariant* v = findMember(name);
    found = v != nullptr && (v->userType() == QMetaType::Bool || v->canConvert(QMetaType::Bool));
    return found ? v->toBool() : false;
}

double CHIntent::getDouble(const QString& name, bool& found) const
{
    const QVariant* v = findMember(name);
    found = v != nullptr && (v->userType() == QMetaType::Double || v->canConvert(QMetaType::Double));
    return found ? v->toDouble() : kDoubleNotFound;
}

QString CHIntent::getString(const QString& name, bool& found) const
{
    const QVariant* v = findMember(name);
    found = v != nullptr && (v->userType() == QMetaType::QString || v->canConvert(QMetaType::QString));
    return found ? v->toString() : QString();
}

// Creates the member if it is missing, otherwise replaces the value only when the stored type is
// typeId. typeId has to be the meta type of T, or a member created here would be refused on the
// next call.
template <typename T> bool CHIntent::setTyped(const QString& name, const T& value, int typeId)
{
    if (name.isEmpty()) {
        return false;
    }
    QVariant* v = m_index.value(name, nullptr);
    if (v == nullptr) {
        addMember(name, QVariant::fromValue(value));
        return true;
    }
    if (v->userType() != typeId) {
        return false;
    }
    releaseObjects(*v);
    v->setValue(value);
    return true;
}

// Demands the exact type, unlike the scalar getters, which accept convertible ones. Otherwise
// found is false and the result is a default-constructed T.
template <typename T> T CHIntent::getTyped(const QString& name, int typeId, bool& found) const
{
    const QVariant* v = findMember(name);
    found = v != nullptr && v->userType() == typeId;
    return found ? v->value<T>() : T();
}

template <typename T>
typename T::value_type CHIntent::getTypedItem(const QString& name, int typeId, qint64 index,
                                              const typename T::value_type& notFound, bool& found) const
{
    const T list = getTyped<T>(name, typeId, found);
    // Compared as a 64-bit value before the cast to int, so an index such as 4294967296 cannot
    // wrap round to 0.
    found = found && index >= 0 && index < list.size();
    return found ? list.at(static_cast<int>(index)) : notFound;
}

// Does not create a list: a missing member returns false, so the caller has to set one, empty or
// not, beforehand.
template <typename T> bool CHIntent::appendTyped(const QString& name, const typename T::value_type& item, int typeId)
{
    QVariant* v = findMember(name);
    if (v == nullptr || v->userType() != typeId) {
        return false;
    }
    T list = v->value<T>();
    *v = QVariant(); // drop the variant's reference so the append does not copy the list
    list.append(item);
    v->setValue(list);
    return true;
}

bool CHIntent::setLongLong(const QString& name, qlonglong value)
{
    QVariant* v = findMember(name);
    // A number member keeps its kind: writing 5 into a Double member stores 5.0 instead of failing
    // on the type.
    if (v != nullptr && v->userType() == QMetaType::Double) {
        v->setValue(static_cast<double>(value));
        return true;
    }
    return setTyped(name, value, QMetaType::LongLong);
}

bool CHIntent::setInt(const QString& name, int value)
{
    return setLongLong(name, static_cast<qlonglong>(value));
}

bool CHIntent::setBool(const QString& name, bool value)
{
    return setTyped(name, value, QMetaType::Bool);
}

bool CHIntent::setDouble(const QString& name, double value)
{
    QVariant* v = findMember(name);
    // The reverse case: 2.9 written to an integer member is stored as 2, and out-of-range values
    // are clamped.
    if (v != nullptr && v->userType() == QMetaType::LongLong) {
        v->setValue(truncateToLongLong(value));
        return true;
    }
    return setTyped(name, value, QMetaType::Double);
}

bool CHIntent::setString(const QString& name, const QString& value)
{
    return setTyped(name, value, QMetaType::QString);
}

bool CHIntent::setString(const QString& name, const char* utf8)
{
    return setString(name, utf8 == nullptr ? QString() : QString::fromUtf8(utf8));
}

bool CHIntent::setString(const QString& name, const std::string& utf8)
{
    return setString(name, QString::fromStdString(utf8));
}

// ---- Text, integer, double and boolean lists ----

QStringList CHIntent::getStringList(const QString& name, bool& found) const
{
    return getTyped<QStringList>(name, QMetaType::QStringList, found);
}

bool CHIntent::setStringList(const QString& name, const QStringList& value)
{
    return setTyped(name, value, QMetaType::QStringList);
}

QString CHIntent::getStringListItem(const QString& name, qint64 index, bool& found) const
{
    return getTypedItem<QStringList>(name, QMetaType::QStringList, index, QString(), found);
}

bool CHIntent::appendToStringList(const QString& name, const QString& value)
{
    return appendTyped<QStringList>(name, value, QMetaType::QStringList);
}

IntList CHIntent::getIntList(const QString& name, bool& found) const
{
    return getTyped<IntList>(name, intListTypeId(), found);
}

bool CHIntent::setIntList(const QString& name, const IntList& value)
{
    return setTyped(name, value, intListTypeId());
}

qlonglong CHIntent::getIntListItem(const QString& name, qint64 index, bool& found) const
{
    return getTypedItem<IntList>(name, intListTypeId(), index, kIntItemNotFound, found);
}

bool CHIntent::appendToIntList(const QString& name, qlonglong value)
{
    return appendTyped<IntList>(name, value, intListTypeId());
}

DoubleList CHIntent::getDoubleList(const QString& name, bool& found) const
{
    return getTyped<DoubleList>(name, doubleListTypeId(), found);
}

bool CHIntent::setDoubleList(const QString& name, const DoubleList& value)
{
    return setTyped(name, value, doubleListTypeId());
}

double CHIntent::getDoubleListItem(const QString& name, qint64 index, bool& found) const
{
    return getTypedItem<DoubleList>(name, doubleListTypeId(), index, kDoubleNotFound, found);
}

bool CHIntent::appendToDoubleList(const QString& name, double value)
{
    return appendTyped<DoubleList>(name, value, doubleListTypeId());
}

BoolList CHIntent::getBoolList(const QString& name, bool& found) const
{
    return getTyped<BoolList>(name, boolListTypeId(), found);
}

bool CHIntent::setBoolList(const QString& name, const BoolList& value)
{
    return setTyped(name, value, boolListTypeId());
}

bool CHIntent::getBoolListItem(const QString& name, qint64 index, bool& found) const
{
    return getTypedItem<BoolList>(name, boolListTypeId(), index, false, found);
}

bool CHIntent::appendToBoolList(const QString& name, bool value)
{
    return appendTyped<BoolList>(name, value, boolListTypeId());
}

// ---- Object lists and nested objects ----

HIntentList CHIntent::getObjectList(const QString& name, bool& found) const
{
    // The list is a copy, but its pointers lead to the stored objects, so editing an item edits
    // the tree. getObject shares its object in the same way.
    return getTyped<HIntentList>(name, hIntentListTypeId(), found);
}

bool CHIntent::setObjectList(const QString& name, const HIntentList& value, bool resetIds)
{
    if (name.isEmpty()) {
        return false;
    }
    const QVariant* v = findMember(name);
    if (v != nullptr && v->userType() != hIntentListTypeId()) {
        return false;
    }
    HIntentList copy;
    // The clones are complete before setTyped touches the old list, so the caller may pass items
    // that are in it now. Null items are dropped, which can make the stored list shorter than
    // value.
    for (const HSharedPtr& item : value) {
        if (!item.isNull()) {
            copy.append(adoptClone(*item, resetIds));
        }
    }
    return setTyped(name, copy, hIntentListTypeId());
}

HSharedPtr CHIntent::getObjectListItem(const QString& name, qint64 index, bool& found) const
{
    return getTypedItem<HIntentList>(name, hIntentListTypeId(), index, HSharedPtr(), found);
}

bool CHIntent::appendToObjectList(const QString& name, const HSharedPtr& object, bool resetIds)
{
    return appendToObjectList(name, object.data(), resetIds);
}

// Stores a clone, so later changes to the caller's object do not reach the list. The list must
// exist already.
bool CHIntent::appendToObjectList(const QString& name, const CHIntent* object, bool resetIds)
{
    const QVariant* v = findMember(name);
    if (object == nullptr || v == nullptr || v->userType() != hIntentListTypeId()) {
        return false;
    }
    return appendTyped<HIntentList>(name, adoptClone(*object, resetIds), hIntentListTypeId());
}

HSharedPtr CHIntent::getObject(const QString& name, bool& found) const
{
    return getTyped<HSharedPtr>(name, hSharedPtrTypeId(), found);
}

bool CHIntent::setObject(const QString& name, const HSharedPtr& object, bool resetIds)
{
    return setObject(name, object.data(), resetIds);
}

// Refuses a null object, so a member cannot be emptied this way; removeMember does that.
bool CHIntent::setObject(const QString& name, const CHIntent* object, bool resetIds)
{
    if (name.isEmpty() || object == nullptr) {
        return false;
    }
    const QVariant* v = findMember(name);
    if (v != nullptr && v->userType() != hSharedPtrTypeId()) {
        return false;
    }
    return setTyped(name, adoptClone(*object, resetIds), hSharedPtrTypeId());
}

// ---- Any member type ----

int CHIntent::listSize(const QString& name) const
{
    // An empty list gives 0; a missing member or one that is no list gives -1.
    const QVariant* v = findMember(name);
    if (v == nullptr) {
        return -1;
    }
    const int type = v->userType();
    if (type == QMetaType::QStringList) {
        return v->value<QStringList>().size();
    }
    if (type == intListTypeId()) {
        return v->value<IntList>().size();
    }
    if (type == doubleListTypeId()) {
        return v->value<DoubleList>().size();
    }
    if (type == boolListTypeId()) {
        return v->value<BoolList>().size();
    }
    if (type == hIntentListTypeId()) {
        return v->value<HIntentList>().size();
    }
    return -1;
}

// Wraps a single value in a list of one under the same name: LongLong 7 becomes IntList {7}. The
// member is removed and added again, so it moves to the end of the member order. A member that is
// a list already is refused.
bool CHIntent::convertToList(const QString& name)
{
    const QVariant* v = findMember(name);
    if (v == nullptr) {
        return false;
    }
    const int type = v->userType();
    if (type == hSharedPtrTypeId()) {
        // The list shares ownership of the object, which keeps it alive once removeMember destroys
        // the variant. setObjectList then stores a clone with its ids kept.
        const HIntentList single{v->value<HSharedPtr>()};
        removeMember(name);
        return setObjectList(name, single, false);
    }
    QVariant list;
    switch (type) {
    case QMetaType::Double:
        list = QVariant::fromValue(DoubleList{v->toDouble()});
        break;
    case QMetaType::QString:
        list = QVariant(QStringList{v->toString()});
        break;
    case QMetaType::LongLong:
        list = QVariant::fromValue(IntList{v->toLongLong()});
        break;
    case QMetaType::Bool:
        list = QVariant::fromValue(BoolList{v->toBool()});
        break;
    default:
        return false;
    }
    // After this call v points at a destroyed value, which is why the list is built first.
    removeMember(name);
    addMember(name, list);
    return true;
}

bool CHIntent::copyMembersTo(const HSharedPtr& target, const QStringList& excluded) const
{
    return !target.isNull() && copyMembersTo(*target, excluded);
}

// Returns true once a member passes the filters, even if the target refuses it: the setters'
// results are not read, and a target member of an incompatible type stays as it is. The exclusions
// apply to this level, not inside nested objects.
bool CHIntent::copyMembersTo(CHIntent& target, const QStringList& excluded) const
{
    bool any = false;
    for (const Member& m : m_members) {
        if (isStandardMember(m.name) || m.name.contains(QLatin1String("__attr")) || excluded.contains(m.name)) {
            continue;
        }
        any = true;
        const QVariant& v = *m.value;
        const int type = v.userType();
        switch (type) {
        case QMetaType::Bool:
            target.setBool(m.name, v.toBool());
            break;
        case QMetaType::LongLong:
            target.setLongLong(m.name, v.toLongLong());
            break;
        case QMetaType::Double:
            target.setDouble(m.name, v.toDouble());
            break;
        case QMetaType::QString:
            target.setString(m.name, v.toString());
            break;
        case QMetaType::QStringList:
            target.setStringList(m.name, v.toStringList());
            break;
        default:
            if (type == intListTypeId()) {
                target.setIntList(m.name, v.value<IntList>());
            } else if (type == doubleListTypeId()) {
                target.setDoubleList(m.name, v.value<DoubleList>());
            } else if (type == boolListTypeId()) {
                target.setBoolList(m.name, v.value<BoolList>());
            } else if (type == hIntentListTypeId()) {
                // The copies are made with resetIds, so list items that are active records arrive
                // with reset standard members.
                target.setObjectList(m.name, v.value<HIntentList>(), true);
            } else if (type == hSharedPtrTypeId()) {
                target.setObject(m.name, v.value<HSharedPtr>(), true);
            }
        }
    }
    return any;
}

bool CHIntent::copyMembersTo(const HSharedPtr& source, const HSharedPtr& target, const QStringList& excluded)
{
    return !source.isNull() && source->copyMembersTo(target, excluded);
}

// Follows the names from object to object: {"A", "B"} returns member B of this object's member A.
// An empty path returns null, not this object, and a step that is missing or not an object ends
// the search with null.
HSharedPtr CHIntent::getObjectByPath(const QStringList& path) const
{
    HSharedPtr current;
    const CHIntent* at = this;
    for (const QString& name : path) {
        bool found = false;
        current = at->getObject(name, found);
        if (current.isNull()) {
            return HSharedPtr();
        }
        at = current.data();
    }
    return current;
}

bool CHIntent::removeListItem(const QString& name, qint64 index)
{
    QVariant* v = findMember(name);
    if (v == nullptr || index < 0) {
        return false;
    }
    const int type = v->userType();
    // Works on a copy of the list and writes it back only after a successful removal.
    auto removeAt = [&](auto list) {
        if (index >= list.size()) {
            return false;
        }
        list.removeAt(static_cast<int>(index));
        v->setValue(list);
        return true;
    };
    if (type == QMetaType::QStringList) {
        return removeAt(v->value<QStringList>());
    }
    if (type == intListTypeId()) {
        return removeAt(v->value<IntList>());
    }
    if (type == doubleListTypeId()) {
        return removeAt(v->value<DoubleList>());
    }
    if (type == boolListTypeId()) {
        return removeAt(v->value<BoolList>());
    }
    if (type == hIntentListTypeId()) {
        // Object lists need their own path, because the parent link of the removed object has to
        // be cut; the pointer from takeAt keeps it alive for that.
        HIntentList list = v->value<HIntentList>();
        if (index >= list.size()) {
            return false;
        }
        const HSharedPtr removed = list.takeAt(static_cast<int>(index));
        if (!removed.isNull() && removed->parent() == this) {
            removed->setParent(nullptr);
        }
        v->setValue(list);
        return true;
    }
    return false;
}

// The store is looked up on each call, so one installed later is picked up. Without a store the
// result is 0; otherwise it is what the store returns.
qint64 CHIntent::save(qint64 ownerId, const QString& ownerClass)
{
    CHIntentStorage* storage = CHIntentStorage::installed();
    if (storage == nullptr) {
        printNoStore(*this, "Save");
        return 0;
    }
    return storage->save(*this, ownerId, ownerClass);
}

qint64 CHIntent::update(bool write)
{
    CHIntentStorage* storage = CHIntentStorage::installed();
    if (storage == nullptr) {
        printNoStore(*this, "Update");
        return 0;
    }
    return storage->update(*this, write);
}

// Asks the store to remove this object; nothing here touches the members in memory. Without a
// store the result is false.
bool CHIntent::remove()
{
    CHIntentStorage* storage = CHIntentStorage::installed();
    if (storage == nullptr) {
        printNoStore(*this, "Remove");
        return false;
    }
    return storage->remove(*this);
}
