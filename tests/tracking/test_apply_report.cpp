// The report interpreter: the store rule, the key table, bad pairs and their
// boxes, dropped reports, nested reports while a box is open, and numbers
// read the same under any locale.
#include "ApplyReport.h"
#include "MatrixPanelBase.h"
#include "MediaAppState.h"
#include "MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A report as the parser hands it over: a list of pairs in arrival order.
class ReportList {
public:
    // Builds the list from its end, because a CReportPair is given its successor on construction.
    // For R, X the X node is made first with a null successor, then R pointing to X, so First() is
    // R. Without pairs First() is null.
    explicit ReportList(const Pairs& pairs)
    {
        for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
            m_nodes.push_back(std::make_unique<CReportPair>(it->first.c_str(), it->second.c_str(), m_pFirst));
            m_pFirst = m_nodes.back().get();
        }
    }
    CReportPair* First() const { return m_pFirst; }

private:
    // Owns the nodes, which are linked by raw pointers; a pointer from First() must not be used
    // after this list is gone.
    std::vector<std::unique_ptr<CReportPair>> m_nodes;
    CReportPair* m_pFirst = nullptr;
};

// Keeps the list alive until ApplyReport returns, which includes the time that a box callback
// spends applying another report.
void Apply(const Pairs& pairs)
{
    ReportList list(pairs);
    ApplyReport(list.First());
}

// The arguments of one RouteTrackerUpdate call. nDevice counts from 1 while the tracker table
// counts from 0, so tracker 2 arrives as device 3.
struct Routed {
    int nServer;
    int nDevice;
    int32_t lDevice;
    Vector3 vPosition;
    bool operator==(const Routed& o) const
    {
        return nServer == o.nServer && nDevice == o.nDevice && lDevice == o.lDevice && vPosition == o.vPosition;
    }
};

// Lets a failed comparison print the routed values in readable form.
std::ostream& operator<<(std::ostream& os, const Routed& r)
{
    return os << "(" << r.nServer << ", " << r.nDevice << ", " << r.lDevice << ", (" << r.vPosition.x << ", "
              << r.vPosition.y << ", " << r.vPosition.z << "))";
}

// Records the updates in place of the base class's routing, so the tests see just what ApplyReport
// hands over.
class RecordingPanel : public CMatrixPanelBase {
public:
    void RouteTrackerUpdate(int nServer, int nDevice, int32_t lDevice, Vector3 vPosition) override
    {
        routed.push_back({nServer, nDevice, lDevice, vPosition});
    }
    void SetServerName(int, const char*) override {}
    std::vector<Routed> routed;
};

class ApplyReportTest : public ::testing::Test {
protected:
    ApplyReportTest()
    {
        state.m_pMatrixView = &panel;
        state.m_aTrackers[2] = {4, Vector3(1, 2, 3)};
    }
    CMediaAppState state;
    RecordingPanel panel;
    MessageBoxRecorder boxes;
};

// One report with the calls and boxes it must cause. An empty routed list also means that the
// tracker table must stay as it was.
struct ApplyCase {
    const char* name;
    Pairs report;
    std::vector<Routed> routed;  // the stored entry is the routed one
    std::vector<std::string> boxes;
};

// Tracker 2 starts as (4, (1, 2, 3)), the others as (0, (0, 0, 0)).
const std::vector<ApplyCase> kCases = {
    {"partial update after R", {{"R", "2"}, {"X", "1.5"}}, {{1, 3, 4, {1.5, 2, 3}}}, {}},
    {"values before R are overwritten by the stored ones", {{"X", "1.5"}, {"D", "9"}, {"R", "2"}}, {}, {}},
    {"a second R loads again", {{"R", "2"}, {"X", "9"}, {"R", "2"}}, {}, {}},
    {"keys are case-insensitive", {{"r", "1"}, {"d", "3"}, {"x", "0.5"}}, {{1, 2, 3, {0.5, 0, 0}}}, {}},
    {"only D changes", {{"R", "2"}, {"D", "5"}}, {{1, 3, 5, {1, 2, 3}}}, {}},
    {"only one axis changes", {{"R", "2"}, {"Z", "-7.25"}}, {{1, 3, 4, {1, 2, -7.25}}}, {}},
    {"V and A change nothing", {{"R", "2"}, {"V", "9"}, {"A", "9"}}, {}, {}},
    {"R read as atol reads it", {{"R", "2.9"}, {"Y", "8"}}, {{1, 3, 4, {1, 8, 3}}}, {}},
    {"empty R selects tracker 0", {{"R", ""}}, {{1, 1, 0, {0, 0, 0}}}, {}},
    {"numbers in C syntax", {{"R", "5"}, {"D", "-12abc"}, {"X", "1e2"}, {"Y", "-.5"}, {"Z", "0x10"}},
     {{1, 6, -12, {100, -0.5, 0}}}, {}},
    {"inf, nan and hex are no numbers", {{"R", "4"}, {"D", "1"}, {"X", "nan"}, {"Y", "inf"}, {"Z", "-0x1p3"}},
     {{1, 5, 1, {0, 0, 0}}}, {}},
    {"unreadable numbers read as 0", {{"R", "1"}, {"D", "two"}, {"X", "abc"}, {"Y", "1.5"}},
     {{1, 2, 0, {0, 1.5, 0}}}, {}},
    {"unknown key shows a box and the rest applies", {{"R", "1"}, {"Q", "5"}, {"D", "2"}},
     {{1, 2, 2, {0, 0, 0}}}, {"Bad key=value: \"Q\"=\"5\""}},
    {"longer key is unknown, also with an empty value", {{"R", "1"}, {"RX", ""}, {"D", "2"}},
     {{1, 2, 2, {0, 0, 0}}}, {"Bad key=value: \"RX\"=\"\""}},
    {"empty key with a value shows a box", {{"", "7"}}, {}, {"Bad key=value: \"\"=\"7\""}},
    {"empty key and value are silent", {{"", ""}, {"R", "0"}}, {{1, 1, 0, {0, 0, 0}}}, {}},
    {"one box per bad pair, in order", {{"B1", "x"}, {"R", "3"}, {"", "y"}, {"B2", "z"}}, {{1, 4, 0, {0, 0, 0}}},
     {"Bad key=value: \"B1\"=\"x\"", "Bad key=value: \"\"=\"y\"", "Bad key=value: \"B2\"=\"z\""}},
    {"a value is never a format", {{"%s%n", "%d%s"}}, {}, {"Bad key=value: \"%s%n\"=\"%d%s\""}},
    {"no R: dropped", {{"D", "5"}, {"X", "1"}}, {}, {}},
    {"R above 5: dropped", {{"R", "6"}, {"D", "1"}}, {}, {}},
    {"R below 0: dropped", {{"R", "-1"}, {"D", "1"}}, {}, {}},
    {"R far out of range: dropped", {{"R", "99999999999"}, {"D", "1"}}, {}, {}},
    {"last R decides", {{"R", "7"}, {"R", "4"}, {"D", "1"}, {"X", "1"}}, {{1, 5, 1, {1, 0, 0}}}, {}},
};

TEST_F(ApplyReportTest, Cases)
{
    for (const ApplyCase& c : kCases) {
        // A new state for each case keeps one case's trackers out of the next. ApplyReport gets no
        // state as an argument, so the checks below hold only if it works on this one and not on
        // the fixture's older one.
        CMediaAppState fresh;
        fresh.m_pMatrixView = &panel;
        fresh.m_aTrackers[2] = {4, Vector3(1, 2, 3)};
        TrackerState before[kTrackerCount];
        std::copy(std::begin(fresh.m_aTrackers), std::end(fresh.m_aTrackers), before);
        // The panel and the boxes are shared by all cases, so the previous case's records must go
        // first.
        panel.routed.clear();
        boxes.texts.clear();

        Apply(c.report);

        EXPECT_EQ(panel.routed, c.routed) << c.name;
        EXPECT_EQ(boxes.texts, c.boxes) << c.name;
        for (int i = 0; i < kTrackerCount; ++i) {
            TrackerState expected = before[i];
            // Device 3 stands for entry 2, hence the + 1. That entry must hold what was routed,
            // and the others must keep their old values.
            if (!c.routed.empty() && c.routed[0].nDevice == i + 1)
                expected = {c.routed[0].lDevice, c.routed[0].vPosition};
            EXPECT_EQ(fresh.m_aTrackers[i].m_lDeviceValue, expected.m_lDeviceValue) << c.name << ", tracker " << i;
            EXPECT_EQ(fresh.m_aTrackers[i].m_vPosition, expected.m_vPosition) << c.name << ", tracker " << i;
        }
    }
}

// A repeat is new only while D is 0 or the position is (0, 0, 0).
TEST_F(ApplyReportTest, RepeatedReport)
{
    // nRouted counts the calls over both sends: 1 when the second is recognised as a repeat, 2
    // when it is routed again.
    const struct {
        const char* name;
        Pairs report;
        size_t nRouted;
    } repeats[] = {
        {"D and position set", {{"R", "1"}, {"D", "3"}, {"X", "0.5"}}, 1},
        {"D zero", {{"R", "1"}, {"D", "0"}, {"X", "0.5"}}, 2},
        {"position zero", {{"R", "1"}, {"D", "3"}, {"X", "0"}}, 2},
    };
    for (const auto& r : repeats) {
        CMediaAppState fresh;
        fresh.m_pMatrixView = &panel;
        panel.routed.clear();
        Apply(r.report);
        Apply(r.report);
        EXPECT_EQ(panel.routed.size(), r.nRouted) << r.name;
    }
}

TEST_F(ApplyReportTest, WithoutMatrixPanelTheTableStillUpdates)
{
    // A null panel prevents the routing only; entry 1 must still become D 2 at (0, 3, 0).
    state.m_pMatrixView = nullptr;
    Apply({{"R", "1"}, {"D", "2"}, {"Y", "3"}});
    EXPECT_EQ(state.m_aTrackers[1].m_lDeviceValue, 2);
    EXPECT_EQ(state.m_aTrackers[1].m_vPosition, Vector3(0, 3, 0));

    // What was stored without a panel counts as known, so a panel attached later is not told about
    // it by a repeat.
    state.m_pMatrixView = &panel;
    Apply({{"R", "1"}, {"D", "2"}, {"Y", "3"}});  // repeats the stored update
    EXPECT_TRUE(panel.routed.empty());
    // D is left out and comes from the stored entry as 2, so just Y changes, from 3 to 4.
    Apply({{"R", "1"}, {"Y", "4"}});
    EXPECT_EQ(panel.routed, (std::vector<Routed>{{1, 2, 2, {0, 4, 0}}}));
}

// A report that arrives while a bad-pair box is open still applies but shows
// no box; the open report's further boxes follow in order, and its own update
// is stored after its last box.
TEST_F(ApplyReportTest, NestedReportWhileBoxIsOpen)
{
    // Limits the nested report to the first box; the box for "Second" would otherwise send it
    // again.
    int nNested = 0;
    boxes.whileOpen = [&](const std::string&) {
        if (nNested++ == 0)
            Apply({{"R", "4"}, {"D", "1"}, {"X", "2"}, {"Bad", "1"}});
    };
    Apply({{"R", "4"}, {"First", "1"}, {"Second", "2"}, {"D", "7"}});

    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Bad key=value: \"First\"=\"1\"",
                                                      "Bad key=value: \"Second\"=\"2\""}));
    // The nested report is stored first, with D 1 and X 2. The outer one loaded tracker 4 at its
    // R, before any box opened, so it still holds the position (0, 0, 0) and overwrites the nested
    // X with 0.
    EXPECT_EQ(panel.routed, (std::vector<Routed>{{1, 5, 1, {2, 0, 0}}, {1, 5, 7, {0, 0, 0}}}));
    EXPECT_EQ(state.m_aTrackers[4].m_lDeviceValue, 7);

    // Once the box is closed, boxes show again.
    boxes.texts.clear();
    // Without R the report is dropped, yet its bad pair still shows a box.
    Apply({{"Bad", "2"}});
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Bad key=value: \"Bad\"=\"2\""}));
}

// Under a locale with a decimal comma the C library's atof stops at the
// point; reports must still read as in the C locale.
TEST_F(ApplyReportTest, NumbersIgnoreTheUserLocale)
{
    // Copied into a string, because a later setlocale call may overwrite the text that the
    // returned pointer refers to.
    const std::string strOld = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing";
    EXPECT_EQ(std::atof("1.5"), 1.0) << "the locale does not use a decimal comma";

    Apply({{"R", "0"}, {"D", "2"}, {"X", "1.5"}, {"Y", "-2.25e1"}, {"Z", "0.1234567890123456789012"}});
    // The locale belongs to the whole process, so it is put back before the check and cannot leak
    // into later tests.
    std::setlocale(LC_ALL, strOld.c_str());

    // -2.25e1 is -22.5. The long fraction must read as exactly the number the compiler makes of
    // the same literal, so digits beyond a double's precision must not disturb the rounding.
    EXPECT_EQ(state.m_aTrackers[0].m_vPosition, Vector3(1.5, -22.5, 0.1234567890123456789012));
}
}
