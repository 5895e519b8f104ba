// The health-log client without a controller: the system UUID text, the signing key's
// arguments, and a library that has no road.
#include "healthlog/ledgerbox.h"

#include "nuvtest.h"
#include "simhost.h"

#include <gtest/gtest.h>

// Feeds whole tool outputs to the parser. Bytes become upper-case hex pairs, with a dash after
// bytes 4, 6, 8 and 10 once there are more to follow; a short list such as 0xab 0x1ff simply gives
// "ABFF".
TEST(LedgerboxUuid, IsReadFromTheTokensOfTheFirstUuidLine)
{
    std::string sixteen;
    for (int i = 1; i <= 16; ++i) {
        char token[8];
        // Builds " 0x01" to " 0x10": five characters and the NUL, which fit the 8 bytes.
        std::snprintf(token, sizeof(token), " 0x%02x", i);
        sixteen += token;
    }
    const struct
    {
        const char* name;
        std::string output;
        bool ok;
        std::string uuid;
    } rows[] = {
        {"sixteen bytes", "Platform Information\n   UUID:" + sixteen + "\n   Product Name: X\n", true,
         "01020304-0506-0708-090A-0B0C0D0E0F10"},
        {"low 8 bits of larger numbers", "UUID: 0xab 0x1ff\n", true, "ABFF"},
        {"other tokens skipped", "   UUID: 0x4c x 0x4C ab 0x45\n", true, "4C4C45"},
        {"the first UUID line", "UUID: 0x01\nUUID: 0x02\n", true, "01"},
        {"not hex", "UUID: 0x12 0xzz\n", false, ""},
        {"bare prefix", "UUID: 0x\n", false, ""},
        {"larger than an int", "UUID: 0x80000000\n", false, ""},
        {"no UUID line", "Platform Information\n   Serial Number: 1\n", false, ""},
        {"no tokens", "UUID: (none)\n", false, ""},
        {"empty", "", false, ""},
    };
    for (const auto& r : rows) {
        // The old text must be gone after a failure too, so a caller never takes a stale UUID for
        // a fresh one.
        zqsrv::String uuid("stale");
        EXPECT_EQ(ParseSystemUuid(r.output, uuid), r.ok) << r.name;
        EXPECT_EQ(uuid.ToStdString(), r.uuid) << r.name;
    }
}

// The same UUID in either case of letters must give the same key, and a change in its last digit
// another one.
TEST(LedgerboxKey, IsAnHmacKeyedByTheUuid)
{
    uint8_t a[48];
    uint8_t b[48];
    uint8_t c[48];
    ASSERT_TRUE(ComputePhlKey("HMAC", "00112233-4455-6677-8899-AABBCCDDEEFF", a));
    ASSERT_TRUE(ComputePhlKey("HMAC", "00112233-4455-6677-8899-aabbccddeeff", b));
    ASSERT_TRUE(ComputePhlKey("HMAC", "00112233-4455-6677-8899-AABBCCDDEEF0", c));
    // Strings built from the whole range compare all 48 bytes, zero bytes included.
    EXPECT_EQ(std::string(a, a + 48), std::string(b, b + 48)) << "the UUID is upper-cased";
    EXPECT_NE(std::string(a, a + 48), std::string(c, c + 48));
    // An unknown algorithm name and a null UUID are refused by the return value.
    EXPECT_FALSE(ComputePhlKey("CMAC", "00112233", a));
    EXPECT_FALSE(ComputePhlKey("HMAC", nullptr, a));
}

TEST(LedgerboxLibrary, WithoutAChannelOrATokenEveryRequestFails)
{
    // The channel library was never started: no channel can be made.
    EXPECT_FALSE(InitLedgerboxLibrary());
    // With neither road open, each kind of request must end in -1 rather than hang or crash, even
    // with arguments that are valid in themselves.
    uint32_t handle = 0;
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(AllocateLedgerboxClass("NUV"), -1);
    EXPECT_EQ(RegisterLedgerboxFeeder("nuv", 1, 0, 4, &handle), -1);
    EXPECT_EQ(LogLedgerboxData(7, data, 4), -1);
    EXPECT_EQ(OpenLedgerboxFile("f", "r"), -1);
    EXPECT_EQ(TerminateLedgerboxLibrary(), 0);
    EXPECT_EQ(TerminateLedgerboxLibrary(), 0) << "a stop below zero is refused";
    EXPECT_FALSE(SetLedgerboxXAuthToken(""));
    EXPECT_TRUE(ClearLedgerboxXAuthToken());
}

TEST(LedgerboxLibrary, HoldsTheGenerationDetection)
{
    // The detection gives esxcli 30 s of program time, which a faster clock would make
    // shorter than a loaded machine needs to start it.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "20");
    nuvtest::sim::installTool("esxcli", "/bin/esxcli");
    // The case reads entries 0 to 4 without a check, so the list must keep at least five.
    const std::vector<std::string> ids = NextGenerationPciIds();
    // Two functions of one PCI device: the first gets four different ids, the second the fifth id
    // in all four places.
    nuvtest::sim::setState("esxcli", "pci_devices",
                           "0000:01:00.0 " + ids[0] + " " + ids[1] + " " + ids[2] + " " + ids[3] + " BMC\n" +
                               "0000:01:00.1 " + ids[4] + " " + ids[4] + " " + ids[4] + " " + ids[4] + " BMC\n");
    // Starts at a value other than the expected 7, so the answer must come from the detection.
    OmbrixType generation = 0;
    EXPECT_TRUE(DetectOmbrixGeneration(generation));
    EXPECT_EQ(generation, 7u);
}
