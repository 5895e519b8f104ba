// Virtual media through the adapter against the simulated controller: the device of each
// media type, insertion and ejection, and the refusal when no connection is free.
#include "adaptertest.h"

#include "jsontext.h"

using adaptertest::AdapterTest;
using adaptertest::OpenAdapter;
using adaptertest::q;

namespace {

const char kIso[] = "http://127.0.0.1:8080/baselines/nuv-baseline.iso";
const char kImg[] = "http://127.0.0.1:8080/floppy/settings.img";

class VirtualMedia : public AdapterTest
{
protected:
    void SetUp() override
    {
        // The simulator and its network access come first, then the account. The cases here make
        // their adapters without calling setCredentials.
        AdapterTest::SetUp();
        startVnic();
        addAppAccount();
    }
    // Answers the address the simulator gave the new device. typesJson is pasted in as it stands,
    // so it must be a JSON array such as ["CD","DVD"].
    std::string addDevice(const std::string& manager, const std::string& id, const std::string& typesJson)
    {
        return control(R"({"cmd":"virtual-media-add","manager":")" + manager + R"(","id":")" + id +
                       R"(","mediaTypes":)" + typesJson + "}")["uri"]
            .asString();
    }
    // Asks the simulator for its own state, so the check does not depend on what the adapter
    // believes.
    bool inserted(const std::string& uri)
    {
        return nuvtest::parseJson(sim().resource(uri))["body"]["Inserted"].asBool();
    }
    // The count is text because it is pasted in as JSON: "1" becomes a number, and "null" takes
    // the limit away.
    void limitConnections(const std::string& count)
    {
        control(R"({"cmd":"virtual-media-limit","connections":)" + count + "}");
    }
    // The bodies of the PATCH requests since the last call to newRequests.
    std::vector<Json::Value> patches()
    {
        // Taking the log also uses up the requests that are no PATCH, so a case cannot look for
        // their GETs afterwards.
        std::vector<Json::Value> bodies;
        for (const Json::Value& entry : newRequests()) {
            if (entry["method"].asString() == "PATCH") {
                bodies.push_back(nuvtest::parseJson(entry["body"].asString()));
            }
        }
        return bodies;
    }
};

Json::Value object(const std::string& text)
{
    return nuvtest::parseJson(text);
}

} // namespace

TEST_F(VirtualMedia, EachMediaTypeInsertsAndEjectsOnItsOwnDevice)
{
    const std::string cd = addDevice("1", "CD1", R"(["CD","DVD"])");
    const std::string floppy = addDevice("1", "Floppy1", R"(["Floppy","USBStick"])");
    OpenAdapter adapter;
    QString etag;
    // The first question also looks up the device and keeps its path under the media type, before
    // anything is inserted.
    EXPECT_FALSE(adapter.isVirtualMediaInserted(QStringLiteral("DVD"), etag));
    EXPECT_TRUE(logged("Virtual Media path:" + cd));
    EXPECT_TRUE(logged("Ombrix Virtual media is mounted :NO"));

    newRequests();
    // The type is written "dvd" here and "DVD" above; both must lead to the same device.
    ASSERT_EQ(adapter.insertVirtualMedia(kIso, QStringLiteral("dvd"), etag), 0);
    // The whole list is compared, so exactly one PATCH with exactly these members may have been
    // sent. The floppy's PATCH below must come without the Oem part.
    EXPECT_EQ(patches(), std::vector<Json::Value>{object(std::string(R"({"Image":")") + kIso +
                                                         R"(","Oem":{"Zqx":{"BootOnNextServerReset":false}}})")})
        << "a DVD is not booted from";
    EXPECT_FALSE(etag.isEmpty()) << "the read-back's ETag";
    EXPECT_TRUE(inserted(cd));

    QString path;
    ASSERT_EQ(adapter.findVirtualMediaPath(path, QStringLiteral("Floppy")), 0);
    EXPECT_EQ(path, q(floppy)) << "not the device found for the DVD";
    newRequests();
    ASSERT_EQ(adapter.insertVirtualMedia(kImg, QStringLiteral("Floppy"), etag), 0);
    EXPECT_EQ(patches(), std::vector<Json::Value>{object(std::string(R"({"Image":")") + kImg + R"("})")});
    // Cleared so that the ":YES" line must come from the question that follows.
    m_syslog.clear();
    EXPECT_TRUE(adapter.isVirtualMediaInserted(QStringLiteral("floppy"), etag));
    EXPECT_TRUE(logged("Ombrix Virtual media is mounted :YES"));

    newRequests();
    path.clear();
    EXPECT_EQ(adapter.findVirtualMediaPath(path, QStringLiteral("DVD")), 0);
    EXPECT_EQ(path, q(cd));
    EXPECT_EQ(newRequests().size(), 0u) << "each media type's device is kept";

    // Ejecting sends a null Image to the DVD's own device, so the floppy must still be inserted
    // afterwards.
    ASSERT_EQ(adapter.ejectVirtualMedia(QStringLiteral("DVD")), 0);
    EXPECT_EQ(patches(), std::vector<Json::Value>{object(R"({"Image":null})")});
    EXPECT_TRUE(logged("ret:0"));
    EXPECT_FALSE(inserted(cd));
    EXPECT_TRUE(inserted(floppy));
    ASSERT_EQ(adapter.ejectVirtualMedia(QStringLiteral("Floppy")), 0);
    EXPECT_FALSE(inserted(floppy));
}

TEST_F(VirtualMedia, AControllerWithoutAFreeConnectionAnswers29)
{
    const std::string cd = addDevice("1", "CD1", R"(["CD","DVD"])");
    const std::string floppy = addDevice("1", "Floppy1", R"(["Floppy"])");
    OpenAdapter adapter;
    QString etag;
    // The DVD takes the only connection, so the floppy's insertion is refused. With the limit at 0
    // an ejection must still work, while an insertion gets 29 again.
    limitConnections("1");
    ASSERT_EQ(adapter.insertVirtualMedia(kIso, QStringLiteral("DVD"), etag), 0);
    EXPECT_EQ(adapter.insertVirtualMedia(kImg, QStringLiteral("Floppy"), etag), 29);
    EXPECT_FALSE(inserted(floppy));
    limitConnections("0");
    ASSERT_EQ(adapter.ejectVirtualMedia(QStringLiteral("DVD")), 0);
    EXPECT_EQ(adapter.insertVirtualMedia(kIso, QStringLiteral("DVD"), etag), 29);
    // Lifted before the table, so that the refusals there come from the faults alone.
    limitConnections("null");

    const struct
    {
        const char* name;
        const char* message;
        int result;
    } rows[] = {
        {"the refusal in other letter case", "MAXIMUM number of Connections are already ESTABLISHED.", 29},
        {"another bad request", "The property Image is read-only.", 21},
    };
    // Both rows answer with status 400, and only the message tells them apart: the one about
    // connections gives 29 whatever its letter case, the other the plain 21.
    for (const auto& row : rows) {
        fault(R"({"uri":")" + cd +
              R"(","method":"PATCH","status":400,"body":{"error":{"code":"Base.1.8.GeneralError",)" + R"("message":")" +
              row.message + R"("}}})");
        EXPECT_EQ(adapter.insertVirtualMedia(kIso, QStringLiteral("DVD"), etag), row.result) << row.name;
        EXPECT_FALSE(inserted(cd)) << row.name;
        // Removed in each round, so that the next row meets its own fault only.
        sim().clearFaults();
    }
}

TEST_F(VirtualMedia, NoDeviceOfTheTypeAnswersOneAfterWalkingEveryManager)
{
    // Manager 1 offers no virtual media, the DVD of manager 2 cannot be read, manager 3
    // has only a USB stick.
    sim().seed("/redfish/v1/Managers/1", R"({"@odata.id":"/redfish/v1/Managers/1","Id":"1"})");
    const std::string unreadable = addDevice("2", "CD1", R"(["DVD"])");
    const std::string usb = addDevice("3", "USB1", R"(["USBStick"])");
    // Manager 2's device fails to be read, but manager 3's is read after it and merely does not
    // match, so the lookup answers 1. Once the USB device fails too, the last read is a failed one
    // and its 18 is the answer.
    fault(R"({"uri":")" + unreadable + R"(","method":"GET","status":500})");
    OpenAdapter adapter;
    QString path = QStringLiteral("unchanged");
    newRequests();
    EXPECT_EQ(adapter.findVirtualMediaPath(path, QStringLiteral("DVD")), 1) << "the walk goes on past a failed read";
    EXPECT_EQ(path, QStringLiteral("unchanged"));
    const Json::Value walked = newRequests();
    // At least one GET each and not exactly one, because a failed read may be repeated.
    for (const std::string& uri : {std::string("/redfish/v1/Managers"), std::string("/redfish/v1/Managers/1"),
                                   unreadable, std::string("/redfish/v1/Managers/3"), usb}) {
        EXPECT_GE(count(walked, "GET", uri), 1) << uri;
    }
    fault(R"({"uri":")" + usb + R"(","method":"GET","status":500})");
    EXPECT_EQ(adapter.findVirtualMediaPath(path, QStringLiteral("Floppy")), 18) << "the last read's result";

    QString etag;
    m_syslog.clear();
    EXPECT_EQ(adapter.insertVirtualMedia(kIso, QStringLiteral("DVD"), etag), 1);
    EXPECT_TRUE(logged("Not able to retreive the virtual media path"));
    EXPECT_EQ(adapter.ejectVirtualMedia(QStringLiteral("DVD")), 1);
    EXPECT_FALSE(adapter.isVirtualMediaInserted(QStringLiteral("DVD"), etag));
    EXPECT_TRUE(logged("Unable to get Virtual Media path"));
    // Neither the insertion nor the ejection may write to the device whose types could not be
    // read.
    EXPECT_EQ(count(newRequests(), "PATCH", unreadable), 0);

    sim().clearFaults();
    ASSERT_EQ(adapter.findVirtualMediaPath(path, QStringLiteral("DVD")), 0);
    EXPECT_EQ(path, q(unreadable)) << "a failed lookup is not kept";
    // The path is known from the lookup just before, so this fault hits the read of the device's
    // state, and the log names its result 72.
    fault(R"({"uri":")" + unreadable + R"(","method":"GET","status":404})");
    m_syslog.clear();
    EXPECT_FALSE(adapter.isVirtualMediaInserted(QStringLiteral("DVD"), etag));
    EXPECT_TRUE(logged("GET REST call error code = 72 for " + unreadable));
}

TEST_F(VirtualMedia, AnUnreadableManagersCollectionAnswersItsReadsResult)
{
    OpenAdapter adapter;
    QString path;
    // This case adds no device, so the managers collection itself answers 404 and the lookup
    // passes on its 72. The insertion turns the same failure into 1.
    EXPECT_EQ(adapter.findVirtualMediaPath(path, QStringLiteral("DVD")), 72) << "no managers at all";
    QString etag;
    EXPECT_EQ(adapter.insertVirtualMedia(kIso, QStringLiteral("DVD"), etag), 1);
    EXPECT_TRUE(logged("Not able to retreive the virtual media path"));
}
