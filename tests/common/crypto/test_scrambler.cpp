#include "ccredentialscrambler.h"
#include "cglobal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string take(char* text)
{
    const std::string s = text != nullptr ? text : "<null>";
    std::free(text);
    return s;
}

std::string base64(const std::string& bytes)
{
    return take(
        CGlobal::base64EncodeToText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr));
}

std::string unbase64(const std::string& text)
{
    size_t n = 0;
    unsigned char* data =
        CGlobal::base64DecodeToBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &n);
    const std::string s(reinterpret_cast<char*>(data), n);
    std::free(data);
    return s;
}

} // namespace

TEST(Scrambler, RoundTripsTextsOfEveryLength)
{
    const std::string rows[] = {
        "a", "ab", "abc", "abcd", "Administrator", std::string(300, 'p'), "p\xc3\xa4ssw\xc3\xb6rd\xe2\x9c\x93"};
    for (const std::string& text : rows) {
        const std::string scrambled = take(CCredentialScrambler::scrambleText(text.c_str()));
        EXPECT_EQ(scrambled.size(), 4 * ((text.size() + 8 + 2) / 3)) << text;
        EXPECT_EQ(scrambled.find(text), std::string::npos) << text;
        EXPECT_EQ(take(CCredentialScrambler::unscrambleText(scrambled.c_str())), text) << text;
    }
}

TEST(Scrambler, SameTextScramblesDifferentlyEachTime)
{
    const std::string first = take(CCredentialScrambler::scrambleText("hello"));
    const std::string second = take(CCredentialScrambler::scrambleText("hello"));
    EXPECT_EQ(first.size(), 20u);
    EXPECT_NE(first, second);
    EXPECT_EQ(take(CCredentialScrambler::unscrambleText(first.c_str())), "hello");
    EXPECT_EQ(take(CCredentialScrambler::unscrambleText(second.c_str())), "hello");
    EXPECT_NE(CCredentialScrambler::randomNonZeroByte() & 0xFF, 0);
}

TEST(Scrambler, RefusesEmptyShortDamagedAndInvalidValues)
{
    EXPECT_EQ(CCredentialScrambler::scrambleText(""), nullptr);
    EXPECT_EQ(CCredentialScrambler::scrambleText(nullptr), nullptr);
    EXPECT_EQ(CCredentialScrambler::unscrambleText(nullptr), nullptr);

    const std::string text = "secret";
    const std::string raw = unbase64(take(CCredentialScrambler::scrambleText(text.c_str())));
    ASSERT_EQ(raw.size(), text.size() + 8);
    std::string checkDamaged = raw;
    checkDamaged[text.size()] ^= 0x01;
    std::string lastTextByteDamaged = raw;
    lastTextByteDamaged[text.size() - 1] ^= 0x40;

    struct Row
    {
        const char* name;
        std::string value;
    } rows[] = {
        {"seven bytes", base64(raw.substr(0, 7))},
        {"damaged check value", base64(checkDamaged)},
        {"damaged last text byte", base64(lastTextByteDamaged)},
        {"not base64", "c2Vj*mV0"},
        {"foreign base64", base64("plain text that was never scrambled")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CCredentialScrambler::unscrambleText(row.value.c_str()), nullptr) << row.name;
    }
}
