// Where the facade reads each namespace from, and what a reader gets when a document or
// a member is missing, against the simulated controller and a local store in the root.
#include "facadetest.h"

#include "namespacename.h"

#include <stdexcept>

using controllertest::kTaskSettingsPage;
using namespace facadetest;

TEST_F(FacadeTest, NamesMapToTheirLocalDocumentsExactly)
{
    const struct
    {
        const char* name;
        const char* document;
    } rows[] = {
        {"ZQNUV", "CNUVData"},           {"Settings", "CNUVSettingsData"}, {"SystemInventory", "CSystemInventory"},
        {"ZqServerSettings", "CTQData"}, {"tasksettings", "tasksettings"}, {"zqnuv", "zqnuv"},
        {"settings", "settings"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(s(CNUVMetadataInterface::toLocalNamespaceName(q(row.name))), row.document) << row.name;
    }
}

TEST_F(FacadeTest, LocalReadsGiveTheStoredValueOrTheDefaults)
{
    writeDocument(kNUVData, R"({"Mode":"autostage","PollingIntervalInMinutes":30,"IsSelfUpdate":true,
                              "etag":"W/\"1\"","isWriteSynced":true})");
    writeDocument(kSettings, R"({"RequestStatus":"Staged","AdditionalMessageIDs":[{"MessageID":"a"}],
                               "Schedule":{"DateTime":"2026-01-01T00:00:00Z","ScheduleOptions":"StageImmediately"}})");
    EXPECT_EQ(s(facade().getString(NamespaceName::Settings, q("RequestStatus"))), "Staged");
    EXPECT_EQ(facade().getInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes")), 30);
    EXPECT_TRUE(facade().getBool(NamespaceName::ZQNUV, q("IsSelfUpdate")));
    EXPECT_EQ(facade().getHIntentList(NamespaceName::Settings, q("AdditionalMessageIDs")).size(), 1);
    const HSharedPtr schedule = facade().getHIntent(NamespaceName::Settings, q("Schedule"));
    ASSERT_FALSE(schedule.isNull());
    bool found = false;
    EXPECT_EQ(s(schedule->getString(q("ScheduleOptions"), found)), "StageImmediately");

    // A member the document lacks: the object store's defaults.
    EXPECT_EQ(facade().getInt(NamespaceName::ZQNUV, q("NoSuchMember")), -3276890);
    EXPECT_EQ(s(facade().getString(NamespaceName::ZQNUV, q("NoSuchMember"))), "");
    EXPECT_FALSE(facade().getBool(NamespaceName::ZQNUV, q("NoSuchMember")));
    EXPECT_TRUE(facade().getHIntentList(NamespaceName::ZQNUV, q("NoSuchMember")).isEmpty());
    EXPECT_TRUE(facade().hasMember(NamespaceName::ZQNUV, q("Mode")));
    EXPECT_FALSE(facade().hasMember(NamespaceName::ZQNUV, q("NoSuchMember")));

    // A name that differs only in case is a document of that very name, which is unreadable.
    EXPECT_EQ(facade().getInt(q("zqnuv"), q("PollingIntervalInMinutes")), 0);
    EXPECT_EQ(s(facade().getString(q("settings"), q("RequestStatus"))), "");
    EXPECT_FALSE(facade().hasMember(q("zqnuv"), q("Mode")));

    // A document that cannot be read gives 0 for an integer.
    writeDocument(kNUVData, "{ not json");
    EXPECT_EQ(facade().getInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes")), 0);
    EXPECT_FALSE(facade().getZQToolsNamespace().hasMember(q("PollingIntervalInMinutes")));
}

TEST_F(FacadeTest, ControllerNamespacesAreReadFromTheControllerOnly)
{
    seed(kTaskSettingsPage, R"({"Name":"NUV Task Settings","Count":3,"TaskSettings":[{"Id":1}]})");
    EXPECT_EQ(s(facade().getString(NamespaceName::TaskSettings, q("Name"))), "NUV Task Settings");
    EXPECT_EQ(facade().getInt(NamespaceName::TaskSettings, q("Count")), 3);
    EXPECT_EQ(facade().getHIntentList(NamespaceName::TaskSettings, q("TaskSettings")).size(), 1);
    EXPECT_TRUE(facade().getHIntentList(NamespaceName::TaskSettings, q("Nope")).isEmpty());
    EXPECT_TRUE(facade().getHIntent(NamespaceName::TaskSettings, q("Nope")).isNull());
    // hasMember asks the local store, which has no document of that name.
    EXPECT_FALSE(facade().hasMember(NamespaceName::TaskSettings, q("Name")));
    EXPECT_FALSE(documentExists(q("tasksettings")));
    EXPECT_FALSE(documentExists(kNUVData));

    // A member the controller's copy lacks throws through the facade; the same member
    // missing locally is a default.
    setQueue("[]");
    EXPECT_THROW(facade().getString(NamespaceName::UpdateTaskQueue, q("NoSuchMember")), std::runtime_error);
    EXPECT_THROW(facade().getInt(NamespaceName::TaskSettings, q("Name")), std::runtime_error);
    EXPECT_EQ(s(facade().getString(NamespaceName::Settings, q("NoSuchMember"))), "");
}

TEST_F(FacadeTest, CopiesShareTheStoreAndTheControllerSide)
{
    CNUVMetadataInterface copy(facade());
    writeDocument(kNUVData, R"({"Mode":"autostage"})");
    EXPECT_EQ(s(copy.getString(NamespaceName::ZQNUV, q("Mode"))), "autostage");
    ASSERT_EQ(store().setString(kNUVData, q("Mode"), q("autodeploy")), 0);
    EXPECT_EQ(s(facade().getString(NamespaceName::ZQNUV, q("Mode"))), "autodeploy");
    EXPECT_EQ(s(copy.getString(NamespaceName::ZQNUV, q("Mode"))), "autodeploy");
    EXPECT_EQ(copy.rvxInterface(), facade().rvxInterface());
}
