// The usual report read without a pair list. For every stream of the table,
// whole and split at every position, a receiver that takes such reports ends
// with exactly the tracker table, counters, routed updates and message boxes
// of one that takes every report as pairs; the table also says which reports
// the one-pass reader must leave to the pair list.
#include "ApplyReport.h"
#include "ApplyingParser.h"
#include "MatrixPanelBase.h"
#include "MediaAppState.h"
#include "MessageBoxRecorder.h"
#include "ReportParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <random>
#include <ostream>
#include <string>
#include <vector>

namespace {
struct Routed {
    int nDevice;
    int32_t lDevice;
    Vector3 vPosition;
    bool operator==(const Routed& o) const
    {
        return nDevice == o.nDevice && lDevice == o.lDevice && vPosition == o.vPosition;
    }
};

class RecordingPanel : public CMatrixPanelBase {
public:
    void RouteTrackerUpdate(int, int nDevice, int32_t lDevice, Vector3 vPosition) override
    {
        routed.push_back({nDevice, lDevice, vPosition});
    }
    void SetServerName(int, const char*) override {}
    std::vector<Routed> routed;
};

// Everything a report can change, and by which path the reports came.
struct Outcome {
    std::vector<TrackerState> trackers;
    CReportCounters counters;
    std::vector<Routed> routed;
    std::vector<std::string> boxes;
    int nWithoutPairs = 0;
    int nAsPairs = 0;
};

bool SameEffects(const Outcome& a, const Outcome& b)
{
    for (int i = 0; i < kTrackerCount; ++i)
        if (a.trackers[i].m_lDeviceValue != b.trackers[i].m_lDeviceValue
            || a.trackers[i].m_vPosition != b.trackers[i].m_vPosition)
            return false;
    const CReportCounters& c = a.counters;
    const CReportCounters& d = b.counters;
    for (int i = 0; i < kTrackerCount; ++i)
        if (c.m_anUpdates[i] != d.m_anUpdates[i])
            return false;
    return c.m_nReports == d.m_nReports && c.m_nBadPairs == d.m_nBadPairs
           && c.m_nDroppedReports == d.m_nDroppedReports && a.routed == b.routed && a.boxes == b.boxes;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    os << o.counters.m_nReports << " reports, " << o.counters.m_nBadPairs << " bad pairs, "
       << o.counters.m_nDroppedReports << " dropped; table";
    for (const TrackerState& t : o.trackers)
        os << " (" << t.m_lDeviceValue << ": " << t.m_vPosition.x << ", " << t.m_vPosition.y << ", "
           << t.m_vPosition.z << ")";
    os << "; " << o.routed.size() << " routed; boxes";
    for (const std::string& str : o.boxes)
        os << " <" << str << ">";
    return os;
}

// Feeds the chunks in place, each in a buffer scribbled over afterwards as
// the socket reuses its own, to a receiver with a table that is not empty
// (a report that leaves out values keeps the stored ones).
Outcome Feed(const std::vector<std::string>& chunks, bool bWithoutPairs)
{
    CMediaAppState state;
    for (int i = 0; i < kTrackerCount; ++i)
        state.m_aTrackers[i] = {i + 1, Vector3(i + 0.5, -i - 0.25, 10.0 * i)};
    RecordingPanel panel;
    state.m_pMatrixView = &panel;
    MessageBoxRecorder boxes;
    ApplyingParser parser(bWithoutPairs);
    for (const std::string& strChunk : chunks) {
        std::vector<char> buffer(strChunk.begin(), strChunk.end());
        buffer.push_back('\0');
        parser.ParseTextInPlace(buffer.data());
        std::fill(buffer.begin(), buffer.end(), '#');
    }
    return {std::vector<TrackerState>(std::begin(state.m_aTrackers), std::end(state.m_aTrackers)),
            state.m_counters,
            panel.routed,
            boxes.texts,
            parser.nWithoutPairs,
            parser.nAsPairs};
}

struct TrackerCase {
    const char* name;
    std::string text;
    int nWithoutPairs;  // reports the one-pass reader takes when the text comes whole
};

const TrackerCase kCases[] = {
    // read in one pass
    {"usual report", "[R=2,D=1,X=-12.5,Y=0.25,Z=1000]\r\n", 1},
    {"lower-case keys", "[r=1,d=7,x=1,y=2,z=3]", 1},
    {"R alone repeats the stored update", "[R=3]", 1},
    {"axes in any order, some left out", "[R=1,Z=9.5,X=-8]", 1},
    {"device value alone", "[R=4,D=0]", 1},
    {"tracker number 6 dropped", "[R=6,X=1]", 1},
    {"negative tracker number dropped", "[R=-1,D=2]", 1},
    {"same update twice is no news", "[R=0,D=1,X=1,Y=2,Z=3][R=0,D=1,X=1,Y=2,Z=3]", 2},
    {"device value 0 is always news", "[R=0,D=0,X=1][R=0,D=0,X=1]", 2},
    {"signs, bare points, negative zero", "[R=0,X=+1.,Y=-.5,Z=-0]", 1},
    {"blanks after the equals sign", "[R= 1,X=\t2]", 1},
    {"exponents", "[R=1,X=1e3,Y=2.5E-3,Z=-1e400]", 1},
    {"twenty digits", "[R=1,X=12345678901234567890,Y=0.30000000000000004441]", 1},
    {"device value beyond 32 bits clamps", "[R=1,D=99999999999,X=1]", 1},
    {"value of 32 characters", "[R=1,X=0." + std::string(30, '1') + "]", 1},
    {"text around reports", "noise[R=1,X=2]tail]", 1},
    {"stray close after a report", "[R=1,X=2]]", 1},
    // left to the pair list
    {"blank before a comma", "[R=1 ,X=2]", 0},
    {"blank before a key", "[ R=1,X=2]", 0},
    {"blank before an equals sign", "[R =1,X=2]", 0},
    {"unknown key", "[R=1,Q=2]", 0},
    {"V and A keys", "[R=1,V=3,A=4]", 0},
    {"R not first", "[D=2,R=1]", 0},
    {"R twice", "[R=1,X=1,R=2,Y=1]", 0},
    {"an axis twice", "[R=1,X=1,X=2]", 0},
    {"empty value", "[R=1,X=]", 0},
    {"key without value", "[R=1,X]", 0},
    {"empty key", "[R=1,=5]", 0},
    {"empty pair", "[R=1,,X=2]", 0},
    {"empty report", "[]", 0},
    {"open bracket in a value", "[R=1,X=2[R=3,Y=4]", 0},
    {"open bracket before the key", "[[R=1,X=2]", 0},
    {"letters after a number", "[R=1,X=1x]", 0},
    {"two points", "[R=1,X=1.2.3]", 0},
    {"exponent without digits", "[R=1,X=2e]", 0},
    {"hexadecimal", "[R=1,X=0x10]", 0},
    {"infinity", "[R=1,X=inf]", 0},
    {"tracker number with a fraction", "[R=1.5,X=2]", 0},
    {"value of 33 characters", "[R=1,X=0." + std::string(31, '1') + "]", 0},
    {"long value cut at 255 characters", "[R=1,X=1." + std::string(300, '1') + "]", 0},
    {"report never closed", "[R=1,X=2", 0},
};

void PrintTo(const TrackerCase& c, std::ostream* os)
{
    *os << c.name;
}

class TrackerReportTest : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(TrackerReportTest, SameEffectsAsThePairListWholeAndSplitAnywhere)
{
    const TrackerCase& c = GetParam();
    const Outcome expected = Feed({c.text}, false);
    const Outcome whole = Feed({c.text}, true);
    EXPECT_TRUE(SameEffects(whole, expected)) << whole << "\ninstead of\n" << expected;
    EXPECT_EQ(whole.nWithoutPairs, c.nWithoutPairs);
    EXPECT_EQ(whole.nWithoutPairs + whole.nAsPairs, expected.nAsPairs);
    for (size_t i = 1; i < c.text.size(); ++i) {
        const Outcome split = Feed({c.text.substr(0, i), c.text.substr(i)}, true);
        EXPECT_TRUE(SameEffects(split, expected)) << "split at " << i << ": " << split << "\ninstead of\n" << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackerReportTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string str;
    for (const char* p = info.param.name; *p; ++p)
        str += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return str;
});

// A stream as the server sends it, in the socket's 4096-byte reads: the
// reports that a read cuts go through the pair list, all others are read in
// one pass, and the effects are those of the pair list throughout.
TEST(TrackerReports, StreamInReadsOf4096Bytes)
{
    std::string text;
    char buf[160];
    for (int i = 0; i < 3000; ++i) {
        std::snprintf(buf, sizeof buf, "[R=%d,D=%d,X=%.3f,Y=%.3f,Z=%.2f]\r\n", i % 6, 1 + i % 3, i * 0.125 - 300,
                      (i % 977) * -1.5, (i % 89) * 10.25);
        text += buf;
        if (i % 100 == 0)
            text += "[R=" + std::to_string(i % 7) + ",Q=" + std::to_string(i) + "]";
    }
    std::vector<std::string> reads;
    for (size_t i = 0; i < text.size(); i += 4096)
        reads.push_back(text.substr(i, 4096));

    const Outcome expected = Feed(reads, false);
    const Outcome fused = Feed(reads, true);
    EXPECT_TRUE(SameEffects(fused, expected)) << fused << "\ninstead of\n" << expected;
    EXPECT_EQ(expected.nAsPairs, 3030);
    EXPECT_EQ(fused.nWithoutPairs + fused.nAsPairs, 3030);
    // 30 with a bad key, and at most one report cut by each read's end.
    EXPECT_GE(fused.nAsPairs, 30);
    EXPECT_LE(fused.nAsPairs, 30 + static_cast<int>(reads.size()));
}
}

namespace {
// Streams of report-like pieces, mostly of the usual shape and often not,
// cut into reads of random length.
TEST(TrackerReports, RandomStreamsHaveThePairListsEffects)
{
    const char* const pieces[] = {"[", "]", ",", "=", "R=", "r=", "D=", "X=", "Y=", "Z=", "x=", "V=", "Q=", " ",
                                  "\r\n", "-", "+", ".", "e", "E-", "0", "1", "5", "9", "12.5", "007", "2e3", "x"};
    const char* const numbers[] = {"0", "-1", "2.5", "+.5", "1e3", "007", "-0", "12345.678", "-2000.125"};
    std::mt19937 rng(140);
    int nWithoutPairs = 0;
    int nAsPairs = 0;
    const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int nStream = 0; nStream < 400; ++nStream) {
        std::string text;
        for (int nReport = 0; nReport < 12; ++nReport) {
            if (pick(3) != 0) {  // the usual shape, values drawn from the pieces
                text += "[R=" + std::to_string(static_cast<int>(pick(8)) - 1);
                for (const char* pszKey : {",D=", ",X=", ",Y=", ",Z="}) {
                    if (pick(4) == 0)
                        continue;
                    text += pszKey;
                    if (pick(2) == 0) {
                        text += numbers[pick(std::size(numbers))];
                        continue;
                    }
                    for (size_t n = 1 + pick(3); n > 0; --n)
                        text += pieces[15 + pick(std::size(pieces) - 15)];
                }
                text += "]";
            } else {
                for (size_t n = 1 + pick(12); n > 0; --n)
                    text += pieces[pick(std::size(pieces))];
            }
        }
        std::vector<std::string> reads;
        for (size_t i = 0; i < text.size();) {
            const size_t n = 1 + pick(pick(2) == 0 ? 8 : 200);
            reads.push_back(text.substr(i, n));
            i += n;
        }
        const Outcome expected = Feed(reads, false);
        const Outcome fused = Feed(reads, true);
        ASSERT_TRUE(SameEffects(fused, expected)) << '"' << text << "\"\n" << fused << "\ninstead of\n" << expected;
        nWithoutPairs += fused.nWithoutPairs;
        nAsPairs += fused.nAsPairs;
    }
    // Both paths had their share.
    EXPECT_GT(nWithoutPairs, 400);
    EXPECT_GT(nAsPairs, 400);
}
}
