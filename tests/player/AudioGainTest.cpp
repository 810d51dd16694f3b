// Volume and balance units against GStreamer's linear gains.
#include "AudioGain.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace {

// Checks the conversions between volume or balance units and GStreamer's gain and panorama values,
// first by numbers and then by sound. Tables fix the known points and the clamping at both ends,
// and a loop over the whole range shows that each unit survives the way there and back.
// MeasureChannels then runs a real pipeline, and the last test compares its levels with a centred
// run. That also proves the sign, which a round trip alone would not notice.
TEST(AudioGainTest, VolumeIsHundredthsOfADecibel)
{
    const struct {
        const char* pszName;
        int32_t lVolume;
        double dGain;
    } cases[] = {
        {"full level", 0, 1.0},
        {"minus 20 dB", -2000, 0.1},
        {"minus 60 dB", -6000, 0.001},
        {"one unit above silent", -9999, std::pow(10.0, -9999 / 2000.0)},
        {"silent is exactly zero", -10000, 0.0},
        {"above full clamps", 500, 1.0},
        {"below silent clamps", -20000, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(VolumeToGain(c.lVolume), c.dGain) << c.pszName;
    // Zero and negative gains have no logarithm and count as silent. 1e-9 is -180 dB, or -18000
    // units, and is held at -10000; a gain of 4 is about 1204 units above full and is held at 0.
    EXPECT_EQ(GainToVolume(0.0), -10000);
    EXPECT_EQ(GainToVolume(-1.0), -10000);
    EXPECT_EQ(GainToVolume(1e-9), -10000);
    EXPECT_EQ(GainToVolume(4.0), 0);
}

TEST(AudioGainTest, BalanceAttenuatesOneChannel)
{
    // A negative balance lowers the right channel, a positive one the left. 20 dB down is a gain
    // of 0.1, so the panorama lies 0.9 from the centre: -0.9 for -2000 and 0.9 for 2000.
    const struct {
        const char* pszName;
        int32_t lBalance;
        double dPanorama;
    } cases[] = {
        {"centre", 0, 0.0},
        {"right minus 20 dB", -2000, -0.9},
        {"left minus 20 dB", 2000, 0.9},
        {"right silent", -10000, -1.0},
        {"left silent", 10000, 1.0},
        {"beyond left clamps", 20000, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(BalanceToPanorama(c.lBalance), c.dPanorama) << c.pszName;
}

TEST(AudioGainTest, EveryValueSurvivesTheRoundTrip)
{
    // ASSERT stops at the first value that fails, instead of reporting thousands.
    for (int32_t lVolume = -10000; lVolume <= 0; ++lVolume)
        ASSERT_EQ(GainToVolume(VolumeToGain(lVolume)), lVolume);
    for (int32_t lBalance = -10000; lBalance <= 10000; ++lBalance)
        ASSERT_EQ(PanoramaToBalance(BalanceToPanorama(lBalance)), lBalance);
}

// RMS level in dB of the left and right channel after an audiopanorama in
// "simple" mode set for lBalance.
std::pair<double, double> MeasureChannels(int32_t lBalance)
{
    gst_init(nullptr, nullptr);
    GstElement* pPipeline = gst_parse_launch(
        "audiotestsrc num-buffers=20 ! audio/x-raw,format=F32LE,channels=2,rate=48000 ! "
        "audiopanorama name=pan method=simple ! level name=meter interval=10000000 ! fakesink",
        nullptr);
    // The lookup returns a reference of its own, released below. The panorama is set before the
    // pipeline plays, so it holds from the first buffer.
    GstElement* pPan = gst_bin_get_by_name(GST_BIN(pPipeline), "pan");
    g_object_set(pPan, "panorama", static_cast<gfloat>(BalanceToPanorama(lBalance)), nullptr);
    gst_object_unref(pPan);
    gst_element_set_state(pPipeline, GST_STATE_PLAYING);
    GstBus* pBus = gst_element_get_bus(pPipeline);
    // If no level message arrives these stay NaN, and every comparison with NaN fails, so a broken
    // pipeline cannot pass.
    std::pair<double, double> levels{NAN, NAN};
    // Ten seconds without a message give null and end the loop, so a stalled pipeline does not
    // hang the test.
    while (GstMessage* pMessage = gst_bus_timed_pop_filtered(
               pBus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_ELEMENT | GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
        const bool bDone = GST_MESSAGE_TYPE(pMessage) != GST_MESSAGE_ELEMENT;
        const GstStructure* pInfo = gst_message_get_structure(pMessage);
        if (!bDone && gst_structure_has_name(pInfo, "level")) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            auto* pRms = static_cast<GValueArray*>(g_value_get_boxed(gst_structure_get_value(pInfo, "rms")));
            // Each message replaces the levels of the one before, so the last one counts.
            levels = {g_value_get_double(g_value_array_get_nth(pRms, 0)),
                      g_value_get_double(g_value_array_get_nth(pRms, 1))};
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        gst_message_unref(pMessage);
        if (bDone)
            break;
    }
    gst_object_unref(pBus);
    // GStreamer requires an element to be in the NULL state before its last reference goes.
    gst_element_set_state(pPipeline, GST_STATE_NULL);
    gst_object_unref(pPipeline);
    return levels;
}

TEST(AudioGainTest, ThePanoramaElementAttenuatesTheNamedChannel)
{
    const auto [dCentreLeft, dCentreRight] = MeasureChannels(0);
    ASSERT_NEAR(dCentreLeft, dCentreRight, 0.01);

    const auto [dLeft1, dRight1] = MeasureChannels(-2000);  // right 20 dB down
    EXPECT_NEAR(dLeft1, dCentreLeft, 0.01);
    EXPECT_NEAR(dRight1, dCentreRight - 20.0, 0.05);

    const auto [dLeft2, dRight2] = MeasureChannels(3000);   // left 30 dB down
    EXPECT_NEAR(dLeft2, dCentreLeft - 30.0, 0.05);
    EXPECT_NEAR(dRight2, dCentreRight, 0.01);

    const auto [dLeft3, dRight3] = MeasureChannels(-10000);  // right silent
    EXPECT_NEAR(dLeft3, dCentreLeft, 0.01);
    // Silence has no finite level in dB, so only an upper bound is checked.
    EXPECT_LT(dRight3, -150.0);
}

}  // namespace
