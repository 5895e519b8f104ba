/*
 * Drives the TPM utility through connecting, random draws, Base64 text, signing and recovery, and
 * judges it by its results and its log lines. The fixture sends the debug log to a file and reads
 * it back in a reduced form. Where a case needs a key or leftover objects, RawTpm puts them into
 * the same software TPM with hand-built commands on a connection that is closed before the utility
 * connects. Setups therefore follow one order: start the TPM, set NUV_TPM_TCTI, prepare its
 * contents, then use the utility.
 */
#include "nuvtest.h"
#include "swtpm.h"
#include "tpm/tpmtbsdevice.h"
#include "tpm/tpmutility.h"
#include "tpmtest.h"
#include "vnic/tpmresponseforms.h"
#include "zqdebuglog.h"
#include "zqmemory.h"
#include "zqtext.h"

#include <tss2/tss2_mu.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using Ombrix::VNIC::TPMUtility;
using TpmCpp::ByteVec;
using tpmtest::Utility;

namespace {

// The log shows only the last four characters, as XX81b0. The marker that lines() cuts out has to
// match them.
const zqsrv::String kHostAppId("51e7a7c2-ad22-6a05-d5ee-c0fe7cf181b0");

// The TPM access logs through the library's debug log, which a case reads back.
class TpmUtilityTest : public ::testing::Test
{
protected:
    void SetUp() override { zqsrv::EnableDebugLog(nullptr, m_file.c_str(), nullptr); }
    void TearDown() override { zqsrv::ResetDebugLog(); }

    // The TPMUtility lines, each as "<operation> <Info|Warn|Error>Message:"<text>"".
    std::vector<std::string> lines()
    {
        zqsrv::ResetDebugLog(); // flushes
        // Logging resumes at once, so a case can go on after a look at the log. Earlier text has
        // to survive the reopening, because cases call logged() several times in a row for lines
        // written before.
        zqsrv::EnableDebugLog(nullptr, m_file.c_str(), nullptr);
        std::vector<std::string> out;
        std::istringstream in(nuvtest::readFile(m_file));
        const std::string marker = "TPMLOG TPMUtility::";
        const std::string id = " : hostAppId:\"XX81b0\", ";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(marker);
            if (at == std::string::npos) {
                continue;
            }
            std::string rest = line.substr(at + marker.size());
            const size_t idAt = rest.find(id);
            // A line without the identifier is kept as it is. Otherwise the operation and the
            // message are joined by one space in its place.
            if (idAt != std::string::npos) {
                rest = rest.substr(0, idAt) + " " + rest.substr(idAt + id.size());
            }
            out.push_back(rest);
        }
        return out;
    }

    // Compares whole lines and reads the entire log each time. It tells that a line was written at
    // some point in the case, not when or how often.
    bool logged(const std::string& text)
    {
        for (const std::string& line : lines()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }

    std::string m_file = nuvtest::root() + "/debug.log";
};

// Raw commands for the cases' fixtures, on a connection of their own.
struct RawTpm
{
    TpmCpp::TpmTbsDevice device;
    RawTpm()
    {
        if (!device.Connect()) {
            throw std::runtime_error("no TPM");
        }
    }
    ByteVec run(const ByteVec& command)
    {
        device.DispatchCommand(command);
        ByteVec response = device.GetResponse();
        // Bytes 6 to 9 hold the response code, and any nonzero one is a failure. The length is
        // tested first, so that these bytes exist when they are read.
        if (response.size() < 10 || response[6] || response[7] || response[8] || response[9]) {
            throw std::runtime_error("fixture command failed: " + tpmtest::hex(response));
        }
        return response;
    }
};

// Puts a command together as tag, total size, code and body. The size counts the header too and is
// known only at the end, so zeros hold its place. A body of 4 bytes gives 14, written as 00 00 00
// 0E.
ByteVec command(uint16_t tag, uint32_t code, const ByteVec& body)
{
    ByteVec out = {uint8_t(tag >> 8), uint8_t(tag), 0, 0, 0, 0};
    // The shift count must be signed: it ends the loop by reaching -8.
    for (int s = 24; s >= 0; s -= 8) {
        out.push_back(uint8_t(code >> s));
    }
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t size = uint32_t(out.size());
    for (int i = 0; i < 4; ++i) {
        out[2 + i] = uint8_t(size >> (24 - 8 * i));
    }
    return out;
}

// Appends the value with its highest byte first, the order the TPM expects.
void put32(ByteVec& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) {
        out.push_back(uint8_t(v >> s));
    }
}

// Follows the handles and precedes the parameters in the commands tagged TPM2_ST_SESSIONS below.
const ByteVec kPasswordSession = {0, 0, 0, 9, 0x40, 0, 0, 9, 0, 0, 0, 0, 0};

// A hash sequence object: a transient handle that nobody flushes.
uint32_t leaveTransientObject(RawTpm& tpm)
{
    const ByteVec r = tpm.run(command(TPM2_ST_NO_SESSIONS, TPM2_CC_HashSequenceStart, {0, 0, 0, 0x0B}));
    // The new handle directly follows the 10-byte header. The casts come before the shifts because
    // a transient handle starts with 0x80, which shifted by 24 would not fit a signed int.
    return (uint32_t(r[10]) << 24) | (uint32_t(r[11]) << 16) | (uint32_t(r[12]) << 8) | r[13];
}

// A restricted RSA signing key at the system attestation key's handle.
void persistAttestationKey(RawTpm& tpm)
{
    // Zeroing leaves the policy empty and the exponent at 0, which stands for the default 65537.
    TPM2B_PUBLIC in{};
    in.publicArea.type = TPM2_ALG_RSA;
    in.publicArea.nameAlg = TPM2_ALG_SHA256;
    // Restricted together with signing means the key signs only digests the TPM vouches for. Such
    // a key needs a fixed scheme and no symmetric algorithm, which is why both are set below.
    in.publicArea.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                                     TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_SIGN_ENCRYPT;
    in.publicArea.parameters.rsaDetail.symmetric.algorithm = TPM2_ALG_NULL;
    in.publicArea.parameters.rsaDetail.scheme.scheme = TPM2_ALG_RSASSA;
    in.publicArea.parameters.rsaDetail.scheme.details.rsassa.hashAlg = TPM2_ALG_SHA256;
    in.publicArea.parameters.rsaDetail.keyBits = 2048;
    uint8_t area[1024];
    size_t size = 0;
    // The call advances size from 0 to the number of bytes written, and only that part of the
    // buffer goes into the command. ASSERT_EQ returns from the function on failure, so the helper
    // has to be void.
    ASSERT_EQ(Tss2_MU_TPM2B_PUBLIC_Marshal(&in, area, sizeof(area), &size), TSS2_RC_SUCCESS);

    ByteVec body;
    put32(body, TPM2_RH_OWNER);
    body.insert(body.end(), kPasswordSession.begin(), kPasswordSession.end());
    body.insert(body.end(), {0, 4, 0, 0, 0, 0}); // empty sensitive part
    body.insert(body.end(), area, area + size);
    body.insert(body.end(), {0, 0, 0, 0, 0, 0}); // no outside info, no PCRs
    const ByteVec created = tpm.run(command(TPM2_ST_SESSIONS, TPM2_CC_CreatePrimary, body));

    ByteVec evict;
    put32(evict, TPM2_RH_OWNER);
    // Bytes 10 to 13 of the answer are the handle of the key just created. EvictControl makes it
    // persistent under the fixed handle appended last, after the session.
    evict.insert(evict.end(), created.begin() + 10, created.begin() + 14);
    evict.insert(evict.end(), kPasswordSession.begin(), kPasswordSession.end());
    put32(evict, TPMUtility::kSystemAttestationKey);
    tpm.run(command(TPM2_ST_SESSIONS, TPM2_CC_EvictControl, evict));
}

} // namespace

// Connections are not counted. The second connect succeeds with a warning, and a single disconnect
// ends the connection after both.
TEST_F(TpmUtilityTest, ConnectAndDisconnectOnlyLogWhenRepeated)
{
    nuvtest::Swtpm swtpm;
    nuvtest::ScopedEnv env("NUV_TPM_TCTI", swtpm.tctiSetting().c_str());
    Utility tpm;
    EXPECT_TRUE(tpm.ConnectTPM(kHostAppId));
    EXPECT_TRUE(tpm.ConnectTPM(kHostAppId));
    EXPECT_TRUE(tpm.IsConnected());
    tpm.DisconnectTPM(kHostAppId);
    tpm.DisconnectTPM(kHostAppId);
    EXPECT_FALSE(tpm.IsConnected());
    const std::vector<std::string> expected = {
        "ConnectTPM InfoMessage:\"Semaphore object grabbed successfully.\"",
        "ConnectTPM WarnMessage:\"Already Connected !\"",
        "DisconnectTPM InfoMessage:\"Semaphore object released successfully.\"",
        "DisconnectTPM WarnMessage:\"Already Disconnected !\"",
    };
    // The whole list is compared, so an extra line from any of the four calls fails the case as
    // well.
    EXPECT_EQ(lines(), expected);
}

TEST_F(TpmUtilityTest, RandomDrawGivesTheIvAndTheKey)
{
    nuvtest::Swtpm swtpm;
    nuvtest::ScopedEnv env("NUV_TPM_TCTI", swtpm.tctiSetting().c_str());
    Utility tpm;
    std::vector<uint8_t> iv;
    std::vector<uint8_t> key;
    tpm.DrawIvAndKey(kHostAppId, iv, key);
    EXPECT_EQ(iv.size(), 16u);
    EXPECT_EQ(key.size(), 32u);
    // Sixteen zeros would mean a buffer that was sized but not filled.
    EXPECT_NE(iv, std::vector<uint8_t>(16, 0));
    // The draw opened the connection itself and has to close it again.
    EXPECT_FALSE(tpm.IsConnected());
}

TEST_F(TpmUtilityTest, WithoutATpmTheConnectionFailsAndTheDrawThrows)
{
    Utility tpm;
    EXPECT_FALSE(tpm.ConnectTPM(kHostAppId));
    EXPECT_TRUE(logged("ConnectTPM ErrorMessage:\"TPM_ConnectTPMFailed\""));
    std::vector<uint8_t> iv;
    std::vector<uint8_t> key;
    EXPECT_THROW(tpm.DrawIvAndKey(kHostAppId, iv, key), std::runtime_error);
    // The throw comes before anything is stored, so the caller is not left with part of a result.
    EXPECT_TRUE(iv.empty());
    // The failed connect left nothing to release, and the call only warns.
    tpm.DisconnectTPM(kHostAppId);
    EXPECT_TRUE(logged("DisconnectTPM WarnMessage:\"Already Disconnected !\""));
}

TEST_F(TpmUtilityTest, Base64TextBreaksItsLinesAfterSixtyFourCharacters)
{
    // Three bytes become four characters. 100 bytes give 34 groups, or 136 characters: 64 + 64 +
    // 8. 96 bytes give exactly 128, two full lines with no empty third one.
    struct Row
    {
        size_t bytes;
        std::vector<size_t> lineLengths;
    } rows[] = {{100, {64, 64, 8}}, {96, {64, 64}}, {48, {64}}, {1, {4}}, {0, {}}};
    Utility tpm;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        std::vector<uint8_t> data(row.bytes);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * 7);
        }
        // Old contents must be replaced and not appended to, also in the row without data, where
        // the result is empty.
        std::vector<uint8_t> out = {'o', 'l', 'd'};
        ASSERT_TRUE(tpm.EncodeToBase64(kHostAppId, data, out));
        const std::string text(out.begin(), out.end());
        std::vector<size_t> lengths;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lengths.push_back(line.size());
        }
        EXPECT_EQ(lengths, row.lineLengths);
        // Checked apart from the lengths, as getline does not reveal a line break at the very end.
        EXPECT_TRUE(text.empty() || text.back() != '\n');
        std::string joined = text;
        joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
        char* plain = zqsrv::EncodeBase64(data.data(), data.size());
        // A null result counts as empty text, since a std::string must not be built from a null
        // pointer. The buffer belongs to the caller and is freed below.
        EXPECT_EQ(joined, plain ? std::string(plain) : std::string());
        zqsrv::SafeFree(plain);
    }
}

TEST_F(TpmUtilityTest, SignUsesTheAttestationKeyWhenThereIsOne)
{
    Ombrix::VNIC::SignResponseForm noTpm;
    noTpm.hostAppId = kHostAppId;
    Utility().Sign(noTpm);
    EXPECT_EQ(noTpm.status, -52);
    EXPECT_TRUE(logged("Sign ErrorMessage:\"Connect TPM Failed\""));

    nuvtest::Swtpm swtpm;
    nuvtest::ScopedEnv env("NUV_TPM_TCTI", swtpm.tctiSetting().c_str());
    Ombrix::VNIC::SignResponseForm absent;
    absent.hostAppId = kHostAppId;
    absent.dataToSign = {'d', 'a', 't', 'a'};
    // Set to true beforehand, so that the false below can only come from Sign.
    absent.keyPresent = true;
    Utility().Sign(absent);
    // A missing key is no failure: the status is 0 and the signature stays empty, although the
    // failed read is logged as an error.
    EXPECT_EQ(absent.status, 0);
    EXPECT_FALSE(absent.keyPresent);
    EXPECT_TRUE(absent.signature.empty());
    EXPECT_TRUE(logged("Sign ErrorMessage:\"TPM_SIAKReadPublicFailed TPM::RC:HANDLE\""));
    EXPECT_TRUE(logged("Sign InfoMessage:\"Success\""));

    {
        RawTpm raw;
        persistAttestationKey(raw);
    }
    Ombrix::VNIC::SignResponseForm present;
    present.hostAppId = kHostAppId;
    present.dataToSign = absent.dataToSign;
    // Named, unlike the temporaries above, so that its connection can be looked at after signing.
    Utility signer;
    signer.Sign(present);
    EXPECT_EQ(present.status, 0);
    EXPECT_TRUE(present.keyPresent);
    // A 2048-bit key gives 256 bytes. These make 86 groups of four characters, 344 in all, and 344
    // over 64 needs six lines with five breaks between them.
    EXPECT_EQ(present.signature.size(), 256u);
    EXPECT_EQ(present.base64Text.size(), 344u + 5u) << "344 characters in six lines";
    EXPECT_FALSE(signer.IsConnected());
}

TEST_F(TpmUtilityTest, RecoveryResetsTheLockoutAndFlushesDanglingObjects)
{
    nuvtest::Swtpm swtpm;
    nuvtest::ScopedEnv env("NUV_TPM_TCTI", swtpm.tctiSetting().c_str());
    Utility tpm;
    // Recovery does not connect by itself; without a connection it logs the error and returns.
    tpm.RecoverTPM(kHostAppId);
    EXPECT_TRUE(logged("RecoverTPM ErrorMessage:\"TPM is not connected !\""));
    {
        RawTpm raw;
        leaveTransientObject(raw);
        leaveTransientObject(raw);
    }
    ASSERT_TRUE(tpm.ConnectTPM(kHostAppId));
    tpm.RecoverTPM(kHostAppId);
    // The second run finds nothing left, which shows that the two objects were really flushed and
    // not just counted.
    tpm.RecoverTPM(kHostAppId);
    EXPECT_TRUE(logged("RecoverTPM InfoMessage:\"DictionaryAttackLockReset Success\""));
    EXPECT_TRUE(logged("CleanHandlesOfType InfoMessage:\"Cleaned 2 TRANSIENT dangling handle\""));
    EXPECT_TRUE(logged("CleanHandlesOfType InfoMessage:\"No dangling TRANSIENT handle\""));
}

TEST_F(TpmUtilityTest, HandleCleaningKeepsToTheRangeAndFlushesOnlyTransientObjects)
{
    nuvtest::Swtpm swtpm;
    nuvtest::ScopedEnv env("NUV_TPM_TCTI", swtpm.tctiSetting().c_str());
    std::vector<uint32_t> handles;
    {
        RawTpm raw;
        for (int i = 0; i < 3; ++i) {
            handles.push_back(leaveTransientObject(raw));
        }
    }
    // Sorted so that the first and last handle bound the range. The range is given in the low 24
    // bits, as the top byte is the type and is passed separately.
    std::sort(handles.begin(), handles.end());
    Utility tpm;
    ASSERT_TRUE(tpm.ConnectTPM(kHostAppId));
    tpm.CleanHandlesOfType(kHostAppId, TPM2_HT_PERSISTENT, 0, 0xFFFFFF);
    EXPECT_TRUE(logged("CleanHandlesOfType InfoMessage:\"No dangling PERSISTENT handle\""));
    // The last one lies at the range's end, which the range leaves out.
    tpm.CleanHandlesOfType(kHostAppId, TPM2_HT_TRANSIENT, handles[0] & 0xFFFFFF, handles[2] & 0xFFFFFF);
    EXPECT_TRUE(logged("CleanHandlesOfType InfoMessage:\"Cleaned 2 TRANSIENT dangling handle\""));
    // Finds exactly the one handle the narrower range left behind.
    tpm.CleanHandlesOfType(kHostAppId, TPM2_HT_TRANSIENT, 0, 0xFFFFFF);
    EXPECT_TRUE(logged("CleanHandlesOfType InfoMessage:\"Cleaned 1 TRANSIENT dangling handle\""));
}
