// The facade's writes end to end: the controller's page and the local document, the etag
// bookkeeping that tells the next sync whether the local document may be overwritten,
// and the one republish and repeat when the controller has lost the program's pages.
#include "facadetest.h"

#include "jsontext.h"
#include "namespacename.h"

using controllertest::kSettingsPage;
using controllertest::kStatusPage;
using controllertest::kTaskSettingsPage;
using namespace facadetest;

namespace {

// Both texts are the open beginning of a JSON object. A test appends the status, the count and the
// closing brace, as in "status":500,"count":3}. PATCH rules strike writes of single members, PUT
// rules those of whole pages.
const char kSettingsPatches[] = R"({"uri":"/redfish/v1/systems/1/zqnuv/settings*","method":"PATCH",)";
const char kSettingsPuts[] = R"({"uri":"/redfish/v1/systems/1/zqnuv/settings*","method":"PUT",)";

// Tests start with both local documents in step with the controller, so a later difference comes
// from the test itself.
class FacadeWrites : public FacadeTest
{
protected:
    void SetUp() override
    {
        FacadeTest::SetUp();
        installDataFiles();
        // The local documents as the controller holds them.
        ASSERT_EQ(facade().syncFromRVXToDB(true, false), 0) << logText();
        // Several tests expect this flag to be kept or lost, which means something only if it
        // starts out true.
        ASSERT_EQ(local(kSettings, "isWriteSynced"), true);
        // Drops the requests of the setup sync, which would otherwise be counted by the first test
        // that asks.
        newRequests();
    }
    // The page's etag as the adapter hands it on (without the weak marker).
    std::string controllerEtag(const char* uri)
    {
        std::string etag = nuvtest::parseJson(sim().resource(uri))["etag"].asString();
        // For W/"1", five characters long, three are skipped and 5 - 4 = 1 is kept, giving 1
        // without its quotes. The length check keeps size() - 4 from wrapping around for a bare
        // marker. An etag without the marker is returned unchanged.
        if (etag.rfind("W/\"", 0) == 0 && etag.size() > 3) {
            etag = etag.substr(3, etag.size() - 4);
        }
        return etag;
    }
};

} // namespace

TEST_F(FacadeWrites, AMemberGoesToTheControllerThenToTheLocalDocument)
{
    // After one call the value must be found in the page, in the local document and through the
    // facade's own read. The etag stored locally has to be the one the page got from this very
    // write, or the two would look out of step although they agree.
    EXPECT_EQ(facade().setString(NamespaceName::Settings, q("UriBaseline"), q("https://h/b.iso")), 0);
    EXPECT_EQ(page(kSettingsPage)["UriBaseline"], "https://h/b.iso");
    EXPECT_EQ(local(kSettings, "UriBaseline"), "https://h/b.iso");
    EXPECT_EQ(local(kSettings, "isWriteSynced"), true);
    EXPECT_EQ(local(kSettings, "etag"), controllerEtag(kSettingsPage));
    EXPECT_EQ(s(facade().getString(NamespaceName::Settings, q("UriBaseline"))), "https://h/b.iso");

    EXPECT_EQ(facade().setInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes"), 30), 0);
    EXPECT_EQ(page(kStatusPage)["PollingIntervalInMinutes"], 30);
    EXPECT_EQ(facade().getInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes")), 30);
}

TEST_F(FacadeWrites, AMemberTheControllerRefusesStaysLocalAndKeepsTheSyncFlag)
{
    // A refusal by the controller is not reported to the caller: the result stays 0 and the value
    // is kept locally. Only the 404 row leads to a republish. The last row repeats the 400 with
    // the flag already false, which shows that the flag is left as found and not set to a fixed
    // value.
    const struct
    {
        const char* name;
        int status;
        int republishes;
        bool synced;
    } rows[] = {{"https://h/refused.iso", 400, 0, true},
                {"https://h/gone.iso", 404, 1, true},
                {"https://h/still.iso", 400, 0, false}};
    for (const auto& row : rows) {
        m_syslog.clear();
        // Set through the store, so the controller sees nothing of it.
        ASSERT_EQ(store().setBool(kSettings, q("isWriteSynced"), row.synced), 0);
        sim().clearFaults();
        // A count of 100 outlasts the attempts of a write and of its repeat, so the 404 row still
        // fails after its republish.
        fault(std::string(kSettingsPatches) + R"("status":)" + std::to_string(row.status) + R"(,"count":100})");
        newRequests();
        EXPECT_EQ(facade().setString(NamespaceName::Settings, q("UriBaseline"), q(row.name)), 0) << row.name;
        EXPECT_TRUE(logged("Unable to perform set string in RVX for Settings")) << row.name;
        EXPECT_EQ(local(kSettings, "UriBaseline"), row.name);
        EXPECT_EQ(local(kSettings, "isWriteSynced"), row.synced) << row.name;
        EXPECT_NE(page(kSettingsPage)["UriBaseline"], row.name);
        // The PUT of the status page serves as the sign of a republish; the rule above strikes
        // PATCH on the settings page and leaves it alone.
        EXPECT_EQ(count(newRequests(), "PUT", kStatusPage), row.republishes) << row.name;
    }
}

TEST_F(FacadeWrites, AFailedMemberWriteDoesNotUndoTheControllersLaterChanges)
{
    // After this write the local document says Staging and the page does not, while the sync flag
    // is still true, as the test before shows. That flag is why the sync below takes the
    // controller's side.
    fault(std::string(kSettingsPatches) + R"("status":500,"count":100})");
    EXPECT_EQ(facade().setString(NamespaceName::Settings, q("RequestStatus"), q("Staging")), 0);
    sim().clearFaults();
    // Meanwhile the appliance takes the request back on the controller.
    patchPage(kSettingsPage, R"({"RequestStatus":"Idle","MessageID":"appliance"})");
    newRequests();
    EXPECT_EQ(facade().syncFromRVX(true, false, false, false), 0);
    // A PUT here would carry the stale Staging over the appliance's change.
    EXPECT_EQ(count(newRequests(), "PUT", kSettingsPage), 0);
    EXPECT_EQ(page(kSettingsPage)["MessageID"], "appliance");
    EXPECT_EQ(local(kSettings, "RequestStatus"), "Idle");
    EXPECT_EQ(local(kSettings, "MessageID"), "appliance");
}

TEST_F(FacadeWrites, APageTheControllerLostIsPublishedAgainAndTheWriteRepeatedOnce)
{
    // The three attempts of the first write answer 404; the repeat finds the page again.
    fault(std::string(kSettingsPatches) + R"("status":404,"count":3})");
    EXPECT_EQ(facade().setBool(NamespaceName::Settings, q("IgnoreWarnings"), true), 0);
    const Json::Value requests = newRequests();
    // One republish and four PATCH requests: three attempts of the first write, used up by the
    // count of 3, and one for the repeat.
    EXPECT_EQ(count(requests, "PUT", kStatusPage), 1);
    EXPECT_EQ(count(requests, "PATCH", kSettingsPage), 4);
    EXPECT_EQ(page(kSettingsPage)["IgnoreWarnings"], true);
    EXPECT_EQ(local(kSettings, "IgnoreWarnings"), true);
    EXPECT_EQ(local(kSettings, "isWriteSynced"), true);
}

TEST_F(FacadeWrites, AMemberOfAControllerNamespaceHasNoLocalDocument)
{
    seed(kTaskSettingsPage, R"({"Name":"NUV Task Settings","TaskSettings":[]})");
    // The result is 1 although the page has taken the new name: there is no local document to
    // update, and none is created. A caller cannot read this 1 as a refusal by the controller.
    EXPECT_EQ(facade().setString(NamespaceName::TaskSettings, q("Name"), q("Renamed")), 1);
    EXPECT_EQ(page(kTaskSettingsPage)["Name"], "Renamed");
    EXPECT_FALSE(documentExists(q("tasksettings")));
}

TEST_F(FacadeWrites, AWholePageGoesLocalFirstAndLosesItsBookkeeping)
{
    CZQToolsSettingsNS settings = facade().getZQToolsSettingsNamespace();
    // Without the etag at the start, the checks for its removal would pass without showing
    // anything.
    ASSERT_TRUE(settings.hasMember(q("etag")));
    settings.setString(q("UriBaseline"), q("https://h/whole.iso"));
    // The bookkeeping members are removed from the caller's own object too, so after the call it
    // no longer tells which page version it came from.
    EXPECT_EQ(facade().setZQToolsSettingsNamespace(settings), 0);
    EXPECT_FALSE(settings.hasMember(q("etag")));
    EXPECT_FALSE(settings.hasMember(q("isWriteSynced")));
    // The body sent is examined and not just the page, because the controller gives its page an
    // etag of its own.
    const Json::Value published = bodies("PUT", kSettingsPage).at(0);
    EXPECT_FALSE(published.isMember("etag"));
    EXPECT_FALSE(published.isMember("isWriteSynced"));
    EXPECT_EQ(page(kSettingsPage)["UriBaseline"], "https://h/whole.iso");
    EXPECT_EQ(local(kSettings, "UriBaseline"), "https://h/whole.iso");
    // Once the page is published, the local document gets fresh bookkeeping: the page's new etag
    // and a true flag.
    EXPECT_EQ(local(kSettings, "etag"), controllerEtag(kSettingsPage));
    EXPECT_EQ(local(kSettings, "isWriteSynced"), true);
}

TEST_F(FacadeWrites, AWholePageFromTheLocalDocumentKeepsThePageType)
{
    installDataFiles();
    ASSERT_EQ(facade().syncFromRVXToDB(true, false), 0);
    // The local document holds only the members the program reads.
    CZQToolsNS program;
    store().getNUVData(program);
    // The type is missing from what the program holds, so the one found in the PUT body below must
    // have been added on the way to the controller.
    ASSERT_FALSE(program.hasMember(q("@odata.type")));
    program.setString(q("Mode"), q("autodeployreboot"));
    EXPECT_EQ(facade().setZQToolsNamespace(program), 0) << logText();
    EXPECT_EQ(bodies("PUT", kStatusPage).at(0)["@odata.type"], "#NUV.v6_6_0.NUV");
    CZQToolsSettingsNS settings;
    store().getNUVSettingsData(settings);
    EXPECT_EQ(facade().setZQToolsSettingsNamespace(settings), 0) << logText();
    EXPECT_EQ(page(kSettingsPage)["@odata.type"], "#NUVSettings.v6_6_0.NUVSettings");
    // The type is asked for through a rebuilt facade, after the write is complete.
    rebuildFacade();
    QString etag;
    EXPECT_EQ(s(facade().getZQNUVProviderType(etag, true)), "#NUV.v6_6_0.NUV");
    EXPECT_EQ(page(kStatusPage)["Mode"], "autodeployreboot");
}

TEST_F(FacadeWrites, AFailedWholeWriteIsPublishedByTheNextSync)
{
    // Three failures use up the attempts of this one write and leave the PUT of the later sync
    // free to succeed.
    fault(std::string(kSettingsPuts) + R"("status":500,"count":3})");
    CZQToolsSettingsNS settings = facade().getZQToolsSettingsNamespace();
    settings.setString(q("UriBaseline"), q("https://h/local.iso"));
    // The result is 0 again, but unlike a failed member write this one leaves the flag false. That
    // marks the local document as holding a change still to be published, and the sync below acts
    // on it.
    EXPECT_EQ(facade().setZQToolsSettingsNamespace(settings), 0);
    EXPECT_TRUE(logged("Unable to set ZQ Tools Settings in RVX"));
    EXPECT_EQ(local(kSettings, "UriBaseline"), "https://h/local.iso");
    EXPECT_EQ(local(kSettings, "isWriteSynced"), false);
    EXPECT_NE(page(kSettingsPage)["UriBaseline"], "https://h/local.iso");

    // The sync is refused for the local change (127), publishes the local documents and
    // then takes the controller's copies, which now carry the change.
    EXPECT_EQ(facade().syncFromRVX(true, true, false, false), 0);
    EXPECT_TRUE(logged("The ETAG and isWriteSynced flags are not matching"));
    EXPECT_EQ(page(kSettingsPage)["UriBaseline"], "https://h/local.iso");
    EXPECT_EQ(local(kSettings, "UriBaseline"), "https://h/local.iso");
    EXPECT_EQ(local(kSettings, "isWriteSynced"), true);
    EXPECT_EQ(local(kNUVData, "isWriteSynced"), true);
    EXPECT_TRUE(logged("In SyncFromRVXToDB(): Sync of ZQTOOLS SETTINGS NS is successful"));
}

TEST_F(FacadeWrites, ALocalChangeIsKeptWhileItCannotBePublished)
{
    // Writing through the store and clearing the flag by hand gives the state of a pending change
    // without any request to the controller.
    ASSERT_EQ(store().setString(kSettings, q("UriBaseline"), q("https://h/local.iso")), 0);
    ASSERT_EQ(store().setBool(kSettings, q("isWriteSynced"), false), 0);
    fault(std::string(kSettingsPuts) + R"("status":500,"count":100})");
    // The result of the sync is left open; what counts is the document. Taking the controller's
    // copy here would destroy the one place that holds the change, so the flag must also stay
    // false for a later attempt.
    facade().syncFromRVX(true, false, false, false);
    EXPECT_TRUE(logged("the local change is kept")) << logText();
    EXPECT_EQ(local(kSettings, "UriBaseline"), "https://h/local.iso");
    EXPECT_EQ(local(kSettings, "isWriteSynced"), false);
}

TEST_F(FacadeWrites, TheEtagMarksTheDocumentSyncedOnlyWhenItMoved)
{
    // Etags are compared without regard to case: w/"AB" against the stored W/"ab" counts as
    // unmoved, so neither the text nor the flag is touched. An empty etag is ignored in the same
    // way. W/"cd" differs, so it is stored and the flag becomes true.
    const struct
    {
        const char* etag;
        bool synced;
        const char* stored;
        const char* message;
    } rows[] = {
        {"w/\"AB\"", false, "W/\"ab\"", "The ETAG value has not changed, not updated on DB"},
        {"", false, "W/\"ab\"", "The ETAG value is Empty, not updated on DB"},
        {"W/\"cd\"", true, "W/\"cd\"", ""},
    };
    for (const auto& row : rows) {
        m_syslog.clear();
        // Put back for each row, since the last one replaces the stored etag.
        ASSERT_EQ(store().setString(kSettings, q("etag"), q("W/\"ab\"")), 0);
        ASSERT_EQ(store().setBool(kSettings, q("isWriteSynced"), false), 0);
        facade().updateEtag(kSettings, q(row.etag));
        EXPECT_EQ(local(kSettings, "isWriteSynced"), row.synced) << row.etag;
        EXPECT_EQ(local(kSettings, "etag"), row.stored) << row.etag;
        EXPECT_TRUE(logged(row.message)) << row.etag;
    }
}

TEST_F(FacadeWrites, TheRequestResetReachesTheLocalDocumentWithoutTheController)
{
    // Both sides start with the same staged request, so the difference at the end is due to the
    // reset alone.
    ASSERT_EQ(store().setString(kSettings, q("RequestStatus"), q("Staged")), 0);
    ASSERT_EQ(store().setString(kSettings, q("UriBaseline"), q("https://h/b.iso")), 0);
    patchPage(kSettingsPage, R"({"RequestStatus":"Staged","UriBaseline":"https://h/b.iso"})");
    fault(std::string(kSettingsPatches) + R"("status":400,"count":100})");
    EXPECT_EQ(facade().resetRequestStatus(), 0);
    EXPECT_EQ(local(kSettings, "RequestStatus"), "Idle");
    EXPECT_EQ(local(kSettings, "UriBaseline"), "None");
    // The flag was true after the setup, so the reset itself has cleared it. This differs from a
    // refused setString, which keeps the flag, and it matters because the page still says Staged:
    // under a true flag a sync may take the page's value back.
    EXPECT_EQ(local(kSettings, "isWriteSynced"), false);
    EXPECT_EQ(page(kSettingsPage)["RequestStatus"], "Staged");
}

TEST_F(FacadeWrites, ProgressAndScheduleStatusLandInBothPlaces)
{
    EXPECT_EQ(facade().addMessageId(q("nuv.6.6.0.Progress"), q("a,b"), true), 0);
    // The two lists differ in length, ten entries on the page against one locally, so they are
    // compared by their first entry, which is the new message on both sides.
    EXPECT_EQ(page(kSettingsPage)["AdditionalMessageIDs"].size(), 10u);
    EXPECT_EQ(page(kSettingsPage)["AdditionalMessageIDs"][0]["MessageID"], "nuv.6.6.0.Progress");
    const Json::Value kept = local(kSettings, "AdditionalMessageIDs");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["MessageID"], "nuv.6.6.0.Progress");

    // The state is given as a number and kept as a word: 4 reads Waiting in both documents, and
    // the store turns it back into 4.
    facade().setScheduleStatus(4);
    EXPECT_EQ(store().getScheduleState(), 4);
    EXPECT_EQ(local(kSettings, "Schedule")["ScheduleStatus"], "Waiting");
    EXPECT_EQ(page(kSettingsPage)["Schedule"]["ScheduleStatus"], "Waiting");
}
