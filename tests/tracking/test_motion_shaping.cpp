// Motion shaping: the One Euro filter's maths, hysteresis, and both through
// the report interpreter and the routing, with time driven by a test clock.
#include "ApplyReport.h"
#include "MediaAppState.h"
#include "MotionClock.h"
#include "MotionShaping.h"
#include "OneEuroFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kInterval = 0.01;  // 100 reports a second

// The comparison is exact, without a tolerance: when the input equals the held output, the filter
// must add nothing at all, not even a rounding error that could build up over 500 samples.
TEST(OneEuroFilterTest, ConstantInputStaysExactlyConstant)
{
    for (double dBeta : {0.0, 0.007, 1.0}) {
        COneEuroFilter filter(1.0, dBeta);
        for (int n = 0; n < 500; ++n)
            ASSERT_EQ(filter.Filter(412.5, n * kInterval), 412.5) << "beta " << dBeta << ", sample " << n;
    }
}

TEST(OneEuroFilterTest, StepConvergesWithoutOvershoot)
{
    for (double dBeta : {0.0, 0.007}) {
        SCOPED_TRACE(dBeta);
        COneEuroFilter filter(1.0, dBeta);
        filter.Filter(0.0, 0.0);
        double dLast = 0.0;
        for (int n = 1; n <= 300; ++n) {
            const double d = filter.Filter(100.0, n * kInterval);
            // Each output has to lie between the one before it and the input. Together the two
            // bounds rule out both ringing and a dip on the way up.
            ASSERT_GE(d, dLast) << "sample " << n;
            ASSERT_LE(d, 100.0) << "sample " << n;
            dLast = d;
        }
        EXPECT_NEAR(dLast, 100.0, 0.01) << "after 3 s, at least 18 time constants of 1 Hz";
    }
}

TEST(OneEuroFilterTest, FixedCutoffReachesTwoThirdsOfAStepAfterOneTimeConstant)
{
    // With beta 0 the filter is the plain low-pass of cutoff fc: at a fine
    // sampling it follows 1 - exp(-t / tau), tau = 1 / (2 pi fc).
    const double dCutoff = 2.0, dTau = 1.0 / (2.0 * M_PI * dCutoff), dStep = 1e-4;
    COneEuroFilter filter(dCutoff, 0.0);
    filter.Filter(0.0, 0.0);
    double d = 0.0;
    // With a cutoff of 2 Hz tau is 1 / (4 pi) = 0.0796 s, which makes 796 steps of 0.1 ms.
    // Rounding to whole steps moves the end by at most half a step, far less than the tolerance of
    // 0.002 can notice. The expected value is 1 - 1/e, about 0.632.
    const int nSteps = int(std::lround(dTau / dStep));
    for (int n = 1; n <= nSteps; ++n)
        d = filter.Filter(1.0, n * dStep);
    EXPECT_NEAR(d, 1.0 - std::exp(-1.0), 0.002);
}

// The lag of a ramp, as time: how far the output trails, over the speed.
double RampLagSeconds(double dBeta, double dSpeed)
{
    // The ramp runs for 400 intervals, 4 s, so that the filter has settled into a steady lag
    // before it is measured. Dividing the distance by the speed makes slow and fast ramps
    // comparable: at speed 10, an output 1.6 units behind is 0.16 s late.
    COneEuroFilter filter(1.0, dBeta);
    double dOut = 0.0;
    const int nSamples = 400;
    for (int n = 0; n <= nSamples; ++n)
        dOut = filter.Filter(dSpeed * n * kInterval, n * kInterval);
    return (dSpeed * nSamples * kInterval - dOut) / dSpeed;
}

TEST(OneEuroFilterTest, FasterMoveLagsLess)
{
    // The One Euro cutoff is the minimum plus beta times the speed: 1 + 0.007 * 10 = 1.07 Hz for
    // the slow ramp, 1 + 0.007 * 2000 = 15 Hz for the fast one. Lag goes with the inverse of the
    // cutoff, so about a fourteenth is expected and the limit of a quarter leaves ample room.
    const double dSlow = RampLagSeconds(0.007, 10.0), dFast = RampLagSeconds(0.007, 2000.0);
    EXPECT_LT(dFast, dSlow / 4) << "slow " << dSlow << " s, fast " << dFast << " s";
    // It is the speed coefficient that does it: without it both lag alike.
    EXPECT_NEAR(RampLagSeconds(0.0, 2000.0), RampLagSeconds(0.0, 10.0), 1e-6);
}

TEST(OneEuroFilterTest, BurstOfSamplesAtOneInstantStaysFiniteAndResetStartsAfresh)
{
    COneEuroFilter filter(1.0, 0.007);
    // The first sample sets the time to 5.0, so the whole burst below has an elapsed time of zero.
    // A speed computed by plain division would be infinite there.
    filter.Filter(0.0, 5.0);
    for (int n = 0; n < 20; ++n) {
        const double d = filter.Filter(100.0, 5.0);  // one read of the socket, one time
        ASSERT_TRUE(std::isfinite(d));
        ASSERT_LE(d, 100.0);
    }
    filter.Filter(0.0, 4.0);  // a clock that went back counts as no time
    // After Reset the next sample counts as a first one and comes back unchanged. Without it -30
    // would be blended with the output held from the burst.
    filter.Reset();
    EXPECT_EQ(filter.Filter(-30.0, 6.0), -30.0);
}

TEST(HysteresisTest, Cases)
{
    // With bIndexed the value picks an index by truncation. Held 2.9 is index 2, whose upper
    // boundary is 3, so with an amount of 0.2 the value 3.15 is held and 3.21 passes. Truncation
    // towards zero makes index 0 reach from -1 to 1 and puts -2.5 in index -2, which is left
    // upwards at -2. Without bIndexed only the distance from the held value counts, and a change
    // equal to the amount already passes.
    struct {
        const char* pszName;
        // dAmount is in the units of the value, and 0 lets every change through.
        double dHeld, dValue, dAmount;
        bool bIndexed, bPasses;
    } const cases[] = {
        {"index: same index always passes", 2.05, 2.95, 0.2, true, true},
        {"index: just past the upper boundary is held", 2.9, 3.15, 0.2, true, false},
        {"index: exactly the amount past is held", 2.5, 3.2, 0.25, true, false},
        {"index: more than the amount past the upper boundary", 2.9, 3.21, 0.2, true, true},
        {"index: just below the lower boundary is held", 2.1, 1.85, 0.2, true, false},
        {"index: more than the amount below the lower boundary", 2.1, 1.79, 0.2, true, true},
        {"index: a jump over several indexes", 2.5, 7.0, 0.2, true, true},
        {"index: index 0 reaches from -1 to 1", 0.9, -1.1, 0.2, true, false},
        {"index: index 0 left below -1.2", 0.9, -1.3, 0.2, true, true},
        {"index: negative index -2 spans -3 to -2", -2.5, -1.9, 0.2, true, false},
        {"index: amount 0 is off", 2.99, 3.0, 0.0, true, true},
        {"value: smaller change is held", 100.0, 100.49, 0.5, false, false},
        {"value: change of exactly the amount passes", 100.0, 99.5, 0.5, false, true},
        {"value: larger change passes", 100.0, 101.0, 0.5, false, true},
        {"value: amount 0 is off", 100.0, 100.0001, 0.0, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PassesHysteresis(c.dHeld, c.dValue, c.dAmount, c.bIndexed), c.bPasses) << c.pszName;
}

TEST(RowShaperTest, ValuesThatAreNotNumbersPassWithoutSpoilingTheFilter)
{
    CRowShaper shaper;
    const ShapingParameters parameters{1.0, 0.007, 0.5};
    shaper.Shape(parameters, Vector3(100, 100, 100), 0.0, false);
    const Vector3 v = shaper.Shape(parameters, Vector3(NAN, INFINITY, -INFINITY), 0.01, false);
    // NaN compares unequal even to itself, so x needs isnan, while the infinities can be compared
    // directly.
    EXPECT_TRUE(std::isnan(v.x));
    EXPECT_EQ(v.y, INFINITY);
    EXPECT_EQ(v.z, -INFINITY);
    // The result is exactly 100 only if the sample before left no trace. A NaN or an infinity
    // blended into the filter's state would come out again with each later sample.
    EXPECT_EQ(shaper.Shape(parameters, Vector3(100, 100, 100), 0.02, false), Vector3(100, 100, 100));
}

TEST(ShapingParametersTest, TextReadsLikeScanfAndWritesShortest)
{
    // Reading goes from left to right and stops at the first thing that does not fit, leaving the
    // remaining numbers 0: "3 ,1,1" gives 3,0,0 because of the blank before the comma, while
    // blanks before a number are skipped. Negative and non-finite numbers become 0 as well, among
    // them 1e400, which is too large for a double.
    struct {
        const char* pszText;
        ShapingParameters expected;
        const char* pszWritten;
    } const cases[] = {
        {"1.0,0.007,0", {1.0, 0.007, 0.0}, "1,0.007,0"},
        {" 2.5, 0.1,0.25", {2.5, 0.1, 0.25}, "2.5,0.1,0.25"},
        {"3", {3.0, 0.0, 0.0}, "3,0,0"},
        {"3 ,1,1", {3.0, 0.0, 0.0}, "3,0,0"},  // a comma must follow at once
        {"", {0.0, 0.0, 0.0}, "0,0,0"},
        {"abc", {0.0, 0.0, 0.0}, "0,0,0"},
        {"-1,-0.5,-2", {0.0, 0.0, 0.0}, "0,0,0"},
        {"inf,nan,1e400", {0.0, 0.0, 0.0}, "0,0,0"},
        {"0.1,1e-9,0.0001", {0.1, 1e-9, 0.0001}, "0.1,1e-09,0.0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        const ShapingParameters read = ParseShaping(c.pszText);
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(FormatShaping(read), c.pszWritten);
        // The written text must read back to the very same doubles, so that saving and loading the
        // settings changes nothing.
        EXPECT_EQ(ParseShaping(FormatShaping(read).c_str()), read);
    }
}

// The player window as the routing sees it: every value it is handed.
class RecordingPlayer : public CPlayerWindowBase {
public:
    // The three flags are ignored; the tests judge the routing by which vectors arrive, how many
    // and in what order.
    bool ApplyProperty(MediaProperty eProperty, bool, bool, bool, Vector3 vValue) override
    {
        values[int(eProperty)].push_back(vValue);
        return true;
    }
    void SetFileList(std::span<const std::string>) override {}

    // Indexed by the property's number, with the oldest value first.
    std::vector<Vector3> values[kMediaPropertyCount];
};

class Panel : public CMatrixPanelBase {
public:
    void SetServerName(int, const char*) override {}
};

// Tracker 0 reporting through ApplyReport at 100 Hz on a test clock.
class ShapedRoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_state.m_pPlayerDlg = &m_player;
        m_state.m_pMatrixView = &m_panel;
        // The clock reads m_dNow at each call, so moving that field moves time and no test has to
        // sleep.
        SetMotionClock([this] { return m_dNow; });
    }
    // The clock captures this fixture. Left installed, it would read a destroyed object as soon as
    // something asked for the time after the test.
    void TearDown() override { SetMotionClock({}); }

    CMediaMatrixRow& Row(MediaProperty e) { return m_state.m_settings.m_aRows[int(e)]; }
    std::vector<Vector3>& Values(MediaProperty e) { return m_player.values[int(e)]; }
    // Makes a row take x and y from the tracker that Report speaks for. An empty shaping means
    // that the key is absent, which the tests keep apart from a key of three zeros.
    void Bind(MediaProperty e, std::optional<ShapingParameters> shaping)
    {
        CMediaMatrixRow& row = Row(e);
        row.m_nServerIndex = 1;
        row.m_nDeviceIndex = 1;
        row.m_bUseX = row.m_bUseY = true;
        row.m_shaping = shaping;
    }
    void Report(double x, double y)
    {
        // Time moves before the report is applied, so m_dNow afterwards is still the time of that
        // report, and no two reports share an instant.
        m_dNow += kInterval;
        // to_string writes six decimals, so the routing sees a rounded value. The strings are
        // named variables because the pairs are given pointers to their text, which must last
        // until ApplyReport returns.
        const std::string strX = std::to_string(x), strY = std::to_string(y);
        // Each pair points to the one after it, so they are declared from last to first; the
        // report reads R, D, X, Y.
        CReportPair pairY("Y", strY.c_str(), nullptr), pairX("X", strX.c_str(), &pairY), pairD("D", "1", &pairX),
            pairR("R", "0", &pairD);
        ApplyReport(&pairR);
    }
    double Noise() { return m_noise(m_random); }

    CMediaAppState m_state;
    RecordingPlayer m_player;
    Panel m_panel;
    double m_dNow = 100.0;
    // The fixed seed gives the same noise on each run, so a limit that holds once does not fail by
    // chance later.
    std::mt19937 m_random{20261223};
    std::uniform_real_distribution<double> m_noise{-5.0, 5.0};
};

// Takes the spread over the values from nFrom to the end, dividing by their number. nFrom must be
// less than the size: equal would divide by zero, and more would wrap the unsigned difference.
double StandardDeviationOfX(const std::vector<Vector3>& values, size_t nFrom)
{
    double dSum = 0.0, dSquares = 0.0;
    const double n = double(values.size() - nFrom);
    for (size_t i = nFrom; i < values.size(); ++i)
        dSum += values[i].x;
    const double dMean = dSum / n;
    for (size_t i = nFrom; i < values.size(); ++i)
        dSquares += (values[i].x - dMean) * (values[i].x - dMean);
    return std::sqrt(dSquares / n);
}

TEST_F(ShapedRoutingTest, NoisyStillTrackerJittersThreeTimesLessAndAStepStillArrivesQuickly)
{
    // Position smoothed, Size bound to the same tracker without the key: the raw values side by side.
    Bind(MediaProperty::Position, ShapingParameters{1.0, 0.007, 0.0});
    Bind(MediaProperty::Size, std::nullopt);

    for (int n = 0; n < 500; ++n)
        Report(400.0 + Noise(), 300.0 + Noise());
    // The first second lets the filter settle on the still position.
    const double dRaw = StandardDeviationOfX(Values(MediaProperty::Size), 100);
    // Noise spread evenly over 10 px has a deviation of 10 / sqrt(12), about 2.9 px, so a ratio of
    // 3 asks the smoothed position to stay under about 1 px.
    const double dSmoothed = StandardDeviationOfX(Values(MediaProperty::Position), 100);
    EXPECT_GE(dRaw / dSmoothed, 3.0) << "raw " << dRaw << " px, smoothed " << dSmoothed << " px";

    // A 200-pixel step, still noisy: 90 % of it within 150 ms of the step's report.
    const size_t nStep = Values(MediaProperty::Position).size();
    // m_dNow still holds the time of the last report before the step; the step's own report comes
    // one interval later, and the 150 ms count from there.
    const double dStart = m_dNow + kInterval;
    std::optional<double> dReached;
    // Gives up after 100 reports, one second, so that a filter stuck short of 580 px fails the
    // test instead of looping for ever.
    for (int n = 0; n < 100 && !dReached; ++n) {
        Report(600.0 + Noise(), 300.0 + Noise());
        if (Values(MediaProperty::Position).back().x >= 400.0 + 0.9 * 200.0)
            dReached = m_dNow - dStart;
    }
    ASSERT_TRUE(dReached.has_value()) << "never reached 580 px";
    EXPECT_LE(*dReached, 0.150);
    EXPECT_GT(Values(MediaProperty::Position).size(), nStep);
}

TEST_F(ShapedRoutingTest, TrackerThatStopsDeadStillBringsTheSmoothedValueAllTheWay)
{
    // Repeated reports are no new update; only a smoothing row is given them.
    Bind(MediaProperty::Position, ShapingParameters{1.0, 0.007, 0.0});
    Bind(MediaProperty::Size, std::nullopt);
    Bind(MediaProperty::Volume, ShapingParameters{0.0, 0.0, 2.0});  // hysteresis alone needs no repeats
    Report(400.0, 300.0);
    // This is the time of the report before the step, so the 150 ms here include the 10 ms until
    // the step arrives.
    const double dStart = m_dNow;
    std::optional<double> dReached;
    for (int n = 0; n < 300; ++n) {
        Report(600.0, 300.0);
        if (!dReached && Values(MediaProperty::Position).back().x >= 580.0)
            dReached = m_dNow - dStart;
    }
    ASSERT_TRUE(dReached.has_value());
    EXPECT_LE(*dReached, 0.150);
    EXPECT_NEAR(Values(MediaProperty::Position).back().x, 600.0, 0.01);
    // The smoothing row gets the first report and all 300 after it, though 299 of those repeat the
    // one before. The two other rows get only the two distinct values, 400 and 600.
    EXPECT_EQ(Values(MediaProperty::Position).size(), 301u);
    EXPECT_EQ(Values(MediaProperty::Size).size(), 2u);
    EXPECT_EQ(Values(MediaProperty::Volume).size(), 2u);
}

TEST_F(ShapedRoutingTest, RowWithoutTheKeyOrWithZerosPassesExactlyWhatItComputes)
{
    Bind(MediaProperty::Position, std::nullopt);
    Bind(MediaProperty::Size, ShapingParameters{0.0, 0.0, 0.0});
    Row(MediaProperty::Position).m_dScale = Row(MediaProperty::Size).m_dScale = 0.3;
    Row(MediaProperty::Position).m_dOffset = Row(MediaProperty::Size).m_dOffset = 7.0;
    std::vector<Vector3> expected;
    for (int n = 0; n < 200; ++n) {
        // The jump of y halfway makes sure that large changes, too, pass through unaltered.
        const double x = 400.0 + Noise(), y = (n < 100 ? 300.0 : 600.0) + Noise();
        Report(x, y);
        // The value as the report carried it, times D (1), times scale, plus offset.
        Vector3 v(std::stod(std::to_string(x)), std::stod(std::to_string(y)), 0.0);
        // The steps are done one at a time and in this order because the comparison below is
        // exact, and another grouping could round differently. The unused z goes through them as
        // well: 0 * 0.3 + 7 = 7.
        v *= 1.0;
        v *= 0.3;
        v += 7.0;
        expected.push_back(v);
    }
    EXPECT_EQ(Values(MediaProperty::Position).size(), expected.size());
    EXPECT_TRUE(Values(MediaProperty::Position) == expected);
    EXPECT_TRUE(Values(MediaProperty::Size) == expected);
}

TEST_F(ShapedRoutingTest, HysteresisActsOnTheMappedValue)
{
    // Metres to pixels: hysteresis in pixels holds a 20-pixel change (0.02 m)
    // and passes a 100-pixel one; in metres it would hold everything.
    Bind(MediaProperty::Position, ShapingParameters{0.0, 0.0, 50.0});
    // Maps 0 to 1 m onto 0 to 1000 px, so the reports become 500, 520 and 600. The second is 20
    // from the held 500, less than the 50 required, and is held; the third is 100 away and passes.
    Row(MediaProperty::Position).SetMapText("X:0,1,0,1000");
    for (double x : {0.5, 0.52, 0.6})
        Report(x, 0.0);
    const std::vector<Vector3>& values = Values(MediaProperty::Position);
    // A held change is not left out: the row hands on the old value again, so three reports give
    // three values.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_DOUBLE_EQ(values[0].x, 500.0);
    EXPECT_DOUBLE_EQ(values[1].x, 500.0);
    EXPECT_DOUBLE_EQ(values[2].x, 600.0);
}

TEST_F(ShapedRoutingTest, FileWithHysteresisDoesNotFlickerNearABoundary)
{
    // File's index is the truncated x: a tracker standing at 2 +- 0.15 sits on the boundary of 1 and 2.
    Bind(MediaProperty::File, ShapingParameters{0.0, 0.0, 0.2});
    Bind(MediaProperty::Rate, std::nullopt);  // the same values without the key
    // Counts how often neighbouring values truncate to different indexes; a list of fewer than two
    // values gives 0.
    const auto indexChanges = [](const std::vector<Vector3>& values) {
        int nChanges = 0;
        for (size_t i = 1; i < values.size(); ++i)
            nChanges += std::trunc(values[i].x) != std::trunc(values[i - 1].x);
        return nChanges;
    };
    std::uniform_real_distribution<double> wobble(-0.15, 0.15);
    // Settles the row on index 1 first. The wobble then reaches 2.15 at most, short of the 2.2
    // needed to leave that index.
    for (int n = 0; n < 10; ++n)
        Report(1.5, 0.0);
    for (int n = 0; n < 300; ++n)
        Report(2.0 + wobble(m_random), 0.0);
    // Without this check the zero below would prove nothing: the unshaped row must really flicker
    // for the hysteresis to have something to suppress.
    EXPECT_GT(indexChanges(Values(MediaProperty::Rate)), 50) << "the fixture sits on the boundary";
    EXPECT_EQ(indexChanges(Values(MediaProperty::File)), 0);
    EXPECT_EQ(std::trunc(Values(MediaProperty::File).back().x), 1.0);

    // Walking on past the boundary and its margin changes the index once.
    for (int n = 0; n < 20; ++n)
        Report(2.5 + 0.01 * n, 0.0);
    EXPECT_EQ(indexChanges(Values(MediaProperty::File)), 1);
    EXPECT_EQ(std::trunc(Values(MediaProperty::File).back().x), 2.0);
}

TEST_F(ShapedRoutingTest, ResetForgetsThePastSoANewConnectionStartsWhereItsTrackerIs)
{
    Bind(MediaProperty::Position, ShapingParameters{1.0, 0.007, 3.0});
    for (int n = 0; n < 100; ++n)
        Report(400.0 + Noise(), 300.0);
    // The smoothed value is a weighted mean of inputs within 5 of 400, and a held one is an
    // earlier such mean, so 5 is a true bound.
    EXPECT_NEAR(Values(MediaProperty::Position).back().x, 400.0, 5.0);

    // Without the reset the next value would be pulled towards 400 by the filter. With it, the
    // first report arrives exactly as sent.
    ResetMotionShaping();
    Report(100.0, 50.0);
    EXPECT_EQ(Values(MediaProperty::Position).back(), Vector3(100.0, 50.0, 0.0));
}

TEST_F(ShapedRoutingTest, HistoryRecordsOnlyWhileWatchedAndKeepsTheLastSeconds)
{
    Bind(MediaProperty::Volume, std::nullopt);
    CShapeHistory& history = Row(MediaProperty::Volume).m_history;
    Report(1.0, 2.0);
    EXPECT_TRUE(history.Samples().empty());

    history.Watch();
    for (int n = 0; n < 1000; ++n)  // ten seconds
        Report(n, 2.0);
    ASSERT_FALSE(history.Samples().empty());
    const ShapeSample& last = history.Samples().back();
    EXPECT_EQ(last.vPosition, Vector3(999, 2, 0));
    EXPECT_EQ(last.lDeviceValue, 1);
    EXPECT_EQ(last.dTime, m_dNow);
    EXPECT_LE(last.dTime - history.Samples().front().dTime, CShapeHistory::kSpanSeconds);
    // The span may fall short by two intervals: one because samples are dropped whole, the other
    // for rounding in the summed times.
    EXPECT_GE(last.dTime - history.Samples().front().dTime, CShapeHistory::kSpanSeconds - 2 * kInterval);
    // The serial counts the 1000 watched reports, including those already dropped from the front,
    // but not the one made before Watch.
    EXPECT_EQ(last.nSerial, 1000u);

    history.Unwatch();
    // Unwatch also discards what was recorded, so a later Watch does not begin with old samples.
    EXPECT_TRUE(history.Samples().empty());
    Report(5.0, 2.0);
    EXPECT_TRUE(history.Samples().empty());
}

}  // namespace
