#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

class CDBConnection;
class CHIntent;
typedef QSharedPointer<CHIntent> HSharedPtr;
typedef QList<HSharedPtr> HIntentList;
typedef QList<qlonglong> IntList;
typedef QList<double> DoubleList;
typedef QList<bool> BoolList;

// A stored object: a class name and a table of named, typed members.
//
// Owns every member value. Nested objects and list items are shared through HSharedPtr;
// whatever a setter stores is a clone of what it was given, whose parent link is this
// object, so a tree never has cycles and getters hand out the stored objects themselves.
// The parent link is borrowed. Accessors never throw, log or print; an object is used by
// one thread at a time. Members are visited in the order they were created.
class CHIntent
{
public:
    // Values the getters return for a member that is missing or of another type.
    static constexpr qlonglong kIntNotFound = -3276890;
    static constexpr double kDoubleNotFound = -65335.0;
    static constexpr qlonglong kIntItemNotFound = -32768;

    CHIntent();
    explicit CHIntent(const QString& className);
    CHIntent(const CHIntent& other);
    CHIntent& operator=(const CHIntent& other) { return assign(other); }

    // Virtual operations; their order is part of the class's contract.
    virtual CHIntent& assign(const CHIntent& other);
    virtual ~CHIntent();
    virtual CHIntent* clone() const;  // caller owns
    virtual CHIntent* create() const; // caller owns; a fresh default object of the same class
    // Database row of the object: its id (0 on failure), and whether it was removed.
    // Each runs as one transaction on one pooled connection; update(false) reloads.
    // They go through the installed CHIntentStorage (chintentstorage.cpp); without one
    // they fail.
    virtual qint64 save(qint64 ownerId = -1, const QString& ownerClass = QString());
    virtual qint64 update(bool write);
    virtual bool remove();
    // Hooks for data classes; the store itself never calls them.
    virtual void onSaving() {}
    virtual void onSaved() {}
    virtual void onLoaded() {}
    virtual bool canSave() { return true; }
    virtual bool canRemove() { return true; }

    void clear();

    // Database side (chintent_record.cpp, in the store). Statement failures are reported with this
    // object's class name as context; executeSql binds values in order (qint64 as
    // integers, everything else as text) and rolls back on failure when asked.
    bool beginOrCommit(const QSharedPointer<CDBConnection>& connection, bool begin) const;
    bool rollback(const QSharedPointer<CDBConnection>& connection) const;
    bool executeSql(const QSharedPointer<CDBConnection>& connection, const QString& sql, bool rollbackOnError) const;
    bool executeSql(const QSharedPointer<CDBConnection>& connection, const QString& sql, const QVariantList& values,
                    bool rollbackOnError) const;
    // True when this tree matches the registered prototypes; prints why not.
    bool validateForSave() const;

    // Class name, parent link, flags.
    void setClassName(const QString& className) { m_className = className; }
    QString className() const { return m_className; }
    void setParent(CHIntent* parent) { m_parent = parent; }
    CHIntent* parent() const { return m_parent; }
    void enableActiveRecord();
    bool isActiveRecord() const { return m_activeRecord; }
    QStringList uniqueMembers() const { return m_uniqueMembers; }
    bool addUniqueMember(const QString& name);

    // Member table.
    bool hasMember(const QString& name) const;
    QVariant* findMember(const QString& name) const; // owned by this object
    int memberType(const QString& name) const;
    QStringList memberNames() const;
    bool removeMember(const QString& name);
    bool changeMemberType(const QString& name, int typeId);

    // Standard members of active-record objects: the row id, the owner's row id and class
    // (-1 and empty until stored as a child), the times of the first and the last write.
    static constexpr char kIdMember[] = "h_id";
    static constexpr char kOwnerIdMember[] = "attachable_id";
    static constexpr char kOwnerTypeMember[] = "attachable_type";
    static constexpr char kCreatedAtMember[] = "created_at";
    static constexpr char kUpdateAtMember[] = "update_at";
    static const QStringList& standardMemberNames();
    static bool isStandardMember(const QString& name);
    void resetStandardMembers();
    void removeStandardMembers();
    void resetStandardMembersRecursive();

    // Scalars.
    qlonglong getLongLong(const QString& name, bool& found) const;
    int getInt(const QString& name, bool& found) const;
    bool getBool(const QString& name, bool& found) const;
    double getDouble(const QString& name, bool& found) const;
    QString getString(const QString& name, bool& found) const;
    bool setLongLong(const QString& name, qlonglong value);
    bool setInt(const QString& name, int value);
    bool setBool(const QString& name, bool value);
    bool setDouble(const QString& name, double value);
    bool setString(const QString& name, const QString& value);
    bool setString(const QString& name, const char* utf8);
    bool setString(const QString& name, const std::string& utf8);

    // Text lists.
    QStringList getStringList(const QString& name, bool& found) const;
    bool setStringList(const QString& name, const QStringList& value);
    QString getStringListItem(const QString& name, qint64 index, bool& found) const;
    bool appendToStringList(const QString& name, const QString& value);

    // Integer, double and boolean lists.
    IntList getIntList(const QString& name, bool& found) const;
    bool setIntList(const QString& name, const IntList& value);
    qlonglong getIntListItem(const QString& name, qint64 index, bool& found) const;
    bool appendToIntList(const QString& name, qlonglong value);
    DoubleList getDoubleList(const QString& name, bool& found) const;
    bool setDoubleList(const QString& name, const DoubleList& value);
    double getDoubleListItem(const QString& name, qint64 index, bool& found) const;
    bool appendToDoubleList(const QString& name, double value);
    BoolList getBoolList(const QString& name, bool& found) const;
    bool setBoolList(const QString& name, const BoolList& value);
    bool getBoolListItem(const QString& name, qint64 index, bool& found) const;
    bool appendToBoolList(const QString& name, bool value);

    // Object lists and nested objects. With resetIds, stored clones that are active
    // records get fresh standard members, so that they are saved as new rows.
    HIntentList getObjectList(const QString& name, bool& found) const;
    bool setObjectList(const QString& name, const HIntentList& value, bool resetIds);
    HSharedPtr getObjectListItem(const QString& name, qint64 index, bool& found) const;
    bool appendToObjectList(const QString& name, const HSharedPtr& object, bool resetIds);
    bool appendToObjectList(const QString& name, const CHIntent* object, bool resetIds);
    HSharedPtr getObject(const QString& name, bool& found) const;
    bool setObject(const QString& name, const HSharedPtr& object, bool resetIds);
    bool setObject(const QString& name, const CHIntent* object, bool resetIds);
    template <typename T> QSharedPointer<T> getObjectAs(const QString& name, bool& found) const;
    template <typename T> QSharedPointer<T> getObjectListItemAs(const QString& name, qint64 index, bool& found) const;

    // Any member type.
    int listSize(const QString& name) const;
    bool convertToList(const QString& name);
    bool copyMembersTo(const HSharedPtr& target, const QStringList& excluded) const;
    // The same into an object the caller holds; false when nothing was copied.
    bool copyMembersTo(CHIntent& target, const QStringList& excluded) const;
    static bool copyMembersTo(const HSharedPtr& source, const HSharedPtr& target, const QStringList& excluded);
    HSharedPtr getObjectByPath(const QStringList& path) const;
    bool removeListItem(const QString& name, qint64 index);

    // Variant type ids of the program-defined member types ("HSharedPtr", "HIntentList",
    // "IntList", "DoubleList", "BoolList"); registered once per process.
    static void registerMemberTypes();
    static int hSharedPtrTypeId();
    static int hIntentListTypeId();
    static int intListTypeId();
    static int doubleListTypeId();
    static int boolListTypeId();

protected:
    // Deep copy into an object that has no members yet.
    void copyFrom(const CHIntent& other);

private:
    struct Member
    {
        QString name;
        std::unique_ptr<QVariant> value;
    };

    QVariant* addMember(const QString& name, const QVariant& value);
    template <typename T> bool setTyped(const QString& name, const T& value, int typeId);
    template <typename T> T getTyped(const QString& name, int typeId, bool& found) const;
    template <typename T>
    typename T::value_type getTypedItem(const QString& name, int typeId, qint64 index,
                                        const typename T::value_type& notFound, bool& found) const;
    template <typename T> bool appendTyped(const QString& name, const typename T::value_type& item, int typeId);
    HSharedPtr adoptClone(const CHIntent& object, bool resetIds);
    void releaseObjects(const QVariant& value);

    std::vector<Member> m_members; // creation order
    QHash<QString, QVariant*> m_index;
    CHIntent* m_parent = nullptr; // borrowed
    QString m_className;
    bool m_activeRecord = false;
    QStringList m_uniqueMembers;
};

Q_DECLARE_METATYPE(HSharedPtr)

template <typename T> QSharedPointer<T> CHIntent::getObjectAs(const QString& name, bool& found) const
{
    QSharedPointer<T> result = qSharedPointerDynamicCast<T>(getObject(name, found));
    found = found && !result.isNull();
    return result;
}

template <typename T>
QSharedPointer<T> CHIntent::getObjectListItemAs(const QString& name, qint64 index, bool& found) const
{
    QSharedPointer<T> result = qSharedPointerDynamicCast<T>(getObjectListItem(name, index, found));
    found = found && !result.isNull();
    return result;
}
