// The player window on an X server with a window manager: geometry, frame,
// visibility and stacking as the server reports them, and video drawn inside
// the control. Set VELTRANE_SCREENSHOT to a file name to keep a picture of
// the screen while the video plays.
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "PlayerTestSupport.h"
#include "ScreenColourBars.h"
#include "TestMedia.h"
#include "Trace.h"
#include "VideoSurface.h"
#include "X11Window.h"
#include "XProbe.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMargins>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <QSocketNotifier>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

// The window manager announces itself before it is ready to manage windows; a
// window mapped in between may stay unmanaged. Shows a probe window until one
// is framed.
bool WaitForWindowManager(CXProbe& probe)
{
    if (!WaitUntil([&] { return probe.HasWindowManager(); }))
        return false;
    for (int nAttempt = 0; nAttempt < 20; ++nAttempt) {
        QWidget window;
        window.resize(50, 50);
        window.show();
        if (WaitUntil([&] { return probe.FrameExtents(window.winId()).size() == 4; }, 1000))
            return true;
    }
    return false;
}

class PlayerX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CXProbe probe;
        s_bReady = QGuiApplication::platformName() == QStringLiteral("xcb") && probe.IsOpen()
                && WaitForWindowManager(probe);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_bReady) << "needs the xcb platform and an X server with a window manager";
        UseFakeAudioSink();
    }

    // The player window as the application makes it at start-up.
    std::unique_ptr<CMediaPlayerDlg> MakeShownPlayer(bool bTitleBar)
    {
        m_state.m_settings.m_bTitleBar = bTitleBar;
        auto pDlg = std::make_unique<CMediaPlayerDlg>();
        EXPECT_TRUE(pDlg->Create());
        pDlg->showNormal();
        const uint64_t uWindow = pDlg->winId();
        EXPECT_TRUE(WaitUntil([&] { return m_probe.IsMapped(uWindow) && m_probe.FrameExtents(uWindow).size() == 4; }));
        return pDlg;
    }

    bool Apply(CMediaPlayerDlg& dlg, MediaProperty e, double x, double y = 0)
    {
        return dlg.ApplyProperty(e, true, true, false, Vector3(x, y, 0));
    }

    static inline bool s_bReady = false;
    CMediaAppState m_state;
    CXProbe m_probe;
};

TEST_F(PlayerX11Test, FrameHasNoCaptionUnlessAskedAndAlwaysASizingBorder)
{
    for (bool bTitleBar : {false, true}) {
        auto pDlg = MakeShownPlayer(bTitleBar);
        const std::vector<long> extents = m_probe.FrameExtents(pDlg->winId());
        ASSERT_EQ(extents.size(), 4u);
        const long nLeft = extents[0], nRight = extents[1], nTop = extents[2], nBottom = extents[3];
        SCOPED_TRACE(bTitleBar ? "title bar" : "no title bar");
        EXPECT_GT(nLeft, 0);
        EXPECT_EQ(nLeft, nRight);
        if (bTitleBar) {
            EXPECT_GT(nTop, nBottom + 5);
        } else {
            EXPECT_EQ(nTop, nLeft);
            EXPECT_EQ(nBottom, nLeft);
        }
    }
}

// Counts the close requests that reach a window.
class CCloseCounter : public QObject {
public:
    explicit CCloseCounter(QObject* pTarget) { pTarget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        m_nCloses += pEvent->type() == QEvent::Close;
        return false;
    }
    int m_nCloses = 0;
};

TEST_F(PlayerX11Test, NoCloseBoxNoCaptionAndACloseRequestIsRefused)
{
    constexpr long kFunctionClose = 1L << 5, kDecorationMenu = 1L << 4, kDecorationTitle = 1L << 3;
    for (bool bTitleBar : {true, false}) {
        SCOPED_TRACE(bTitleBar ? "title bar" : "no title bar");
        auto pDlg = MakeShownPlayer(bTitleBar);
        const uint64_t uWindow = pDlg->winId();
        // Motif hints: functions and decorations both given, no close, no
        // window menu, a title bar only when asked.
        const std::vector<long> hints = m_probe.Property(uWindow, "_MOTIF_WM_HINTS");
        ASSERT_GE(hints.size(), 3u);
        EXPECT_EQ(hints[0] & 3, 3);
        EXPECT_EQ(hints[1] & kFunctionClose, 0);
        EXPECT_EQ(hints[2] & kDecorationMenu, 0);
        EXPECT_EQ((hints[2] & kDecorationTitle) != 0, bTitleBar);
        ASSERT_TRUE(WaitUntil([&] { return !m_probe.AllowedActions(uWindow).empty(); }));
        const std::vector<std::string> actions = m_probe.AllowedActions(uWindow);
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "_NET_WM_ACTION_MOVE"), 1);
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "_NET_WM_ACTION_RESIZE"), 1);
        for (const char* pszName : {"WM_NAME", "_NET_WM_NAME"})
            EXPECT_EQ(m_probe.TextProperty(uWindow, pszName).value_or("(none)"), "") << pszName;

        // Directly, and through the window manager (as its close box does).
        CCloseCounter closes(pDlg->windowHandle());
        m_probe.AskToClose(uWindow);
        ASSERT_TRUE(WaitUntil([&] { return closes.m_nCloses >= 2; })) << closes.m_nCloses;
        QTest::qWait(0);
        EXPECT_TRUE(m_probe.IsMapped(uWindow));
        EXPECT_TRUE(pDlg->isVisible());
        // The same X window, and it still moves and stacks.
        ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 40, 50));
        ASSERT_TRUE(WaitUntil([&] { return m_probe.FrameGeometry(uWindow).topLeft() == QPoint(40, 50); }));
        EXPECT_EQ(pDlg->winId(), uWindow);
        EXPECT_TRUE(m_probe.IsAbove(uWindow));
        EXPECT_TRUE(m_probe.IsMapped(pDlg->m_player.winId()));
    }
}

TEST_F(PlayerX11Test, TheWindowStartsWithItsFrameInTheScreensCorner)
{
    for (bool bTitleBar : {true, false}) {
        SCOPED_TRACE(bTitleBar ? "title bar" : "no title bar");
        m_state.m_settings.m_bTitleBar = bTitleBar;
        CMediaPlayerDlg dlg;
        ASSERT_TRUE(dlg.Create());
        dlg.showNormal();
        // A size call before the window manager has framed the window.
        ASSERT_TRUE(Apply(dlg, MediaProperty::Size, 320, 240));
        const uint64_t uWindow = dlg.winId();
        ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(uWindow) && m_probe.FrameExtents(uWindow).size() == 4; }));
        ASSERT_TRUE(WaitUntil([&] { return m_probe.ClientGeometry(uWindow).size() == QSize(320, 240); }));
        const QRect frame = m_probe.FrameGeometry(uWindow);
        EXPECT_EQ(frame.topLeft(), QPoint(0, 0)) << frame.x() << "," << frame.y();
    }
}

TEST_F(PlayerX11Test, SizeIsTheClientAreaAndPositionTheFramesCorner)
{
    auto pDlg = MakeShownPlayer(true);
    const uint64_t uWindow = pDlg->winId();

    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 320, 240));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.ClientGeometry(uWindow).size() == QSize(320, 240); }))
        << m_probe.ClientGeometry(uWindow).width() << "x" << m_probe.ClientGeometry(uWindow).height();

    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 100, 150));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.FrameGeometry(uWindow).topLeft() == QPoint(100, 150); }))
        << m_probe.FrameGeometry(uWindow).x() << "," << m_probe.FrameGeometry(uWindow).y();
    EXPECT_EQ(m_probe.ClientGeometry(uWindow).size(), QSize(320, 240));
    // The control fills the client area.
    EXPECT_TRUE(WaitUntil([&] { return pDlg->m_player.size() == QSize(320, 240); }));
}

// The trace lines of one run, from a file of its own.
class CTraceFile {
public:
    CTraceFile() : m_strPath(m_folder.filePath(QStringLiteral("trace.txt")).toStdString())
    {
        SetTraceTarget(m_strPath);
    }
    ~CTraceFile() { SetTraceTarget(""); }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_strPath);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    QTemporaryDir m_folder;
    std::string m_strPath;
};

TEST_F(PlayerX11Test, GeometryFloodReachesTheServerAsItsLatestValueAndEveryCallIsTraced)
{
    auto pDlg = MakeShownPlayer(true);
    const uint64_t uWindow = pDlg->winId();
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 50, 50));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.FrameGeometry(uWindow).topLeft() == QPoint(50, 50); }));
    m_probe.WatchConfigures(uWindow);
    CTraceFile trace;

    // One pass of the event loop, as one read of many reports makes it.
    constexpr int kCalls = 100;
    for (int i = 1; i <= kCalls; ++i) {
        ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 100 + i, 60 + i));
        ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 300 + i, 200 + i));
    }
    ASSERT_TRUE(WaitUntil([&] {
        return m_probe.FrameGeometry(uWindow).topLeft() == QPoint(100 + kCalls, 60 + kCalls)
            && m_probe.ClientGeometry(uWindow).size() == QSize(300 + kCalls, 200 + kCalls);
    }));
    ASSERT_TRUE(WaitUntil([&] { return pDlg->m_player.size() == QSize(300 + kCalls, 200 + kCalls); }));
    const int nConfigures = m_probe.TakeConfigures();
    std::printf("%d configure notifications for %d calls in one pass\n", nConfigures, 2 * kCalls);
    EXPECT_LE(nConfigures, 6);

    std::vector<std::string> expected;
    for (int i = 1; i <= kCalls; ++i) {
        expected.push_back("SetWindowPos topmost " + std::to_string(100 + i) + " " + std::to_string(60 + i)
                           + " 0 0 0x0141");
        expected.push_back("SetWindowPos topmost 0 0 " + std::to_string(300 + i) + " " + std::to_string(200 + i)
                           + " 0x0142");
    }
    EXPECT_EQ(trace.Lines(), expected);
}

TEST_F(PlayerX11Test, GeometryChangesInEveryPassWaitForTheServersAnswer)
{
    auto pDlg = MakeShownPlayer(true);
    const uint64_t uWindow = pDlg->winId();
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 40, 40));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.FrameGeometry(uWindow).topLeft() == QPoint(40, 40); }));
    const X11GeometryCounts before = X11GeometryCountsOf(pDlg.get()).value();

    // A change in every pass of the event loop, far more often than the
    // window manager can answer: each request waits for the answer to the one
    // before, and the last one wins.
    constexpr int kPasses = 400;
    for (int i = 1; i <= kPasses; ++i) {
        ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 100 + i % 200, 100 + i / 2));
        QCoreApplication::processEvents();
    }
    const QPoint ptLast(100 + kPasses % 200, 100 + kPasses / 2);
    ASSERT_TRUE(WaitUntil([&] { return m_probe.FrameGeometry(uWindow).topLeft() == ptLast; }));
    ASSERT_TRUE(WaitUntil([&] { return !X11GeometryCountsOf(pDlg.get())->bInFlight; }));
    const X11GeometryCounts after = X11GeometryCountsOf(pDlg.get()).value();
    const uint64_t uSent = after.uSent - before.uSent;
    std::printf("%llu requests for %d calls, %llu answered, %llu not\n", static_cast<unsigned long long>(uSent),
                kPasses, static_cast<unsigned long long>(after.uAnswered - before.uAnswered),
                static_cast<unsigned long long>(after.uUnanswered - before.uUnanswered));
    EXPECT_LT(uSent, uint64_t(kPasses)) << "requests went out without waiting for answers";
    EXPECT_GT(after.uAnswered, before.uAnswered) << "the manager's answers were never taken";
}

// Counts the move events Qt delivers to a window.
class CMoveCounter : public QObject {
public:
    explicit CMoveCounter(QObject* pWatched) { pWatched->installEventFilter(this); }
    int m_nMoves = 0;

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        m_nMoves += pEvent->type() == QEvent::Move;
        return false;
    }
};

TEST_F(PlayerX11Test, WhileTheWindowMovesQtLearnsItsPlaceOnlyWhenItStandsStill)
{
    auto pDlg = MakeShownPlayer(true);
    const uint64_t uWindow = pDlg->winId();
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 40, 40));
    ASSERT_TRUE(WaitUntil([&] { return pDlg->frameGeometry().topLeft() == QPoint(40, 40); }));

    // Each move answered before the next, as reports at tracker rate come.
    // Qt follows a move only once the window has stood still for a while,
    // or when it has not followed one for longer still.
    CMoveCounter counter(pDlg->windowHandle());
    constexpr int kSteps = 20;
    QElapsedTimer clock;
    clock.start();
    int nLongGaps = 0;
    for (int i = 1; i <= kSteps; ++i) {
        const qint64 nBefore = clock.elapsed();
        ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 40 + 3 * i, 40 + i));
        ASSERT_TRUE(WaitUntil([&] { return m_probe.FrameGeometry(uWindow).topLeft() == QPoint(40 + 3 * i, 40 + i); }));
        nLongGaps += clock.elapsed() - nBefore >= 50;
    }
    const int nAllowed = 1 + nLongGaps + int(clock.elapsed() / 500);
    EXPECT_LE(counter.m_nMoves, nAllowed) << "Qt followed the moves one by one";
    ASSERT_TRUE(WaitUntil([&] { return pDlg->frameGeometry().topLeft() == QPoint(40 + 3 * kSteps, 40 + kSteps); }))
        << "Qt never learnt where the window stands";
}

// A resize of ours alone leaves the frame's corner where it is: Qt is told
// the place without asking the server, and must still have the server's.
// A resize with a move, or after one, is not spared the lookup but lands
// right too.
TEST_F(PlayerX11Test, QtKnowsTheWindowsPlaceAfterEachResize)
{
    auto pDlg = MakeShownPlayer(true);
    const uint64_t uWindow = pDlg->winId();
    const auto qtHasTheServersPlace = [&] {
        return pDlg->geometry().topLeft() == m_probe.ClientGeometry(uWindow).topLeft();
    };
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 60, 70));
    ASSERT_TRUE(WaitUntil([&] { return pDlg->frameGeometry().topLeft() == QPoint(60, 70); }));
    const uint64_t uPlacedBefore = X11GeometryCountsOf(pDlg.get())->uPlaced;

    struct Step {
        std::optional<QPoint> pos;
        QSize size;
    };
    const Step steps[] = {
        {std::nullopt, {300, 200}}, {std::nullopt, {320, 210}}, {std::nullopt, {340, 220}},
        {std::nullopt, {300, 240}}, {QPoint(120, 90), {360, 250}}, {std::nullopt, {380, 260}},
        {std::nullopt, {400, 270}}, {QPoint(30, 40), {390, 280}},
    };
    for (const Step& step : steps) {
        if (step.pos) {
            ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, step.pos->x(), step.pos->y()));
        }
        ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, step.size.width(), step.size.height()));
        ASSERT_TRUE(WaitUntil([&] {
            return pDlg->size() == step.size && m_probe.ClientGeometry(uWindow).size() == step.size;
        })) << pDlg->width() << "x" << pDlg->height();
        if (step.pos) {
            ASSERT_TRUE(WaitUntil([&] { return pDlg->frameGeometry().topLeft() == *step.pos; }));
        }
        EXPECT_TRUE(qtHasTheServersPlace()) << "Qt " << pDlg->geometry().x() << "," << pDlg->geometry().y() << ", server "
                                            << m_probe.ClientGeometry(uWindow).x() << ","
                                            << m_probe.ClientGeometry(uWindow).y() << " after "
                                            << step.size.width() << "x" << step.size.height();
    }
    EXPECT_GE(X11GeometryCountsOf(pDlg.get())->uPlaced - uPlacedBefore, 3u) << "every resize was looked up";
}

TEST_F(PlayerX11Test, ARequestThatIsNeverAnsweredDoesNotHoldTheNextOne)
{
    // Unmanaged: the server answers a configure only when it changes something.
    QWidget window(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    window.setGeometry(10, 10, 120, 90);
    window.show();
    const uint64_t uWindow = window.winId();
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(uWindow); }));
    ASSERT_TRUE(X11RequestGeometry(&window, QPoint(30, 40), QSize(120, 90)));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.ClientGeometry(uWindow) == QRect(30, 40, 120, 90); }));
    ASSERT_TRUE(WaitUntil([&] { return !X11GeometryCountsOf(&window)->bInFlight; }));

    // Where it already is: no answer will come.
    ASSERT_TRUE(X11RequestGeometry(&window, QPoint(30, 40), std::nullopt));
    ASSERT_TRUE(WaitUntil([&] { return X11GeometryCountsOf(&window)->bInFlight; }));
    ASSERT_TRUE(X11RequestGeometry(&window, QPoint(70, 80), std::nullopt));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.ClientGeometry(uWindow) == QRect(70, 80, 120, 90); }));
    EXPECT_EQ(X11GeometryCountsOf(&window)->uUnanswered, 1u);
}

TEST_F(PlayerX11Test, AQuietWindowsRequestGoesBeforeTheHandlerThatMadeItReturns)
{
    // Unmanaged, so the server applies a configure as soon as it reads it.
    QWidget window(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    window.setGeometry(10, 10, 120, 90);
    window.show();
    const uint64_t uWindow = window.winId();
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(uWindow); }));

    // The requests come from a socket notification, as reports do. Inside
    // the handler, without a return to the event loop, the server must see
    // the first one (another connection watches); the second waits for its
    // answer and wins.
    bool bSeenInHandler = false;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    QSocketNotifier notifier(fds[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char c;
        ASSERT_EQ(::read(fds[0], &c, 1), 1);
        ASSERT_TRUE(X11RequestGeometry(&window, QPoint(200, 150), QSize(160, 100)));
        QElapsedTimer clock;
        clock.start();
        while (!bSeenInHandler && clock.elapsed() < 10000)
            bSeenInHandler = m_probe.ClientGeometry(uWindow) == QRect(200, 150, 160, 100);
        ASSERT_TRUE(X11RequestGeometry(&window, QPoint(210, 160), std::nullopt));
    });
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    const bool bLatest = WaitUntil([&] { return m_probe.ClientGeometry(uWindow) == QRect(210, 160, 160, 100); });
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_TRUE(bSeenInHandler) << "the request waited for the end of the pass";
    EXPECT_TRUE(bLatest);
}

TEST_F(PlayerX11Test, RepeatedFileStartsNeverShrinkTheWindow)
{
    auto pDlg = MakeShownPlayer(true);
    const uint64_t uWindow = pDlg->winId();
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 400, 300));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.ClientGeometry(uWindow).size() == QSize(400, 300); }));
    const std::string files[] = {"/nonexistent/a.webm", "/nonexistent/b.webm"};
    for (int i = 0; i < 4; ++i) {
        pDlg->SetFileList(files);
        ASSERT_TRUE(Apply(*pDlg, MediaProperty::File, 1));
        // A move after the starts: once it shows, the server has seen their resizes too.
        ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 20 + i, 30));
        ASSERT_TRUE(WaitUntil([&] { return m_probe.FrameGeometry(uWindow).topLeft() == QPoint(20 + i, 30); }));
        EXPECT_EQ(m_probe.ClientGeometry(uWindow).size(), QSize(400, 300)) << "start " << i;
        EXPECT_TRUE(WaitUntil([&] { return pDlg->m_nWidth == 400 && pDlg->m_nHeight == 300; }));
    }
    EXPECT_FALSE(Apply(*pDlg, MediaProperty::Size, 400, 300));
}

TEST_F(PlayerX11Test, TopmostBottomAndBlankOnTheRealStack)
{
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.setGeometry(50, 50, 300, 300);
    other.show();
    const uint64_t uOther = other.winId();
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(uOther); }));

    auto pDlg = MakeShownPlayer(false);
    const uint64_t uPlayer = pDlg->winId();
    const QWindow* pWindow = pDlg->windowHandle();
    const auto index = [&](uint64_t u) {
        const std::vector<uint64_t> stack = m_probe.Stacking();
        return int(std::find(stack.begin(), stack.end(), u) - stack.begin());
    };

    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 60, 60));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsAbove(uPlayer) && index(uPlayer) > index(uOther); }))
        << "above " << m_probe.IsAbove(uPlayer) << " player " << index(uPlayer) << " other " << index(uOther);
    // A window raised later still stays under the topmost player (the move
    // after the raise shows when the manager has handled both). Where the
    // move lands depends on whether Qt has heard of the frame yet; that it
    // lands is what counts.
    const QPoint ptOtherFrame = m_probe.FrameGeometry(uOther).topLeft();
    other.raise();
    other.activateWindow();
    other.move(70, 70);
    ASSERT_TRUE(WaitUntil([&] { return m_probe.FrameGeometry(uOther).topLeft() != ptOtherFrame; }))
        << "frame stays at " << ptOtherFrame.x() << "," << ptOtherFrame.y() << "; Qt has it at " << other.x() << ","
        << other.y();
    EXPECT_GT(index(uPlayer), index(uOther));

    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 1));
    ASSERT_TRUE(WaitUntil([&] { return !m_probe.IsMapped(uPlayer); }));

    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 0));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(uPlayer) && index(uPlayer) < index(uOther); }))
        << "unblanked window should be at the bottom: mapped " << m_probe.IsMapped(uPlayer) << " player "
        << index(uPlayer) << " other " << index(uOther) << " of " << m_probe.Stacking().size();
    EXPECT_FALSE(m_probe.IsAbove(uPlayer));
    // Still the captionless border the window was made with.
    const std::vector<long> extents = m_probe.FrameExtents(uPlayer);
    ASSERT_EQ(extents.size(), 4u);
    EXPECT_GT(extents[0], 0);
    EXPECT_EQ(extents[2], extents[0]);

    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 200, 150));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsAbove(uPlayer) && index(uPlayer) > index(uOther); }));
    // Stacking never went through a new native window.
    EXPECT_EQ(pDlg->windowHandle(), pWindow);
    EXPECT_EQ(pDlg->winId(), uPlayer);
}

TEST_F(PlayerX11Test, UnblankingLeavesTheKeyboardWithThePanels)
{
    auto pDlg = MakeShownPlayer(true);
    const uint64_t uPlayer = pDlg->winId();
    QWidget panel;
    panel.setWindowTitle(QStringLiteral("panel"));
    panel.setGeometry(400, 300, 300, 200);
    panel.show();
    const uint64_t uPanel = panel.winId();
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(uPanel); }));
    panel.activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsInside(m_probe.FocusWindow(), uPanel); }));

    for (int nRound = 0; nRound < 3; ++nRound) {
        SCOPED_TRACE(nRound);
        ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 1));
        ASSERT_TRUE(WaitUntil([&] { return !m_probe.IsMapped(uPlayer); }));
        ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 0));
        ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(uPlayer); }));
        // The manager handles requests in order: once any later move of the
        // panel shows, it has decided about the newly mapped player too. Qt's
        // idea of the panel's place may lag, so a move that lands where the
        // panel already is is followed by one a step further.
        const int nPanelX = m_probe.ClientGeometry(uPanel).x();
        int nStep = 1;
        QElapsedTimer sinceMove;
        panel.move(panel.x() + nStep, panel.y());
        sinceMove.start();
        ASSERT_TRUE(WaitUntil([&] {
            if (m_probe.ClientGeometry(uPanel).x() != nPanelX)
                return true;
            if (sinceMove.elapsed() > 250) {
                panel.move(panel.x() + ++nStep, panel.y());
                sinceMove.restart();
            }
            return false;
        }));
        EXPECT_TRUE(m_probe.IsInside(m_probe.FocusWindow(), uPanel)) << "focus on " << m_probe.FocusWindow();
        EXPECT_NE(m_probe.ActiveWindow(), uPlayer);
        EXPECT_FALSE(pDlg->isActiveWindow());
    }
}

// Colour bars scaled into the client area of uWindow.
bool BarsFill(CXProbe& probe, uint64_t uWindow)
{
    return ColourBarsFill(probe.ClientGeometry(uWindow));
}

// A window that counts the pointer's presses and wheel turns it receives.
class CPointerCounter : public QWidget {
public:
    int m_nPresses = 0;
    int m_nWheels = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++m_nPresses; }
    void wheelEvent(QWheelEvent*) override { ++m_nWheels; }
};

// Counts the presses and wheel turns that reach any widget of a window.
class CPointerEventsOf : public QObject {
public:
    explicit CPointerEventsOf(QWidget* pWindow) : m_pWindow(pWindow) { qApp->installEventFilter(this); }
    ~CPointerEventsOf() override { qApp->removeEventFilter(this); }
    int m_nEvents = 0;

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        auto* pWidget = qobject_cast<QWidget*>(pObject);
        if ((pEvent->type() == QEvent::MouseButtonPress || pEvent->type() == QEvent::Wheel) && pWidget != nullptr
            && pWidget->window() == m_pWindow)
            ++m_nEvents;
        return false;
    }

private:
    QWidget* m_pWindow;
};

// Pointer actions through the X server's test extension, as a user's would arrive.
bool XdoTool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

TEST_F(PlayerX11Test, ThePictureLetsThePointerThroughAndTheTitleBarStillMovesIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is missing (make deps)";
    std::string strError;
    const std::string strClip = TestClip(ClipFormat::WebM, 10, &strError);
    ASSERT_FALSE(strClip.empty()) << strError;
    CPointerCounter beneath;
    beneath.setGeometry(100, 60, 800, 600);
    beneath.show();
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(beneath.winId()); }));

    auto pDlg = MakeShownPlayer(true);
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 200, 100));
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 480, 360));
    const std::string files[] = {strClip};
    pDlg->SetFileList(files);
    ASSERT_TRUE(WaitUntil([&] { return pDlg->m_player.Engine().IsVideoVisible(); }));
    ASSERT_TRUE(WaitUntil([&] { return BarsFill(m_probe, pDlg->winId()); }, 10000)) << "not playing";
    CPointerEventsOf playerEvents(pDlg.get());

    const QRect rcClient = m_probe.ClientGeometry(pDlg->winId());
    const QPoint ptCentre = rcClient.center();
    ASSERT_TRUE(WaitUntil([&] { return !m_probe.FrameTakesPointerAt(pDlg->winId(), ptCentre); }));
    ASSERT_TRUE(m_probe.FrameTakesPointerAt(pDlg->winId(), rcClient.topLeft() - QPoint(0, 5))) << "the title bar";
    ASSERT_TRUE(XdoTool({QStringLiteral("mousemove"), QString::number(ptCentre.x()), QString::number(ptCentre.y()),
                         QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("click"), QStringLiteral("5")}));
    ASSERT_TRUE(WaitUntil([&] { return beneath.m_nPresses >= 1 && beneath.m_nWheels >= 1; }))
        << beneath.m_nPresses << " presses, " << beneath.m_nWheels << " wheel turns beneath, " << playerEvents.m_nEvents
        << " in the player";
    EXPECT_EQ(playerEvents.m_nEvents, 0);

    // The window manager's title bar is no part of the picture.
    const QRect rcFrame = m_probe.FrameGeometry(pDlg->winId());
    const QPoint ptTitle(ptCentre.x(), (rcFrame.top() + rcClient.top()) / 2);
    ASSERT_TRUE(XdoTool({QStringLiteral("mousemove"), QString::number(ptTitle.x()), QString::number(ptTitle.y()),
                         QStringLiteral("mousedown"), QStringLiteral("1")}));
    // A drag as a hand makes it: the manager starts the move on motion with the button down.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(XdoTool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("8"),
                             QStringLiteral("5")}));
    ASSERT_TRUE(XdoTool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    EXPECT_TRUE(WaitUntil([&] { return m_probe.FrameGeometry(pDlg->winId()).topLeft() == rcFrame.topLeft() + QPoint(80, 50); }))
        << "frame at " << m_probe.FrameGeometry(pDlg->winId()).x() << "," << m_probe.FrameGeometry(pDlg->winId()).y();

    // Resized, the picture still lets the pointer through, all of it.
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 600, 420));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.ClientGeometry(pDlg->winId()).size() == QSize(600, 420); }));
    // A point of the part that the window grew by.
    const QRect rcGrown = m_probe.ClientGeometry(pDlg->winId());
    const QPoint ptCorner = rcGrown.topLeft() + QPoint(rcGrown.width() * 9 / 10, rcGrown.height() * 9 / 10);
    // The manager gives its frame its whole input region back as it resizes
    // it; the frame is narrowed to its own parts again when that is seen.
    ASSERT_TRUE(WaitUntil([&] { return !m_probe.FrameTakesPointerAt(pDlg->winId(), ptCorner); }));
    const int nPresses = beneath.m_nPresses;
    ASSERT_TRUE(XdoTool({QStringLiteral("mousemove"), QString::number(ptCorner.x()), QString::number(ptCorner.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(WaitUntil([&] { return beneath.m_nPresses > nPresses; })) << "the grown part took the click";

    // Blanked and shown again, the window manager frames it anew: the new
    // frame lets the pointer through as well.
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 1));
    ASSERT_TRUE(WaitUntil([&] { return !m_probe.IsMapped(pDlg->winId()); }));
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 0));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(pDlg->winId()) && m_probe.FrameExtents(pDlg->winId()).size() == 4; }));
    const QPoint ptShown = m_probe.ClientGeometry(pDlg->winId()).center();
    ASSERT_TRUE(WaitUntil([&] { return !m_probe.FrameTakesPointerAt(pDlg->winId(), ptShown); }));
    const int nPressesBefore = beneath.m_nPresses;
    ASSERT_TRUE(XdoTool({QStringLiteral("mousemove"), QString::number(ptShown.x()), QString::number(ptShown.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(WaitUntil([&] { return beneath.m_nPresses > nPressesBefore; })) << "shown again, it took the click";
    EXPECT_EQ(playerEvents.m_nEvents, 0);
}

TEST_F(PlayerX11Test, TheFirstPlaceLeavesTheMainWindowsBarsUncovered)
{
    for (bool bTitleBar : {true, false}) {
        SCOPED_TRACE(bTitleBar ? "title bar" : "no title bar");
        m_state.m_settings.m_bTitleBar = bTitleBar;
        CMediaPlayerDlg dlg;
        ASSERT_TRUE(dlg.Create());
        // A main window's title, menu bar and toolbar along the top of the screen.
        const QRect rcBars(0, 0, 900, 90);
        dlg.PlaceFirst(rcBars);
        dlg.ShowFirst();
        const uint64_t uWindow = dlg.winId();
        ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(uWindow) && m_probe.FrameExtents(uWindow).size() == 4; }));
        const QRect rcFrame = m_probe.FrameGeometry(uWindow);
        EXPECT_FALSE(rcFrame.intersects(rcBars)) << rcFrame.x() << "," << rcFrame.y();
        EXPECT_TRUE(dlg.screen()->geometry().contains(rcFrame)) << rcFrame.x() << "," << rcFrame.y();
        EXPECT_EQ(dlg.m_nLeft, 0) << "the tracked position is not changed";
    }
}

TEST_F(PlayerX11Test, VideoIsDrawnInsideThePlayerWindow)
{
    std::string strError;
    const std::string strClip = TestClip(ClipFormat::WebM, 10, &strError);
    ASSERT_FALSE(strClip.empty()) << strError;
    auto pDlg = MakeShownPlayer(true);
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 200, 100));
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 480, 360));
    const std::string files[] = {strClip};
    pDlg->SetFileList(files);
    const CPlaybinEngine& engine = pDlg->m_player.Engine();
    ASSERT_TRUE(WaitUntil([&] { return engine.IsVideoVisible() && engine.Position().value_or(0) > GST_SECOND; }));

    const auto barsFillTheWindow = [&] { return BarsFill(m_probe, pDlg->winId()); };
    EXPECT_TRUE(WaitUntil(barsFillTheWindow, 5000)) << "no colour bars in the player window";
    if (const char* pszShot = std::getenv("VELTRANE_SCREENSHOT"))
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(pszShot));

    // Blanking takes the picture away with the window; unblanking brings it back.
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 1));
    ASSERT_TRUE(WaitUntil([&] { return !m_probe.IsMapped(pDlg->winId()); }));
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 0));
    EXPECT_TRUE(WaitUntil(barsFillTheWindow, 5000)) << "no picture after unblanking";

    // The picture follows the window's size.
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 640, 480));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.ClientGeometry(pDlg->winId()).size() == QSize(640, 480); }));
    EXPECT_TRUE(WaitUntil(barsFillTheWindow, 5000)) << "the picture did not follow the new size";

    // A size that arrives while blanked shows with the window, picture included.
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 1));
    ASSERT_TRUE(WaitUntil([&] { return !m_probe.IsMapped(pDlg->winId()); }));
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 400, 300));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.ClientGeometry(pDlg->winId()).size() == QSize(400, 300); }));
    ASSERT_TRUE(WaitUntil([&] { return pDlg->m_nWidth == 400; }));
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 0));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(pDlg->winId()); }));
    EXPECT_TRUE(WaitUntil(barsFillTheWindow, 5000)) << "no picture after a resize while blanked";
}

// Every native window in the player window costs Qt round trips on each
// resize; the picture's is the only one, and Qt takes it as a child with no
// frame instead of looking for one up the window tree.
TEST_F(PlayerX11Test, ThePictureHasThePlayerWindowsOnlyNativeWindowAndItHasNoFrame)
{
    std::string strError;
    const std::string strClip = TestClip(ClipFormat::WebM, 10, &strError);
    ASSERT_FALSE(strClip.empty()) << strError;
    auto pDlg = MakeShownPlayer(true);
    const std::string files[] = {strClip};
    pDlg->SetFileList(files);
    ASSERT_TRUE(WaitUntil([&] { return pDlg->m_player.Engine().IsVideoVisible(); }));
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 400, 300));
    auto* pSurface = pDlg->m_player.findChild<CVideoSurface*>();
    ASSERT_NE(pSurface, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return pSurface->size() == QSize(400, 300); }));
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(pSurface->winId()); }));

    EXPECT_EQ(m_probe.Children(pDlg->winId()), std::vector<uint64_t>{pSurface->winId()});
    EXPECT_TRUE(m_probe.Children(pSurface->winId()).empty());
    EXPECT_EQ(pSurface->windowHandle()->frameMargins(), QMargins());
    EXPECT_FALSE(pDlg->windowHandle()->frameMargins().isNull()) << "the player window's own frame is still read";
}

TEST_F(PlayerX11Test, VideoFollowsTheSurfaceToANewNativeWindow)
{
    std::string strError;
    const std::string strClip = TestClip(ClipFormat::WebM, 10, &strError);
    ASSERT_FALSE(strClip.empty()) << strError;
    auto pDlg = MakeShownPlayer(true);
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 480, 360));
    const std::string files[] = {strClip};
    pDlg->SetFileList(files);
    ASSERT_TRUE(WaitUntil([&] { return pDlg->m_player.Engine().IsVideoVisible(); }));
    ASSERT_TRUE(WaitUntil([&] { return BarsFill(m_probe, pDlg->winId()); }, 5000));

    // The surface's native window made anew: the old one is gone, and the
    // sink is told of the new one.
    auto* pSurface = pDlg->m_player.findChild<CVideoSurface*>();
    ASSERT_NE(pSurface, nullptr);
    const WId uOld = pSurface->winId();
    pSurface->windowHandle()->destroy();
    pSurface->windowHandle()->create();
    pSurface->windowHandle()->setVisible(true);
    ASSERT_NE(pSurface->winId(), uOld);
    // What the old window showed may linger on screen; only a sink that draws
    // into the new window replaces this black. The sink may draw at any
    // moment, so the black is seen before anything else is drawn.
    ASSERT_TRUE(WaitUntil([&] { return m_probe.IsMapped(pSurface->winId()); }));
    const QImage blacked = m_probe.FillAndRead(pSurface->winId(), 0x000000, m_probe.ClientGeometry(pDlg->winId()));
    ASSERT_FALSE(blacked.isNull());
    ASSERT_FALSE(ColourBarsIn(blacked));
    EXPECT_TRUE(WaitUntil([&] { return BarsFill(m_probe, pDlg->winId()); }, 5000)) << "no picture in the new window";
    EXPECT_FALSE(pDlg->m_player.Engine().HasFailed());
}

}  // namespace
