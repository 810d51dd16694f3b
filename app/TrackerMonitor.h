#pragma once
// The tracker monitor: an MDI child showing, for each of the six trackers,
// its last D, X, Y and Z, updates per second and the age of its last update;
// for the connection the bytes and reports received, reports per second, bad
// pairs and dropped reports; and a top-down picture of the trackers. It
// samples the shared state on its own timer, so while it is closed nothing
// of it runs.
#include "TrackerStats.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QMdiArea;
class QMdiSubWindow;

// The top-down picture: x to the right, y up, scaled to the range seen so far,
// a short trail and the number of each tracker, one colour per tracker.
class CTrackerPlot : public QWidget {
public:
    explicit CTrackerPlot(const CTrackerStats& stats, QWidget* pParent = nullptr);
    QSize sizeHint() const override { return QSize(320, 280); }
    // The colour of tracker i (0..5).
    static QColor TrackerColour(int i);
    // Round steps for an axis over dSpan: 1, 2 or 5 times a power of ten,
    // about nSteps of them.
    static double TickStep(double dSpan, int nSteps);

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    const CTrackerStats& m_stats;
};

class CTrackerMonitor : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshInterval = 50;  // ms: at most twenty refreshes a second

    explicit CTrackerMonitor(CMediaAppState& state, QWidget* pParent = nullptr);

    // Samples the state and shows it now.
    void Refresh();
    // The background of tracker i's row: none while fresh, amber once its
    // last update is a second old, red from StaleSeconds on.
    QColor RowColour(int i) const;
    const CTrackerStats& Stats() const { return m_stats; }

    // The monitor in pArea: the one already there, brought forward, or a new one.
    static CTrackerMonitor* Show(QMdiArea* pArea, CMediaAppState& state);
    // The monitor's window in pArea; null when there is none.
    static QMdiSubWindow* Find(QMdiArea* pArea);

private:
    QLabel* AddFigure(class QGridLayout* pGrid, int nRow, int nColumn, const QString& strName);

    CMediaAppState& m_state;
    CTrackerStats m_stats;
    QElapsedTimer m_clock;
    QTimer m_timer;
    CTrackerPlot* m_pPlot = nullptr;
    // Named "tracker<i>.<column>" and "connection.<figure>", for reading them back.
    QLabel* m_apTrackerFigures[kTrackerCount][6] = {};
    int m_anRowAge[kTrackerCount] = {};  // the age class each row is coloured for: 0 fresh, 1 aging, 2 stale
    QLabel* m_apConnectionFigures[5] = {};
};
