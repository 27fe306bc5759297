// How the handlers read a query string, and the checks on what they read.
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "webapi/query_vars.h"

using namespace webapi;

TEST(QueryVarsTest, GetQueryVarFindsDecodesAndCutsAsHandlersRead)
{
    const struct {
        const char* query;
        const char* key;
        size_t capacity;
        int result;
        const char* value;
    } cases[] = {
        {"a=l&cb=f", "a", 10, 1, "l"},
        {"A=l&cb=f", "a", 10, 1, "l"},              // keys compare without regard to case
        {"cb=f&a=l", "CB", 10, 1, "f"},
        {"a=first&a=second", "a", 10, 5, "first"},  // the first occurrence
        {"xa=1&a=2", "a", 10, 1, "2"},              // a key is whole, not the end of another
        {"a&a=3", "a", 10, 1, "3"},                 // a pair without "=" is no value
        {"ab=1", "a", 10, -1, ""},
        {"", "a", 10, -1, ""},
        {"a=", "a", 10, 0, ""},
        {"n=%41b%2fc", "n", 10, 4, "Ab/c"},
        {"n=%4", "n", 10, 2, "%4"},                 // fewer than two hex digits stay
        {"n=%zz%", "n", 10, 4, "%zz%"},
        {"n=%4&m=1", "n", 10, 2, "%4"},             // a pair's end is no digit
        {"n=a+b", "n", 10, 3, "a+b"},               // "+" stays "+"
        {"a=dfxxxxxxxx", "a", 10, 9, "dfxxxxxxx"},  // capacity - 1 bytes kept
        {"n=%41%41%41", "n", 3, 2, "AA"},           // cut after decoding
        {"n=abc", "n", 1, 0, ""},
        {"n=x%00y", "n", 10, 3, "x"},               // an encoded zero ends the C text
    };
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(GetQueryVar(c.key, c.query, std::strlen(c.query), buffer, c.capacity), c.result) << c.query;
        EXPECT_STREQ(buffer, c.value) << c.query;
    }
    // The query's length is the limit, not a terminating zero.
    char buffer[8];
    EXPECT_EQ(GetQueryVar("a", "a=12345", 4, buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "12");
}

TEST(QueryVarsTest, TextsAreUtf8AndACutCharacterIsDropped)
{
    // "Zoë" is 4 bytes; a capacity of 4 keeps 3, the first byte of "ë".
    EXPECT_EQ(QueryText("n=Zo%C3%AB", "n", 5), wxString::FromUTF8("Zoë"));
    EXPECT_EQ(QueryText("n=Zo%C3%AB", "n", 4), "Zo");
    EXPECT_EQ(QueryText("n=%F0%9F%8E%A7!", "n", 4), "");
    EXPECT_EQ(QueryText("n=%FF%FE", "n", 10), "") << "not UTF-8";
}

TEST(QueryVarsTest, NumbersAreTheirLeadingDigits)
{
    const struct {
        const char* text;
        long long value;
    } cases[] = {
        {"42", 42}, {"-7", -7}, {"+3", 3}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"-", 0}, {" 5", 0},
        {"99999999999999999999", LLONG_MAX}, {"-99999999999999999999", LLONG_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeadingNumber(c.text), c.value) << c.text;
}

TEST(QueryVarsTest, OnlyPlainIdentifiersAreCallbackNames)
{
    for (const char* good : {"", "f", "jQuery123_456", "$", "_a.b.c", "A$9"})
        EXPECT_TRUE(IsCallbackName(good)) << good;
    for (const char* bad : {"1f", ".f", "alert(1)", "f;g", "f g", "f\n", "f[0]", "f//", "é"})
        EXPECT_FALSE(IsCallbackName(bad)) << bad;
    EXPECT_TRUE(IsCallbackName(std::string(255, 'a')));
    EXPECT_FALSE(IsCallbackName(std::string(256, 'a')));
}

TEST(QueryVarsTest, TracesShowTheQueryWithoutTheKey)
{
    EXPECT_EQ(WithoutAccessKey("cb=f&k=0123abcd&a=l"), "cb=f&k=*&a=l");
    EXPECT_EQ(WithoutAccessKey("K=secret"), "K=*");
    EXPECT_EQ(WithoutAccessKey("kk=1&k="), "kk=1&k=*");
    EXPECT_EQ(WithoutAccessKey(""), "");
}
