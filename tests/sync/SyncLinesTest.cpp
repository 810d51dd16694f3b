// The channel's lines: every kind read and written back the same, every bad
// line refused with its message, and lines gathered from bytes cut anywhere.
#include "SyncProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

SyncLine Line(SyncLineKind eKind)
{
    SyncLine line;
    line.eKind = eKind;
    return line;
}

// pszText is only a pointer, so a text put together at run time must outlive the list; GoodCases()
// keeps such texts in static strings.
struct GoodCase {
    const char* pszName;
    const char* pszText;
    SyncLine expected;
};

std::vector<GoodCase> GoodCases()
{
    std::vector<GoodCase> cases;
    SyncLine hello = Line(SyncLineKind::Hello);
    hello.nVersion = 1, hello.nClockPort = 5020;
    cases.push_back({"greeting", "VELTRANE-SYNC 1 5020", hello});
    SyncLine files = Line(SyncLineKind::Files);
    files.nCount = 3;
    cases.push_back({"file count", "files 3", files});
    SyncLine none = Line(SyncLineKind::Files);
    none.nCount = 0;
    cases.push_back({"empty list", "files 0", none});
    SyncLine entry = Line(SyncLineKind::Entry);
    // The name is the last field and runs to the end of the line, which is why its spaces do not
    // split it into further fields.
    entry.nIndex = 2, entry.strName = "the hall, part 2.mp4";
    cases.push_back({"name with spaces and a comma", "entry 2 the hall, part 2.mp4", entry});
    SyncLine file = Line(SyncLineKind::File);
    // Clock times and positions are whole nanoseconds: this one is about 123 seconds and does not
    // fit in 32 bits.
    file.nIndex = 1, file.nClock = 123456789012;
    cases.push_back({"file start", "file 1 123456789012", file});
    SyncLine rate = Line(SyncLineKind::Rate);
    // 1.25 and, below, -0.5 have exact binary values, so the parsed number equals the literal and
    // prints back as the same text.
    rate.dRate = 1.25, rate.nClock = 1000, rate.nPosition = 2000;
    cases.push_back({"rate change", "rate 1.25 1000 2000", rate});
    SyncLine backwards = rate;
    backwards.dRate = -0.5;
    cases.push_back({"backwards", "rate -0.5 1000 2000", backwards});
    SyncLine play = Line(SyncLineKind::Play);
    play.dRate = 1, play.nClock = 5, play.nPosition = 6;
    cases.push_back({"play", "play 1 5 6", play});
    SyncLine pause = Line(SyncLineKind::Pause);
    // This is 2^63 - 1, the largest signed 64-bit value; one more, 9223372036854775808, is refused
    // among the bad lines.
    pause.nClock = 9223372036854775807, pause.nPosition = 0;
    cases.push_back({"pause at the largest clock time", "pause 9223372036854775807 0", pause});
    SyncLine pos = Line(SyncLineKind::Position);
    // The limit of 100 is itself allowed, while -100.5 is refused among the bad lines.
    pos.dRate = 100, pos.nClock = 9, pos.nPosition = 10;
    cases.push_back({"position at the largest rate", "pos 100 9 10", pos});
    // The handshake's: 32 bytes as 64 hex digits, every byte value among them.
    static const std::string strHexA = "00010203040506070809a0b0c0d0e0f0ff7f80fe102030405060708090abcdef";
    static const std::string strHexB(64, 'f');
    // Turns each pair of hex digits into one byte: "7f" gives 127, and "80" gives 128, whose bits
    // the cast to char keeps even where char is signed.
    const auto bytes = [](const std::string& strHex) {
        std::string strBytes;
        for (size_t i = 0; i < strHex.size(); i += 2)
            strBytes.push_back(char(std::stoi(strHex.substr(i, 2), nullptr, 16)));
        return strBytes;
    };
    SyncLine challenge = Line(SyncLineKind::Challenge);
    challenge.strNonce = bytes(strHexA);
    // Static because the case keeps c_str(): a local string would be gone once the list is
    // returned, leaving pszText dangling. strAnswer and strProof below are static for the same
    // reason.
    static const std::string strChallenge = "challenge " + strHexA;
    cases.push_back({"challenge", strChallenge.c_str(), challenge});
    cases.push_back({"no key", "nokey", Line(SyncLineKind::NoKey)});
    SyncLine answer = Line(SyncLineKind::Answer);
    answer.strNonce = bytes(strHexB), answer.strProof = bytes(strHexA);
    static const std::string strAnswer = "answer " + strHexB + " " + strHexA;
    cases.push_back({"answer", strAnswer.c_str(), answer});
    SyncLine proof = Line(SyncLineKind::Proof);
    proof.strProof = bytes(strHexA);
    static const std::string strProof = "proof " + strHexA;
    cases.push_back({"proof", strProof.c_str(), proof});
    SyncLine refused = Line(SyncLineKind::Refused);
    // The reason travels in strName, the same field that holds an entry's file name, and likewise
    // runs to the end of the line.
    refused.strName = "the follower did not prove the shared key (is it the same key file?)";
    cases.push_back({"refused with its reason", "refused the follower did not prove the shared key (is it the same key file?)",
                     refused});
    return cases;
}

// The text must come back byte for byte, so each case uses the one spelling FormatSyncLine gives,
// such as "play 1 5 6" and not "play 1.0 5 6". Parsing takes the line without its end, formatting
// adds "\n".
TEST(SyncLinesTest, EveryKindIsReadAndWrittenBackTheSame)
{
    for (const GoodCase& c : GoodCases()) {
        std::string strError;
        const std::optional<SyncLine> line = ParseSyncLine(c.pszText, &strError);
        ASSERT_TRUE(line.has_value()) << c.pszName << ": " << strError;
        EXPECT_EQ(*line, c.expected) << c.pszName;
        EXPECT_EQ(FormatSyncLine(*line), std::string(c.pszText) + "\n") << c.pszName;
    }
}

struct BadCase {
    const char* pszName;
    std::string strText;
    std::string strMessage;
};

TEST(SyncLinesTest, EachBadLineIsRefusedWithItsMessage)
{
    // Two spaces hold an empty field between them, so "pause 1  2" is reported for its empty
    // position and not for its number of fields. File numbers start at 1, while a count may be 0.
    // The line that is too long has 8 + 1024 = 1032 bytes.
    const BadCase cases[] = {
        {"empty", "", "an empty line"},
        {"unknown kind", "jump 1 2", "an unknown kind of line \"jump\""},
        {"kind in the wrong case", "RATE 1 2 3", "an unknown kind of line \"RATE\""},
        {"a field short", "rate 1.5 100", "\"rate\" takes 3 fields (rate, clock time, position)"},
        {"a field too many", "rate 1.5 100 200 300", "\"rate\" takes 3 fields (rate, clock time, position)"},
        {"no fields", "pause", "\"pause\" takes 2 fields (clock time, position)"},
        {"entry without a name", "entry 1", "\"entry\" takes 2 fields (file number, file name)"},
        {"rate zero", "rate 0 1 2", "\"rate\": the rate \"0\" is zero or beyond 100 either way"},
        {"rate beyond 100", "pos -100.5 1 2", "\"pos\": the rate \"-100.5\" is zero or beyond 100 either way"},
        {"rate with an exponent", "rate 1e3 1 2", "\"rate\": the rate \"1e3\" is no decimal number"},
        {"rate with a decimal comma", "play 1,5 1 2", "\"play\": the rate \"1,5\" is no decimal number"},
        {"rate not a number", "rate nan 1 2", "\"rate\": the rate \"nan\" is no decimal number"},
        {"negative clock time", "pos 1 -5 0", "\"pos\": the clock time \"-5\" is no whole number of nanoseconds"},
        {"position past 64 bits", "pos 1 5 9223372036854775808",
         "\"pos\": the position \"9223372036854775808\" is no whole number of nanoseconds"},
        {"two spaces", "pause 1  2", "\"pause\": the position \"\" is no whole number of nanoseconds"},
        {"file number 0", "file 0 5", "\"file\": the file number \"0\" is no file number from 1 to 65536"},
        {"count past the list limit", "files 65537", "\"files\": the file count \"65537\" is no count from 0 to 65536"},
        {"version not a number", "VELTRANE-SYNC one 5020", "\"VELTRANE-SYNC\": the version \"one\" is no version number"},
        {"clock port 0", "VELTRANE-SYNC 1 0", "\"VELTRANE-SYNC\": the clock port \"0\" is no port from 1 to 65535"},
        {"too long", std::string("entry 1 ") + std::string(kMaxSyncLine, 'a'), "a line longer than 1024 bytes"},
        {"nonce a digit short", "challenge " + std::string(63, 'a'),
         "\"challenge\": the nonce \"" + std::string(63, 'a') + "\" is not 64 lowercase hex digits"},
        {"nonce a digit long", "challenge " + std::string(65, 'a'),
         "\"challenge\": the nonce \"" + std::string(65, 'a') + "\" is not 64 lowercase hex digits"},
        {"nonce in upper case", "challenge " + std::string(64, 'A'),
         "\"challenge\": the nonce \"" + std::string(64, 'A') + "\" is not 64 lowercase hex digits"},
        {"proof not hex", "proof " + std::string(63, '0') + "g",
         "\"proof\": the proof \"" + std::string(63, '0') + "g\" is not 64 lowercase hex digits"},
        {"answer without its proof", "answer " + std::string(64, '0'), "\"answer\" takes 2 fields (nonce, proof)"},
        {"no key with a field", "nokey 1", "\"nokey\" takes no fields"},
        {"refused without a reason", "refused", "\"refused\" takes 1 field (reason)"},
    };
    for (const BadCase& c : cases) {
        std::string strError;
        EXPECT_FALSE(ParseSyncLine(c.strText, &strError).has_value()) << c.pszName;
        EXPECT_EQ(strError, c.strMessage) << c.pszName;
    }
}

// What the reader gives for bytes, as "line" or "<too long>" items.
std::vector<std::string> Read(const std::vector<std::string>& chunks)
{
    // One reader takes all the chunks, as it has to keep the unfinished line between calls of
    // Feed. Each view is copied into a string so that the items do not depend on the reader's
    // memory.
    CSyncLineReader reader;
    std::vector<std::string> items;
    for (const std::string& chunk : chunks)
        reader.Feed(chunk, [&](std::string_view line) { items.emplace_back(line); },
                    [&] { items.emplace_back("<too long>"); });
    return items;
}

TEST(SyncLinesTest, LinesAreTheSameWholePerByteAndSplitAnywhere)
{
    // The stream has a line ending in "\r\n", one of 1024 + 7 = 1031 bytes and an unfinished one.
    // The first comes out without its "\r", the long one gives a single "<too long>" after which
    // reading goes on with the next line, and "partial" is not given, as its end never came.
    const std::string strStream = "VELTRANE-SYNC 1 5020\r\nfiles 1\nentry 1 a.mp4\n" + std::string(kMaxSyncLine + 7, 'x')
                                + "\npos 1 2 3\npartial";
    const std::vector<std::string> expected = {"VELTRANE-SYNC 1 5020", "files 1", "entry 1 a.mp4", "<too long>",
                                               "pos 1 2 3"};
    EXPECT_EQ(Read({strStream}), expected);
    std::vector<std::string> bytes;
    for (char c : strStream)
        bytes.emplace_back(1, c);
    EXPECT_EQ(Read(bytes), expected) << "one byte at a time";
    // i runs up to and including the size, so the first and last rounds feed an empty chunk as
    // well. Some cuts fall between "\r" and "\n" or inside the long line. ASSERT_EQ stops at the
    // first difference instead of reporting up to a thousand.
    for (size_t i = 0; i <= strStream.size(); ++i)
        ASSERT_EQ(Read({strStream.substr(0, i), strStream.substr(i)}), expected) << "split at " << i;
}

}  // namespace
