// The health-log feeder against the simulated controller's health log, over HTTPS with
// a session token (as the Redfish access object hands it over) and over the host
// channel, alone and behind the logger as main installs it.
#include "cauditlog.h"
#include "cglobal.h"
#include "healthlog/ledgerbox.h"
#include "healthlogtexts.h"
#include "jsontext.h"
#include "loggedtest.h"
#include "ombrixsim.h"
#include "redfish/client.h"
#include "simhost.h"
#include "smbiosfile.h"
#include "tcplistener.h"
#include "vnic/vnic.h"

#include <QByteArray>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <syslog.h>

namespace {

// The installation GUID expected in every record. Its sizeof is 37, the 36 characters and the
// closing NUL, and the piece offsets below count on that.
const char kGuid[] = "7e9d63af-6ed7-67e4-374d-2980f4eaf841";

QByteArray decoded(const Json::Value& base64)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(base64.asString()));
}

// Builds the expected bytes of a log record: a two-byte flag field with the high byte first, the
// GUID and the text, each string closed by a NUL. That is 40 bytes around the text, so a 935-byte
// piece makes a record of 975.
QByteArray logRecord(int flag, const QByteArray& data)
{
    QByteArray r;
    r.append('\0');
    r.append(static_cast<char>(flag));
    r.append(kGuid);
    r.append('\0');
    r.append(data);
    r.append('\0');
    return r;
}

// An event record has no flag field, so it begins directly with the GUID and cannot mark a text as
// continued.
QByteArray eventRecord(const QByteArray& data)
{
    QByteArray r(kGuid);
    r.append('\0');
    r.append(data);
    r.append('\0');
    return r;
}

// Builds the 96 bytes expected for one description: eight header bytes, then the name padded with
// zeros. The name has to fit in the 88 bytes after the header, since the copy does not check its
// length. Byte 7 stays zero.
QByteArray descriptor(int kind, int classNumber, int code, int index, int typeAndSeverity, int size, const char* name)
{
    QByteArray d(96, '\0');
    d[0] = static_cast<char>(kind);
    d[1] = static_cast<char>(classNumber);
    d[2] = static_cast<char>(code);
    d[3] = static_cast<char>(index);
    d[4] = static_cast<char>(typeAndSeverity);
    d[5] = static_cast<char>(size);
    d[6] = 1;
    std::memcpy(d.data() + 8, name, std::strlen(name));
    return d;
}

// Counts matches that do not overlap, because the search resumes behind each match. The part must
// not be empty, or the search would never advance.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

} // namespace

// The logger started as the program starts it; the feeder's factory removed again.
class AuditFeed : public nuvtest::LoggedTest
{
protected:
    // The factory and the service flag are global, so they are put back before the base teardown;
    // otherwise the next case would start with this one's feeder or code type.
    void TearDown() override
    {
        CLogger::setAuditSinkFactory(nullptr);
        gServiceMode = false;
        LoggedTest::TearDown();
    }
    void installFeederAsMainDoes()
    {
        CLogger::setAuditSinkFactory([] { return new CAuditLog; });
    }

    // Each transport's fixture supplies its own simulator here, so the helpers below work the same
    // for HTTPS and the host channel.
    virtual nuvtest::OmbrixSim& controller() = 0;
    // Asks the simulator anew on each call, so the result is a snapshot that later writes do not
    // change.
    Json::Value healthLog() { return nuvtest::parseJson(controller().control(R"({"cmd":"healthlog"})")); }
    Json::Value records() { return healthLog()["records"]; }
    // The records written from index "from" on.
    std::vector<Json::Value> recordsSince(Json::ArrayIndex from)
    {
        // One snapshot serves the whole loop, which keeps the size and the elements in step and
        // saves a query per record.
        const Json::Value all = records();
        std::vector<Json::Value> out;
        for (Json::ArrayIndex i = from; i < all.size(); ++i) {
            out.push_back(all[i]);
        }
        return out;
    }
    bool someRecordHolds(const std::string& text)
    {
        return nuvtest::healthLogTexts(healthLog()).find(text) != std::string::npos;
    }
    // The priority must be LOG_INFO and the text must match as a whole; a line that merely
    // contains it does not count.
    bool syslogHas(const std::string& text) const
    {
        for (const auto& e : m_syslog.entries()) {
            if (e.priority == LOG_INFO && e.text == text) {
                return true;
            }
        }
        return false;
    }
};

// The health log over HTTPS, the road of a controller with a virtual NIC.
class AuditFeedHttps : public AuditFeed
{
protected:
    // The order matters. The SMBIOS record has to be in place before the client logs in, because
    // "vnic:" names no address itself, and the token exists only after a successful login. The
    // health log functions are then given that token, not the user name and password.
    void SetUp() override
    {
        AuditFeed::SetUp();
        VNIC::ResetState();
        VNIC::SetDefaultServiceAddress(nuvtest::uniqueLoopbackAddress().c_str());
        sim.installCaFile();
        nuvtest::SmbiosFile().addVnic("127.0.0.1", sim.port()).write();
        nuvtest::sim::installTool("esxcli", "/bin/esxcli");
        client = std::make_unique<redfish::Client>("vnic:");
        ASSERT_EQ(client->Login(sim.userName().c_str(), sim.password().c_str()), 0);
        ASSERT_TRUE(SetLedgerboxXAuthToken(client->GetSessionAuthToken().Text()));
    }
    // The feeder goes first, while the token, the session and the simulator are still there. The
    // token is cleared before the client that obtained it is destroyed.
    void TearDown() override
    {
        AuditFeed::TearDown();
        ClearLedgerboxXAuthToken();
        client.reset();
        VNIC::ResetState();
        VNIC::SetDefaultServiceAddress("127.0.0.1");
    }
    nuvtest::OmbrixSim& controller() override { return sim; }

    // Members are built in this order and destroyed in reverse, so the environment is set before
    // the simulator starts and the client is gone before the simulator stops.
    nuvtest::ScopedEnv scale{"NUV_TIME_SCALE", "100"};
    nuvtest::ScopedEnv ip{"ZQX_VNIC_SERVICE_IP", nullptr};
    nuvtest::OmbrixSim sim;
    std::unique_ptr<redfish::Client> client;
};

TEST_F(AuditFeedHttps, EachCodeTypeIsDescribedWithTheFieldsOfItsRecordForm)
{
    CAuditLog feeder;
    ASSERT_TRUE(feeder.isReady());
    // Bit 1 stands for the system log and bit 2 for the health log, so 3 means both; a later case
    // passes 1 to reach the system log alone.
    EXPECT_EQ(feeder.destinationMask(), 3);

    const Json::Value registered = healthLog();
    ASSERT_EQ(registered["classes"].size(), 1u);
    EXPECT_EQ(registered["classes"][0]["name"].asString(), "NUV");
    const int classNumber = registered["classes"][0]["number"].asInt();
    ASSERT_EQ(registered["feeders"].size(), 1u);
    const Json::Value& f = registered["feeders"][0];
    EXPECT_EQ(f["name"].asString(), "NUV");
    EXPECT_EQ(f["class"].asInt(), classNumber);
    EXPECT_EQ(f["flags"].asUInt(), 0x2000000u);
    EXPECT_EQ(f["recordSize"].asInt(), 976);

    // Sets the service flag just for one call, because the same kind 7 is filed under code 7 for
    // the service and under code 6 for a command.
    const auto service = [](bool on, std::function<bool()> call) {
        gServiceMode = on;
        const bool written = call();
        gServiceMode = false;
        return written;
    };
    const struct
    {
        const char* name;
        // logResult takes a kind of log and write takes a result, and each is mapped to a code:
        // kind 8 gives code 8, the unknown kind 3 falls back to code 1, result 0 gives code 2 and
        // result -4 gives code 4. The event flag tells which record form the row must produce.
        std::function<bool()> call;
        int code;
        int severity;
        const char* description;
        bool event;
        QByteArray data;
    } rows[] = {
        {"component installation", [&] { return feeder.logResult(QStringLiteral("component"), 1); }, 1, 5,
         "NUV Component Installation Logs", false, "component"},
        {"service log of a command", [&] { return service(false, [&] { return feeder.logResult("cmd", 7); }); }, 6, 5,
         "NUV OnDemand Logs", false, "cmd"},
        {"service log of the service", [&] { return service(true, [&] { return feeder.logResult("svc", 7); }); }, 7, 5,
         "NUV Service Logs", false, "svc"},
        {"installer", [&] { return feeder.logResult(QStringLiteral("installer"), 8); }, 8, 5, "NUV Installer Logs",
         false, "installer"},
        {"another kind", [&] { return feeder.logResult(QStringLiteral("other"), 3); }, 1, 5,
         "NUV Component Installation Logs", false, "other"},
        {"success", [&] { return feeder.write("ok", 0, QString(), false, 3, 0); }, 2, 3, "NUV Information Logs", true,
         "ok"},
        {"failure", [&] { return feeder.write("bad", -4, QString(), false, 3, 0); }, 4, 1, "NUV Critical Event", true,
         "bad"},
        {"reboot required", [&] { return feeder.write("warm", 1, QString(), false, 3, 0); }, 3, 2, "NUV Warning Event",
         true, "warm"},
        {"up to date", [&] { return feeder.write("same", 2, QString(), false, 3, 0); }, 2, 3, "NUV Information Logs",
         true, "same"},
    };
    for (const auto& r : rows) {
        // The rows share one feeder and the log keeps growing, so the count before the call marks
        // where this row's records begin.
        const Json::ArrayIndex before = records().size();
        ASSERT_TRUE(r.call()) << r.name;
        const std::vector<Json::Value> added = recordsSince(before);
        ASSERT_EQ(added.size(), 1u) << r.name;
        EXPECT_EQ(added[0]["code"].asInt(), r.code) << r.name;
        // The handle must be that of the first registration, which shows that a further code does
        // not make the feeder register again.
        EXPECT_EQ(added[0]["handle"], f["handle"]) << r.name;
        EXPECT_EQ(decoded(added[0]["base64"]), r.event ? eventRecord(r.data) : logRecord(3, r.data)) << r.name;
        if (r.event) {
            EXPECT_TRUE(syslogHas(r.data.toStdString())) << r.name;
        }

        // Descriptions are kept per code under the feeder. Codes 1 and 2 are each used by two
        // rows, and the second use must leave the same description.
        const Json::Value described = healthLog()["feeders"][0]["described"][std::to_string(r.code)];
        EXPECT_EQ(decoded(described["code"]), descriptor(0x84, classNumber, r.code, 0, r.severity, 0, r.description))
            << r.name;
        struct Field
        {
            int type;
            int size;
            const char* name;
        };
        // The fields mirror the record forms above: only log records have the flags, with type 2
        // and a fixed size of 2 bytes, while the strings have type 1 and size 0 because a NUL ends
        // them.
        const std::vector<Field> fields =
            r.event ? std::vector<Field>{{1, 0, "Installation GUID"}, {1, 0, "Event Data"}}
                    : std::vector<Field>{
                          {2, 2, "Installation Flags"}, {1, 0, "Installation GUID"}, {1, 0, "Installation Data"}};
        ASSERT_EQ(described["fields"].size(), fields.size()) << r.name;
        for (size_t i = 0; i < fields.size(); ++i) {
            // Type and severity share one byte, the type in the upper half. The flags field of a
            // component log gives 5 | 2 << 4 = 0x25, and the data field of a success event gives 3
            // | 1 << 4 = 0x13.
            EXPECT_EQ(decoded(described["fields"][static_cast<Json::ArrayIndex>(i)]),
                      descriptor(0x8C, classNumber, r.code, static_cast<int>(i), r.severity | fields[i].type << 4,
                                 fields[i].size, fields[i].name))
                << r.name << ", field " << i;
        }
    }
    EXPECT_EQ(healthLog()["feeders"].size(), 1u) << "one registration serves every record";
    EXPECT_NE(logText().find("[auditlog:"), std::string::npos) << "the entries name the feeder";
}

TEST_F(AuditFeedHttps, LongTextsArePiecedByTheirUtf8LengthBetweenCharacters)
{
    CAuditLog feeder;
    ASSERT_TRUE(feeder.isReady());
    // The single letter in front moves each surrogate pair to an odd UTF-16 index, so a cut made
    // at even positions would split a pair. In UTF-8 the text has 1 + 300 * 4 = 1201 bytes.
    QString beyondBmp = QStringLiteral("a");
    for (int i = 0; i < 300; ++i) {
        beyondBmp += QString::fromUtf8("\xF0\x9F\x98\x80"); // four bytes, two UTF-16 units
    }
    // 971 bytes of GUID and text fit a record beside its flag and NUL bytes.
    const struct
    {
        const char* name;
        QString text;
        // The limit is 935 bytes of UTF-8, and a character that would cross it moves to the next
        // piece. Two-byte characters therefore stop at 467 * 2 = 934. The four-byte text stops at
        // 1 + 233 * 4 = 933, which leaves 67 * 4 = 268. An empty text still makes one record.
        std::vector<int> pieceBytes;
    } rows[] = {
        {"1870 ASCII characters", QString(1870, QLatin1Char('a')), {935, 935}},
        {"exactly one piece", QString(935, QLatin1Char('b')), {935}},
        {"one character more", QString(936, QLatin1Char('c')), {935, 1}},
        {"empty", QString(), {0}},
        {"two-byte characters", QString(1000, QChar(0xE9)), {934, 934, 132}},
        {"characters beyond the BMP", beyondBmp, {933, 268}},
    };
    for (const auto& r : rows) {
        const Json::ArrayIndex before = records().size();
        EXPECT_TRUE(feeder.logResult(r.text, 1)) << r.name;
        const std::vector<Json::Value> added = recordsSince(before);
        // Has to be fatal, since the loop below indexes pieceBytes by the number of records.
        ASSERT_EQ(added.size(), r.pieceBytes.size()) << r.name;
        QByteArray joined;
        for (size_t i = 0; i < added.size(); ++i) {
            // Flag 1 opens a text, 2 continues it and 3 closes it. A text that fits in one record
            // has only the closing 3, and one of three pieces runs 1, 2, 3.
            const int flag = added.size() == 1 ? 3 : i == 0 ? 1 : i + 1 == added.size() ? 3 : 2;
            const QByteArray record = decoded(added[i]["base64"]);
            EXPECT_LE(record.size(), 976) << r.name;
            // The text starts behind the two flag bytes and the 37 bytes of GUID and NUL, at
            // offset 39.
            const QByteArray data = record.mid(2 + static_cast<int>(sizeof(kGuid)), r.pieceBytes[i]);
            // The expected record is rebuilt from the bytes just cut out, so this checks the
            // frame, the flag and the piece length. Whether the text itself is right shows only
            // when the joined pieces are compared.
            EXPECT_EQ(record, logRecord(flag, data)) << r.name << ", piece " << i;
            // Decoding replaces an incomplete sequence with U+FFFD, so a piece that ends inside a
            // character does not come back as the same bytes.
            EXPECT_EQ(QString::fromUtf8(data).toUtf8(), data) << r.name << ": a character was split";
            joined += data;
        }
        EXPECT_EQ(joined, r.text.toUtf8()) << r.name;
    }
}

TEST_F(AuditFeedHttps, WrittenResultsGoToTheSystemLogAndTheHealthLog)
{
    CAuditLog feeder;
    ASSERT_TRUE(feeder.isReady());

    // A summary: prefix and result words as the event, the whole message as log records.
    Json::ArrayIndex before = records().size();
    // With the summary flag set one call makes two records: the event filed by its result, here
    // code 3 for a required reboot, and after it the full message as an installation log with code
    // 1.
    EXPECT_TRUE(feeder.write("the whole message", 1, "Deploy of the NIC driver", true, 3, 0));
    const QByteArray summary("Deploy of the NIC driver Installation Success, Reboot Required");
    EXPECT_TRUE(syslogHas(summary.toStdString()));
    std::vector<Json::Value> added = recordsSince(before);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]["code"].asInt(), 3);
    EXPECT_EQ(decoded(added[0]["base64"]), eventRecord(summary));
    EXPECT_EQ(added[1]["code"].asInt(), 1);
    EXPECT_EQ(decoded(added[1]["base64"]), logRecord(3, "the whole message"));

    // Only the system log is asked for: the health log is not reached.
    before = records().size();
    // The return value speaks for the health log only, so it is false here although the system log
    // did get the line.
    EXPECT_FALSE(feeder.write("only there", 0, QString(), false, 1, 0));
    EXPECT_TRUE(syslogHas("only there"));
    EXPECT_TRUE(recordsSince(before).empty());

    // A result without a code type: the feeder registers once more and fails again.
    before = records().size();
    EXPECT_FALSE(feeder.write("odd", 5, QString(), false, 3, 0));
    EXPECT_TRUE(syslogHas("odd"));
    EXPECT_TRUE(recordsSince(before).empty());
    // One failure for the first try and one after the new registration; a third would mean that
    // the feeder keeps retrying.
    EXPECT_EQ(occurrences(logText(), "Failed to Logged the Message to Ledgerbox with error code 1"), 2u);
    EXPECT_EQ(occurrences(logText(), "Log to Ledgerbox failed"), 2u);
    EXPECT_EQ(healthLog()["feeders"].size(), 2u) << "registered again";
    EXPECT_TRUE(feeder.isReady());
}

TEST_F(AuditFeedHttps, BuffersStayWithTheLoggerUntilTheHealthLogAnswers)
{
    // The fault is in place before the feeder is installed, so its registration fails from the
    // start. The id is kept to lift the fault later.
    const int away = sim.injectFault(R"({"uri":"/phlwrite","status":503})");
    installFeederAsMainDoes();
    NUV_WARN(QStringLiteral("kept while the health log is away"));
    gLogger->flushAudit();
    // The second flush checks that a failed hand-over does not use up the buffer.
    gLogger->flushAudit();
    EXPECT_TRUE(logged("ZQNUV Allocation class Failed"));
    {
        CAuditLog unregistered;
        EXPECT_FALSE(unregistered.isReady());
        EXPECT_FALSE(unregistered.logResult(QStringLiteral("not written"), 7));
    }
    EXPECT_EQ(records().size(), 0u);

    // The next direct write registers the feeder; the next flush hands the buffer over.
    sim.control(R"({"cmd":"remove-fault","id":)" + std::to_string(away) + "}");
    gLogger->writeAudit(QStringLiteral("back"), 0, QString(), false, 3, 0);
    // Exactly one record: the direct write registers the feeder and sends its own event, but
    // leaves the buffered lines to the next flush.
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(decoded(records()[0]["base64"]), eventRecord("back"));
    gLogger->flushAudit();
    EXPECT_TRUE(someRecordHolds("kept while the health log is away"));
    EXPECT_EQ(records()[records().size() - 1]["code"].asInt(), 6) << "a command's service log";
}

TEST_F(AuditFeedHttps, ARateRefusalKeepsTheBufferForTheNextHandOver)
{
    installFeederAsMainDoes();
    NUV_WARN(QStringLiteral("first warning"));
    // This flush has to succeed, so that the refusal below meets a feeder that is registered and
    // has already written.
    gLogger->flushAudit();
    ASSERT_TRUE(someRecordHolds("first warning"));

    const int refused = sim.injectFault(R"({"uri":"/phlwrite","status":403})");
    NUV_WARN(QStringLiteral("refused for rate"));
    // Two flushes are measured against this count: the one that is refused and the one after the
    // fault is lifted. A flush alone does not register the feeder again.
    const Json::ArrayIndex before = records().size();
    gLogger->flushAudit();
    EXPECT_TRUE(logged("Failed to Logged the Message to Ledgerbox with error code -61"));
    sim.control(R"({"cmd":"remove-fault","id":)" + std::to_string(refused) + "}");
    gLogger->flushAudit();
    EXPECT_EQ(records().size(), before) << "the failed description left the feeder unregistered";

    // A direct write is what brings the registration back; only then can the flush deliver the
    // text that was refused.
    gLogger->writeAudit(QStringLiteral("again"), 0, QString(), false, 3, 0);
    gLogger->flushAudit();
    EXPECT_TRUE(someRecordHolds("refused for rate"));
}

// The health log over the host channel, the road of the older controllers.
class AuditFeedChannel : public AuditFeed
{
protected:
    // GoogleTest runs TearDown even after a skip in SetUp. On that path the base SetUp has not run
    // and sim is still null, so the teardown must not touch the simulator through controller().
    void SetUp() override
    {
        if (!nuvtest::OmbrixSim::hasDeviceSupport()) {
            GTEST_SKIP() << "the simulator was built without device files or /dev/fuse is missing";
        }
        AuditFeed::SetUp();
        nuvtest::OmbrixSim::Options o;
        o.devices = 1;
        o.args = {"--device-handler", "channel"};
        sim = std::make_unique<nuvtest::OmbrixSim>(o);
        sim->installCaFile();
    }
    void TearDown() override
    {
        AuditFeed::TearDown();
        sim.reset();
    }
    nuvtest::OmbrixSim& controller() override { return *sim; }

    nuvtest::ScopedEnv scale{"NUV_TIME_SCALE", "20"};
    // Held by pointer because the simulator may be created only after the check for device support
    // has passed.
    std::unique_ptr<nuvtest::OmbrixSim> sim;
};

TEST_F(AuditFeedChannel, AForgottenHandleIsRegisteredAgainAndTheFieldDescribedOnceMore)
{
    CAuditLog feeder;
    ASSERT_TRUE(feeder.isReady());
    ASSERT_TRUE(feeder.logResult(QStringLiteral("installer"), 8));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]["transport"].asString(), "channel");
    EXPECT_EQ(records()[0]["code"].asInt(), 8);

    // The code is described; its first field is answered with "unknown handle".
    controller().control(R"({"cmd":"channel-fault","fault":"status","command":0,"skip":1,"count":1,"status":5})");
    ASSERT_TRUE(feeder.logResult(QStringLiteral("after the controller forgot"), 8));
    EXPECT_TRUE(logged("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
    const Json::Value log = healthLog();
    // Fatal, because the new registration is read from index 1 below.
    ASSERT_EQ(log["feeders"].size(), 2u);
    const Json::Value& renewed = log["feeders"][1];
    // All three fields stand under the new handle, so the refused one was repeated and the rest
    // did not go to the old registration.
    EXPECT_EQ(renewed["described"]["8"]["fields"].size(), 3u);
    ASSERT_EQ(log["records"].size(), 2u);
    EXPECT_EQ(log["records"][1]["handle"], renewed["handle"]);
    EXPECT_EQ(decoded(log["records"][1]["base64"]), logRecord(3, "after the controller forgot"));
}
