/*
 * Checks the default content of the namespace documents and the objects nested in them. The tests
 * construct the data classes directly and compare the member names in order, the type and text
 * form of selected values, and the children. Two further tests cover cloning and the class
 * registry. The helpers turn these checks into short tables: declared() is compared with words(),
 * and expectScalars() takes rows of member, type and value. The default mode also depends on the
 * server support, which its test switches through a scoped object.
 */
#include "ccomponentinventory.h"
#include "chintentjson.h"
#include "chintentregistry.h"
#include "cnuvdata.h"
#include "cnuvsettingsdata.h"
#include "csysteminventory.h"
#include "ctqdata.h"
#include "nuvtest.h"
#include "serversupport.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <functional>

namespace {

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
std::string s(const QString& text)
{
    return text.toStdString();
}

// The members a data class declares, in order, without the standard ones.
QStringList declared(const CHIntent& object)
{
    // The order of memberNames() is kept, so a comparison with words() fails on a moved member as
    // well as on a missing or an additional one.
    QStringList names;
    for (const QString& name : object.memberNames()) {
        if (!CHIntent::isStandardMember(name)) {
            names.append(name);
        }
    }
    return names;
}

QStringList words(const char* spaceSeparated)
{
    // The split keeps empty parts, so a doubled or trailing blank would give an empty name and
    // fail the comparison. In lists written over several literals each piece but the last
    // therefore ends with exactly one blank.
    return q(spaceSeparated).split(QLatin1Char(' '));
}

using ServerSupport = nuvtest::ScopedServerSupport;

// The type ids that memberType() is compared with. Whole numbers are expected as 64-bit values, so
// a member held as a plain int would not match.
const int text = QMetaType::QString;
const int number = QMetaType::LongLong;
const int flag = QMetaType::Bool;

// Values are given as text so that one kind of row serves strings, numbers and flags: the number 5
// is "5" and a set flag is "true".
struct Scalar
{
    const char* member;
    int type;
    const char* value; // the member's text form
};

void expectScalars(const CHIntent& object, std::initializer_list<Scalar> rows)
{
    for (const Scalar& row : rows) {
        bool found = false;
        // The type needs its own check, because the text form alone cannot tell the number 0 from
        // the string "0".
        EXPECT_EQ(object.memberType(q(row.member)), row.type) << row.member;
        EXPECT_EQ(s(object.getString(q(row.member), found)), row.value) << row.member;
    }
}

// Only the pointer is handed on, not whether the member was found. A test that should stop at a
// missing child asserts that the pointer is not null before using it.
HSharedPtr child(const CHIntent& object, const char* name)
{
    bool found = false;
    return object.getObject(q(name), found);
}

} // namespace

TEST(NamespaceDocuments, StatusPageHasItsMembersInOrderWithTheirDefaults)
{
    const CNUVData data;
    EXPECT_EQ(s(data.className()), "CNUVData");
    EXPECT_TRUE(data.isActiveRecord());
    EXPECT_EQ(declared(data),
              words("ServiceState ServiceVersion Mode PollingIntervalInMinutes OperationRequestor StagingDirectory "
                    "IsSelfUpdate ZQXUPPID LastBootUptime LastOperationTime LastUpdatedOmbrixTimeStamp "
                    "IsMaintenanceModeSet IsFirewallLoaded IsFirewallEnabled Verify SelfUpdateStatus NUVCompName ID "
                    "etag isWriteSynced Capabilities IsStagingPathValid"));
    // declared() leaves the standard members out, so their presence is checked separately here.
    for (const QString& name : CHIntent::standardMemberNames()) {
        EXPECT_TRUE(data.hasMember(name)) << s(name);
    }
    expectScalars(data, {{"ServiceState", text, "Disabled"},
                         {"ServiceVersion", text, "6.6.0.0"},
                         {"PollingIntervalInMinutes", number, "5"},
                         {"OperationRequestor", text, "OS Administrator"},
                         {"IsSelfUpdate", flag, "false"},
                         {"ZQXUPPID", number, "0"},
                         {"LastBootUptime", text, "None"},
                         {"IsMaintenanceModeSet", flag, "true"},
                         {"IsFirewallEnabled", flag, "false"},
                         {"Verify", text, "autoVerify"},
                         {"NUVCompName", text, ""},
                         {"ID", text, "ZQNUV"},
                         {"etag", text, ""},
                         {"isWriteSynced", flag, "true"}});
    bool found = false;
    EXPECT_EQ(data.getStringList(q("Capabilities"), found), QStringList{q("BundleRuntimeUpdate")});
    // The default path lies below the root of the test run, so it is computed here and cannot
    // stand as a fixed text in the table above.
    EXPECT_EQ(s(data.getString(q("StagingDirectory"), found)), nuvtest::path("/tmp") + "/stagingdirectory");
}

TEST(NamespaceDocuments, DefaultModeFollowsServerSupport)
{
    bool found = false;
    {
        // The mode is chosen when the object is constructed, so each object is created while its
        // setting is in force: without server support it is "ondemand", with it "autostage". The
        // blocks keep the two settings apart.
        const ServerSupport clear(false);
        EXPECT_EQ(s(CNUVData().getString(q("Mode"), found)), "ondemand");
    }
    {
        const ServerSupport set(true);
        EXPECT_EQ(s(CNUVData().getString(q("Mode"), found)), "autostage");
    }
    // The prototype is built before the server check.
    EXPECT_EQ(s(CHIntentRegistry::prototypeOf(q("CNUVData"))->getString(q("Mode"), found)), "autostage");
}

TEST(NamespaceDocuments, SettingsPageOwnsFourChildrenAndTwoObjectLists)
{
    const CNUVSettingsData settings;
    EXPECT_EQ(declared(settings),
              words("AdditionalBaseline IgnoreWarnings InstallationOptions MessageID InstallOrStageOccurredViaMode "
                    "OptionalComponents RebootOptions RebootAllowed RequestStatus SaveLogs TpmByPassFlag Schedule "
                    "OperationMode UriBaseline StageRetryCount StageRetryDelay UriBaselineVersion InstallSet "
                    "AdditionalMessageIDs DirectDeploy EnableOmbrixQueuedUpdates WaitTimeInSeconds "
                    "UpdateSubOperationAllowed etag isWriteSynced"));
    expectScalars(settings, {{"AdditionalBaseline", text, "None"},
                             {"MessageID", text, "None"},
                             {"RequestStatus", text, "Idle"},
                             {"SaveLogs", flag, "true"},
                             {"TpmByPassFlag", flag, "true"},
                             {"OperationMode", text, "Online"},
                             {"UriBaseline", text, "None"},
                             {"StageRetryCount", number, "2"},
                             {"StageRetryDelay", number, "600"},
                             {"EnableOmbrixQueuedUpdates", flag, "true"},
                             {"WaitTimeInSeconds", number, "0"},
                             {"UpdateSubOperationAllowed", text, "Ignore"}});
    // Both lists have to exist with the list type while holding nothing. Checking the size alone
    // would not show which type the member has.
    for (const char* list : {"InstallSet", "AdditionalMessageIDs"}) {
        EXPECT_EQ(settings.memberType(q(list)), CHIntent::hIntentListTypeId()) << list;
        EXPECT_EQ(settings.listSize(q(list)), 0) << list;
    }

    // One row per child object: the member it hangs on, the class it must have and the members
    // that class declares.
    struct Child
    {
        const char* member;
        const char* className;
        const char* members;
    };
    for (const Child& row :
         {Child{"InstallationOptions", "CNUVInstallationOptions", "Downgrade FirmwareOnly Rewrite SoftwareOnly"},
          Child{"OptionalComponents", "CNUVOptionalComponents", "WRM SNMP WBEM"},
          Child{"RebootOptions", "CNUVRebootOptions", "Action DelaySeconds RebootMessage"},
          Child{"Schedule", "CNUVSchedule", "DateTime Recurrence ScheduleType ScheduleStatus ScheduleOptions"}}) {
        const HSharedPtr object = child(settings, row.member);
        // The assertion ends the test here, since the lines below follow the pointer.
        ASSERT_FALSE(object.isNull()) << row.member;
        EXPECT_EQ(s(object->className()), row.className);
        // The address is compared, so the child must belong to this very settings object and not
        // to another instance of the class.
        EXPECT_EQ(object->parent(), &settings) << row.member;
        EXPECT_EQ(declared(*object), words(row.members)) << row.member;
    }
    expectScalars(*child(settings, "RebootOptions"), {{"Action", text, "IfNeeded"},
                                                      {"DelaySeconds", number, "60"},
                                                      {"RebootMessage", text, "Rebooting this server"}});
    expectScalars(*child(settings, "Schedule"), {{"Recurrence", number, "0"}, {"ScheduleOptions", text, ""}});
    expectScalars(*child(settings, "OptionalComponents"), {{"SNMP", flag, "false"}});
}

TEST(NamespaceDocuments, InventoryDefaultHoldsSingleRecordsNotLists)
{
    const CSystemInventory inventory;
    EXPECT_EQ(declared(inventory),
              words("FailedDependencyComponents ComponentInventory IsInstallerSuccess hasFailedDependency "
                    "HasOmittedComponents NodeStatus RebootRequiredAfterDeploy ComponentCount "
                    "SoftwareAndDriverComponentCount FirmwareComponentCount"));
    // Starts as true so that the false expected below can only come from the call. The member
    // exists, but holds a single object, and reading it as a list must report that nothing was
    // found.
    bool found = true;
    inventory.getObjectList(q("ComponentInventory"), found);
    EXPECT_FALSE(found);
    const HSharedPtr component = child(inventory, "ComponentInventory");
    ASSERT_FALSE(component.isNull());
    EXPECT_EQ(declared(*component), words("ComponentFile ComponentName ComponentType VersionInBaseline "
                                          "InstalledVersion PreviousInstalledVersion RebootRequired "
                                          "DeploymentResult"));
    // Unlike the flags elsewhere in these documents, this member is a string, which the name does
    // not suggest.
    EXPECT_EQ(component->memberType(q("RebootRequired")), QMetaType::QString);
    EXPECT_EQ(declared(*child(inventory, "FailedDependencyComponents")),
              words("ComponentFile ComponentName ComponentType VersionInBaseline InstalledVersion "
                    "ReasonForFailedDependency"));
    for (const char* count : {"ComponentCount", "SoftwareAndDriverComponentCount", "FirmwareComponentCount"}) {
        expectScalars(inventory, {{count, number, "0"}});
    }
}

TEST(NamespaceDocuments, ApplianceDefaultStandsForNoRequest)
{
    const CTQData appliance;
    EXPECT_EQ(declared(appliance),
              words("BaselineUri EnableOmbrixQueuedUpdates InstallState InstallSchedule InstallType etag "
                    "isWriteSynced"));
    expectScalars(appliance, {{"EnableOmbrixQueuedUpdates", flag, "true"}});
    const HSharedPtr state = child(appliance, "InstallState");
    ASSERT_FALSE(state.isNull());
    EXPECT_EQ(declared(*state),
              words("AdditionalMessageIDs InstallOrStageOccurredViaMode InstalledStateTimestamp MessageID State"));
    expectScalars(*state, {{"State", text, "Uninitialized"}});
    // The appliance keeps this list inside "InstallState", whereas the settings page has it at the
    // top level.
    EXPECT_EQ(state->memberType(q("AdditionalMessageIDs")), CHIntent::hIntentListTypeId());
    EXPECT_EQ(declared(*child(appliance, "InstallSchedule")),
              words("DateTime ScheduleOptions ScheduleType ScheduledDelayedDateTime"));
}

TEST(NamespaceDocuments, ClonesHaveTheirOwnChildren)
{
    struct Row
    {
        std::function<CHIntent*()> make;
        const char* child;
        const char* member;
    };
    // One row for each document class with children that is covered here. The functions return raw
    // pointers, which the loop takes over at once into a unique_ptr.
    for (const Row& row : {Row{[] { return new CNUVSettingsData(); }, "Schedule", "ScheduleStatus"},
                           Row{[] { return new CTQData(); }, "InstallState", "State"},
                           Row{[] { return new CSystemInventory(); }, "ComponentInventory", "ComponentName"}}) {
        const std::unique_ptr<CHIntent> source(row.make());
        const std::unique_ptr<CHIntent> copy(source->clone());
        EXPECT_EQ(copy->className(), source->className());
        bool found = false;
        // The default is remembered before the copy is changed. If the clone shared its child with
        // the source, writing "changed" through the copy would alter this value too.
        const QString before = child(*source, row.child)->getString(q(row.member), found);
        child(*copy, row.child)->setString(q(row.member), q("changed"));
        EXPECT_EQ(child(*source, row.child)->getString(q(row.member), found), before) << row.child;
        EXPECT_EQ(s(child(*copy, row.child)->getString(q(row.member), found)), "changed") << row.child;
        // create() is called on the changed copy on purpose: the new object must have the default
        // again, so it comes from the class and not from the content of the object it is called
        // on.
        const std::unique_ptr<CHIntent> fresh(copy->create());
        EXPECT_EQ(fresh->className(), source->className());
        EXPECT_EQ(child(*fresh, row.child)->getString(q(row.member), found), before) << row.child;
    }
}

TEST(NamespaceDocuments, RegistryKnowsTheDocumentsButNotEveryChild)
{
    for (const char* name : {"CNUVData", "CNUVSettingsData", "CNUVSchedule", "CSystemInventory", "CComponentInventory",
                             "CFailedDependencyComponents", "CTQData", "CTQInstallState", "CTQInstallSchedule"}) {
        EXPECT_TRUE(CHIntentRegistry::isClassRegistered(q(name))) << name;
    }
    // The first three are children that the settings page does hold, as the test above shows, yet
    // the registry cannot create them by name. Asking for such a class gives a null pointer.
    for (const char* name : {"CNUVRebootOptions", "CNUVInstallationOptions", "CNUVOptionalComponents", "CZQToolsNS",
                             "CTaskSettingsNS", "CTQTaskSettingsNS"}) {
        EXPECT_FALSE(CHIntentRegistry::isClassRegistered(q(name))) << name;
        EXPECT_TRUE(CHIntentRegistry::createInstance(q(name), false).isNull()) << name;
    }
    // A registered child class can also be created alone, without the settings page that normally
    // holds it.
    const HSharedPtr schedule = CHIntentRegistry::createInstance(q("CNUVSchedule"), false);
    ASSERT_FALSE(schedule.isNull());
    EXPECT_TRUE(schedule->hasMember(q("ScheduleOptions")));
}
