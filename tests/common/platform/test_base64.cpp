/*
 * Checks the Base64 encoder and decoder against fixed rows. Both helpers use the codec in two
 * steps: they ask for the output length, size a string by it and let the codec write into that
 * buffer. A text that its white space rule does not accept is turned down at the length step, so
 * decode is not called for it.
 */
#include "cbase64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace {

using Rule = CBase64::Rule;

std::string encoded(const std::string& data)
{
    size_t length = 0;
    EXPECT_TRUE(CBase64::encodedLength(data.size(), length));
    std::string out(length, '\0');
    CBase64::encode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &out[0]);
    return out;
}

// The decoding of text under the rule, or "<invalid>".
std::string decoded(const std::string& text, Rule rule)
{
    size_t length = 0;
    if (!CBase64::decodedLength(text.data(), text.size(), rule, length)) {
        return "<invalid>";
    }
    std::string out(length, '\0');
    // The length found before is an upper bound; the count that decode returns cuts off the zero
    // bytes it did not fill.
    out.resize(CBase64::decode(text.data(), text.size(), reinterpret_cast<unsigned char*>(&out[0])));
    return out;
}

} // namespace

TEST(Base64Codec, EncodesGroupsWithPadding)
{
    // The last row gives its length because a plain C string would end at the zero byte: ff fe fd
    // makes "//79" and the lone 00 makes "AA==".
    const std::pair<std::string, std::string> rows[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string("\xff\xfe\xfd\0", 4), "//79AA=="}};
    for (const auto& row : rows) {
        EXPECT_EQ(encoded(row.first), row.second);
    }
    size_t length = 0;
    // Four characters for each three bytes would overflow size_t here, so the length must be
    // refused instead of wrapping round.
    EXPECT_FALSE(CBase64::encodedLength(SIZE_MAX, length));
}

// The two readers differ only in their white space: tabs and a lone carriage return.
TEST(Base64Codec, DecodesUnderEachRuleOfWhiteSpace)
{
    struct Row
    {
        const char* text;
        const char* spaces; // SpacesBeforeLineEnds
        const char* blanks; // BlanksBeforeLineEnds
    } rows[] = {
        {"QUJD", "ABC", "ABC"},
        {"QUJD\r\nREVG", "ABCDEF", "ABCDEF"},
        {"QUJD  \nREVG ", "ABCDEF", "ABCDEF"},
        {"QU JD", "<invalid>", "<invalid>"},
        {"QUJD\r", "<invalid>", "ABC"},
        {"QUJD\rREVG", "<invalid>", "ABCDEF"},
        {"QUJD\t\n", "<invalid>", "ABC"},
        {"QUI=", "AB", "AB"},
        {"QQ==", "A", "A"},
        {"QQ===", "<invalid>", "<invalid>"},
        {"QQ==QQ", "<invalid>", "<invalid>"},
        {"QU\xc3\xa9", "<invalid>", "<invalid>"},
        {"QU*D", "<invalid>", "<invalid>"},
        {" \r\n\n ", "", ""},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(decoded(row.text, Rule::SpacesBeforeLineEnds), row.spaces) << row.text;
        EXPECT_EQ(decoded(row.text, Rule::BlanksBeforeLineEnds), row.blanks) << row.text;
    }
}

TEST(Base64Codec, DecodedLengthIsEnoughForEveryText)
{
    for (const char* text : {"Q", "QQ", "QQ=", "QUI", "QUJ=", "QUJDRA", "QUJDRA=", "QUJDRA=="}) {
        size_t length = 0;
        ASSERT_TRUE(
            CBase64::decodedLength(text, std::char_traits<char>::length(text), Rule::SpacesBeforeLineEnds, length));
        // Large enough for these texts: the longest has eight characters, which hold at most six
        // bytes.
        unsigned char out[16];
        EXPECT_LE(CBase64::decode(text, std::char_traits<char>::length(text), out), length) << text;
    }
}
