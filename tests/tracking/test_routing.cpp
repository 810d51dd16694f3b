// Routing of tracker updates through the matrix rows to the player window.
#include "MediaAppState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// The arguments of one ApplyProperty call, copied by value so that a test can check them after
// RouteTrackerUpdate has returned.
struct PropertyCall {
    MediaProperty eProperty;
    bool bUseX, bUseY, bUseZ;
    Vector3 vValue;
};

// Keeps its ApplyProperty calls in order of arrival, which shows a test which rows matched and in
// what sequence. The optional onApply hook runs inside the call, so a test can change rows while
// an update is still being routed.
class RecordingPlayer : public CPlayerWindowBase {
public:
    bool ApplyProperty(MediaProperty eProperty, bool bUseX, bool bUseY, bool bUseZ, Vector3 vValue) override
    {
        // Stored before the hook runs, so the list already holds this call when the hook looks at
        // it or triggers another one.
        calls.push_back({eProperty, bUseX, bUseY, bUseZ, vValue});
        if (onApply)
            onApply(eProperty);
        return true;
    }
    void SetFileList(std::span<const std::string>) override {}

    std::vector<PropertyCall> calls;
    std::function<void(MediaProperty)> onApply;  // what a nested event loop may do meanwhile
};

class Panel : public CMatrixPanelBase {
public:
    void SetServerName(int, const char*) override {}
};

class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The state gets plain pointers to fixture members, which live until the test ends. Tests
        // call m_panel and read the outcome from m_player.
        m_state.m_pPlayerDlg = &m_player;
        m_state.m_pMatrixView = &m_panel;
    }

    // The property's integer value is the row's index. The reference points into the live
    // settings, so a change made through it also counts for an update that is under way.
    CMediaMatrixRow& Row(MediaProperty e) { return m_state.m_settings.m_aRows[int(e)]; }
    // Sets the tracker address and the linear part of a row but leaves its axis flags and map text
    // as they are. The map tests depend on that, since they mix Bind and SetMapText on the same
    // row.
    void Bind(MediaProperty e, int nServer, int nDevice, double dScale, double dOffset)
    {
        CMediaMatrixRow& row = Row(e);
        row.m_nServerIndex = nServer;
        row.m_nDeviceIndex = nDevice;
        row.m_dScale = dScale;
        row.m_dOffset = dOffset;
    }

    CMediaAppState m_state;
    RecordingPlayer m_player;
    Panel m_panel;
};

TEST_F(RoutingTest, MatchingRowGetsPositionTimesDeviceValueTimesScalePlusOffset)
{
    Bind(MediaProperty::Size, 1, 3, 0.5, 10.0);
    Row(MediaProperty::Size).m_bUseX = true;
    Row(MediaProperty::Size).m_bUseZ = true;

    // The arguments are server 1, device 3, device value 2 and the position. X becomes 1 * 2 * 0.5
    // + 10 = 11, Y becomes 12 and Z becomes 13. Y is computed although its flag is off, because
    // the flags are handed to the player rather than applied here.
    m_panel.RouteTrackerUpdate(1, 3, 2, Vector3(1, 2, 3));

    ASSERT_EQ(m_player.calls.size(), 1u);
    const PropertyCall& call = m_player.calls[0];
    EXPECT_EQ(call.eProperty, MediaProperty::Size);
    EXPECT_TRUE(call.bUseX);
    EXPECT_FALSE(call.bUseY);
    EXPECT_TRUE(call.bUseZ);
    EXPECT_EQ(call.vValue, Vector3(11, 12, 13));
}

TEST_F(RoutingTest, ArithmeticRunsInTheGivenOrder)
{
    // (0.1 * 3) * 0.3 differs from 0.1 * (3 * 0.3) in the last bit.
    Bind(MediaProperty::Rate, 1, 1, 0.3, 0.0);
    m_panel.RouteTrackerUpdate(1, 1, 3, Vector3(0.1, 0, -1));
    ASSERT_EQ(m_player.calls.size(), 1u);
    // The literals carry the last digits that tell the orders apart: -1 * 3 * 0.3 ends as
    // -0.8999999999999999 where a decimal calculation gives -0.9.
    EXPECT_EQ(m_player.calls[0].vValue, Vector3(0.09000000000000001, 0, -0.8999999999999999));
}

TEST_F(RoutingTest, DeviceValueZeroGivesTheOffset)
{
    Bind(MediaProperty::Volume, 1, 2, 4.0, -7.5);
    // A device value of 0 cancels the position, as in 5 * 0 * 4 - 7.5 = -7.5. The update must
    // still reach the player instead of being dropped as empty.
    m_panel.RouteTrackerUpdate(1, 2, 0, Vector3(5, 6, 7));
    ASSERT_EQ(m_player.calls.size(), 1u);
    EXPECT_EQ(m_player.calls[0].vValue, Vector3(-7.5, -7.5, -7.5));
}

TEST_F(RoutingTest, EveryMatchingRowGetsItsOwnValueInRowOrder)
{
    // Volume is bound before Size, yet Size is expected first below: calls follow the row index,
    // not the order of binding.
    Bind(MediaProperty::Volume, 1, 2, 2.0, 1.0);
    Bind(MediaProperty::Size, 1, 2, 10.0, 0.0);
    Bind(MediaProperty::Mute, 1, 3, 1.0, 0.0);      // another device
    Bind(MediaProperty::Blank, 0, 2, 1.0, 0.0);     // server "(none)"
    Bind(MediaProperty::Balance, 2, 2, 1.0, 0.0);   // another server
    Bind(MediaProperty::Position, 1, 0, 1.0, 0.0);  // device "(none)"

    m_panel.RouteTrackerUpdate(1, 2, 1, Vector3(1, 2, 3));

    ASSERT_EQ(m_player.calls.size(), 2u);
    EXPECT_EQ(m_player.calls[0].eProperty, MediaProperty::Size);
    EXPECT_EQ(m_player.calls[0].vValue, Vector3(10, 20, 30));
    EXPECT_EQ(m_player.calls[1].eProperty, MediaProperty::Volume);
    // Volume has scale 2 and offset 1, so the position 1, 2, 3 gives 3, 5, 7, while Size with
    // scale 10 gives 10, 20, 30 from the same update.
    EXPECT_EQ(m_player.calls[1].vValue, Vector3(3, 5, 7));
}

// A row applied while an earlier row's call runs (the user in a nested
// event loop) routes the rest of the same update as it now stands.
TEST_F(RoutingTest, RowsChangedDuringAnEarlierCallRouteAsTheyNowStand)
{
    Bind(MediaProperty::Rate, 1, 2, 1.0, 0.0);
    Bind(MediaProperty::Size, 1, 2, 1.0, 0.0);
    // Index 0 on both sides matches nothing, so Blank takes part only once the hook has bound it.
    Bind(MediaProperty::Blank, 0, 0, 1.0, 0.0);
    m_player.onApply = [this](MediaProperty e) {
        if (e == MediaProperty::Rate) {
            // Size and Blank both come after Rate in row order. Rows copied or matched before the
            // first call would give Rate and Size, so the loop has to read each row when it
            // reaches it.
            Row(MediaProperty::Size).m_nDeviceIndex = 3;  // unbound
            Row(MediaProperty::Blank).m_nServerIndex = 1;  // newly bound
            Row(MediaProperty::Blank).m_nDeviceIndex = 2;
        }
    };
    m_panel.RouteTrackerUpdate(1, 2, 1, Vector3(1, 2, 3));
    ASSERT_EQ(m_player.calls.size(), 2u);
    EXPECT_EQ(m_player.calls[0].eProperty, MediaProperty::Rate);
    EXPECT_EQ(m_player.calls[1].eProperty, MediaProperty::Blank);
}

TEST_F(RoutingTest, DefaultRowsMatchNoTrackerUpdate)
{
    // Rows as loaded by default: server 1, device 0; trackers arrive as device 1 to 6.
    for (int i = 0; i < kMediaPropertyCount; ++i)
        m_state.m_settings.m_aRows[i].m_nServerIndex = 1;
    // The server index does match here, so the device index alone keeps the rows out.
    for (int nDevice = 1; nDevice <= kTrackerCount; ++nDevice)
        m_panel.RouteTrackerUpdate(1, nDevice, 1, Vector3(1, 1, 1));
    EXPECT_TRUE(m_player.calls.empty());
}

TEST_F(RoutingTest, WithoutPlayerWindowNothingHappensAndNothingWaits)
{
    Bind(MediaProperty::File, 1, 1, 1.0, 0.0);
    m_state.m_pPlayerDlg = nullptr;
    // This update must be dropped, not queued. Had it been kept, the next one would produce two
    // calls, or the first recorded value would be 1 instead of 4.
    m_panel.RouteTrackerUpdate(1, 1, 1, Vector3(1, 1, 1));

    m_state.m_pPlayerDlg = &m_player;
    m_panel.RouteTrackerUpdate(1, 1, 1, Vector3(4, 4, 4));
    ASSERT_EQ(m_player.calls.size(), 1u);
    EXPECT_EQ(m_player.calls[0].vValue, Vector3(4, 4, 4));
}


// A row's value with its "<Property>Map" key: the mapped axes as mapped, the
// others with Offset and Scale, before the player window sees it.
TEST_F(RoutingTest, MappedAxesTakeTheirRangesAndTheOthersKeepOffsetAndScale)
{
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* pszName;
        const char* pszMap;
        // The device value D, by which the position is multiplied before either the map or the
        // offset and scale are applied.
        int32_t lDevice;
        Vector3 vPosition;
        Vector3 vExpected;  // offset 10, scale 0.5 for the axes the key leaves
    };
    // The map turns v into t = (v - in0) / (in1 - in0) and then out0 + t * (out1 - out0). For the
    // first case t = (1 + 2) / 4 = 0.75, giving 1440. Gamma keeps the sign of t, so -0.5 with
    // gamma 2 gives -25. Smoothstep is 3t² - 2t³, so 0.25 gives 0.15625 and thus 15.625.
    const Case cases[] = {
        {"X only; Y and Z keep offset and scale", "X:-2,2,0,1920", 1, {1, 2, 3}, {1440, 11, 11.5}},
        {"Y only", "Y:0,3,1080,0", 1, {1, 1.5, 3}, {10.5, 540, 11.5}},
        {"Z only", "Z:0,10,0,100", 1, {1, 2, 5}, {10.5, 11, 50}},
        {"all three, each its own range", "X:0,1,0,100;Y:0,1,0,200;Z:0,1,0,300", 1, {0.5, 0.5, 0.5}, {50, 100, 150}},
        {"v is the position times D", "X:0,10,0,100", 4, {2, 1, 1}, {80, 12, 12}},
        {"beyond the input range, unclamped", "X:0,1,0,100", 1, {3, 0, 0}, {300, 10, 10}},
        {"reversed output inverts", "X:0,1,100,0", 1, {0.25, 0, 0}, {75, 10, 10}},
        {"reversed input inverts", "X:1,0,0,100", 1, {0.25, 0, 0}, {75, 10, 10}},
        {"clamped above", "X:-2,2,0,1920,clamp", 1, {5, 0, 0}, {1920, 10, 10}},
        {"clamped below", "X:-2,2,0,1920,clamp", 1, {-5, 0, 0}, {0, 10, 10}},
        {"clamped to a reversed range", "Y:0,3,1080,0,clamp", 1, {0, 4, 0}, {10, 0, 10}},
        {"clamped, inside the range", "Y:0,3,1080,0,clamp", 1, {0, 1, 0}, {10, 720, 10}},
        {"empty input range gives out0", "X:2,2,5,9", 1, {7, 0, 0}, {5, 10, 10}},
        {"gamma 2", "X:0,1,0,100,gamma:2", 1, {0.5, 0, 0}, {25, 10, 10}},
        {"gamma 0.5", "X:0,4,0,100,gamma:0.5", 1, {1, 0, 0}, {50, 10, 10}},
        {"gamma below the range is odd", "X:0,1,0,100,gamma:2", 1, {-0.5, 0, 0}, {-25, 10, 10}},
        {"gamma then clamp", "X:0,1,0,100,gamma:2,clamp", 1, {2, 0, 0}, {100, 10, 10}},
        {"smoothstep at a quarter", "X:0,1,0,100,smoothstep", 1, {0.25, 0, 0}, {15.625, 10, 10}},
        {"smoothstep holds its ends", "X:0,1,0,100,smoothstep", 1, {1.5, 0, 0}, {100, 10, 10}},
        {"smoothstep on a reversed output", "X:0,1,100,0,smoothstep", 1, {0.75, 0, 0}, {15.625, 10, 10}},
        {"a bad part leaves the good one working", "Q:1,2,3,4;X:0,1,0,100", 1, {0.5, 2, 0}, {50, 11, 10}},
    };
    CMediaMatrixRow& row = Row(MediaProperty::Position);
    // Bound once for the whole table, since SetMapText replaces the map and leaves offset and
    // scale in place.
    Bind(MediaProperty::Position, 1, 2, 0.5, 10.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        row.SetMapText(c.pszMap);
        m_player.calls.clear();
        m_panel.RouteTrackerUpdate(1, 2, c.lDevice, c.vPosition);
        ASSERT_EQ(m_player.calls.size(), 1u);
        const Vector3& v = m_player.calls[0].vValue;
        // Compares within a few units in the last place, because the mapping formula may round.
        // The test for unmapped axes below demands exact equality instead.
        EXPECT_DOUBLE_EQ(v.x, c.vExpected.x);
        EXPECT_DOUBLE_EQ(v.y, c.vExpected.y);
        EXPECT_DOUBLE_EQ(v.z, c.vExpected.z);
    }

    // What is not a number stays one, mapped or clamped.
    row.SetMapText("X:0,1,0,100,clamp;Y:0,1,0,100,smoothstep");
    m_player.calls.clear();
    m_panel.RouteTrackerUpdate(1, 2, 1, Vector3(kNaN, kNaN, 0));
    ASSERT_EQ(m_player.calls.size(), 1u);
    // NaN is unequal even to itself, so isnan is the check that works. Comparisons with NaN are
    // false, which is how a careless clamp could turn it into an end of the range.
    EXPECT_TRUE(std::isnan(m_player.calls[0].vValue.x));
    EXPECT_TRUE(std::isnan(m_player.calls[0].vValue.y));
}

TEST_F(RoutingTest, WithoutTheMapKeyAndOnAxesItLeavesTheValueIsBitForBitOffsetAndScale)
{
    // Values whose products and sums round: any other order or fused step
    // would change their last bits.
    const double kScales[] = {0.3, 1.0 / 3.0, -7.1e-5, 123456.789};
    const double kOffsets[] = {0.1, -2.2e-7, 1e15};
    const Vector3 kPositions[] = {{0.1, 0.7, -1.3}, {1e-9, 3.3333, 2.0 / 3.0}};
    // None of these keys maps Z, so Z can be compared in every round. The cast gives the list one
    // element type, without which nullptr and the string literals could not be deduced together.
    for (const char* pszMap : {static_cast<const char*>(nullptr), "", "X:0,1,0,1", "Y:0,1,0,1,clamp"}) {
        SCOPED_TRACE(pszMap ? pszMap : "no key");
        CMediaMatrixRow& row = Row(MediaProperty::Size);
        // Keeps a missing key (nullopt) apart from a key with empty text; both must leave the
        // three axes on offset and scale.
        row.SetMapText(pszMap ? std::optional<std::string>(pszMap) : std::nullopt);
        for (double dScale : kScales) {
            for (double dOffset : kOffsets) {
                for (const Vector3& vPosition : kPositions) {
                    Bind(MediaProperty::Size, 1, 1, dScale, dOffset);
                    m_player.calls.clear();
                    m_panel.RouteTrackerUpdate(1, 1, 3, vPosition);
                    ASSERT_EQ(m_player.calls.size(), 1u);
                    volatile double dD = 3.0;  // no folding: the plain order, one rounding per step
                    const auto plain = [&](double p) {
                        // Each store into the volatile ends one step, so the multiplication and
                        // the addition cannot be merged into a single rounding.
                        volatile double d = p * dD;
                        d = d * dScale;
                        d = d + dOffset;
                        return double(d);
                    };
                    const Vector3& v = m_player.calls[0].vValue;
                    EXPECT_EQ(v.z, plain(vPosition.z));
                    // X and Y are compared only while the current key leaves them unmapped, as a
                    // mapped axis ignores offset and scale.
                    if (!row.m_map.axes[0]) {
                        EXPECT_EQ(v.x, plain(vPosition.x));
                    }
                    if (!row.m_map.axes[1]) {
                        EXPECT_EQ(v.y, plain(vPosition.y));
                    }
                }
            }
        }
    }
}

}  // namespace
