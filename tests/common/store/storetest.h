#pragma once

#include "cdbconnection.h"
#include "cdbconnectionpool.h"
#include "cdbstatement.h"
#include "chintentinheritor.h"
#include "ctablemapping.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <string>

// Data classes of the store's tests; registered in storetest.cpp.
class CStoreLeaf : public CHIntentInheritor
{
public:
    CStoreLeaf() : CHIntentInheritor(QStringLiteral("CStoreLeaf"))
    {
        setString(QStringLiteral("Label"), QString());
        setLongLong(QStringLiteral("Count"), 0);
        enableActiveRecord();
    }
    CStoreLeaf(const CStoreLeaf&) = default;
    ~CStoreLeaf() override = default;
    CHIntent* clone() const override { return new CStoreLeaf(*this); }
    CHIntent* create() const override { return new CStoreLeaf(); }
};

class CStoreItem : public CHIntentInheritor
{
public:
    CStoreItem() : CHIntentInheritor(QStringLiteral("CStoreItem"))
    {
        setString(QStringLiteral("Name"), QString());
        const CStoreLeaf leaf;
        setObject(QStringLiteral("Leaf"), &leaf, true);
        enableActiveRecord();
    }
    CStoreItem(const CStoreItem&) = default;
    ~CStoreItem() override = default;
    CHIntent* clone() const override { return new CStoreItem(*this); }
    CHIntent* create() const override { return new CStoreItem(); }
};

// Every stored member type, a nested object and an object list.
class CStoreOwner : public CHIntentInheritor
{
public:
    CStoreOwner() : CHIntentInheritor(QStringLiteral("CStoreOwner"))
    {
        setString(QStringLiteral("Name"), QString());
        setLongLong(QStringLiteral("Version"), 0);
        setDouble(QStringLiteral("Ratio"), 0.0);
        setBool(QStringLiteral("Enabled"), false);
        setString(QStringLiteral("Path"), QString());
        setStringList(QStringLiteral("Tags"), QStringList());
        setIntList(QStringLiteral("Ints"), IntList());
        setDoubleList(QStringLiteral("Doubles"), DoubleList());
        setBoolList(QStringLiteral("Bools"), BoolList());
        const CStoreLeaf leaf;
        setObject(QStringLiteral("Child"), &leaf, true);
        setObjectList(QStringLiteral("Items"), HIntentList(), true);
        enableActiveRecord();
    }
    CStoreOwner(const CStoreOwner&) = default;
    ~CStoreOwner() override = default;
    CHIntent* clone() const override { return new CStoreOwner(*this); }
    CHIntent* create() const override { return new CStoreOwner(); }
};

// A class that may hold itself, for link cycles in a damaged file.
class CStoreNode : public CHIntentInheritor
{
public:
    CStoreNode() : CHIntentInheritor(QStringLiteral("CStoreNode"))
    {
        setString(QStringLiteral("Name"), QString());
        setObjectList(QStringLiteral("Children"), HIntentList(), true);
        enableActiveRecord();
    }
    CStoreNode(const CStoreNode&) = default;
    ~CStoreNode() override = default;
    CHIntent* clone() const override { return new CStoreNode(*this); }
    CHIntent* create() const override { return new CStoreNode(); }
};

class CStoreUnique : public CHIntentInheritor
{
public:
    CStoreUnique() : CHIntentInheritor(QStringLiteral("CStoreUnique"))
    {
        setString(QStringLiteral("Key"), QString());
        setString(QStringLiteral("Value"), QString());
        addUniqueMember(QStringLiteral("Key"));
        enableActiveRecord();
    }
    CStoreUnique(const CStoreUnique&) = default;
    ~CStoreUnique() override = default;
    CHIntent* clone() const override { return new CStoreUnique(*this); }
    CHIntent* create() const override { return new CStoreUnique(); }
};

// Member names that hold the column separator.
class CStoreOdd : public CHIntentInheritor
{
public:
    CStoreOdd() : CHIntentInheritor(QStringLiteral("CStoreOdd"))
    {
        setString(QStringLiteral("a_h_b"), QString());
        setString(QStringLiteral("Plain"), QString());
        enableActiveRecord();
    }
    CStoreOdd(const CStoreOdd&) = default;
    ~CStoreOdd() override = default;
    CHIntent* clone() const override { return new CStoreOdd(*this); }
    CHIntent* create() const override { return new CStoreOdd(); }
};

// Not an active record: gets no table.
class CStorePlain : public CHIntentInheritor
{
public:
    CStorePlain() : CHIntentInheritor(QStringLiteral("CStorePlain")) { setString(QStringLiteral("Name"), QString()); }
    CStorePlain(const CStorePlain&) = default;
    ~CStorePlain() override = default;
    CHIntent* clone() const override { return new CStorePlain(*this); }
    CHIntent* create() const override { return new CStorePlain(); }
};

namespace storetest {

inline QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
inline std::string s(const QString& text)
{
    return text.toStdString();
}

using nuvtest::captureStdout;

// Statements on a connection of the test's own, beside the pool.
bool exec(const QString& sql);
// Column 0 of the first row as text, "<none>" without a row.
QString scalar(const QString& sql);
long long rows(const QString& table);

HSharedPtr leaf(const char* label, qlonglong count);
HSharedPtr item(const char* name, const char* leafLabel);
// A new owner holding a leaf "child" and two items "first" and "second".
HSharedPtr ownerTree(const char* name);

// Every case opens the program's own database in its root and creates the tables.
class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace storetest
