// The scaling video sink in windows of the test's own, read back from the X
// server: the picture follows the window's size without a new negotiation or
// a new shared-memory segment, keeps its shape with black borders, is drawn
// again on exposes and resizes while paused, follows a new window, and the
// sink is passed over on displays that lack what it needs. Frames that
// upstream writes into the sink's shared buffers are shown without a copy,
// through size and window changes, and a shared buffer is not let go while
// the server may still read it.
#include "ScaledVideoSink.h"
#include "XRenderOutput.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <gst/video/videooverlay.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The order is that of the names in Name(), which indexes its table by the value. A new colour
// needs an entry at the same place in both.
enum class Colour { Black, Red, Green, Blue, White, Yellow, Magenta, Other };

const char* Name(Colour e)
{
    static const char* const kNames[] = {"black", "red", "green", "blue", "white", "yellow", "magenta", "other"};
    return kNames[int(e)];
}

// Reads the pixel as 0xRRGGBB and ignores the bits above. Each channel must be clearly on or
// clearly off: 0xff8000 has green at 128, which is neither, so it becomes Other. Cyan has no name
// here and becomes Other as well.
Colour Classify(unsigned long uPixel)
{
    const int r = int((uPixel >> 16) & 0xff), g = int((uPixel >> 8) & 0xff), b = int(uPixel & 0xff);
    // The margins of about 55 at both ends absorb small changes from colour conversion and
    // scaling, while blends at the edge between two areas still fail to match.
    const auto on = [](int v) { return v > 200; };
    const auto off = [](int v) { return v < 55; };
    const auto is = [&](bool bR, bool bG, bool bB) {
        return (bR ? on(r) : off(r)) && (bG ? on(g) : off(g)) && (bB ? on(b) : off(b));
    };
    if (is(false, false, false)) return Colour::Black;
    if (is(true, false, false)) return Colour::Red;
    if (is(false, true, false)) return Colour::Green;
    if (is(false, false, true)) return Colour::Blue;
    if (is(true, true, true)) return Colour::White;
    if (is(true, true, false)) return Colour::Yellow;
    if (is(true, false, true)) return Colour::Magenta;
    return Colour::Other;
}

// The clip: red, green, blue and white quadrants with a yellow square in the
// middle, as BGRx, or as RGBx for a converter to write into the sink's buffers.
std::vector<uint8_t> QuadrantFrame(int nWidth, int nHeight, bool bRgbx = false)
{
    std::vector<uint8_t> bytes(size_t(nWidth) * size_t(nHeight) * 4);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x) {
            const bool bRight = x >= nWidth / 2, bLower = y >= nHeight / 2;
            const bool bMiddle = std::abs(2 * x - nWidth) < nWidth / 4 && std::abs(2 * y - nHeight) < nHeight / 4;
            uint8_t r = 0, g = 0, b = 0;
            if (bMiddle) r = g = 255;
            else if (!bRight && !bLower) r = 255;
            else if (bRight && !bLower) g = 255;
            else if (!bRight && bLower) b = 255;
            else r = g = b = 255;
            uint8_t* p = &bytes[(size_t(y) * size_t(nWidth) + size_t(x)) * 4];
            if (bRgbx)
                std::swap(r, b);
            p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
        }
    return bytes;
}

// Size of the clip in pixels and the shape of one pixel as a fraction. The default is a 4:3
// picture of square pixels.
struct Clip {
    int nWidth = 320;
    int nHeight = 240;
    int nParN = 1;
    int nParD = 1;
};

// A point of the window and what it must show.
struct Sample {
    int nX, nY;
    Colour eColour;
};

// Where the clip must appear in a window of nW x nH: the largest rectangle of
// its shape, centred, and black around it. Points are kept off the edges.
std::vector<Sample> Expected(const Clip& clip, int nW, int nH)
{
    // Width to height as seen, with the pixel shape counted in: 160 * 2 / 1 / 240 is 4:3, the same
    // as 320 / 240. The first factor is a double, so nothing is cut by integer division.
    const double dShape = double(clip.nWidth) * clip.nParN / clip.nParD / clip.nHeight;
    double dW = nW, dH = nH;
    // A window wider than the picture limits it by height, otherwise by width. For 4:3 in 400x200,
    // 2 is more than 1.33, so the picture is about 266.7 wide with borders of 66.7. In 200x300 it
    // is 150 high with borders of 75.
    if (double(nW) / nH > dShape)
        dW = nH * dShape;
    else
        dH = nW / dShape;
    const double dX = (nW - dW) / 2, dY = (nH - dH) / 2;
    // Takes a point as fractions of the picture, so the same five points serve each window size.
    const auto at = [&](double fx, double fy, Colour e) { return Sample{int(dX + fx * dW), int(dY + fy * dH), e}; };
    std::vector<Sample> samples = {at(0.08, 0.08, Colour::Red), at(0.92, 0.08, Colour::Green),
                                   at(0.08, 0.92, Colour::Blue), at(0.92, 0.92, Colour::White),
                                   at(0.5, 0.5, Colour::Yellow)};
    // Samples the middle of both side borders, x = 33 and x = 366 in a 400x200 window. Borders
    // under 8 pixels are left out, as their middle would lie too close to the picture's edge.
    if (dX >= 8)
        samples.push_back({int(dX / 2), nH / 2, Colour::Black}), samples.push_back({nW - 1 - int(dX / 2), nH / 2, Colour::Black});
    // The same for the borders above and below: y = 37 and y = 262 in a 200x300 window.
    if (dY >= 8)
        samples.push_back({nW / 2, int(dY / 2), Colour::Black}), samples.push_back({nW / 2, nH - 1 - int(dY / 2), Colour::Black});
    return samples;
}

class ScaledVideoSinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // A fatal failure here skips the test body but not TearDown, which therefore checks its
    // pointers.
    void SetUp() override
    {
        m_pDisplay = XOpenDisplay(nullptr);
        ASSERT_NE(m_pDisplay, nullptr) << "needs an X display";
        ASSERT_TRUE(RegisterScaledVideoSink());
        ASSERT_TRUE(ScaledVideoSinkUsable()) << "the display lacks RENDER or shared memory";
    }

    void TearDown() override
    {
        if (m_pPipeline != nullptr) {
            // Going to NULL stops the streaming threads, so the callbacks no longer use this
            // object when it is destroyed. The display is closed after that, because closing it
            // also destroys the windows the sink draws in.
            gst_element_set_state(m_pPipeline, GST_STATE_NULL);
            gst_object_unref(m_pSink);
            gst_object_unref(m_pPipeline);
        }
        if (m_pDisplay != nullptr)
            XCloseDisplay(m_pDisplay);
    }

    // An unmanaged window, so that its size is the test's alone; magenta
    // where nothing is drawn, so that a border the sink leaves undrawn shows.
    Window MakeWindow(int nX, int nY, int nW, int nH, bool bMapped = true)
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0xff00ff;
        const Window window = XCreateWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), nX, nY, unsigned(nW), unsigned(nH), 0,
                                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                            &attributes);
        if (bMapped)
            XMapRaised(m_pDisplay, window);
        XSync(m_pDisplay, False);
        return window;
    }

    static std::string CapsOf(const Clip& clip, bool bRgbx)
    {
        return std::string("video/x-raw,format=") + (bRgbx ? "RGBx" : "BGRx") + ",width=" + std::to_string(clip.nWidth)
             + ",height=" + std::to_string(clip.nHeight) + ",framerate=30/1,pixel-aspect-ratio="
             + std::to_string(clip.nParN) + "/" + std::to_string(clip.nParD);
    }

    // appsrc ! videoconvert ! videoscale ! the sink, as in playbin: the
    // scaler would follow the window's size if the sink asked for it. Frames
    // in the sink's layout pass the converter untouched; RGBx ones it
    // converts into buffers it takes from the sink, as after a decoder.
    void StartPipeline(const Clip& clip, Window window, GstState eState = GST_STATE_PLAYING, bool bRgbx = false)
    {
        m_clip = clip;
        m_bRgbx = bRgbx;
        m_frame = QuadrantFrame(clip.nWidth, clip.nHeight, bRgbx);
        const std::string strDescription = "appsrc name=src format=time caps=" + CapsOf(clip, bRgbx)
                                         + " ! videoconvert ! videoscale ! " + kScaledVideoSinkFactory + " name=sink";
        GError* pError = nullptr;
        m_pPipeline = gst_parse_launch(strDescription.c_str(), &pError);
        ASSERT_EQ(pError, nullptr) << pError->message;
        m_pSink = gst_bin_get_by_name(GST_BIN(m_pPipeline), "sink");
        GstElement* pSource = gst_bin_get_by_name(GST_BIN(m_pPipeline), "src");
        g_signal_connect(pSource, "need-data", G_CALLBACK(&ScaledVideoSinkTest::OnNeedData), this);
        gst_object_unref(pSource);
        GstPad* pPad = gst_element_get_static_pad(m_pSink, "sink");
        gst_pad_add_probe(pPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &ScaledVideoSinkTest::OnSinkPad, this, nullptr);
        gst_object_unref(pPad);
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_pSink), window);
        ASSERT_NE(gst_element_set_state(m_pPipeline, eState), GST_STATE_CHANGE_FAILURE);
    }

    // From the next frame on, the clip has another size.
    void ChangeClip(const Clip& clip)
    {
        std::lock_guard lock(m_frameMutex);
        m_clip = clip;
        m_frame = QuadrantFrame(clip.nWidth, clip.nHeight, m_bRgbx);
        m_bClipChanged = true;
    }

    static void OnNeedData(GstElement* pSource, guint, gpointer pData)
    {
        auto* pTest = static_cast<ScaledVideoSinkTest*>(pData);
        std::unique_lock lock(pTest->m_frameMutex);
        if (pTest->m_bClipChanged) {
            pTest->m_bClipChanged = false;
            GstCaps* pCaps = gst_caps_from_string(CapsOf(pTest->m_clip, pTest->m_bRgbx).c_str());
            g_object_set(pSource, "caps", pCaps, nullptr);
            gst_caps_unref(pCaps);
        }
        GstBuffer* pBuffer = gst_buffer_new_memdup(pTest->m_frame.data(), pTest->m_frame.size());
        lock.unlock();
        const uint64_t n = pTest->m_nPushed++;
        GST_BUFFER_PTS(pBuffer) = gst_util_uint64_scale(n, GST_SECOND, 30);
        GST_BUFFER_DURATION(pBuffer) = GST_SECOND / 30;
        GstFlowReturn eFlow = GST_FLOW_OK;
        g_signal_emit_by_name(pSource, "push-buffer", pBuffer, &eFlow);
        gst_buffer_unref(pBuffer);
    }

    static GstPadProbeReturn OnSinkPad(GstPad*, GstPadProbeInfo* pInfo, gpointer pData)
    {
        auto* pTest = static_cast<ScaledVideoSinkTest*>(pData);
        // The probe's data is either a buffer or an event, so the type must be checked before the
        // event is read.
        if ((GST_PAD_PROBE_INFO_TYPE(pInfo) & GST_PAD_PROBE_TYPE_BUFFER) != 0)
            ++pTest->m_nBuffers;
        else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(pInfo)) == GST_EVENT_CAPS)
            ++pTest->m_nCapsEvents;
        return GST_PAD_PROBE_OK;
    }

    // Reads one of the sink's integer properties. The -1 stays if there is no such property, so it
    // cannot pass for a count of zero.
    int SinkCounter(const char* pszName)
    {
        int n = -1;
        g_object_get(m_pSink, pszName, &n, nullptr);
        return n;
    }

    // The samples that the window does not show as expected, described.
    std::string Mismatches(Window window, int nW, int nH)
    {
        std::string strWrong;
        Clip clip;
        {
            std::lock_guard lock(m_frameMutex);
            clip = m_clip;
        }
        for (const Sample& s : Expected(clip, nW, nH)) {
            XImage* pImage = XGetImage(m_pDisplay, window, s.nX, s.nY, 1, 1, AllPlanes, ZPixmap);
            const Colour eSeen = pImage != nullptr ? Classify(XGetPixel(pImage, 0, 0)) : Colour::Other;
            if (pImage != nullptr)
                XDestroyImage(pImage);
            if (eSeen != s.eColour)
                strWrong += " (" + std::to_string(s.nX) + "," + std::to_string(s.nY) + ") " + Name(eSeen) + " not "
                          + Name(s.eColour) + ";";
        }
        return strWrong;
    }

    // Waits until the window shows the clip as it should at nW x nH.
    ::testing::AssertionResult ShowsClip(Window window, int nW, int nH, int nTimeoutMs = 10000)
    {
        // Kept outside the condition, so that a failure reports the mismatches of the last
        // attempt.
        std::string strWrong;
        if (QTest::qWaitFor([&] { return (strWrong = Mismatches(window, nW, nH)).empty(); }, nTimeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "at " << nW << "x" << nH << ":" << strWrong;
    }

    // Counts from the moment of the call, so each call asks for new frames. A frame is counted
    // when it reaches the sink's pad, before it is drawn; use ShowsClip to check the picture.
    bool WaitForBuffers(int nMore)
    {
        const int nTarget = m_nBuffers.load() + nMore;
        return QTest::qWaitFor([&] { return m_nBuffers.load() >= nTarget; }, 10000);
    }

    Display* m_pDisplay = nullptr;
    GstElement* m_pPipeline = nullptr;
    GstElement* m_pSink = nullptr;
    std::mutex m_frameMutex;  // the clip and its frame, which the source's thread reads
    Clip m_clip;
    std::vector<uint8_t> m_frame;
    bool m_bRgbx = false;
    bool m_bClipChanged = false;
    // The three counters are changed on GStreamer's threads and read by the test, hence atomic.
    std::atomic<uint64_t> m_nPushed{0};
    std::atomic<int> m_nBuffers{0};
    std::atomic<int> m_nCapsEvents{0};
};

struct ScaleCase {
    const char* pszName;
    Clip clip;
    int nWidth, nHeight;  // of the window at the end
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ScaledVideoSinkScaling : public ScaledVideoSinkTest, public ::testing::WithParamInterface<ScaleCase> {};

// Resizes the window during playback and checks that the sink's input format and its shared memory
// stay as they were, while the picture follows the final size.
TEST_P(ScaledVideoSinkScaling, ManyResizesKeepOneNegotiationAndTheLastShowsTheClipScaled)
{
    const ScaleCase& c = GetParam();
    const Window window = MakeWindow(40, 40, 320, 240);
    ASSERT_NO_FATAL_FAILURE(StartPipeline(c.clip, window));
    ASSERT_TRUE(WaitForBuffers(1));
    const int nSegments = SinkCounter("shm-segments");
    EXPECT_EQ(nSegments, 1);

    // A frame or more at each of many sizes, as the Size row makes them.
    for (int i = 0; i < 30; ++i) {
        // The factors make width and height jump about separately, within 120 to 619 and 90 to
        // 489, so the window grows, shrinks and changes shape.
        XResizeWindow(m_pDisplay, window, unsigned(120 + (i * 37) % 500), unsigned(90 + (i * 53) % 400));
        XFlush(m_pDisplay);
        ASSERT_TRUE(WaitForBuffers(1)) << "playback stopped at resize " << i;
    }
    XResizeWindow(m_pDisplay, window, unsigned(c.nWidth), unsigned(c.nHeight));
    // A flush is enough inside the loop, but here the resize must be done before ShowsClip reads
    // points of the new size.
    XSync(m_pDisplay, False);
    EXPECT_TRUE(ShowsClip(window, c.nWidth, c.nHeight));
    // The one event is that of the first negotiation. If the scaler upstream had followed the
    // window, there would be more.
    EXPECT_EQ(m_nCapsEvents.load(), 1);
    EXPECT_EQ(SinkCounter("shm-segments"), nSegments);
}

// Empty braces take the default 320x240 clip. The sizes cover a window of the clip's own shape, a
// wider one and a taller one, and then the wide one again with pixels that are not square.
const ScaleCase kScaleCases[] = {
    {"window4to3FilledWholly", {}, 480, 360},
    {"wideWindowBlackSides", {}, 400, 200},
    {"tallWindowBlackTopAndBottom", {}, 200, 300},
    // 160 pixels twice as wide as high: a 4:3 picture, as above.
    {"widePixelsKeepThePictureShape", {160, 240, 2, 1}, 400, 200},
};
INSTANTIATE_TEST_SUITE_P(Windows, ScaledVideoSinkScaling, ::testing::ValuesIn(kScaleCases),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.pszName); });

// No new frames arrive in PAUSED, so any drawing after the first must come from the frame the sink
// has kept.
TEST_F(ScaledVideoSinkTest, WhilePausedExposesAndResizesRedrawTheLastFrameOncePerDisplayFrame)
{
    const Window window = MakeWindow(40, 40, 480, 360);
    ASSERT_NO_FATAL_FAILURE(StartPipeline({}, window, GST_STATE_PAUSED));
    ASSERT_TRUE(ShowsClip(window, 480, 360));
    const int nBuffers = m_nBuffers.load();

    // Painted over, as by a window that covered it; an expose brings it back.
    GC gc = XCreateGC(m_pDisplay, window, 0, nullptr);
    // No sample expects magenta, so the check below can only find mismatches if the paint really
    // arrived. Without that, the redraw would prove nothing.
    XSetForeground(m_pDisplay, gc, 0xff00ff);
    XFillRectangle(m_pDisplay, window, gc, 0, 0, 480, 360);
    XFreeGC(m_pDisplay, gc);
    XSync(m_pDisplay, False);
    ASSERT_FALSE(Mismatches(window, 480, 360).empty());
    const int nRedraws = SinkCounter("redraws");
    QElapsedTimer elapsed;
    elapsed.start();
    // Fifty requests in a burst, far faster than a display shows frames, to see whether they are
    // merged.
    for (int i = 0; i < 50; ++i)
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(m_pSink));
    EXPECT_TRUE(ShowsClip(window, 480, 360));
    const int nMade = SinkCounter("redraws") - nRedraws;
    EXPECT_GE(nMade, 1);
    // Allows one redraw for each 16 ms passed and two more for the ends: 100 ms allow 8, far fewer
    // than 50. The time is read after the count, so the limit is never too tight.
    EXPECT_LE(nMade, 2 + elapsed.elapsed() / 16) << "exposes were not merged";

    // A resize alone redraws at the new size.
    XResizeWindow(m_pDisplay, window, 400, 200);
    XSync(m_pDisplay, False);
    EXPECT_TRUE(ShowsClip(window, 400, 200));
    // Ensures that the redraws were not simply new frames passing through the pipeline.
    EXPECT_EQ(m_nBuffers.load(), nBuffers) << "paused, yet frames were sent";
}

// As with a toolkit's window that the window manager maps after the first
// frame came: what was drawn before is lost, and nobody else asks again.
TEST_F(ScaledVideoSinkTest, AWindowMappedAfterThePrerolledFrameShowsItWithoutAnExpose)
{
    const Window window = MakeWindow(40, 40, 320, 240, false);
    ASSERT_NO_FATAL_FAILURE(StartPipeline({}, window, GST_STATE_PAUSED));
    // Prerolled: the frame has been drawn into the unmapped window.
    ASSERT_EQ(gst_element_get_state(m_pPipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    XMapRaised(m_pDisplay, window);
    XSync(m_pDisplay, False);
    EXPECT_TRUE(ShowsClip(window, 320, 240));

    // The same once more after the window was taken off the screen.
    XUnmapWindow(m_pDisplay, window);
    XSync(m_pDisplay, False);
    XMapRaised(m_pDisplay, window);
    XSync(m_pDisplay, False);
    EXPECT_TRUE(ShowsClip(window, 320, 240));
}

TEST_F(ScaledVideoSinkTest, FollowsANewWindowWhenTheOldOneIsDestroyed)
{
    const Window first = MakeWindow(40, 40, 320, 240);
    ASSERT_NO_FATAL_FAILURE(StartPipeline({}, first));
    ASSERT_TRUE(ShowsClip(first, 320, 240));

    // As when the toolkit makes the native window anew: the old one goes
    // first, the new handle comes after.
    const Window second = MakeWindow(600, 40, 400, 200);
    XDestroyWindow(m_pDisplay, first);
    XSync(m_pDisplay, False);
    // Frames must keep arriving while the sink's window no longer exists, so its loss may not stop
    // playback.
    ASSERT_TRUE(WaitForBuffers(3));
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_pSink), second);
    EXPECT_TRUE(ShowsClip(second, 400, 200));
    ASSERT_TRUE(WaitForBuffers(3));
    GstBus* pBus = gst_element_get_bus(m_pPipeline);
    // Does not wait: it takes the first error already on the bus, or null if there is none. A
    // message that is returned belongs to the caller.
    GstMessage* pError = gst_bus_pop_filtered(pBus, GST_MESSAGE_ERROR);
    EXPECT_EQ(pError, nullptr);
    if (pError != nullptr)
        gst_message_unref(pError);
    gst_object_unref(pBus);
}

// As after a decoder: the converter writes each frame into a buffer of the
// sink's pool, shown without a copy, also after the clip's size and then the
// window change mid-stream. The buffers come back to the pool, and none is
// left once the pipeline has stopped.
TEST_F(ScaledVideoSinkTest, FramesWrittenIntoItsBuffersShowWithoutACopyThroughSizeAndWindowChanges)
{
    const auto shownGrowsBy = [&](int nMore) {
        const int nTarget = SinkCounter("shared-frames-shown") + nMore;
        return QTest::qWaitFor([&] { return SinkCounter("shared-frames-shown") >= nTarget; }, 20000);
    };
    const Window first = MakeWindow(40, 40, 320, 240);
    ASSERT_NO_FATAL_FAILURE(StartPipeline({}, first, GST_STATE_PLAYING, true));
    EXPECT_TRUE(ShowsClip(first, 320, 240));
    ASSERT_TRUE(shownGrowsBy(40)) << "frames are not shown from the sink's buffers";
    EXPECT_LE(SinkCounter("shared-frames"), 8) << "buffers do not come back to the pool";

    // Wider: black above and below it in the same window.
    ChangeClip({320, 120, 1, 1});
    EXPECT_TRUE(ShowsClip(first, 320, 240));
    EXPECT_TRUE(shownGrowsBy(10)) << "frames of the new size are copied";
    EXPECT_TRUE(QTest::qWaitFor([&] { return SinkCounter("shared-frames") <= 8; }, 10000)) << "buffers of the old size stay";

    const Window second = MakeWindow(600, 40, 400, 200);
    XDestroyWindow(m_pDisplay, first);
    XSync(m_pDisplay, False);
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_pSink), second);
    EXPECT_TRUE(ShowsClip(second, 400, 200));
    EXPECT_TRUE(shownGrowsBy(10));

    ASSERT_EQ(gst_element_set_state(m_pPipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(SinkCounter("shared-frames"), 0) << "shared buffers left after the pipeline stopped";
}

// The output on its own, with the test holding the server: requests of the
// output's wait meanwhile, so nothing it was asked to show can have been read
// and no frame may go back to its holder. With shared pixmaps the frame shown
// is read by every redraw and is held until another is drawn; without them a
// frame goes once it has been uploaded.
class SharedFrameRelease : public ScaledVideoSinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SharedFrameRelease, AFrameGoesBackOnlyOnceTheServerHasNoMoreUseForIt)
{
    const bool bSharedPixmaps = GetParam();
    const Window window = MakeWindow(40, 40, 320, 240);
    CXRenderOutput output;
    output.AllowSharedPixmaps(bSharedPixmaps);
    ASSERT_TRUE(output.Open());
    output.SetWindow(window);
    ASSERT_TRUE(output.SetFrameFormat(320, 240, 1.0));
    CSharedFrame* pFirst = output.MakeSharedFrame(320, 240);
    CSharedFrame* pSecond = output.MakeSharedFrame(320, 240);
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    ASSERT_EQ(pSecond->Stride(), 320 * 4);
    const std::vector<uint8_t> quadrants = QuadrantFrame(320, 240);
    std::memset(pFirst->Data(), 0, pFirst->Size());
    std::memcpy(pSecond->Data(), quadrants.data(), quadrants.size());
    auto first = std::make_shared<int>(1), second = std::make_shared<int>(2);
    const std::weak_ptr<int> firstHeld = first, secondHeld = second;

    XGrabServer(m_pDisplay);
    XSync(m_pDisplay, False);
    ASSERT_TRUE(output.ShowSharedFrame(pFirst, std::move(first)));
    ASSERT_TRUE(output.ShowSharedFrame(pSecond, std::move(second)));
    QTest::qWait(300);
    EXPECT_FALSE(firstHeld.expired()) << "let go before the server could have read it";
    EXPECT_FALSE(secondHeld.expired()) << "let go before the server could have read it";
    XUngrabServer(m_pDisplay);
    XSync(m_pDisplay, False);

    EXPECT_TRUE(ShowsClip(window, 320, 240));
    EXPECT_TRUE(QTest::qWaitFor([&] { return firstHeld.expired(); }, 10000)) << "never let go";
    if (bSharedPixmaps)
        EXPECT_FALSE(secondHeld.expired()) << "the frame shown went while redraws still read it";
    else
        EXPECT_TRUE(QTest::qWaitFor([&] { return secondHeld.expired(); }, 10000)) << "never let go";

    // What was let go is written over by its holder; a redraw still shows the clip.
    std::memset(pFirst->Data(), 0x80, pFirst->Size());
    if (secondHeld.expired())
        std::memset(pSecond->Data(), 0x80, pSecond->Size());
    GC gc = XCreateGC(m_pDisplay, window, 0, nullptr);
    XSetForeground(m_pDisplay, gc, 0xff00ff);
    XFillRectangle(m_pDisplay, window, gc, 0, 0, 320, 240);
    XFreeGC(m_pDisplay, gc);
    XSync(m_pDisplay, False);
    output.RequestRedraw();
    EXPECT_TRUE(ShowsClip(window, 320, 240));

    // A copied frame takes the place of the shared one, which then goes too.
    ASSERT_TRUE(output.ShowFrame(quadrants.data(), 320 * 4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return secondHeld.expired(); }, 10000)) << "never let go";
    EXPECT_EQ(output.SharedFramesHeld(), 0);
    output.FreeSharedFrame(pFirst);
    output.FreeSharedFrame(pSecond);
    EXPECT_EQ(output.SharedFramesAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, SharedFrameRelease, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "sharedPixmaps" : "uploadsFromTheSegment");
                         });

// As at every file switch: the sink of one pipeline closes its connection
// while the next one's opens and draws. Each pipeline must play to its end.
TEST_F(ScaledVideoSinkTest, SinksOfPipelinesStartingAndStoppingAtOnceAllPlayToTheEnd)
{
    // Four threads with forty pipelines each make 160 runs, many of them overlapping in their
    // start or stop.
    constexpr int kThreads = 4, kRuns = 40;
    std::vector<Window> windows;
    for (int i = 0; i < kThreads; ++i)
        windows.push_back(MakeWindow(40 + 330 * i, 40, 320, 240));
    std::atomic<int> nEnded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, window = windows[size_t(i)]] {
            for (int nRun = 0; nRun < kRuns; ++nRun) {
                GstElement* pPipeline = gst_parse_launch(
                    (std::string("videotestsrc num-buffers=4 ! video/x-raw,width=160,height=120 ! videoconvert ! ")
                     + kScaledVideoSinkFactory + " name=sink sync=false")
                        .c_str(),
                    nullptr);
                GstElement* pSink = gst_bin_get_by_name(GST_BIN(pPipeline), "sink");
                gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(pSink), window);
                gst_object_unref(pSink);
                // With sync=false the four frames are drawn without waiting for their times, so
                // the runs are short and starts and stops meet often.
                gst_element_set_state(pPipeline, GST_STATE_PLAYING);
                GstBus* pBus = gst_element_get_bus(pPipeline);
                // Blocks until the stream ends, an error comes or 20 seconds pass, when it returns
                // null. Only an end of stream is counted, so an error or a hang leaves the total
                // short of 160.
                GstMessage* pMessage =
                    gst_bus_timed_pop_filtered(pBus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
                if (pMessage != nullptr && GST_MESSAGE_TYPE(pMessage) == GST_MESSAGE_EOS)
                    ++nEnded;
                if (pMessage != nullptr)
                    gst_message_unref(pMessage);
                gst_object_unref(pBus);
                // An element must be in the NULL state before its last reference is dropped. This
                // is also where the sink lets go of its display while other threads may be
                // starting theirs.
                gst_element_set_state(pPipeline, GST_STATE_NULL);
                gst_object_unref(pPipeline);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(nEnded.load(), kThreads * kRuns);
}

// A display of the test's own, started without an extension.
struct DisplayCase {
    const char* pszName;
    const char* pszDisabled;  // null: all there
    bool bUsable;
};

// Not built on ScaledVideoSinkTest, as it asks about a display it starts itself and needs neither
// a pipeline nor the usual display.
class ScaledVideoSinkDisplays : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ScaledVideoSinkDisplays, UsableOnlyWithRenderAndSharedMemory)
{
    // With -displayfd the server picks a free display number and writes it to the given
    // descriptor, here standard output, once it is ready. That avoids a fixed number that could be
    // taken, and tells the test when to go on.
    QStringList arguments = {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")};
    if (GetParam().pszDisabled != nullptr)
        arguments << QStringLiteral("-extension") << QString::fromLatin1(GetParam().pszDisabled);
    QProcess server;
    server.start(QStringLiteral("Xvfb"), arguments);
    ASSERT_TRUE(server.waitForStarted(10000)) << "no Xvfb";
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.canReadLine(); }, 20000)) << "Xvfb did not start";
    // The output is only the number, so a line "99" becomes the display name ":99".
    const std::string strDisplay = ":" + server.readLine().trimmed().toStdString();
    EXPECT_EQ(CXRenderOutput::DisplayIsUsable(strDisplay.c_str()), GetParam().bUsable);
    server.terminate();
    // Waits for the server to end, so that it does not run on into the next case.
    server.waitForFinished(10000);
}

// The first case has nothing switched off and shows that the refusals of the other two come from
// the missing extension and not from Xvfb itself.
const DisplayCase kDisplayCases[] = {
    {"everything", nullptr, true},
    {"noSharedMemory", "MIT-SHM", false},
    {"noRender", "RENDER", false},
};
INSTANTIATE_TEST_SUITE_P(Extensions, ScaledVideoSinkDisplays, ::testing::ValuesIn(kDisplayCases),
                         [](const ::testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.pszName); });

}  // namespace
