#pragma once
// Keeps the MDI area's windows within reach: scroll bars whenever a window
// lies outside the visible part, and every new window shown inside it.
#include <QObject>

class QMdiArea;
class QMdiSubWindow;
class QWidget;

class CMdiWorkspace : public QObject {
    Q_OBJECT
public:
    // Watches pArea, which becomes its parent.
    explicit CMdiWorkspace(QMdiArea* pArea);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    // Moves pWindow, as little as it can, so that it lies inside the visible
    // part; one larger than that keeps its top left corner in view.
    void KeepInside(QMdiSubWindow* pWindow) const;

    QWidget* m_pViewport;  // the area's, where its windows live
};
