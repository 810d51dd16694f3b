#pragma once
// The native window that a video sink draws into. Qt paints nothing here, so
// its painting never covers the picture; it reports when the picture needs
// redrawing and when its native window changes.
#include <QWidget>

class CVideoSurface : public QWidget {
    Q_OBJECT
public:
    explicit CVideoSurface(QWidget* pParent);
    QPaintEngine* paintEngine() const override { return nullptr; }

Q_SIGNALS:
    void Exposed();
    void WindowHandleChanged();

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    bool event(QEvent* pEvent) override;
    // With updates off (a window that Qt does not paint) there are no paint
    // events: the window system's exposes are taken here instead.
    bool nativeEvent(const QByteArray& eventType, void* pMessage, qintptr* pResult) override;
};
