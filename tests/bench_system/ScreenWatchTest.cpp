#include "Child.h"
#include "ScreenWatch.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// A colour no window of the other tests on the same display shows.
constexpr Rgb kColour{0xc0, 0x10, 0xa0};

// A client of its own that shows plain windows of a colour. Through xcb it
// can give a new window the id of one it has just destroyed, as the X server
// does when a new program takes the place of one that has just ended.
class CPainter {
public:
    CPainter() : m_pConnection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_pConnection) == 0)
            m_pScreen = xcb_setup_roots_iterator(xcb_get_setup(m_pConnection)).data;
    }
    ~CPainter() { xcb_disconnect(m_pConnection); }
    bool Open() const { return m_pScreen != nullptr && m_pScreen->root_depth == 24; }
    uint32_t NewId() { return xcb_generate_id(m_pConnection); }

    // Unmanaged, so that it shows at once where it is put.
    void Show(uint32_t nId, Rgb colour, int16_t nLeft)
    {
        const uint32_t aValues[] = {uint32_t(colour.r << 16 | colour.g << 8 | colour.b), 1};
        xcb_create_window(m_pConnection, XCB_COPY_FROM_PARENT, nId, m_pScreen->root, nLeft, 100, 320, 240, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_pScreen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, aValues);
        xcb_map_window(m_pConnection, nId);
        Sync();
    }
    void Destroy(uint32_t nId)
    {
        xcb_destroy_window(m_pConnection, nId);
        Sync();
    }

private:
    void Sync() { free(xcb_get_input_focus_reply(m_pConnection, xcb_get_input_focus(m_pConnection), nullptr)); }

    xcb_connection_t* m_pConnection;
    xcb_screen_t* m_pScreen = nullptr;
};

TEST(ScreenWatch, SeesOnlyWindowsMadeAfterTheMarkThoughTheyReuseAnId)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display";
    CScreenWatch watch;
    CPainter painter;
    ASSERT_TRUE(watch.Open());
    if (!painter.Open())
        GTEST_SKIP() << "needs a 24-bit screen";

    // Already there at the mark: not a first picture, however it looks.
    const uint32_t nId = painter.NewId();
    painter.Show(nId, kColour, 100);
    watch.MarkWindows();
    EXPECT_LT(watch.WaitForPicture(kColour, 0.25, MonotonicSeconds() + 1.0), 0);

    // Made after the mark in another colour, beside it: not the picture either.
    const uint32_t nOther = painter.NewId();
    painter.Show(nOther, Rgb{0xff, 0xff, 0x00}, 500);
    EXPECT_LT(watch.WaitForPicture(kColour, 0.25, MonotonicSeconds() + 1.0), 0);

    // The first window gone and a new one made under its id: that is new.
    painter.Destroy(nId);
    const double dMade = MonotonicSeconds();
    painter.Show(nId, kColour, 100);
    const double dSeen = watch.WaitForPicture(kColour, 0.25, MonotonicSeconds() + 60.0);
    EXPECT_GE(dSeen, dMade) << watch.LastLook();
}

}  // namespace
