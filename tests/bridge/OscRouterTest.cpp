// What --verbose is told of the messages the router did not report.
#include "OscRouter.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {
using Kind = CMessageTally::Kind;
using Repeat = std::tuple<Kind, std::string, std::string, int64_t>;

// Turns the tally's callback into a list that can be compared. Taking also resets the counts, so a
// second call with no Note in between gives an empty list.
std::vector<Repeat> TakeRepeats(CMessageTally& tally)
{
    std::vector<Repeat> repeats;
    tally.TakeRepeats([&](Kind kind, const std::string& strAddress, const std::string& strTypes, int64_t nCount) {
        repeats.emplace_back(kind, strAddress, strTypes, nCount);
    });
    return repeats;
}

TEST(MessageTally, EachPairIsNewOnceAndItsRepeatsAreCountedPerInterval)
{
    CMessageTally tally;
    EXPECT_TRUE(tally.Note(Kind::Unreadable, "/veltrane/tracker", "iffi"));
    EXPECT_TRUE(tally.Note(Kind::Unreadable, "/veltrane/tracker", "ffff"));  // same address, other types
    EXPECT_TRUE(tally.Note(Kind::UnknownAddress, "/x", "i"));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(tally.Note(Kind::Unreadable, "/veltrane/tracker", "iffi"));
    // Four notes of this pair give a count of 3, since the first one was reported as new. Pairs
    // seen just once are left out.
    EXPECT_EQ(TakeRepeats(tally), (std::vector<Repeat>{{Kind::Unreadable, "/veltrane/tracker", "iffi", 3}}));
    EXPECT_EQ(TakeRepeats(tally), std::vector<Repeat>{});  // a new interval
    // Taking the repeats clears the counts but not the memory of the pair, so it is still not new.
    EXPECT_FALSE(tally.Note(Kind::UnknownAddress, "/x", "i"));
    EXPECT_EQ(TakeRepeats(tally), (std::vector<Repeat>{{Kind::UnknownAddress, "/x", "i", 1}}));
}

TEST(MessageTally, WhatASenderChoosesIsNamedShortAndPrintableAndBoundedInNumber)
{
    CMessageTally tally;
    const std::string strEscape = "/a\x1b[2J\n\xc3\xa9";
    // Each byte outside printable ASCII becomes one "?", so the two-byte character at the end
    // gives two.
    EXPECT_EQ(CMessageTally::Named(strEscape), "/a?[2J???");
    EXPECT_EQ(CMessageTally::Named(std::string(1000, 'x')).size(), 128u);
    for (size_t i = 0; i < CMessageTally::kMaxPairs; ++i)
        EXPECT_TRUE(tally.Note(Kind::UnknownAddress, "/" + std::to_string(i), "i"));
    // With kMaxPairs pairs stored, a further one is not called new even at first sight. Such pairs
    // share one "..." entry that counts every note, hence 2.
    EXPECT_FALSE(tally.Note(Kind::UnknownAddress, "/beyond", "i"));
    EXPECT_FALSE(tally.Note(Kind::UnknownAddress, "/beyond/too", "i"));
    EXPECT_EQ(TakeRepeats(tally), (std::vector<Repeat>{{Kind::UnknownAddress, "...", "...", 2}}));
}
}
