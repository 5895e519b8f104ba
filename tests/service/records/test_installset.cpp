/*
 * Checks the record that describes one install-set component: its default members and JSON form,
 * how it is filled from a component resource, and the words for activation and criticality. A stub
 * adapter answers the reads, so data runs from a JSON text through fromRedfish, called on a record
 * that holds the adapter, into a separate target object that is then compared as JSON. Cases that
 * try several bodies fill one record first and work on clones of it, so that one input cannot
 * disturb the next.
 */
#include "chintentjson.h"
#include "chintentregistry.h"
#include "combrixinstallsetcomponent.h"
#include "crvxadapter.h"
#include "recordstest.h"

#include <gtest/gtest.h>

using recordstest::q;

namespace {

// Answers every read with one fixed resource body (or a failure).
class ResourceAdapter : public CRVXAdapter
{
public:
    ResourceAdapter() : CRVXAdapter(q("/opt/nuv/bin"), true, true) {}
    int getJson(const QString& address, HSharedPtr& result, bool& notFound) override
    {
        // Kept in call order, so a case can check which resource was asked for and that it was
        // asked for once.
        addresses.append(address);
        // Stays false even when code is set, so a failure here is a read error and not a missing
        // resource.
        notFound = false;
        result = code == 0 ? CHIntentJson::parseJson(q(body)) : HSharedPtr();
        return code;
    }
    const char* body = "{}";
    int code = 0;
    QStringList addresses;
};

// The values make conversions visible: "123" must become "C123", "critical" 3 and "afterreboot" 2,
// "Bmc" and "runtimeagent" get other names while "Uefi" keeps its own, and 5000000000 does not fit
// into 32 bits.
const char kComponent[] = R"({
  "@odata.id": "/redfish/v1/UpdateService/ComponentRepository/123/",
  "Id": "123",
  "Name": "Network Adapter Firmware",
  "Filename": "fw_nic_1.2.3.fwpkg",
  "Version": "1.2.3",
  "Locked": true,
  "ComponentType": "Firmware",
  "Criticality": "critical",
  "UpdatableBy": ["Bmc", "Uefi", "runtimeagent"],
  "SizeBytes": 5000000000,
  "Activates": "afterreboot",
  "DeviceClass": "a6b1a447-382a-5a4f-3c10-86cf0e6a4c57",
  "Targets": ["t-1", "t-2"]
})";

// The temporary record only lends its adapter; the values land in the target. A given start object
// is itself the target and is changed in place, so callers that need the old state pass a clone.
HSharedPtr filled(ResourceAdapter& adapter, const char* body, const HSharedPtr& start = HSharedPtr())
{
    adapter.body = body;
    HSharedPtr target = start ? start : HSharedPtr(new COmbrixInstallSetComponent());
    COmbrixInstallSetComponent(&adapter).fromRedfish(q("/redfish/v1/UpdateService/ComponentRepository/123/"), target);
    return target;
}

} // namespace

TEST(InstallSetComponent, MembersDefaultsAndAdapterLink)
{
    const COmbrixInstallSetComponent record;
    EXPECT_EQ(record.className(), q("COmbrixInstallSetComponent"));
    EXPECT_FALSE(record.isActiveRecord());
    EXPECT_EQ(record.adapter(), nullptr);
    // The order counts as well as the names: the JSON text below lists the members in the same
    // sequence.
    EXPECT_EQ(record.memberNames().join(q(",")).toStdString(),
              "id,name,filename,sequence_name,waittime,action,version,installed_version,locked,type,"
              "criticality,updatableby,size,activates,deviceGUID,targetGUIDs,uri");
    EXPECT_EQ(CHIntentJson::toJson(record),
              q(R"({"id":"","name":"","filename":"","sequence_name":"","waittime":0,"action":0,"version":"",)"
                R"("installed_version":"","locked":false,"type":"","criticality":0,"updatableby":[],"size":0,)"
                R"("activates":0,"deviceGUID":"","targetGUIDs":[],"uri":""})"));

    ResourceAdapter adapter;
    const COmbrixInstallSetComponent linked(&adapter);
    // clone() carries the adapter pointer over, while create() gives an object of the class
    // without one. The adapter is a local declared before the records, so it outlives them.
    const QScopedPointer<CHIntent> copy(linked.clone());
    const auto* typed = dynamic_cast<COmbrixInstallSetComponent*>(copy.data());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->adapter(), &adapter);
    const QScopedPointer<CHIntent> fresh(linked.create());
    EXPECT_EQ(dynamic_cast<COmbrixInstallSetComponent*>(fresh.data())->adapter(), nullptr);

    const HSharedPtr made = CHIntentRegistry::createInstance(q("COmbrixInstallSetComponent"), false);
    EXPECT_TRUE(made.dynamicCast<COmbrixInstallSetComponent>());
}

TEST(InstallSetComponent, FillsFromTheComponentResource)
{
    ResourceAdapter adapter;
    HSharedPtr start(new COmbrixInstallSetComponent());
    // The resource has no property for these two members; values set beforehand show that filling
    // leaves them alone.
    start->setString(q("sequence_name"), q("seq-1"));
    start->setLongLong(q("waittime"), 30);
    const HSharedPtr target = filled(adapter, kComponent, start);
    EXPECT_EQ(adapter.addresses.join(q(" ")), q("/redfish/v1/UpdateService/ComponentRepository/123/"));
    EXPECT_EQ(CHIntentJson::toJson(target),
              q(R"({"id":"C123","name":"Network Adapter Firmware","filename":"fw_nic_1.2.3.fwpkg",)"
                R"("sequence_name":"seq-1","waittime":30,"action":0,"version":"1.2.3","installed_version":"",)"
                R"("locked":true,"type":"Firmware","criticality":3,"updatableby":["OMBRIX","Uefi","XUP/NUV"],)"
                R"("size":5000000000,"activates":2,"deviceGUID":"a6b1a447-382a-5a4f-3c10-86cf0e6a4c57",)"
                R"("targetGUIDs":["t-1","t-2"],"uri":"/redfish/v1/UpdateService/ComponentRepository/123/"})"));
}

TEST(InstallSetComponent, PropertiesThatAreMissingOrEmptyLeaveMembers)
{
    ResourceAdapter adapter;
    const HSharedPtr before = filled(adapter, kComponent);
    // A missing property, an empty text and an empty array keep the old value. An unknown word
    // such as "Sideways" still counts as present and gives 0, and false and 0 are real values that
    // overwrite.
    struct Row
    {
        const char* body;
        const char* member;
        const char* expected; // JSON text of the member afterwards
    } rows[] = {
        {R"({"Id": 456})", "id", R"("C456")"},
        {R"({"Name": ""})", "name", R"("Network Adapter Firmware")"},
        {R"({"Activates": "Sideways"})", "activates", "0"},
        {R"({"Activates": "AFTERHARDPOWERCYCLE"})", "activates", "4"},
        {R"({"Criticality": "optional"})", "criticality", "1"},
        {R"({"Name": "x"})", "activates", "2"},
        {R"({"Name": "x"})", "locked", "true"},
        {R"({"Locked": false})", "locked", "false"},
        {R"({"UpdatableBy": []})", "updatableby", R"(["OMBRIX","Uefi","XUP/NUV"])"},
        {R"({"Targets": ["only"]})", "targetGUIDs", R"(["only"])"},
        {R"({"SizeBytes": 0})", "size", "0"},
    };
    for (const Row& row : rows) {
        // A clone per row keeps the rows independent: "activates" is 2 in the later rows although
        // earlier ones set 0 and 4.
        const HSharedPtr target = filled(adapter, row.body, HSharedPtr(before->clone()));
        const QString name = q(row.member);
        // The list passed to copyMembersTo names the members to leave out. With the others
        // excluded, the first row compares just {"id":"C456"}, which also shows that a numeric Id
        // is accepted.
        QStringList others = target->memberNames();
        others.removeAll(name);
        const HSharedPtr memberOnly(new CHIntent());
        target->copyMembersTo(memberOnly, others);
        EXPECT_EQ(CHIntentJson::toJson(memberOnly), q("{\"") + name + q("\":") + q(row.expected) + q("}")) << row.body;
    }
}

TEST(InstallSetComponent, FailedReadsChangeNothing)
{
    ResourceAdapter adapter;
    const HSharedPtr before = filled(adapter, kComponent);
    const QString expected = CHIntentJson::toJson(before);

    // The body would give the id "C9" if it were used, so an unchanged record proves that the
    // return code decides.
    adapter.code = 72;
    EXPECT_EQ(CHIntentJson::toJson(filled(adapter, R"({"Id": "9"})", HSharedPtr(before->clone()))), expected);
    adapter.code = 0;
    // Here the read succeeds, but the body is an array and not an object.
    EXPECT_EQ(CHIntentJson::toJson(filled(adapter, "[1]", HSharedPtr(before->clone()))), expected);

    // Without an adapter there is nothing to read through, and the target must survive that too.
    const HSharedPtr target(before->clone());
    COmbrixInstallSetComponent().fromRedfish(q("/redfish/v1/x"), target);
    EXPECT_EQ(CHIntentJson::toJson(target), expected);
}

TEST(InstallSetComponent, ActivationAndCriticalityWords)
{
    const char* activation[] = {"unknown",          "Immediately",         "AfterReboot",
                                "AfterDeviceReset", "AfterHardPowerCycle", "unknown"};
    // Index 5 lies past the last activation value: it gives "unknown", and that word reads back as
    // 0, not 5. Lower-casing the input shows that case does not matter, as "afterdevicereset"
    // still gives 3.
    for (int n = 0; n <= 5; ++n) {
        EXPECT_EQ(COmbrixInstallSetComponent::activatesToText(n), q(activation[n])) << n;
        EXPECT_EQ(COmbrixInstallSetComponent::activatesFromText(q(activation[n]).toLower()), n == 5 ? 0 : n) << n;
    }
    const char* criticality[] = {"unknown", "Optional", "Recommended", "Critical", "unknown"};
    // The same round trip in upper case: "CRITICAL" gives 3, and 4 is the first value out of
    // range.
    for (int n = 0; n <= 4; ++n) {
        EXPECT_EQ(COmbrixInstallSetComponent::criticalityToText(n), q(criticality[n])) << n;
        EXPECT_EQ(COmbrixInstallSetComponent::criticalityFromText(q(criticality[n]).toUpper()), n == 4 ? 0 : n) << n;
    }
    EXPECT_EQ(COmbrixInstallSetComponent::activatesToText(-1), q("unknown"));
    EXPECT_EQ(COmbrixInstallSetComponent::criticalityFromText(QString()), 0);
}
