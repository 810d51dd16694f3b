// The report parser: one table of streams, each run whole, one byte at a
// time and split at every position; re-entry, the pair cap, the close, and
// the absence of heap allocations in steady state.
#include "ApplyReport.h"
#include "ApplyingParser.h"
#include "MatrixPanelBase.h"
#include "MediaAppState.h"
#include "ReportParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Counts heap allocations while g_bCountAllocations is set. Replacing the
// global operators is the one way to see every allocation of the code under
// test, the C++ library's included.
namespace {
// Feeds bracketed key=value text to CReportParser in different cuts and compares the lists handed
// to OnReportParsed with the expected ones. RecordingParser copies each list while its delivery is
// running, and Feed passes text either as a constant or in a writable buffer, as g_bInPlace
// chooses. The last two tests replay a long stream to parsers that apply the reports; there the
// replaced operators, this flag and g_nAllocations show that a second pass needs no heap. The flag
// is raised just around the parse loops, so what the tests themselves allocate stays out of the
// count.
bool g_bCountAllocations = false;
// Not cleared when counting starts, so a test must set it to zero before each pass it measures.
long g_nAllocations = 0;

void* CountedAlloc(std::size_t n)
{
    if (g_bCountAllocations)
        ++g_nAllocations;
    // malloc(0) may return null, which would look like exhausted memory here, so a request for no
    // bytes takes one.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
}

void* operator new(std::size_t n) { return CountedAlloc(n); }
void* operator new[](std::size_t n) { return CountedAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so the nothrow forms turn
    // bad_alloc into the null their callers check for.
    try { return CountedAlloc(n); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    try { return CountedAlloc(n); } catch (...) { return nullptr; }
}
// Each operator new above gets its memory from malloc, so each form of delete has to hand it to
// free; mixing in the library's own versions could release it with the wrong allocator.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {
using Report = std::vector<std::pair<std::string, std::string>>;
using Reports = std::vector<Report>;

// Copies the texts, so the result stays good after the parser reuses or drops its pairs. A null
// list gives an empty report.
Report ToReport(const CReportPair* pPair)
{
    Report report;
    for (; pPair != nullptr; pPair = pPair->m_pNext)
        report.emplace_back(pPair->m_pszKey, pPair->m_pszValue);
    return report;
}

// Records every delivered report; onReport runs inside the delivery.
class RecordingParser : public CReportParser {
public:
    Reports reports;
    std::function<void(CReportPair*)> onReport;

protected:
    void OnReportParsed(CReportPair* pPairs) override
    {
        // Recorded before the callback runs, so a parse nested in the callback appends its reports
        // after this one, and the callback sees a size of 1 during the first delivery.
        reports.push_back(ToReport(pPairs));
        if (onReport)
            onReport(pPairs);
    }
};

// How chunks reach the parser: as constant text, or in place in a buffer
// that is scribbled over once the call returns, as the socket reuses its
// receive buffer, so no pair may point into it afterwards.
bool g_bInPlace = false;

void Feed(CReportParser& parser, const std::string& strChunk)
{
    if (!g_bInPlace) {
        parser.ParseText(strChunk.c_str());
        return;
    }
    std::vector<char> buffer(strChunk.begin(), strChunk.end());
    // The range copied from the string leaves out its terminator, and the parser finds the end of
    // the text by the zero byte. It also gives an empty chunk a buffer of one byte.
    buffer.push_back('\0');
    parser.ParseTextInPlace(buffer.data());
    // A pair still pointing into the buffer would now read '#' and fail the comparison.
    std::fill(buffer.begin(), buffer.end(), '#');
}

// Runs fnTest once with constant chunks and once in place.
void InBothModes(const std::function<void()>& fnTest)
{
    for (const bool bInPlace : {false, true}) {
        SCOPED_TRACE(bInPlace ? "in place" : "constant text");
        g_bInPlace = bInPlace;
        fnTest();
    }
    // Tests that call Feed outside this function rely on constant text. A failed ASSERT in fnTest
    // returns from that function alone, so this line is still reached.
    g_bInPlace = false;
}

struct ParserCase {
    const char* name;
    std::string text;
    // One entry for each delivery: {} expects none, while {{}} expects one report that has no
    // pairs.
    Reports expected;
};

// For n = 2 the text is "[k0=0,k1=1]"; for 0 it is "[]".
std::string ManyPairs(int n)
{
    std::string str = "[";
    for (int i = 0; i < n; ++i)
        str += (i ? ",k" : "k") + std::to_string(i) + "=" + std::to_string(i);
    return str + "]";
}

// What must remain of ManyPairs when the parser stops adding after n pairs: with 70 sent and a cap
// of 64, k0 to k63.
Report FirstPairs(int n)
{
    Report report;
    for (int i = 0; i < n; ++i)
        report.emplace_back("k" + std::to_string(i), std::to_string(i));
    return report;
}

// Keys and values of every length from 1 to 20.
std::pair<std::string, Report> ShortTexts()
{
    const std::string strAlphabet = "abcdefghijklmnopqrst";
    std::string str = "[";
    Report report;
    for (size_t n = 1; n <= strAlphabet.size(); ++n) {
        // Key and value have the same length but different letters, so mixing them up shows: n = 1
        // gives a=t, n = 2 gives ab=st. The 20 has to match the length of the alphabet.
        report.emplace_back(strAlphabet.substr(0, n), strAlphabet.substr(20 - n));
        str += (n > 1 ? "," : "") + report.back().first + "=" + report.back().second;
    }
    return {str + "]", report};
}

// Every stream ends outside a report, so the streams can be concatenated.
const std::vector<ParserCase>& Cases()
{
    // The long cases fix the limits: a key or value keeps 255 bytes, and blanks after the equals
    // sign use up part of that, so 10 blanks leave 245 letters. Control bytes are dropped ahead of
    // a key but kept inside one. The literal with \x7f is written in two pieces because the hex
    // escape would otherwise take the following a as another digit.
    static const std::vector<ParserCase> cases = {
        {"text around a report", "xyz[a=1]tail", {{{"a", "1"}}}},
        {"close outside a report", "]a=1]", {}},
        {"empty report", "[]", {{}}},
        {"blank report", "[ ]", {{}}},
        {"lone equals sign", "[=]", {{}}},
        {"key without equals sign", "[a]", {{{"a", ""}}}},
        {"key with empty value", "[a=]", {{{"a", ""}}}},
        {"empty key", "[=5]", {{{"", "5"}}}},
        {"blanks trimmed", "[ a = 1 , b = 2 ]", {{{"a", "1"}, {"b", "2"}}}},
        {"inner blanks kept", "[a b=1 2]", {{{"a b", "1 2"}}}},
        {"equals sign in a value", "[a=1=2]", {{{"a", "1=2"}}}},
        {"value starting with equals sign", "[a==1]", {{{"a", "=1"}}}},
        {"open bracket in a value", "[a=1[b=2]", {{{"a", "1[b=2"}}}},
        {"open bracket starts a key", "[[a=1]", {{{"[a", "1"}}}},
        {"value after comma replaces value", "[a=1,=2]", {{{"a", "2"}}}},
        {"key after comma without value", "[a=1,b]", {{{"a", "1"}, {"b", ""}}}},
        {"key without value before pair", "[a,b=1]", {{{"a", ""}, {"b", "1"}}}},
        {"empty pairs skipped", "[,,a=1,,]", {{{"a", "1"}}}},
        {"line end trimmed from value", "[a=1\r\n]", {{{"a", "1"}}}},
        {"tabs and line ends around pairs", "[\ta=1\n,\r\nb=2\t]", {{{"a", "1"}, {"b", "2"}}}},
        {"control byte as value kept", "[a=\x01]", {{{"a", "\x01"}}}},
        {"control bytes inside a key kept", "[a\x01\x7f=1]", {{{"a\x01\x7f", "1"}}}},
        {"control byte before a key dropped", "[\x7f" "a=1]", {{{"a", "1"}}}},
        {"high bytes are text", "[\xc3\xa9=\xff]", {{{"\xc3\xa9", "\xff"}}}},
        {"two reports in order", "[a=1][b=2]", {{{"a", "1"}}, {{"b", "2"}}}},
        {"realistic report", "[R=2,D=1,X=-12.5,Y=0.25,Z=1e3]\r\n",
         {{{"R", "2"}, {"D", "1"}, {"X", "-12.5"}, {"Y", "0.25"}, {"Z", "1e3"}}}},
        {"key of 300 letters", "[" + std::string(300, 'k') + "=1]", {{{std::string(255, 'k'), "1"}}}},
        {"key of 255 letters", "[" + std::string(255, 'k') + "=1]", {{{std::string(255, 'k'), "1"}}}},
        {"value of 300 letters", "[a=" + std::string(300, 'v') + "]", {{{"a", std::string(255, 'v')}}}},
        {"blanks after equals sign count toward the limit", "[a=" + std::string(10, ' ') + std::string(300, 'v') + "]",
         {{{"a", std::string(245, 'v')}}}},
        {"texts of every short length", ShortTexts().first, {ShortTexts().second}},
        {"65th pair dropped, next report whole", ManyPairs(70) + "[z=1]", {FirstPairs(64), {{"z", "1"}}}},
    };
    return cases;
}

// Text for failure messages. The angle brackets make blanks and empty texts visible: key a without
// a value prints as [<a>=<>,].
std::string Describe(const Reports& reports)
{
    std::string str;
    for (const Report& report : reports) {
        str += "[";
        for (const auto& [k, v] : report)
            str += "<" + k + ">=<" + v + ">,";
        str += "]";
    }
    return str;
}

TEST(ReportParser, CasesWholeAndByteByByte)
{
    InBothModes([] {
        for (const ParserCase& c : Cases()) {
            RecordingParser whole;
            Feed(whole, c.text);
            EXPECT_EQ(whole.reports, c.expected) << c.name << ": " << Describe(whole.reports);
            // State 0 is outside any report, so a finished stream must leave nothing open.
            EXPECT_EQ(whole.m_nParseState, 0) << c.name;

            // One parser takes all the bytes, so its state and half-collected texts have to
            // survive from call to call.
            RecordingParser bytes;
            for (char ch : c.text)
                Feed(bytes, std::string(1, ch));
            EXPECT_EQ(bytes.reports, c.expected) << c.name << " byte by byte";
        }
    });
}

TEST(ReportParser, CasesSplitAtEveryPosition)
{
    InBothModes([] {
        for (const ParserCase& c : Cases()) {
            // Both ends are included, so the first or the second chunk is empty once in each case.
            for (size_t i = 0; i <= c.text.size(); ++i) {
                RecordingParser parser;
                Feed(parser, c.text.substr(0, i));
                Feed(parser, c.text.substr(i));
                // Stops at the first bad split, since one defect would tend to fail at a great
                // many positions.
                ASSERT_EQ(parser.reports, c.expected) << c.name << " split at " << i;
            }
        }
    });
}

TEST(ReportParser, ConcatenatedCasesSplitAtEveryPairOfPositions)
{
    InBothModes([] {
        std::string strText;
        Reports expected;
        for (const ParserCase& c : Cases()) {
            // The number of splits grows with the square of the length, and each split parses the
            // whole text again, so the long cases are left to the tests above.
            if (c.text.size() > 40)
                continue;
            strText += c.text;
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        }
        for (size_t i = 0; i <= strText.size(); ++i) {
            // Starting at i makes the middle chunk empty once for each i, and covers reports cut
            // into three parts.
            for (size_t j = i; j <= strText.size(); ++j) {
                RecordingParser parser;
                Feed(parser, strText.substr(0, i));
                Feed(parser, strText.substr(i, j - i));
                Feed(parser, strText.substr(j));
                ASSERT_EQ(parser.reports, expected) << "split at " << i << " and " << j;
            }
        }
    });
}

TEST(ReportParser, ZeroByteEndsTheChunkAndTheReportStaysOpen)
{
    RecordingParser parser;
    const char chunk[] = "[a=1\0b=2]";
    // Called directly because the array holds a zero byte: the parser sees "[a=1" and never reads
    // "b=2]". The value 1 is still pending when the next chunk brings the comma.
    parser.ParseText(chunk);
    EXPECT_TRUE(parser.reports.empty());
    Feed(parser, ",c=3]");
    EXPECT_EQ(parser.reports, (Reports{{{"a", "1"}, {"c", "3"}}}));
}

TEST(ReportParser, ReportCutOffByACloseIsNeverDelivered)
{
    InBothModes([] {
        RecordingParser parser;
        Feed(parser, "[a=1,b=2");
        // Both calls are needed: ClearPairs drops the finished pair a=1, while ResetParser leaves
        // the open report. Had the state survived, "=3]" below would have completed b=3 and
        // delivered it.
        parser.ClearPairs();
        parser.ResetParser();
        EXPECT_EQ(parser.m_nParseState, 0);
        EXPECT_EQ(parser.m_pPairs, nullptr);
        Feed(parser, "=3]x[c=4]");
        EXPECT_EQ(parser.reports, (Reports{{{"c", "4"}}}));
    });
}

TEST(ReportParser, FlushPairAndClearPairs)
{
    RecordingParser parser;
    Feed(parser, "[ a = 1 ,b");
    // The comma has already put a=1 into the list, while b is still being collected.
    ASSERT_NE(parser.m_pPairs, nullptr);
    parser.FlushPair();  // the pending key b
    EXPECT_EQ(ToReport(parser.m_pPairs), (Report{{"a", "1"}, {"b", ""}}));
    parser.FlushPair();  // nothing collected: no pair
    EXPECT_EQ(ToReport(parser.m_pPairs).size(), 2u);
    parser.ClearPairs();
    EXPECT_EQ(parser.m_pPairs, nullptr);
    // ClearPairs empties the list but leaves the report open, so the text that follows still
    // belongs to it.
    EXPECT_EQ(parser.m_nParseState, 2);
    Feed(parser, "=5]");  // the flushed key is gone
    EXPECT_EQ(parser.reports, (Reports{{{"", "5"}}}));
}

// Only the six blanks are trimmed; storage is reused while it suffices.
TEST(ReportPair, TrimsAndReusesItsStorage)
{
    // A null key is stored as empty text. The byte \x01 is no blank, so trimming from the end
    // stops at it and the blank before y stays.
    CReportPair pair(nullptr, " \t\n\v\f\r x y\x01 \r\n", nullptr);
    EXPECT_STREQ(pair.m_pszKey, "");
    EXPECT_STREQ(pair.m_pszValue, "x y\x01");
    EXPECT_EQ(pair.m_pNext, nullptr);

    // Longer than the 255 bytes the parser keeps: the pair itself has no such limit.
    const std::string strLong(600, 'v');
    pair.Assign(" k ", 3, strLong.data(), strLong.size());
    EXPECT_STREQ(pair.m_pszKey, "k");
    EXPECT_EQ(pair.m_pszValue, strLong);

    const char* pStorage = pair.m_pszKey;
    // Both texts fit in the room made for the 600 letters, so the key must stay at the same
    // address.
    pair.Assign("key", 3, "12345678901234567", 17);
    EXPECT_EQ(pair.m_pszKey, pStorage);
    EXPECT_STREQ(pair.m_pszKey, "key");
    EXPECT_STREQ(pair.m_pszValue, "12345678901234567");
    // Growing may move the storage, so the texts are compared afterwards and not the address.
    pair.Reserve(700);
    EXPECT_STREQ(pair.m_pszKey, "key");
    EXPECT_STREQ(pair.m_pszValue, "12345678901234567");
}

// A sink that parses more text while it is being handed a report, as a
// message box's event loop does, must see its own list stay valid and
// unchanged, and the nested reports must use other pairs.
TEST(ReportParser, NestedParsingDuringDeliveryLeavesTheOuterListAlone)
{
    RecordingParser parser;
    std::vector<Report> seenAfterNested;
    std::set<const CReportPair*> outerPairs;
    std::set<const CReportPair*> nestedPairs;
    int nDepth = 0;
    parser.onReport = [&](CReportPair* pPairs) {
        // Reached for the reports of the inner Feed, which just note the addresses of their pairs;
        // feeding again here would nest without end.
        if (nDepth > 0) {
            for (const CReportPair* p = pPairs; p; p = p->m_pNext)
                nestedPairs.insert(p);
            return;
        }
        // Lets the first report alone start the nested parse; by the time c=3 arrives, four
        // reports are recorded.
        if (parser.reports.size() != 1)
            return;
        for (const CReportPair* p = pPairs; p; p = p->m_pNext)
            outerPairs.insert(p);
        // A copy of the texts, since comparing the list with itself after the nested parse would
        // prove nothing.
        const Report before = ToReport(pPairs);
        ++nDepth;
        Feed(parser, "[n=1,o=2][m=3]");
        --nDepth;
        EXPECT_EQ(ToReport(pPairs), before);
    };
    Feed(parser, "[a=1,b=2][c=3]");
    // The nested reports land between the two outer ones: the rest of the outer chunk waits until
    // the delivery returns.
    EXPECT_EQ(parser.reports, (Reports{{{"a", "1"}, {"b", "2"}}, {{"n", "1"}, {"o", "2"}}, {{"m", "3"}}, {{"c", "3"}}}));
    ASSERT_EQ(outerPairs.size(), 2u);
    // Without any nested pair the loop below would pass without checking anything.
    ASSERT_FALSE(nestedPairs.empty());
    for (const CReportPair* p : nestedPairs)
        EXPECT_EQ(outerPairs.count(p), 0u) << "a nested report reused a pair of the report being delivered";
}

// The connection closing in a nested event loop resets the parser: what is
// left of the chunk belongs to the closed connection.
TEST(ReportParser, ResetDuringDeliveryDropsTheRestOfTheChunk)
{
    RecordingParser parser;
    parser.onReport = [&](CReportPair*) {
        // Resets in the first delivery alone, so the later [c=3] shows that the parser still works
        // after being reset in the middle of a parse.
        if (parser.reports.size() == 1) {
            parser.ClearPairs();
            parser.ResetParser();
        }
    };
    Feed(parser, "[a=1][b=2]");
    Feed(parser, "[c=3]");
    EXPECT_EQ(parser.reports, (Reports{{{"a", "1"}}, {{"c", "3"}}}));
}

// The same stream on each call. For i = 1 the line is "[R=1,D=2,X=-299.875,Y=-1.500,Z=10.25]".
std::string RealisticStream(int nReports)
{
    std::string str;
    char buf[128];
    for (int i = 0; i < nReports; ++i) {
        std::snprintf(buf, sizeof buf, "[R=%d,D=%d,X=%.3f,Y=%.3f,Z=%.2f]\r\n", i % 6, 1 + i % 3, i * 0.125 - 300,
                      (i % 977) * -1.5, (i % 89) * 10.25);
        str += buf;
    }
    return str;
}

// The last chunk may be shorter: 10 characters in fours give 4, 4 and 2. nSize must not be 0, or
// the loop would not advance.
std::vector<std::string> Chunks(const std::string& str, size_t nSize)
{
    std::vector<std::string> chunks;
    for (size_t i = 0; i < str.size(); i += nSize)
        chunks.push_back(str.substr(i, nSize));
    return chunks;
}

// Keeps a number and nothing else, so the receiving end adds no allocations of its own.
class CountingPanel : public CMatrixPanelBase {
public:
    void RouteTrackerUpdate(int, int, int32_t, Vector3) override { ++nRouted; }
    void SetServerName(int, const char*) override {}
    long nRouted = 0;
};

// Applies each report without recording it; the copies RecordingParser makes would spoil the
// count.
class InterpretingParser : public CReportParser {
public:
    long nReports = 0;

protected:
    void OnReportParsed(CReportPair* pPairs) override
    {
        ++nReports;
        ApplyReport(pPairs);
    }
};

TEST(ReportParser, SteadyStateParsingAndInterpretingAllocatesNothing)
{
    CMediaAppState state;
    CountingPanel panel;
    state.m_pMatrixView = &panel;
    InterpretingParser parser;
    // Built before counting starts. Chunks of 4096 bytes cut some reports in two, so carrying text
    // over between calls is measured as well.
    const std::vector<std::string> chunks = Chunks(RealisticStream(3000), 4096);

    // The first pass makes the pairs, which also shows that the counter counts.
    g_nAllocations = 0;
    g_bCountAllocations = true;
    for (const std::string& chunk : chunks)
        parser.ParseText(chunk.c_str());
    // Switched off before the expectations, which may allocate themselves.
    g_bCountAllocations = false;
    const long nWarmUpAllocations = g_nAllocations;
    const long nWarmUpReports = parser.nReports;

    g_nAllocations = 0;
    g_bCountAllocations = true;
    // The same parser goes over the same chunks, so the pairs made in the first pass have to
    // suffice.
    for (const std::string& chunk : chunks)
        parser.ParseText(chunk.c_str());
    g_bCountAllocations = false;

    EXPECT_GT(nWarmUpAllocations, 0);
    EXPECT_EQ(nWarmUpReports, 3000);
    EXPECT_EQ(parser.nReports, 6000);
    // Shows that reports were really applied in both passes; a parser that did nothing would also
    // allocate nothing.
    EXPECT_GT(panel.nRouted, 3000);
    EXPECT_EQ(g_nAllocations, 0);
}

// The same stream to a receiver that takes the usual report without a pair
// list, with long numbers that the complete conversion reads.
TEST(ReportParser, SteadyStateReadingWithoutPairsAllocatesNothing)
{
    CMediaAppState state;
    CountingPanel panel;
    state.m_pMatrixView = &panel;
    ApplyingParser parser(true);
    // The added report has an X with more digits than a double can hold and a Y below the smallest
    // normal double.
    const std::vector<std::string> chunks =
        Chunks(RealisticStream(3000) + "[R=1,X=1.00000000000000000000001,Y=2e-310]\r\n", 4096);
    // An uncounted first pass, in which whatever is made on first use may still be allocated.
    for (const std::string& chunk : chunks)
        parser.ParseText(chunk.c_str());

    g_nAllocations = 0;
    g_bCountAllocations = true;
    for (const std::string& chunk : chunks)
        parser.ParseText(chunk.c_str());
    g_bCountAllocations = false;

    // Two passes of 3000 generated reports and the added one: 2 * 3001 = 6002. The sum is checked,
    // not each path's share, which can depend on where the chunks cut.
    EXPECT_EQ(parser.nWithoutPairs + parser.nAsPairs, 6002);
    EXPECT_GT(panel.nRouted, 3000);
    EXPECT_EQ(g_nAllocations, 0);
}
}
