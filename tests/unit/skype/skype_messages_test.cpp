/*
 * Checks the helpers that take Skype's text apart: version strings become numbers that can be
 * ordered, messages become tokens, and conference participant lines yield an index and a name.
 */
#include <gtest/gtest.h>

#include "skype/skype_messages.h"

using namespace skypeapi;

namespace {

TEST(SkypeVersionCode, PacksEachNumberTimesSixteenIntoTheNextByte)
{
    struct Case {
        const char* version;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"3.8.0.188", 0x30800BC0},  // 188 × 16 spills into the third byte
        {"3.2.0.50", 0x30200320},
        {"3.x.2", 0x30200000},      // a component that is not a number takes no byte
        {"1.2.3.4.5", 0x10203040},  // only four bytes to fill
        {"beta", 0},
        {"", 0},
        {"-3.2", 0x20000000},       // "-3" is not a number
    };
    for (const Case& c : cases)
        EXPECT_EQ(SkypeVersionCode(c.version), c.code) << c.version;
}

TEST(SkypeVersionCode, DecidesSupportAndTheFourPointXLine)
{
    EXPECT_LT(SkypeVersionCode("3.1.0.152"), kOldestSupportedVersion);
    EXPECT_GT(SkypeVersionCode("3.2.0.50"), kOldestSupportedVersion);
    EXPECT_LE(SkypeVersionCode("3.8.0.188"), kNewerThanVersion4);
    EXPECT_GT(SkypeVersionCode("4.1.0.130"), kNewerThanVersion4);
    // Text without any number packs to 0, so an unreadable version counts as too old.
    EXPECT_LT(SkypeVersionCode("no version"), kOldestSupportedVersion);
}

TEST(MessageTokens, RunsOfSpacesSeparateAndTheRestKeepsItsSpacing)
{
    const MessageTokens tokens("  CALL   57  PARTNER_DISPNAME   Anna  Maria   Berg ");
    // Asserted, so that a wrong count ends the test before tokens are read by index.
    ASSERT_EQ(tokens.Count(), 6u);
    EXPECT_EQ(tokens.Token(0), "CALL");
    EXPECT_EQ(tokens.Token(1), "57");
    EXPECT_EQ(tokens.Token(2), "PARTNER_DISPNAME");
    EXPECT_EQ(tokens.RestAfter(2), "Anna  Maria   Berg ");
    // The space after the last token is a separator here, while RestAfter(2) keeps it as part of
    // the text.
    EXPECT_EQ(tokens.RestAfter(5), "");
    EXPECT_EQ(MessageTokens("   ").Count(), 0u);
}

TEST(SplitConfParticipant, TakesTheIndexAndJoinsTheNameFromTheFifthToken)
{
    wxString index, name;
    ASSERT_TRUE(SplitConfParticipant("2 anna.berg INCOMING_P2P INPROGRESS Anna  Maria Berg", &index, &name));
    EXPECT_EQ(index, "2");
    // Unlike RestAfter, joining tokens reduces the double space to one.
    EXPECT_EQ(name, "Anna Maria Berg");

    ASSERT_TRUE(SplitConfParticipant("0 bob OUTGOING_P2P RINGING Bob", &index, &name));
    EXPECT_EQ(index, "0");
    EXPECT_EQ(name, "Bob");

    // Four tokens leave no name, so the line is refused.
    EXPECT_FALSE(SplitConfParticipant("1 bob OUTGOING_P2P RINGING", &index, &name));
}

}  // namespace
