#pragma once
// The native window that a video sink draws into. Qt paints nothing here, so
// its painting never covers the picture; it reports when the picture needs
// redrawing and when its native window changes.
//
// It fills its parent, except while the parent's size keeps changing: then it
// follows in steps of kStep pixels, centred and never larger than the parent
// (the parent's black shows around it), and fills the parent again once the
// size has rested for kSettleMs. A sink that cannot scale (ximagesink) asks
// for pictures of its window's size and makes new shared-memory buffers for
// each new size; so it does that per step, not per pixel of a resize.
#include <QTimer>
#include <QWidget>

class CVideoSurface : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStep = 32;
    static constexpr int kSettleMs = 250;

    explicit CVideoSurface(QWidget* pParent);
    QPaintEngine* paintEngine() const override { return nullptr; }

    // The parent now has this size.
    void Follow(QSize area);

Q_SIGNALS:
    void Exposed();
    void WindowHandleChanged();

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    bool event(QEvent* pEvent) override;

private:
    void Fill();

    QSize m_area;
    QTimer m_settle;
};
