#pragma once
// The status bar's CAP, NUM and SCRL panes. Each shows its text while its lock
// key is on; where the keyboard state cannot be read they stay empty.
#include <QObject>
#include <QTimer>

class QLabel;
class QStatusBar;

class CLockKeyPanes : public QObject {
    Q_OBJECT
public:
    // Adds the three panes, left to right, to the right end of pBar.
    explicit CLockKeyPanes(QStatusBar* pBar);
    ~CLockKeyPanes() override;

    // The pane of indicator nID (59137, 59138, 59139); null for another id.
    QLabel* Pane(unsigned nID) const;
    // Reads the lock keys and shows them.
    void Update();

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    struct Indicator {
        unsigned nID;
        QLabel* pLabel;
    };
    Indicator m_panes[3];
    QTimer m_poll;
};
