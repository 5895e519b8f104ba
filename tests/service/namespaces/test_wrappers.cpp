#include "chintentjson.h"
#include "combrixtaskqueuens.h"
#include "coperatingsystemsettingsns.h"
#include "ctasksettingsns.h"
#include "ctqtasksettingsns.h"
#include "czqtoolsdeployresultns.h"
#include "czqtoolsns.h"
#include "czqtoolssettingsns.h"
#include "czqtoolssysteminventoryns.h"
#include "nstest.h"
#include "serversupport.h"

#include <QFile>

#include <functional>
#include <memory>

using nstest::q;
using nstest::s;
using ServerSupport = nuvtest::ScopedServerSupport;

namespace {

QStringList words(const char* spaceSeparated)
{
    return q(spaceSeparated).split(QLatin1Char(' '));
}

HSharedPtr child(const CHIntent& object, const char* name)
{
    bool found = false;
    return object.getObject(q(name), found);
}

} // namespace

TEST(NamespaceWrappers, WrappersStartEmptyAndCopyAnyPage)
{
    struct Row
    {
        std::function<CHIntent*()> make;
        const char* className;
    };
    const ServerSupport clear(false);
    for (const Row& row : {Row{[] { return new CZQToolsNS(); }, "CZQToolsNS"},
                           Row{[] { return new CZQToolsSettingsNS(); }, "CZQToolsSettingsNS"},
                           Row{[] { return new CZQToolsSystemInventoryNS(); }, "CZQToolsSystemInventoryNS"},
                           Row{[] { return new CZQToolsDeployResultNS(); }, "CZQToolsDeployResultNS"},
                           Row{[] { return new COmbrixTaskQueueNS(); }, "COmbrixTaskQueueNS"},
                           Row{[] { return new COperatingSystemSettingsNS(); }, "COperatingSystemSettingsNS"},
                           Row{[] { return new CTQTaskSettingsNS(); }, "CTQTaskSettingsNS"},
                           Row{[] { return new CTaskSettingsNS(); }, "CTaskSettingsNS"}}) {
        const std::unique_ptr<CHIntent> made(row.make());
        const std::unique_ptr<CHIntent> created(made->create());
        for (const CHIntent* object : {made.get(), created.get()}) {
            EXPECT_EQ(s(object->className()), row.className);
            EXPECT_TRUE(object->memberNames().isEmpty()) << row.className;
            EXPECT_FALSE(object->isActiveRecord()) << row.className;
            EXPECT_EQ(s(CHIntentJson::toJson(*object)), "{}") << row.className;
        }
    }

    // A copy of an anonymous page keeps that class name and copies nested objects deeply.
    const HSharedPtr page = CHIntentJson::parseJson(q(R"({"RebootOptions":{"Action":"Yes"},"Mode":"OnDemand"})"));
    ASSERT_FALSE(page.isNull());
    const CZQToolsSettingsNS settings(*page);
    EXPECT_EQ(s(settings.className()), "anonymous");
    const std::unique_ptr<CHIntent> copy(settings.clone());
    ASSERT_NE(dynamic_cast<CZQToolsSettingsNS*>(copy.get()), nullptr);
    child(*copy, "RebootOptions")->setString(q("Action"), q("No"));
    bool found = false;
    EXPECT_EQ(s(child(settings, "RebootOptions")->getString(q("Action"), found)), "Yes");
}

TEST(NamespaceWrappers, InventoryWrapperCarriesItsAddressOnASupportedServer)
{
    {
        const ServerSupport set(true);
        const CZQToolsSystemInventoryNS inventory;
        EXPECT_EQ(inventory.memberNames(), words("@odata.id @odata.context"));
        bool found = false;
        EXPECT_EQ(s(inventory.getString(q("@odata.id"), found)), "/redfish/v1/Systems/1/zqnuv/systeminventory/");
        EXPECT_EQ(s(inventory.getString(q("@odata.context"), found)), "/redfish/v1/$metadata#nuv.nuv/");
    }
    const ServerSupport clear(false);
    EXPECT_TRUE(CZQToolsSystemInventoryNS().memberNames().isEmpty());
}

TEST(NamespaceWrappers, TaskSettingsAcceptEveryPageAndShipTheirInitialValues)
{
    EXPECT_TRUE(CTaskSettingsNS().validate());
    for (const char* json : {R"({"TaskSettings":"text"})", R"({"TaskSettings":[1,2]})", R"({"Other":true})"}) {
        EXPECT_TRUE(CTaskSettingsNS(*CHIntentJson::parseJson(q(json))).validate()) << json;
    }

    // The data file beside the program, as the build links it.
    const QString file =
        QString::fromStdString(nuvtest::buildDir() + "/bin/") + QString::fromLatin1(CTaskSettingsNS::InitialValuesFile);
    QFile data(file);
    ASSERT_TRUE(data.open(QIODevice::ReadOnly)) << s(file);
    const HSharedPtr initial = CHIntentJson::parseJson(QString::fromUtf8(data.readAll()));
    ASSERT_FALSE(initial.isNull());
    EXPECT_TRUE(initial->hasMember(q("TaskSettings")));
    const CTaskSettingsNS page(*initial);
    EXPECT_TRUE(page.validate());
    EXPECT_TRUE(CTQTaskSettingsNS(*initial).validate());
}
