/*
 * Runs TPM commands through Tpm2 and checks the answers, the error handling and the names of
 * codes. Most command cases use a real software TPM, where a failing response code throws unless
 * AllowErrors() comes before the command. Damaged answers come from a scripted server instead, as
 * a working TPM would not send them.
 */
#include "nuvtest.h"
#include "swtpm.h"
#include "tpm/tpm2.h"
#include "tpm/tpmnames.h"
#include "tpm/tpmtbsdevice.h"
#include "tpmtest.h"

#include <gtest/gtest.h>

using TpmCpp::ByteVec;

namespace {

// A command object on a software TPM reached through the test setting.
struct OnSwtpm
{
    // The order of the members matters. The setting is built from the running TPM and must be in
    // place when the constructor connects. On the way out the device goes before the TPM it talks
    // to.
    nuvtest::Swtpm swtpm;
    nuvtest::ScopedEnv env{"NUV_TPM_TCTI", swtpm.tctiSetting().c_str()};
    TpmCpp::TpmTbsDevice device;
    TpmCpp::Tpm2 tpm;

    OnSwtpm()
    {
        if (!device.Connect()) {
            throw std::runtime_error("swtpm not reachable");
        }
        tpm.SetDevice(&device);
    }
};

} // namespace

TEST(Tpm2, CommandsWithoutADeviceThrow)
{
    TpmCpp::Tpm2 tpm;
    EXPECT_THROW(tpm.GetRandom(16), std::runtime_error);
}

TEST(Tpm2, GetRandomAnswersTheBytesAsked)
{
    OnSwtpm t;
    for (uint16_t count : {1, 16, 32}) {
        EXPECT_EQ(t.tpm.GetRandom(count).size(), count);
        EXPECT_TRUE(t.tpm.LastCommandSucceeded());
    }
    EXPECT_NE(t.tpm.GetRandom(32), t.tpm.GetRandom(32));
}

TEST(Tpm2, TpmErrorsThrowUnlessAllowed)
{
    OnSwtpm t;
    try {
        t.tpm.ReadPublic(0x81010002);
        ADD_FAILURE() << "no error for a missing persistent key";
    } catch (const TpmCpp::TpmException& e) {
        EXPECT_EQ(e.ResponseCode(), TPM2_RC_HANDLE);
        EXPECT_STREQ(e.what(), "TPM Error - TPM_RC::HANDLE");
    }
    const TpmCpp::ReadPublicResponse none = t.tpm.AllowErrors().ReadPublic(0x81010002);
    // An error on the first handle arrives as 0x18B. Dropping the 0x100 that numbers the handle
    // leaves 0x8B, which can be compared with TPM2_RC_HANDLE.
    EXPECT_EQ(t.tpm.LastResponseCode(), 0x8Bu) << "the handle number is stripped";
    EXPECT_TRUE(none.name.empty());
    // Allowing errors lasts for one command only.
    EXPECT_THROW(t.tpm.ReadPublic(0x81010002), TpmCpp::TpmException);
    // A later success overwrites the stored code, so it has to be read right after the command in
    // question.
    t.tpm.GetRandom(4);
    EXPECT_EQ(t.tpm.LastResponseCode(), 0u);

    const TpmCpp::HashResponse hash = t.tpm.Hash({'a', 'b', 'c'}, TPM2_ALG_SHA256, TPM2_RH_OWNER);
    EXPECT_EQ(tpmtest::hex(hash.outHash), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // The ticket is the TPM's own proof that it computed the digest, which a restricted key asks
    // for before signing it.
    EXPECT_EQ(hash.validation.tag, TPM2_ST_HASHCHECK);
}

TEST(Tpm2, MalformedAnswersThrow)
{
    // The first answer agrees with its size field, 9, but is shorter than a header. The second has
    // 12 bytes and claims 0x20 = 32. The third is consistent at 14, yet its digest claims 0x10 =
    // 16 bytes where two follow.
    struct Row
    {
        const char* what;
        std::string response;
    } rows[] = {
        {"shorter than a header", std::string("\x80\x01\x00\x00\x00\x09\x00\x00\x00", 9)},
        {"size field disagrees", std::string("\x80\x01\x00\x00\x00\x20\x00\x00\x00\x00\x00\x00", 12)},
        {"digest beyond the end", std::string("\x80\x01\x00\x00\x00\x0e\x00\x00\x00\x00\x00\x10\x01\x02", 14)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tpmtest::ScriptedServer server(0, [&row](int fd) {
            tpmtest::readExactly(fd, 9 + 12);
            // The outer length and the closing word are correct, so only the TPM answer inside is
            // malformed.
            tpmtest::writeAll(fd, tpmtest::be32(static_cast<uint32_t>(row.response.size())) + row.response +
                                      tpmtest::be32(0));
        });
        const std::string setting = "tcp:127.0.0.1:" + std::to_string(server.port());
        nuvtest::ScopedEnv env("NUV_TPM_TCTI", setting.c_str());
        TpmCpp::TpmTbsDevice device;
        ASSERT_TRUE(device.Connect());
        TpmCpp::Tpm2 tpm;
        tpm.SetDevice(&device);
        EXPECT_THROW(tpm.GetRandom(16), std::runtime_error);
    }
}

TEST(TpmNames, ResponseCodesAndHandleTypesHaveTheirNames)
{
    // When bit 0x80 is set, the bits of 0xF00 only tell which handle, parameter or session is
    // meant and are dropped: 0x9A2 becomes 0xA2. When it is clear they belong to the code, as in
    // 0x921. A code without a name comes back as hexadecimal text.
    struct Row
    {
        uint32_t code;
        const char* name;
    } rows[] = {{0, "SUCCESS"},
                {0x8B, "HANDLE"},
                {0x18B, "HANDLE"},
                {0x9A2, "BAD_AUTH"},
                {0x921, "LOCKOUT"},
                {0x101, "FAILURE"},
                {0x12E, "TOO_MANY_CONTEXTS"},
                {0xFFFF, "0xFFFF"}};
    for (const Row& row : rows) {
        EXPECT_EQ(TpmCpp::ResponseCodeName(row.code), row.name) << row.code;
    }
    EXPECT_EQ(TpmCpp::HandleTypeName(0x80), "TRANSIENT");
    EXPECT_EQ(TpmCpp::HandleTypeName(0x81), "PERSISTENT");
    EXPECT_EQ(TpmCpp::HandleTypeName(0x77), "0x77");
}
