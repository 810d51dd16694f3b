#pragma once
// Where the player window shows: the screen it belongs to (whose top-left
// corner positions are relative to), whether it covers that screen, and
// whether the pointer hides over it. Follows screens coming and going.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScreen>

#include <vector>

class CShowOutput : public QObject {
    Q_OBJECT
public:
    explicit CShowOutput(QObject* pParent = nullptr);

    // nScreen: 1-based number in OrderedScreens(); 0 the whole desktop.
    void Configure(int nScreen, bool bFullscreen, bool bHideCursor);
    void SetFullscreen(bool bFullscreen);

    int ScreenNumber() const { return m_nScreen; }
    bool Fullscreen() const { return m_bFullscreen; }
    bool HidesCursor() const { return m_bHideCursor; }
    // The chosen screen, or the primary one when it does not exist; null for
    // the whole desktop.
    QScreen* Screen() const { return m_pScreen; }
    // Added to window positions: the chosen screen's top-left, else (0, 0).
    QPoint Origin() const;
    // What a full screen window covers: the screen in use, or when the whole
    // desktop was chosen the screen that holds ptWindow.
    QRect FullscreenRect(QPoint ptWindow) const;

Q_SIGNALS:
    // The screen in use or its place changed, or full screen was switched.
    void Changed();

private:
    void Resolve();
    void WatchScreens();

    int m_nScreen = 0;
    bool m_bFullscreen = false;
    bool m_bHideCursor = false;
    QPointer<QScreen> m_pScreen;
    QRect m_rScreen;  // the geometry last seen, to tell a real change
    bool m_bWarned = false;
};

// The desktop's screens left to right, then top to bottom.
std::vector<QScreen*> OrderedScreens();

// Where a window of frameSize that wants to be at ptWanted goes first so that
// it leaves rcKeepClear (the main window's menu bar and toolbar) uncovered on
// rcScreen: ptWanted when it does already or the bars are on another screen,
// else the screen's bottom right corner, or below the bars where that is not
// enough.
QPoint FirstPlacement(const QRect& rcScreen, const QSize& frameSize, const QRect& rcKeepClear, const QPoint& ptWanted);
