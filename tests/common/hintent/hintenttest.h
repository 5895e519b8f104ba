#pragma once

#include "chintentinheritor.h"

#include <gtest/gtest.h>

#include <QString>

#include <limits>

#include <string>

// Small data classes for the store's tests; registered by test_registry.cpp.
class CTestChild : public CHIntentInheritor
{
public:
    CTestChild() : CHIntentInheritor(QStringLiteral("CTestChild"))
    {
        setString(QStringLiteral("Label"), QStringLiteral("child"));
        setInt(QStringLiteral("Count"), 1);
        enableActiveRecord();
    }
    CTestChild(const CTestChild&) = default;
    ~CTestChild() override = default;
    CHIntent* clone() const override { return new CTestChild(*this); }
    CHIntent* create() const override { return new CTestChild(); }
};

class CTestRecord : public CHIntentInheritor
{
public:
    CTestRecord() : CHIntentInheritor(QStringLiteral("CTestRecord"))
    {
        setString(QStringLiteral("Name"), QStringLiteral("default"));
        setInt(QStringLiteral("Interval"), 5);
        setDouble(QStringLiteral("Ratio"), 0.5);
        setBool(QStringLiteral("Enabled"), true);
        setStringList(QStringLiteral("Tags"), QStringList{QStringLiteral("one")});
        const CTestChild child;
        setObject(QStringLiteral("Child"), &child, true);
        setObjectList(QStringLiteral("Items"), HIntentList(), true);
        enableActiveRecord();
    }
    CTestRecord(const CTestRecord&) = default;
    ~CTestRecord() override = default;
    CHIntent* clone() const override { return new CTestRecord(*this); }
    CHIntent* create() const override { return new CTestRecord(); }
};

inline QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
inline std::string s(const QString& text)
{
    return text.toStdString();
}

// One object holding every member type, nested objects and lists included.
inline HSharedPtr everyType()
{
    HSharedPtr o(new CHIntent(q("Doc")));
    o->enableActiveRecord();
    o->setLongLong(q("wide"), 5000000000LL);
    o->setLongLong(q("negative"), -9223372036854775807LL - 1);
    o->setBool(q("flag"), true);
    o->setDouble(q("ratio"), 0.1);
    o->setDouble(q("third"), 1.0 / 3.0);
    o->setString(q("text"), q("Grüße \"quoted\" \\ 日本語\n"));
    o->setStringList(q("names"), QStringList{q("a"), q("b")});
    o->setIntList(q("ints"), IntList{1, -2, 5000000000LL});
    o->setDoubleList(q("doubles"), DoubleList{2.5, 1e-7});
    o->setBoolList(q("bools"), BoolList{true, false});
    CHIntent item(q("ignored"));
    item.setString(q("id"), q("first"));
    HSharedPtr second(new CHIntent);
    second->setLongLong(q("n"), 2);
    o->setObjectList(q("items"), HIntentList{HSharedPtr(new CHIntent(item)), second}, false);
    CHIntent schedule;
    CHIntent deeper;
    deeper.setString(q("leaf"), q("x"));
    schedule.setObject(q("Deeper"), &deeper, false);
    o->setObject(q("Schedule"), &schedule, false);
    return o;
}

// What everyType() is after a write and a read: types follow the JSON values.
inline void expectEveryTypeReadBack(const HSharedPtr& back)
{
    ASSERT_TRUE(back);
    bool found = false;
    EXPECT_EQ(back->getLongLong(q("wide"), found), 5000000000LL);
    EXPECT_EQ(back->memberType(q("wide")), QMetaType::LongLong);
    EXPECT_EQ(back->getLongLong(q("negative"), found), std::numeric_limits<qlonglong>::min());
    EXPECT_TRUE(back->getBool(q("flag"), found));
    EXPECT_EQ(back->getDouble(q("ratio"), found), 0.1);
    EXPECT_EQ(back->getDouble(q("third"), found), 1.0 / 3.0);
    EXPECT_EQ(back->getString(q("text"), found), q("Grüße \"quoted\" \\ 日本語\n"));
    EXPECT_EQ(back->getStringList(q("names"), found), (QStringList{q("a"), q("b")}));
    EXPECT_EQ(back->getIntList(q("ints"), found), (IntList{1, -2, 5000000000LL}));
    EXPECT_EQ(back->getDoubleList(q("doubles"), found), (DoubleList{2.5, 1e-7}));
    // Booleans in arrays come back as texts.
    EXPECT_EQ(back->getStringList(q("bools"), found), (QStringList{q("true"), q("false")}));
    ASSERT_EQ(back->listSize(q("items")), 2);
    EXPECT_EQ(s(back->getObjectListItem(q("items"), 0, found)->getString(q("id"), found)), "first");
    EXPECT_EQ(back->getObjectListItem(q("items"), 1, found)->getLongLong(q("n"), found), 2);
    const HSharedPtr leaf = back->getObjectByPath({q("Schedule"), q("Deeper")});
    ASSERT_TRUE(leaf);
    EXPECT_EQ(s(leaf->getString(q("leaf"), found)), "x");
    EXPECT_EQ(s(leaf->className()), "Deeper");
    EXPECT_FALSE(back->hasMember(q("h_id")));
}
