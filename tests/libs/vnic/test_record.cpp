/*
 * Checks how the VNIC functions find the controller's Redfish service and how they judge its
 * replies. The cases feed a simulated SMBIOS type 42 record or environment variables into the
 * lookup and compare the address, format and port that come back. The fixture starts a case with
 * neither record nor overrides, so a case has to set up what the lookup should find. The
 * table-driven cases build their input anew for each row, so a row does not lean on the one before
 * it.
 */
#include "smbiosfile.h"
#include "vnictest.h"

#include <functional>

using nuvtest::addressBytes;
using nuvtest::Bytes;
using nuvtest::protocolRecord;
using nuvtest::redfishOverIp;
using nuvtest::SmbiosFile;

namespace {

// The source goes in as a plain int, so a case can also ask for a number that names no source.
ServiceDetails details(ServiceSource source, bool& found)
{
    ServiceDetails d;
    VNIC::GetServiceDetails(static_cast<int>(source), d, found);
    return d;
}

} // namespace

using VnicRecord = VnicTest;

TEST_F(VnicRecord, ExistsOnlyForAUsbNetworkInterfaceWithRedfishOverIPv4)
{
    const Bytes v4 = redfishOverIp(1, addressBytes("127.0.0.1"), 8443);
    struct Row
    {
        const char* name;
        std::function<void(SmbiosFile&)> build;
        bool exists;
    } rows[] = {
        {"no type 42 record", [](SmbiosFile& f) { f.addOemStatus(1); }, false},
        {"not a network interface", [&](SmbiosFile& f) { f.addHostInterface({v4}, 0x41); }, false},
        {"not a USB device", [&](SmbiosFile& f) { f.addHostInterface({v4}, 0x40, 3); }, false},
        {"IPv6 service address only",
         [](SmbiosFile& f) { f.addHostInterface({redfishOverIp(2, addressBytes("::1"), 443)}); }, false},
        {"protocol data of 91 bytes", [](SmbiosFile& f) { f.addHostInterface({protocolRecord(4, Bytes(91, 1))}); },
         false},
        {"a count beyond the record",
         [&](SmbiosFile& f) {
             // Interface type 0x40, a length of 9 that covers device type 2 and eight zero bytes,
             // then a count of 5 protocol records. Only 40 bytes of a single record follow, so a
             // reader that believed the count would run past the end.
             Bytes fields = {0x40, 9, 2, 0, 0, 0, 0, 0, 0, 0, 0, 5};
             fields.insert(fields.end(), v4.begin(), v4.begin() + 40);
             f.add(42, fields);
         },
         false},
        {"Redfish over IPv4 second, after another protocol",
         [&](SmbiosFile& f) {
             f.addHostInterface({protocolRecord(2, Bytes(20, 0)), v4});
         },
         true},
        {"the usual record", [](SmbiosFile& f) { f.addVnic("127.0.0.1", 443); }, true},
    };
    for (const Row& row : rows) {
        // The fixture resets once per case, not per row; without this a row could be answered from
        // what was found for the row before.
        VNIC::ResetState();
        SmbiosFile file;
        row.build(file);
        file.write();
        EXPECT_EQ(VNIC::Exists(), row.exists) << row.name;
    }
}

TEST_F(VnicRecord, ServiceDetailsFromTheRecord)
{
    SmbiosFile()
        .addHostInterface({protocolRecord(2, Bytes(8, 0)), redfishOverIp(1, addressBytes("127.0.0.2"), 0,
                                                                         "ombrix.local", 1, addressBytes("127.0.0.3"))})
        .write();
    bool found = false;
    const ServiceDetails d = details(ServiceSource::SMBIOS, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(d.ipFormat, 1);
    EXPECT_EQ(d.ipAddress.ToStdString(), "127.0.0.2");
    EXPECT_EQ(d.port, 443) << "port 0 means 443";
    EXPECT_EQ(VNIC::GetFQDN().ToStdString(), "ombrix.local");
    EXPECT_EQ(VNIC::GetHostAddress().ToStdString(), "127.0.0.3");
    EXPECT_TRUE(VNIC::GetDeviceID().IsEmpty());
    EXPECT_TRUE(VNIC::GetSubnet().IsEmpty());

    const ServiceDetails fallback = details(ServiceSource::DefaultIP, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(fallback.ipAddress.ToStdString(), defaultAddress);
    EXPECT_EQ(fallback.port, 443);

    // The flag is still true from the call above, so the check proves that an unknown source
    // clears it.
    details(static_cast<ServiceSource>(7), found);
    EXPECT_FALSE(found) << "an unknown source";

    zqsrv::String text("unchanged");
    // Format 3 is neither IPv4 (1) nor IPv6 (2), and the caller's text must then stay as it was.
    VNIC::FormatAddress(3, addressBytes("::1").data(), text);
    EXPECT_EQ(text.ToStdString(), "unchanged");
    VNIC::FormatAddress(2, addressBytes("fe80::1:2").data(), text);
    EXPECT_EQ(text.ToStdString(), "fe80::1:2");
}

TEST_F(VnicRecord, EnvironmentOverridesAreCheckedBeforeUse)
{
    struct Row
    {
        const char* ip;
        const char* port;
        bool found;
        int format;
        int expectedPort;
    } rows[] = {
        {nullptr, "8443", false, 0, 0},       {"127.0.0.1", nullptr, true, 1, 443},
        {"127.0.0.1", "8443", true, 1, 8443}, {"127.0.0.1", "https", true, 1, 443},
        {"127.0.0.1", "70000", true, 1, 443}, {"127.0.0.01", "8443", false, 0, 0},
        {"127.0.0.1", "0", true, 1, 443}, // kept as 0, every health-log post would discover again
        {"256.0.0.1", nullptr, false, 0, 0},  {"fe80:0:0:0:0:0:0:1", "8443", true, 2, 8443},
        {"fe80::1", "8443", false, 0, 0},     {"ombrix.local", nullptr, false, 0, 0},
    };
    for (const Row& row : rows) {
        nuvtest::ScopedEnv ip(VNIC::kEnvServiceIp, row.ip);
        nuvtest::ScopedEnv port(VNIC::kEnvServicePort, row.port);
        // Starts true so that a refused row passes only if the lookup itself writes false.
        bool found = true;
        const ServiceDetails d = details(ServiceSource::EnvVariable, found);
        const std::string name = std::string(row.ip ? row.ip : "(unset)") + " " + (row.port ? row.port : "(unset)");
        EXPECT_EQ(found, row.found) << name;
        EXPECT_EQ(d.ipFormat, row.format) << name;
        EXPECT_EQ(d.port, row.expectedPort) << name;
    }
}

// The media type is compared without regard to case, parameters or a trailing blank, and a wrong
// or absent one gives -3. With the right type the status decides: 200, 204 and 206 pass, 207 and
// 401 give -12.
TEST_F(VnicRecord, ValidRedfishReplies)
{
    struct Row
    {
        const char* contentType;
        int status;
        int rc;
    } rows[] = {
        {"Application/JSON; charset=utf-8", 204, 0},
        {"application/json", 200, 0},
        {"application/json ", 206, 0},
        {"application/json", 207, -12},
        {"application/json", 401, -12},
        {"text/html", 200, -3},
        {nullptr, 200, -3},
    };
    for (const Row& row : rows) {
        zqsrv::HttpResponse response;
        response.status = row.status;
        // A null type leaves the header out altogether, which is a different input from an empty
        // value.
        if (row.contentType != nullptr) {
            zqsrv::AddHttpHeader(response.headers, "Content-Type", row.contentType);
        }
        EXPECT_EQ(VNIC::IsValidRedfishResponse("51e7a7c2-ad22-6a05-d5ee-c0fe7cf181b0", response), row.rc)
            << (row.contentType ? row.contentType : "(none)") << " " << row.status;
    }
}
