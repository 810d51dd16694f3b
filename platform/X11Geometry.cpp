// The geometry queue of X11Window.h: X11RequestGeometry and its kin.
#include "GeometryPacer.h"
#include "X11Display.h"
#include "X11Window.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

const QString kQueueName = QStringLiteral("veltrane-geometry-queue");

class CGeometryQueue;

// The configure notifications of the windows with a queue, seen as Qt takes
// them off its connection: each answers the request on its way, and those
// of moves may be kept from Qt for a while (CQtMoveFollow).
class CConfigureAnswers : public QAbstractNativeEventFilter {
public:
    static CConfigureAnswers& Instance()
    {
        static CConfigureAnswers s_answers;
        // Installed on the application that runs now (a program may make more
        // than one in turn).
        if (QCoreApplication* pApp = QCoreApplication::instance(); pApp != nullptr && pApp != s_answers.m_pApp) {
            pApp->installNativeEventFilter(&s_answers);
            s_answers.m_pApp = pApp;
        }
        return s_answers;
    }
    void Add(CGeometryQueue* pQueue) { m_queues.push_back(pQueue); }
    void Remove(CGeometryQueue* pQueue) { std::erase(m_queues, pQueue); }

    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, qintptr*) override;

private:
    std::vector<CGeometryQueue*> m_queues;
    QPointer<QCoreApplication> m_pApp;
};

// Qt answers each move of a top-level window that the window manager reports
// with a blocking read of the manager's frame extents before its own move
// event: a round trip per move, while reports come. The manager's answers to
// the program's moves that leave the size as Qt knows it are kept from Qt
// while the window moves; once it has stood still for kSettleMs (or
// kMostStaleMs after the first one kept), Qt gets the last of them, sent by
// the program to itself, and reads the frame once. Sizes, the manager's own
// moves and whatever the server itself reports reach Qt as they come.
class CQtMoveFollow : public QObject {
public:
    static constexpr int kSettleMs = 50;
    static constexpr int kMostStaleMs = 500;

    CQtMoveFollow(QWidget* pWnd, Display* pDisplay, QObject* pParent)
        : QObject(pParent), m_pWnd(pWnd), m_pDisplay(pDisplay)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &CQtMoveFollow::OnTimer);
    }

    struct Verdict {
        bool bAnswer = true;  // the window system's, not the program's own
        bool bKeepFromQt = false;
    };
    // bAnswersMove: a request with a position is on its way; the manager's
    // own moves (its first placement, a drag by the user) reach Qt at once.
    Verdict Take(const xcb_configure_notify_event_t& event, bool bAnswersMove)
    {
        const bool bSent = (event.response_type & 0x80) != 0;
        if (bSent && m_nOwnOnTheirWay > 0 && SameGeometry(event, m_own)) {
            --m_nOwnOnTheirWay;
            // Out of date when a later move is kept: that one follows.
            if (!m_held)
                m_givenSize = QSize(event.width, event.height);
            return {false, m_held.has_value()};
        }
        // The size Qt has, and the one it will have once it has taken in
        // what it was last given.
        const QSize size(event.width, event.height);
        QWindow* pWindow = m_pWnd != nullptr ? m_pWnd->windowHandle() : nullptr;
        if (!bSent || !bAnswersMove || pWindow == nullptr || pWindow->devicePixelRatio() != 1.0
            || size != pWindow->geometry().size()
            || (m_givenSize.isValid() && size != m_givenSize)) {
            // What Qt sees next carries the place too.
            m_givenSize = size;
            m_held.reset();
            m_timer.stop();
            return {};
        }
        if (!m_held)
            m_sinceFirst.start();
        m_held = event;
        m_sinceLast.start();
        if (!m_timer.isActive())
            m_timer.start(kSettleMs);
        return {true, true};
    }

private:
    static bool SameGeometry(const xcb_configure_notify_event_t& a, const xcb_configure_notify_event_t& b)
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }

    void OnTimer()
    {
        if (!m_held || m_pWnd == nullptr || m_pWnd->internalWinId() != m_held->window) {
            m_held.reset();  // the window is gone or made anew
            return;
        }
        const qint64 nStill = m_sinceLast.elapsed();
        if (nStill < kSettleMs && m_sinceFirst.elapsed() < kMostStaleMs) {
            m_timer.start(int(std::min<qint64>(kSettleMs - nStill, kMostStaleMs - m_sinceFirst.elapsed())));
            return;
        }
        XEvent event{};
        event.xconfigure.type = ConfigureNotify;
        event.xconfigure.event = event.xconfigure.window = m_held->window;
        event.xconfigure.x = m_held->x;
        event.xconfigure.y = m_held->y;
        event.xconfigure.width = m_held->width;
        event.xconfigure.height = m_held->height;
        event.xconfigure.border_width = m_held->border_width;
        event.xconfigure.above = m_held->above_sibling;
        event.xconfigure.override_redirect = m_held->override_redirect;
        // No event mask: it goes to the window's creator alone, this program.
        if (XSendEvent(m_pDisplay, m_held->window, False, NoEventMask, &event) != 0) {
            m_own = *m_held;
            ++m_nOwnOnTheirWay;
        }
        XFlush(m_pDisplay);
        m_held.reset();
    }

    QPointer<QWidget> m_pWnd;
    Display* m_pDisplay;
    QTimer m_timer;
    QElapsedTimer m_sinceFirst;  // the first move kept from Qt
    QElapsedTimer m_sinceLast;
    std::optional<xcb_configure_notify_event_t> m_held;
    QSize m_givenSize;  // of the last notification Qt was let see
    xcb_configure_notify_event_t m_own{};  // the last one sent to ourselves
    int m_nOwnOnTheirWay = 0;
};

// What one top-level window still has to ask of the X server, and when
// (CGeometryPacer decides; this carries it out).
class CGeometryQueue : public QObject {
public:
    CGeometryQueue(QWidget* pWnd, Display* pDisplay)
        : QObject(pWnd->windowHandle()), m_pWnd(pWnd), m_pDisplay(pDisplay), m_follow(pWnd, pDisplay, this)
    {
        setObjectName(kQueueName);
        m_clock.start();
        // Qt writes the size hints again when it shows the window or changes
        // its state, gravity included: check it again after either.
        parent()->installEventFilter(this);
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &CGeometryQueue::Schedule);
        CConfigureAnswers::Instance().Add(this);
        // The display frame is looked up when the screen or its rate changes,
        // not on every request: a report's way to the X server is short.
        connect(pWnd->windowHandle(), &QWindow::screenChanged, this, &CGeometryQueue::FollowScreen);
        FollowScreen(pWnd->windowHandle()->screen());
    }
    ~CGeometryQueue() override
    {
        CConfigureAnswers::Instance().Remove(this);
    }

    // The window's queue if it has one. Asked for on every tracker report:
    // the last one found answers without a search, or a look at the window
    // (a queue goes with its native window, so it is that widget's as long
    // as it lives).
    static CGeometryQueue* Existing(QWidget* pWnd)
    {
        if (s_pLast != nullptr && s_pLast->m_pWnd == pWnd)
            return s_pLast;
        QWindow* pWindow = pWnd->windowHandle();
        if (pWindow == nullptr)
            return nullptr;
        if (s_pLast != nullptr && s_pLast->parent() == pWindow)
            return s_pLast;
        // Found by its name: without a meta-object of its own, a typed search
        // would match any child.
        QObject* pQueue = pWindow->findChild<QObject*>(kQueueName, Qt::FindDirectChildrenOnly);
        if (pQueue != nullptr)
            s_pLast = static_cast<CGeometryQueue*>(pQueue);
        return static_cast<CGeometryQueue*>(pQueue);
    }

    static CGeometryQueue* Of(QWidget* pWnd, Display* pDisplay)
    {
        if (CGeometryQueue* pQueue = Existing(pWnd))
            return pQueue;
        pWnd->winId();
        if (CGeometryQueue* pQueue = Existing(pWnd))
            return pQueue;
        s_pLast = new CGeometryQueue(pWnd, pDisplay);
        return s_pLast;
    }

    void Request(std::optional<QPoint> pos, std::optional<QSize> size)
    {
        m_pacer.Want(pos, size);
        Schedule();
    }

    // What is queued goes out now, answered or not (a later flush finds
    // nothing to send).
    void FlushNow() { Send(true); }

    // A configure notification of this queue's window; true when Qt is not
    // to see it now. One that answers a resize may be given its place (see
    // PlaceForQt).
    bool OnConfigure(xcb_configure_notify_event_t& event)
    {
        const xcb_configure_notify_event_t asSent = event;
        PlaceForQt(event);
        const CQtMoveFollow::Verdict verdict = m_follow.Take(asSent, m_bMoveInFlight && m_pacer.InFlight());
        if (verdict.bAnswer) {
            m_bMoveInFlight = false;
            m_sizeInFlight.reset();
            m_pacer.Answered();
            Schedule();
        }
        return verdict.bKeepFromQt;
    }
    bool IsFor(unsigned long uWindow) const { return m_pWnd != nullptr && m_pWnd->internalWinId() == uWindow; }

    X11GeometryCounts Counts() const
    {
        return {m_pacer.Sent(), m_pacer.AnswersTaken(), m_pacer.Unanswered(), m_pacer.InFlight(), m_nPlaced};
    }

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Show || pEvent->type() == QEvent::WindowStateChange) {
            m_window = 0;
            // The manager frames a shown window anew, and may move its frame
            // with a change of state.
            ForgetPlace();
        }
        return QObject::eventFilter(pObject, pEvent);
    }

private:
    // The server's own notification of a resize carries the place within the
    // manager's frame, and Qt asks the server for the place on the screen
    // each time: a blocking round trip per resize. When it answers a resize
    // of ours alone (north-west gravity: the frame's corner stays), with the
    // window where it was in the frame, the place is the one known from
    // before, and Qt is given the notification as the manager would send it,
    // with that place in it. Anything else reaches Qt as it came.
    void PlaceForQt(xcb_configure_notify_event_t& event)
    {
        const QPoint ptInEvent(event.x, event.y);
        const QSize size(event.width, event.height);
        if ((event.response_type & 0x80) != 0) {
            // The manager's (or our own, sent on its behalf): screen coordinates.
            m_placeOnScreen = ptInEvent;
            m_placedByQt.reset();
            return;
        }
        QWindow* pWindow = m_pWnd != nullptr ? m_pWnd->windowHandle() : nullptr;
        if (pWindow == nullptr || pWindow->devicePixelRatio() != 1.0) {
            ForgetPlace();
            return;
        }
        // Qt's own lookup for the last one it was given has been taken in.
        if (!m_placeOnScreen && m_placedByQt && pWindow->geometry().size() == *m_placedByQt)
            m_placeOnScreen = pWindow->geometry().topLeft();
        const bool bOurResize = m_sizeInFlight && !m_bMoveInFlight && size == *m_sizeInFlight;
        if (bOurResize && m_placeOnScreen && m_placeInFrame == ptInEvent) {
            event.response_type |= 0x80;
            event.x = int16_t(m_placeOnScreen->x());
            event.y = int16_t(m_placeOnScreen->y());
            ++m_nPlaced;
            return;
        }
        // Qt looks this one up; its answer is known once Qt has taken it in.
        m_placeInFrame = ptInEvent;
        m_placeOnScreen.reset();
        m_placedByQt = size;
    }

    void ForgetPlace()
    {
        m_placeOnScreen.reset();
        m_placeInFrame.reset();
        m_placedByQt.reset();
    }

    // What waits goes now when it may, else when the pacer's wait runs out,
    // or on the answer, whichever comes first. Sent as soon as it is decided:
    // a request held to the end of the event loop's pass would wait behind
    // everything else that pass does.
    void Schedule()
    {
        const int64_t nNow = m_clock.nsecsElapsed();
        if (m_pacer.MayGo(nNow))
            Send(false);
        else
            WakeWhenDue(nNow);
    }

    // The timer for the time from which what waits may go without an answer.
    void WakeWhenDue(int64_t nNow)
    {
        const std::optional<int64_t> wake = m_pacer.WakeAt(nNow);
        if (!wake || (m_timer.isActive() && *wake == m_nWakeAt))
            return;  // an answer lets it go, or the timer already runs for it
        m_nWakeAt = *wake;
        m_timer.start(int((*wake - nNow + 999999) / 1000000));
    }

    void FollowScreen(QScreen* pScreen)
    {
        disconnect(m_rateChanged);
        if (pScreen != nullptr)
            m_rateChanged = connect(pScreen, &QScreen::refreshRateChanged, this, &CGeometryQueue::SetFrame);
        SetFrame(pScreen != nullptr ? pScreen->refreshRate() : 0.0);
    }

    void SetFrame(qreal dHz) { m_pacer.SetFrame(int64_t(1e9 / (dHz >= 1.0 ? dHz : 60.0))); }

    // bAll: a size that the frame cap holds goes too.
    void Send(bool bAll)
    {
        m_timer.stop();
        if (m_pWnd == nullptr || !m_pacer.HasWaiting())
            return;
        const Window window = m_pWnd->winId();
        const CGeometryPacer::Geometry geometry = m_pacer.Take(m_clock.nsecsElapsed(), bAll);
        if (!geometry.pos && !geometry.size)
            return;
        if (geometry.pos && m_window != window) {
            // North-west gravity, so that the position asked for is the
            // frame's corner: checked once per native window, not per move.
            SetNorthWestGravity(window);
            m_window = window;
        }
        XWindowChanges changes{};
        unsigned nMask = 0;
        if (geometry.pos) {
            changes.x = geometry.pos->x();
            changes.y = geometry.pos->y();
            nMask |= CWX | CWY;
        }
        if (geometry.size) {
            // X refuses a size of 0.
            changes.width = std::max(1, geometry.size->width());
            changes.height = std::max(1, geometry.size->height());
            nMask |= CWWidth | CWHeight;
        }
        XConfigureWindow(m_pDisplay, window, nMask, &changes);
        XFlush(m_pDisplay);
        m_bMoveInFlight = geometry.pos.has_value();
        m_sizeInFlight.reset();
        if (geometry.size)
            m_sizeInFlight = QSize(changes.width, changes.height);
        // A size that the frame cap holds goes on the timer. Should no answer
        // come, the next request finds the wait over, or arms the timer for
        // its end: with nothing waiting, nothing needs to wake.
        if (m_pacer.HasWaiting())
            WakeWhenDue(m_clock.nsecsElapsed());
    }

    void SetNorthWestGravity(Window window)
    {
        XSizeHints* pHints = XAllocSizeHints();
        if (pHints == nullptr)
            return;
        long nSupplied = 0;
        if (!XGetWMNormalHints(m_pDisplay, window, pHints, &nSupplied))
            pHints->flags = 0;
        if (!(pHints->flags & PWinGravity) || pHints->win_gravity != NorthWestGravity) {
            pHints->flags |= PWinGravity | PPosition;
            pHints->win_gravity = NorthWestGravity;
            XSetWMNormalHints(m_pDisplay, window, pHints);
        }
        XFree(pHints);
    }

    QPointer<QWidget> m_pWnd;
    Display* m_pDisplay;
    QTimer m_timer;
    QElapsedTimer m_clock;
    CGeometryPacer m_pacer;
    CQtMoveFollow m_follow;
    QMetaObject::Connection m_rateChanged;
    int64_t m_nWakeAt = 0;  // what the timer runs for
    bool m_bMoveInFlight = false;  // the request on its way has a position
    std::optional<QSize> m_sizeInFlight;  // and this size
    // The client area's place on the screen as last known, its place in the
    // manager's frame, and the size of the notification whose place Qt looked up.
    std::optional<QPoint> m_placeOnScreen;
    std::optional<QPoint> m_placeInFrame;
    std::optional<QSize> m_placedByQt;
    uint64_t m_nPlaced = 0;
    Window m_window = 0;

    static inline QPointer<CGeometryQueue> s_pLast;
};

bool CConfigureAnswers::nativeEventFilter(const QByteArray& eventType, void* pMessage, qintptr*)
{
    if (m_queues.empty() || eventType != "xcb_generic_event_t")
        return false;
    const auto* pEvent = static_cast<const xcb_generic_event_t*>(pMessage);
    if ((pEvent->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY)
        return false;
    auto* pConfigure = static_cast<xcb_configure_notify_event_t*>(pMessage);
    if (pConfigure->event != pConfigure->window)
        return false;
    for (CGeometryQueue* pQueue : m_queues) {
        if (pQueue->IsFor(pConfigure->window))
            return pQueue->OnConfigure(*pConfigure);
    }
    return false;
}

}  // namespace

bool X11RequestGeometry(QWidget* pWnd, std::optional<QPoint> pos, std::optional<QSize> size)
{
    // A window with a queue is an X window; only the first request looks.
    CGeometryQueue* pQueue = CGeometryQueue::Existing(pWnd);
    if (pQueue == nullptr) {
        Display* pDisplay = X11Display();
        if (pDisplay == nullptr)
            return false;
        pQueue = CGeometryQueue::Of(pWnd, pDisplay);
    }
    pQueue->Request(pos, size);
    return true;
}

bool X11FlushGeometry(QWidget* pWnd)
{
    Display* pDisplay = X11Display();
    if (pDisplay == nullptr)
        return false;
    CGeometryQueue::Of(pWnd, pDisplay)->FlushNow();
    return true;
}

std::optional<X11GeometryCounts> X11GeometryCountsOf(QWidget* pWnd)
{
    const CGeometryQueue* pQueue = CGeometryQueue::Existing(pWnd);
    if (pQueue == nullptr)
        return std::nullopt;
    return pQueue->Counts();
}

