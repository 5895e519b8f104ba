/*
 * Checks the library's basic building blocks against fixed expected values: growth and ownership
 * of strings and buffers, Base64, error texts, hex dumps, GUID and bit formatting, and the debug
 * log. Most tests are independent and work on local objects, several of them from a table of rows.
 * The debug log tests share state of the whole process, so their fixture resets the log after each
 * one, and environment variables are set only for a scope. Log files are read back after a reset
 * and searched for the expected lines.
 */
#include "nuvtest.h"
#include "supporttest.h"
#include "zarovira.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace zqsrv;
using supporttest::text;

// Capacity leaves out the terminator, so the blocks behind these rows are 16, 32, 48, 64, 128 and
// 256 bytes. A need that lands exactly on a step moves to the next one: length 15 needs 16 bytes
// and gets 32, hence capacity 31. An exact request is not rounded.
TEST(SupportString, GrowthStepsAndCapacities)
{
    struct Row
    {
        uint32_t length;
        bool exact;
        uint32_t capacity;
    } rows[] = {
        {14, false, 15},  {15, false, 31},  {31, false, 47},  {46, false, 47},   {47, false, 63},
        {63, false, 127}, {99, false, 127}, {100, true, 100}, {200, false, 255},
    };
    for (const Row& r : rows) {
        String s;
        s.SetLength(r.length, r.exact);
        EXPECT_EQ(s.Capacity(), r.capacity) << "length " << r.length << (r.exact ? " exact" : "");
        EXPECT_EQ(s.Length(), r.length);
        // The terminator must stand right behind the length, not at the end of the capacity.
        EXPECT_EQ(s.Text()[r.length], '\0');
    }
}

TEST(SupportString, ReserveZeroFreesOwnedAndEmptiesBorrowed)
{
    String owned("some owned text");
    owned.Reserve(0);
    EXPECT_EQ(owned.Capacity(), 0u);
    EXPECT_EQ(owned.Length(), 0u);
    EXPECT_STREQ(owned.Text(), "");

    const char* caller = "caller text";
    String borrowed;
    borrowed.Attach(caller);
    // Capacity 0 with a non-empty text is how a borrowed string shows. The pointer comparison that
    // follows proves that nothing was copied.
    EXPECT_EQ(borrowed.Capacity(), 0u);
    EXPECT_EQ(borrowed.Text(), caller);
    borrowed.Reserve(0);
    EXPECT_EQ(borrowed.Length(), 0u);
    // Emptying the borrower must let go of the caller's text without writing to it.
    EXPECT_STREQ(caller, "caller text");
}

TEST(SupportString, BorrowedTextIsCopiedBeforeAChange)
{
    char caller[] = "borrowed";
    String s;
    s.Attach(caller);
    // The array is writable, so an append in place would show up in caller below.
    s.Append("+more");
    EXPECT_EQ(text(s), "borrowed+more");
    EXPECT_STREQ(caller, "borrowed");
    EXPECT_GT(s.Capacity(), 0u);

    String empty;
    empty.Attach("");
    // There is nothing to copy from an empty text, so no block is allocated and the capacity stays
    // 0.
    empty.MakeOwned();
    EXPECT_EQ(empty.Capacity(), 0u);
}

TEST(SupportString, PrintfGrowsUntilTheTextFits)
{
    String s;
    s.Reserve(4);
    const std::string longText(300, 'x');
    // The result has 300 + 1 + 2 = 303 characters and cannot fit the small reserve, so formatting
    // has to grow the string and still give the full text.
    s.Printf("%s-%d", longText.c_str(), 42);
    EXPECT_EQ(text(s), longText + "-42");
    // An empty result must replace the old text, not leave it in place.
    s.Printf("%s", "");
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(text(String::FromFormat("%05d", 7)), "00007");
    s.Assign("a");
    s.AppendFormat("%c%s", 'b', "cd");
    EXPECT_EQ(text(s), "abcd");
}

TEST(SupportString, SearchEditAndCompare)
{
    // Positions for the checks below: beta starts at 6 and 17, gamma at 11, and the last character
    // is at 20.
    String s("alpha beta gamma beta");
    EXPECT_EQ(s.Find('b'), 6u);
    EXPECT_EQ(s.Find("beta"), 6u);
    EXPECT_EQ(s.Find("beta", 7), 17u);
    EXPECT_EQ(s.Find("delta"), String::npos);
    EXPECT_EQ(s.ReverseFind('a'), 20u);
    EXPECT_EQ(s.FindOneOf("gz"), 11u);
    EXPECT_EQ(s.FindLastOneOf("lp"), 2u);
    EXPECT_EQ(text(s.Mid(6, 4)), "beta");
    // A count past the end is cut to what is there, and a start past the end gives an empty
    // string.
    EXPECT_EQ(text(s.Mid(17, 100)), "beta");
    EXPECT_EQ(text(s.Mid(100)), "");
    EXPECT_EQ(text(s.Right(5)), " beta");

    EXPECT_EQ(s.Replace("beta", "B"), 2u);
    EXPECT_EQ(text(s), "alpha B gamma B");
    // Takes out the blank at 5 and the B at 6. The next call shows that a count far too large
    // deletes up to the end.
    s.Delete(5, 2);
    EXPECT_EQ(text(s), "alpha gamma B");
    s.Delete(6, 1000);
    EXPECT_EQ(text(s), "alpha ");

    String padded(" \t text with  inner  \r\n");
    // The NUL lies behind the line end, so Trim has to drop it as well to reach the white space
    // before it. The two inner blanks stay.
    padded.AppendChar('\0');
    padded.Trim();
    EXPECT_EQ(text(padded), "text with  inner");

    EXPECT_EQ(String("Hello").CompareNoCase("hELLO"), 0);
    EXPECT_LT(String("abc").CompareNoCase("abcd"), 0);
    EXPECT_GT(String("abd").CompareNoCase("ABC"), 0);
    EXPECT_TRUE(String("x").Equals("x"));
    EXPECT_FALSE(String("x").Equals("X"));
    EXPECT_EQ(text(String("a") + "b" + String("c")), "abc");
    EXPECT_EQ(text("pre" + String("fix")), "prefix");
}

TEST(SupportString, HoldsNulBytesAndSelfAppends)
{
    String s;
    s.Assign("a\0b", 3);
    EXPECT_EQ(s.Length(), 3u);
    // The source is the string's own block, which may move as it grows, so the append must not
    // read from the old place.
    s.Append(s);
    EXPECT_EQ(text(s), std::string("a\0ba\0b", 6));
    // AssignText stops at the first NUL within the given count, while Assign above takes all three
    // bytes.
    s.AssignText("\0x", 2);
    EXPECT_TRUE(s.IsEmpty());
    String moved(std::move(s));
    String other("keep");
    other.Swap(moved);
    EXPECT_TRUE(moved.IsEmpty());
}

TEST(SupportString, WideStringGrowth)
{
    WString w;
    // Characters take four bytes here, and the terminator counts: 2 + 1 characters are 12 bytes,
    // and a block of 16 leaves a capacity of 3.
    w.SetLength(2, false); // 12 bytes -> 16
    EXPECT_EQ(w.Capacity(), 3u);
    w.SetLength(7, false); // 32 bytes -> 48
    EXPECT_EQ(w.Capacity(), 11u);
    w.SetLength(20, true); // 84 bytes exactly
    EXPECT_EQ(w.Capacity(), 20u);
    w.Assign(L"wide", 4);
    EXPECT_EQ(std::wstring(w.Text()), L"wide");
    // A null source is taken as empty text, whatever the count says.
    w.Assign(nullptr, 3);
    EXPECT_EQ(w.Length(), 0u);
}

// Rounded up, the largest counts need one byte more than a 32-bit block holds.
TEST(SupportString, GrowthRefusesCountsNoBlockHolds)
{
    String s("kept");
    EXPECT_THROW(s.Resize(0xFFFFFFFFu), std::bad_alloc);
    EXPECT_THROW(s.Reserve(0xFFFFFFFFu, true), std::bad_alloc);
    // A refused growth must leave the old text as it was.
    EXPECT_EQ(text(s), "kept");
    WString w(L"kept");
    // 0x40000000 characters of four bytes are 2^32 bytes even before the terminator, so the
    // product no longer fits 32 bits.
    EXPECT_THROW(w.Resize(0x40000000u), std::bad_alloc);
    EXPECT_THROW(w.SetLength(0xFFFFFFFFu, false), std::bad_alloc);
    EXPECT_EQ(std::wstring(w.Text()), L"kept");
}

TEST(SupportBuffer, GrowthAndEditing)
{
    struct Row
    {
        uint64_t request;
        bool exact;
        // The smallest block is 32 bytes when rounded and 16 when exact: a request for 10 gives
        // one or the other. A larger exact request is taken as it is.
        uint64_t capacity;
    } rows[] = {{10, false, 32}, {40, false, 64}, {100, false, 128}, {10, true, 16}, {100, true, 100}};
    for (const Row& r : rows) {
        Buffer b;
        b.Reserve(r.request, r.exact);
        EXPECT_EQ(b.Capacity(), r.capacity) << r.request << (r.exact ? " exact" : "");
    }

    Buffer b("abcdef", 6);
    // Insert opens a gap and returns its address for the caller to fill: "ab", three new bytes,
    // "cdef". Erasing the first four then leaves "Zcdef", five bytes, which is what Shrink cuts
    // the block to.
    uint8_t* gap = b.Insert(2, 3);
    std::memcpy(gap, "XYZ", 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), b.Length()), "abXYZcdef");
    b.Erase(0, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), b.Length()), "Zcdef");
    b.Shrink();
    EXPECT_EQ(b.Capacity(), 5u);

    const char borrowed[] = {'1', '2', '3'}; // not terminated: nothing past it may be read
    Buffer view;
    view.Attach(borrowed, sizeof(borrowed));
    // Erasing from attached bytes must first make a copy, which the capacity above 0 shows; the
    // caller's array is const.
    view.Erase(0, 1);
    EXPECT_GT(view.Capacity(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(view.Data()), view.Length()), "23");

    Buffer adopted;
    EXPECT_THROW(adopted.Adopt(nullptr, 4), std::invalid_argument);
    // The block goes over to the buffer, so the test does not free it.
    adopted.Adopt(MallocOrThrow(8), 8);
    EXPECT_EQ(adopted.Capacity(), 8u);
}

// Texts are compared letter by letter, spelling included, so rewording a message breaks this test.
// -63 is known and -64 is not; a positive code is unknown too. The redfish namespace has its own
// function.
TEST(SupportReturnCodes, FixedTexts)
{
    EXPECT_STREQ(GetErrorString(0), "No error.");
    EXPECT_STREQ(GetErrorString(-7), "Can't connect to remote server.");
    EXPECT_STREQ(GetErrorString(-62), "Inactive app account. Please active account using ReactivateAppToken.");
    EXPECT_STREQ(GetErrorString(1), "UNKNOWN");
    EXPECT_STREQ(GetErrorString(-63), "The app-token lock could not be taken.");
    EXPECT_STREQ(GetErrorString(-64), "UNKNOWN");
    EXPECT_STREQ(redfish::GetErrorString(-35), "Exception Caught.");
}

// White space is accepted between complete groups of four and at the end, but not inside a group
// or at the start. "YQ==" carries the values 24 and 16, and 24 * 4 + 16 / 16 = 97 is the letter a.
// Too much padding, data after padding and characters outside the alphabet are refused.
TEST(SupportBase64, DecodeRules)
{
    struct Row
    {
        const char* text;
        bool ok;
        const char* decoded;
    } rows[] = {
        {"QUJD", true, "ABC"},     {"QU JD", false, nullptr},
        {"QUJD\r\n", true, "ABC"}, {"QUJD  \nREVG", true, "ABCDEF"},
        {" QUJD", false, nullptr}, {"YQ==", true, "a"},
        {"YQ===", false, nullptr}, {"YQ=A", false, nullptr},
        {"QU*D", false, nullptr},  {"QU\xC3\xA9", false, nullptr},
    };
    for (const Row& r : rows) {
        size_t n = 0;
        uint8_t* out = DecodeBase64(r.text, &n);
        EXPECT_EQ(out != nullptr, r.ok) << r.text;
        if (out != nullptr && r.decoded != nullptr) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), r.decoded) << r.text;
        }
        // Called for the refused rows too, where out is null.
        SafeFree(out);
    }

    size_t needed = 0;
    uint8_t small[2];
    // Four characters decode to three bytes, which do not fit into two: the call fails but still
    // reports the size needed.
    EXPECT_EQ(DecodeBase64ToBuffer("QUJD", 4, small, sizeof(small), &needed), -1);
    EXPECT_EQ(needed, 3u);
    // Line ends alone decode to nothing, which is a success, even without a buffer.
    EXPECT_EQ(DecodeBase64ToBuffer("\r\n", 2, nullptr, 0, &needed), 0);
    EXPECT_EQ(needed, 0u);
}

TEST(SupportBase64, EncodeWithPrefix)
{
    // Empty input gives null, not an empty string. Other results belong to the caller and are
    // released with SafeFree.
    EXPECT_EQ(EncodeBase64("x", 0), nullptr);
    char* basic = EncodeBase64("abc", 3, "Basic ");
    EXPECT_STREQ(basic, "Basic YWJj");
    SafeFree(basic);
    char* padded = EncodeBase64("ab", 2);
    EXPECT_STREQ(padded, "YWI=");
    SafeFree(padded);
}

TEST(SupportText, HexDumpGuidCaseAndBits)
{
    uint8_t data[20];
    for (int i = 0; i < 20; ++i) {
        data[i] = static_cast<uint8_t>('A' + i);
    }
    // An unprintable byte, to check that the text column shows a dot for it.
    data[1] = 0x01;
    Buffer lines = HexDumpLines(data, sizeof(data));
    ASSERT_EQ(ArrayCount<String>(lines), 2u);
    EXPECT_EQ(text(*ArrayAt<String>(lines, 0)),
              "0000:  41 01 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  A.CDEFGHIJKLMNOP");
    // The second row has 4 of 16 bytes. The 12 missing ones take three columns each, 36 blanks, so
    // the text column starts at the same place as above, and it is filled up with 12 blanks
    // itself.
    EXPECT_EQ(text(*ArrayAt<String>(lines, 1)),
              "0010:  51 52 53 54" + std::string(36, ' ') + "  QRST" + std::string(12, ' '));
    ArrayFree<String>(lines);

    const GUID g{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    String plain;
    String braced;
    GuidToString(g, plain, false);
    GuidToString(g, braced, true);
    // The last eight bytes are split into two and six. That makes 36 characters, or 38 with
    // braces.
    EXPECT_EQ(text(plain), "12345678-9abc-def0-0102-030405060708");
    EXPECT_EQ(braced.Length(), 38u);
    WString wide;
    GuidToString(g, wide, true);
    EXPECT_EQ(std::wstring(wide.Text()), L"{12345678-9abc-def0-0102-030405060708}");

    char lower[] = "MiXeD";
    ToLower(lower);
    EXPECT_STREQ(lower, "mixed");
    ToUpper(lower);
    EXPECT_STREQ(lower, "MIXED");

    uint32_t words[2] = {};
    // The leftmost character is the highest bit, and the x counts as set: 1010 is 0xA. The second
    // word is cleared.
    BitsFromString(String("10x0"), words, 2);
    EXPECT_EQ(words[0], 0xAu);
    EXPECT_EQ(words[1], 0u);
    // The length of the string decides how many digits are written, so eight dots turn 0x5 into
    // eight digits.
    String bits("........");
    const uint32_t pattern[1] = {0x5};
    BitsToString(pattern, 1, bits);
    EXPECT_EQ(text(bits), "00000101");

    JSAllocator allocator;
    EXPECT_EQ(allocator.Malloc(0), nullptr);
    void* block = allocator.Malloc(8);
    EXPECT_EQ(allocator.Realloc(block, 8, 0), nullptr);
}

class SupportDebugLog : public ::testing::Test
{
protected:
    // The log's settings outlive a test, so they are dropped here before the next one starts.
    void TearDown() override { ResetDebugLog(); }
};

TEST_F(SupportDebugLog, LevelVariable)
{
    struct Row
    {
        const char* value;
        int level;
    } rows[] = {{"W", 4}, {"s", 10}, {"12", 12}, {"X", 15}, {nullptr, 15}};
    for (const Row& r : rows) {
        nuvtest::ScopedEnv level("ZQXDEBUGLEVEL", r.value);
        // The reset makes ConfigureDebugLog read the variable anew; otherwise the level of the row
        // before could remain.
        ResetDebugLog();
        ConfigureDebugLog();
        EXPECT_EQ(GetDebugLevel(0), r.level) << (r.value != nullptr ? r.value : "unset");
        EXPECT_EQ(GetDebugLevel(63 << 8), r.level);
    }
}

TEST_F(SupportDebugLog, WritesBannerAndEntriesOnlyWhenEnabled)
{
    const std::string file = nuvtest::root() + "/opt/nuv/tmp/debug.log";
    // The log has not been enabled yet, so this text must not turn up in the file later.
    DebugPrint(ZQ_DBG_ERROR, "never written\n");
    EXPECT_FALSE(IsDebugLevelEnabled(ZQ_DBG_ERROR));

    nuvtest::ScopedEnv level("ZQXDEBUGLEVEL", "8");
    EnableDebugLog(nullptr, file.c_str(), "Test Log");
    EXPECT_TRUE(IsDebugLevelEnabled(ZQ_DBG_TRACE));
    EXPECT_FALSE(IsDebugLevelEnabled(ZQ_DBG_DETAIL));
    DebugPrint(ZQ_DBG_TRACE, "Operation() start\n");
    DebugPrint(ZQ_DBG_DETAIL, "too detailed\n");
    ResetDebugLog();
    const std::string log = nuvtest::readFile(file);
    EXPECT_NE(log.find("Test Log - Zarovira Version 3.6.0"), std::string::npos) << log;
    EXPECT_NE(log.find(" Operation() start\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("too detailed"), std::string::npos);
    EXPECT_EQ(log.find("never written"), std::string::npos);

    EnableDebugLog(nullptr, file.c_str(), nullptr);
    // The other 18 bytes are zero, so the dump has one full row and a second one with four bytes.
    const uint8_t bytes[20] = {'A', 0x01};
    DebugHexDump(ZQ_DBG_ERROR, bytes, sizeof(bytes));
    ResetDebugLog();
    const std::string dump = nuvtest::readFile(file);
    EXPECT_NE(dump.find(" 0000:  41 01 00 00 00 00 00 00-00 00 00 00 00 00 00 00  A...............\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find(" 0010:  00 00 00 00" + std::string(36, ' ') + "  ....            \n"), std::string::npos)
        << dump;

    // The variable wins over the file name passed in the call: NUL as its value keeps the log off.
    nuvtest::ScopedEnv off("ZQXDEBUGLOG", "NUL");
    EnableDebugLog(nullptr, file.c_str(), nullptr);
    EXPECT_FALSE(IsDebugLogEnabled());
}

// The first level check configures the log; threads of the service may make it at once.
TEST_F(SupportDebugLog, ThreadsShareTheLogSafely)
{
    const std::string file = nuvtest::root() + "/opt/nuv/tmp/threads.log";
    constexpr int kThreads = 8;
    constexpr int kLines = 50;
    // A race shows only now and then, so the start is repeated 20 times, each with a log file of
    // its own.
    for (int round = 0; round < 20; ++round) {
        // Set before the threads start and undone only after they are joined, so the environment
        // does not change while they run.
        nuvtest::ScopedEnv path("ZQXDEBUGLOG", (file + std::to_string(round)).c_str());
        ResetDebugLog();
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&ready, t]() {
                ++ready;
                // Holds each thread until all eight have arrived, so that their first level checks
                // fall as close together as possible.
                while (ready.load() < kThreads) {
                }
                // The result does not matter; the call is made because it sets up the log on first
                // use.
                IsDebugLevelEnabled(ZQ_DBG_ERROR);
                if (t == 0) {
                    // One thread enables the log with a title while others may already be writing.
                    // The null file name leaves the path to the variable.
                    EnableDebugLog(nullptr, nullptr, "Threads");
                }
                for (int i = 0; i < kLines; ++i) {
                    DebugPrint(ZQ_DBG_ERROR, "thread %d line %d\n", t, i);
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        ResetDebugLog();
        const std::string log = nuvtest::readFile(file + std::to_string(round));
        size_t banners = 0;
        // Continues one character behind each hit, so the loop ends and counts each banner once.
        // More than one would mean that the log was opened again.
        for (size_t at = log.find("Threads - Zarovira"); at != std::string::npos;
             at = log.find("Threads - Zarovira", at + 1)) {
            ++banners;
        }
        EXPECT_EQ(banners, 1u) << "round " << round;
        // The last line of thread 0, number 49, must have reached the file; it is written after
        // that thread has enabled the log.
        EXPECT_NE(log.find("thread 0 line " + std::to_string(kLines - 1) + "\n"), std::string::npos)
            << "round " << round;
    }
}
