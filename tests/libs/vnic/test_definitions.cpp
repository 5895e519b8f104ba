/*
 * Pins down the small building blocks below the app-token code: log lines, byte and text
 * conversions, number parsing and response forms. The log case writes through the real debug log
 * into the case's root and compares what loggedText extracts. The other cases call the conversions
 * and forms directly and need no TPM or network.
 */
#include "nuvtest.h"
#include "vnic/tpmlogcontext.h"
#include "vnic/tpmresponseforms.h"
#include "vnic/vnicbytes.h"
#include "vnic/vnicconstants.h"
#include "zqdebuglog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kAppId[] = "51e7a7c2-ad22-6a05-d5ee-c0fe7cf181b0";

// The text of the entries after the debug log's time stamp.
std::string loggedText(const std::string& file)
{
    const std::string all = nuvtest::readFile(file);
    std::string out;
    size_t pos = 0;
    // Each entry is taken from its TPMLOG mark through its line feed, which drops the varying time
    // stamp. If the last line has no line feed, substr takes the rest and the next search ends the
    // loop.
    while ((pos = all.find("TPMLOG", pos)) != std::string::npos) {
        const size_t end = all.find('\n', pos);
        out += all.substr(pos, end - pos + 1);
        pos = end;
    }
    return out;
}

} // namespace

TEST(AppTokenDefinitions, LogContextShowsOnlyTheLastFourCharactersOfTheAppId)
{
    const std::string file = nuvtest::root() + "/debug.log";
    zqsrv::EnableDebugLog(nullptr, file.c_str(), nullptr);
    TPMLogContext(kAppId, "VNIC", "ReadyToUse").Log(TPMLogContext::Info, "Start");
    // An id shorter than four characters appears whole after the XX, and an empty one leaves the
    // XX alone.
    TPMLogContext("abc", "VNIC", "Exists").Log(TPMLogContext::Warning, "short");
    TPMLogContext("", "TPMUtility", "Sign").Log(TPMLogContext::Error, "empty");
    zqsrv::ResetDebugLog();
    EXPECT_EQ(loggedText(file), "TPMLOG VNIC::ReadyToUse : hostAppId:\"XX81b0\", InfoMessage:\"Start\"\n"
                                "TPMLOG VNIC::Exists : hostAppId:\"XXabc\", WarnMessage:\"short\"\n"
                                "TPMLOG TPMUtility::Sign : hostAppId:\"XX\", ErrorMessage:\"empty\"\n");
    // These eight characters stand right before the visible 81b0. The whole file is searched, not
    // just the extracted entries.
    EXPECT_EQ(nuvtest::readFile(file).find("c0fe7cf1"), std::string::npos);
}

TEST(AppTokenDefinitions, ByteAndTextConversions)
{
    const uint8_t uuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // The old text shows that the conversion replaces the string instead of appending to it.
    zqsrv::String text("left over");
    GuidToUpperString(uuid, text);
    // The first three fields are stored little-endian, so 00 11 22 33 reads 33221100 and 44 55
    // reads 5544; the last eight bytes keep their order.
    EXPECT_EQ(text.ToStdString(), "33221100-5544-7766-8899-AABBCCDDEEFF");

    const ByteVector letters(128, 'a');
    const ByteVector split = InsertLineFeeds(letters);
    // 64 letters, a line feed and 64 letters make 129. A line feed only separates, so none follows
    // the last group, and exactly 64 bytes stay unchanged.
    ASSERT_EQ(split.size(), 129u);
    EXPECT_EQ(split[64], '\n');
    EXPECT_EQ(InsertLineFeeds(ByteVector(64, 'a')).size(), 64u);
    EXPECT_TRUE(InsertLineFeeds(ByteVector()).empty());

    zqsrv::String withNul;
    // The explicit length carries the text past its NUL, which a plain C string would end at.
    withNul.Assign("a\0b", 3);
    EXPECT_EQ(BytesFromString(withNul), (ByteVector{'a', 0, 'b'}));
    EXPECT_TRUE(StringFromBytes(BytesFromString(withNul)).Equals(withNul));
    EXPECT_EQ(BytesFromCountedBuffer(2, reinterpret_cast<const uint8_t*>("xyz")), (ByteVector{'x', 'y'}));

    // The integer is a length, not a number to print; a negative one gives an empty string.
    EXPECT_EQ(zqsrv::WString(3).Length(), 3u);
    EXPECT_EQ(zqsrv::WString(3).Text()[1], L'0');
    EXPECT_EQ(zqsrv::WString(-1).Length(), 0u);
    // The byte must widen as unsigned: sign extension would turn 0xE9 into a different character.
    EXPECT_EQ(zqsrv::WString(ByteVector{0xE9, 'b'}).Text()[0], static_cast<wchar_t>(0xE9));
}

TEST(AppTokenDefinitions, ToIntTellsAWholeNumberFromTheRest)
{
    struct Row
    {
        const char* text;
        int rc;
        int value;
    } rows[] = {{"8443", 0, 8443}, {" -12", 0, -12}, {"+7", 0, 7},          {"12ab", -1, 12},
                {"abc", -1, 0},    {"", -1, 0},      {"99999999999", -1, 0}};
    for (const Row& row : rows) {
        int value = 12345;
        const int rc = zqsrv::String(row.text).ToInt(value);
        // Any non-zero result counts as failure, so the rows don't depend on a particular error
        // code.
        EXPECT_EQ(rc == 0 ? 0 : -1, row.rc) << row.text;
        // A failed row with value 0 leaves the output unchecked. "12ab" is checked although it
        // fails, because the leading 12 is still delivered.
        if (row.rc == 0 || row.value != 0) {
            EXPECT_EQ(value, row.value) << row.text;
        }
    }
}

TEST(AppTokenDefinitions, FormsStartEmptyAndReset)
{
    Ombrix::VNIC::RetrieveAppTokenRespForm retrieve;
    // A form that nobody has filled in must not look like success, which is 0.
    EXPECT_EQ(retrieve.status, -1);
    EXPECT_FALSE(retrieve.found);
    retrieve.hostAppId = kAppId;
    retrieve.status = 0;
    retrieve.found = true;
    retrieve.token = {1, 2};
    retrieve.Reset();
    EXPECT_TRUE(retrieve.hostAppId.IsEmpty());
    EXPECT_EQ(retrieve.status, -1);
    EXPECT_FALSE(retrieve.found);
    EXPECT_TRUE(retrieve.token.empty());

    Ombrix::VNIC::FetchBlobRespForm fetch;
    EXPECT_EQ(fetch.tpmHandle, 0x40000007u);
    EXPECT_EQ(fetch.record.size(), 770u);
    fetch.flag = true;
    fetch.record[0] = 9;
    fetch.Reset();
    EXPECT_FALSE(fetch.flag);
    // Whoever reuses the form still finds the old record bytes in it after a Reset.
    EXPECT_EQ(fetch.record[0], 9) << "only the flag is reset";
    EXPECT_EQ(sizeof(Ombrix::VNIC::kNVIndexAuthName) - 1, 18u);
}
