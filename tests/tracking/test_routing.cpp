// Routing of tracker updates through the matrix rows to the player window.
#include "MediaAppState.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Holds the arguments of one ApplyProperty call, in parameter order, so that the brace list in
// RecordingPlayer can fill it directly.
struct PropertyCall {
    MediaProperty eProperty;
    bool bUseX, bUseY, bUseZ;
    Vector3 vValue;
};

// Stands in for the player window and appends calls in arrival order, which lets the tests check
// the number and sequence of updates as well as their values.
class RecordingPlayer : public CPlayerWindowBase {
public:
    bool ApplyProperty(MediaProperty eProperty, bool bUseX, bool bUseY, bool bUseZ, Vector3 vValue) override
    {
        calls.push_back({eProperty, bUseX, bUseY, bUseZ, vValue});
        return true;
    }
    void SetFileList(std::span<const std::string>) override {}

    std::vector<PropertyCall> calls;
};

class Panel : public CMatrixPanelBase {
public:
    void SetServerName(int, const char*) override {}
};

class RoutingTest : public ::testing::Test {
protected:
    // The panel is never handed m_state directly; the fixture just puts both window pointers into
    // it. A test can therefore remove the player by clearing one pointer.
    void SetUp() override
    {
        m_state.m_pPlayerDlg = &m_player;
        m_state.m_pMatrixView = &m_panel;
    }

    CMediaMatrixRow& Row(MediaProperty e) { return m_state.m_settings.m_aRows[int(e)]; }
    // Leaves the axis flags as they are, so a test that needs them sets them through Row.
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

    // With device value 2 and scale 0.5 the factor is 1, so X is 1 * 2 * 0.5 + 10 = 11. Y is still
    // computed as 12 although its flag is off: the flags travel beside the value and do not mask
    // it.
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
    // X is the component that tells the orders apart; -1 gives -0.8999999999999999 either way.
    m_panel.RouteTrackerUpdate(1, 1, 3, Vector3(0.1, 0, -1));
    ASSERT_EQ(m_player.calls.size(), 1u);
    EXPECT_EQ(m_player.calls[0].vValue, Vector3(0.09000000000000001, 0, -0.8999999999999999));
}

TEST_F(RoutingTest, DeviceValueZeroGivesTheOffset)
{
    Bind(MediaProperty::Volume, 1, 2, 4.0, -7.5);
    m_panel.RouteTrackerUpdate(1, 2, 0, Vector3(5, 6, 7));
    ASSERT_EQ(m_player.calls.size(), 1u);
    EXPECT_EQ(m_player.calls[0].vValue, Vector3(-7.5, -7.5, -7.5));
}

TEST_F(RoutingTest, EveryMatchingRowGetsItsOwnValueInRowOrder)
{
    // Volume is bound before Size, yet Size must arrive first: the order comes from the row array,
    // not from binding. Volume's X is 1 * 1 * 2 + 1 = 3.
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
    EXPECT_EQ(m_player.calls[1].vValue, Vector3(3, 5, 7));
}

TEST_F(RoutingTest, DefaultRowsMatchNoTrackerUpdate)
{
    // Rows as loaded by default: server 1, device 0; trackers arrive as device 1 to 6.
    for (int i = 0; i < kMediaPropertyCount; ++i)
        m_state.m_settings.m_aRows[i].m_nServerIndex = 1;
    // Device 0 lies below the first tracker number, so a matching server alone must not be enough.
    for (int nDevice = 1; nDevice <= kTrackerCount; ++nDevice)
        m_panel.RouteTrackerUpdate(1, nDevice, 1, Vector3(1, 1, 1));
    EXPECT_TRUE(m_player.calls.empty());
}

TEST_F(RoutingTest, WithoutPlayerWindowNothingHappensAndNothingWaits)
{
    Bind(MediaProperty::File, 1, 1, 1.0, 0.0);
    m_state.m_pPlayerDlg = nullptr;
    m_panel.RouteTrackerUpdate(1, 1, 1, Vector3(1, 1, 1));

    m_state.m_pPlayerDlg = &m_player;
    // Had the first update been queued, two calls would show up here, the older one carrying 1, 1,
    // 1.
    m_panel.RouteTrackerUpdate(1, 1, 1, Vector3(4, 4, 4));
    ASSERT_EQ(m_player.calls.size(), 1u);
    EXPECT_EQ(m_player.calls[0].vValue, Vector3(4, 4, 4));
}

}  // namespace
