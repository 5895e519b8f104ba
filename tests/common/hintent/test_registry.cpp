/*
 * Checks that classes can be made by name through CHIntentRegistry and that each data class copies
 * itself as its own type. The prototype objects at namespace scope register their classes during
 * static initialisation, and the tests then ask for instances by class name. Objects in one source
 * file are initialised in the order of their definitions, so moving the prototypes changes which
 * class owns a name claimed twice.
 */
#include "chintentprototype.h"
#include "chintentregistry.h"
#include "hintenttest.h"

#include <gtest/gtest.h>

namespace {

const CHIntentPrototype<CTestRecord> gRecordPrototype;
const CHIntentPrototype<CTestChild> gChildPrototype;

// A second class that claims an already registered name.
class CTestImpostor : public CHIntentInheritor
{
public:
    // Passes on the class name of CTestRecord and adds a member which that class lacks, so an
    // instance made by the wrong prototype can be recognised.
    CTestImpostor() : CHIntentInheritor(QStringLiteral("CTestRecord")) { setString(QStringLiteral("Impostor"), "x"); }
    CTestImpostor(const CTestImpostor&) = default;
    ~CTestImpostor() override = default;
    CHIntent* clone() const override { return new CTestImpostor(*this); }
    CHIntent* create() const override { return new CTestImpostor(); }
};
// Stays below the record's prototype: the first registration of a name wins, and this one must
// come second to be turned away.
const CHIntentPrototype<CTestImpostor> gImpostorPrototype;

} // namespace

TEST(HIntentRegistry, CreateInstanceGivesFreshDefaultsOfTheRegisteredClass)
{
    ASSERT_TRUE(CHIntentRegistry::isClassRegistered(q("CTestRecord")));
    // Changing the prototype does not leak into new instances.
    gRecordPrototype.prototype()->setString(q("Name"), q("changed"));

    const HSharedPtr made = CHIntentRegistry::createInstance(q("CTestRecord"), false);
    ASSERT_TRUE(made);
    // The class name is just text, and the impostor carries the same one. The cast proves the C++
    // type.
    EXPECT_TRUE(dynamic_cast<CTestRecord*>(made.data()) != nullptr);
    EXPECT_EQ(s(made->className()), "CTestRecord");
    EXPECT_TRUE(made->isActiveRecord());
    bool found = false;
    EXPECT_EQ(made->getLongLong(q("h_id"), found), -1);
    EXPECT_EQ(s(made->getString(q("Name"), found)), "default");
    EXPECT_FALSE(made->hasMember(q("Impostor"))); // the first registration stays
    EXPECT_EQ(CHIntentRegistry::prototypeOf(q("CTestRecord")), gRecordPrototype.prototype());
    EXPECT_TRUE(CHIntentRegistry::registeredClassNames().contains(q("CTestChild")));

    const HSharedPtr child = made->getObject(q("Child"), found);
    ASSERT_TRUE(child);
    EXPECT_EQ(s(child->className()), "CTestChild");
    EXPECT_EQ(child->parent(), made.data());
}

TEST(HIntentRegistry, UnregisteredNamesGiveNullOrAPlainObject)
{
    EXPECT_FALSE(CHIntentRegistry::isClassRegistered(q("CNotThere")));
    EXPECT_TRUE(CHIntentRegistry::createInstance(q("CNotThere"), false).isNull());
    EXPECT_TRUE(CHIntentRegistry::prototypeOf(q("CNotThere")).isNull());
    // With true as second argument an unknown name yields an empty CHIntent carrying that name;
    // with false, as above, it yields null.
    const HSharedPtr plain = CHIntentRegistry::createInstance(q("CNotThere"), true);
    ASSERT_TRUE(plain);
    EXPECT_EQ(s(plain->className()), "CNotThere");
    EXPECT_TRUE(plain->memberNames().isEmpty());
    EXPECT_FALSE(plain->isActiveRecord());
    // Names are case-sensitive.
    EXPECT_FALSE(CHIntentRegistry::isClassRegistered(q("ctestrecord")));
}

TEST(HIntentRegistry, DataClassClonesKeepTheirClassAndCopyDeeply)
{
    CTestRecord record;
    record.setString(q("Name"), q("mine"));
    // clone returns a raw pointer owned by the caller, so the smart pointer has to take it at
    // once.
    const std::unique_ptr<CHIntent> copy(record.clone());
    ASSERT_TRUE(dynamic_cast<CTestRecord*>(copy.get()) != nullptr);
    bool found = false;
    EXPECT_EQ(s(copy->getString(q("Name"), found)), "mine");
    copy->getObject(q("Child"), found)->setString(q("Label"), q("changed"));
    EXPECT_EQ(s(record.getObject(q("Child"), found)->getString(q("Label"), found)), "child");

    // create starts from the class defaults and ignores the object it is called on, whose "Name"
    // is "mine" at this point.
    const std::unique_ptr<CHIntent> fresh(record.create());
    EXPECT_EQ(s(fresh->getString(q("Name"), found)), "default");
}

TEST(HIntentRegistry, RegistrationMakesLocal8BitTextUtf8)
{
    // German and Japanese letters together do not fit a one-byte encoding, so a locale codec of
    // that kind would lose characters on the way back.
    const QString name = q("Grüße 日本語");
    EXPECT_EQ(name.toLocal8Bit(), name.toUtf8());
    EXPECT_EQ(QString::fromLocal8Bit(name.toLocal8Bit()), name);
}
