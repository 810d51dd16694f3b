#pragma once
// The connection's health in the status bar, and what follows from it: a
// timer samples the connection panel and the report counters ten times a
// second (a report itself only counts), shows the state as a coloured
// indicator with words, raises and clears the stale alarm, and writes the
// rejected bad pairs to the event log at most once a second with their count.
#include "ConnectionHealth.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class CMediaAppState;

// The indicator: a coloured field with the state's words, readable from afar.
class CHealthIndicator : public QWidget {
    Q_OBJECT
public:
    explicit CHealthIndicator(QWidget* pParent = nullptr);
    void Show(const QString& strText, const QColor& colour, const QString& strToolTip);
    QString Text() const { return m_strText; }
    QColor Colour() const { return m_colour; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QString m_strText;
    QColor m_colour;
};

class CHealthMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 100;      // at most ten samples a second
    static constexpr int64_t kBadPairLineMs = 1000;  // at most one bad-pair line a second

    // nowMs: a monotonic clock in milliseconds (tests give their own); by
    // default the steady clock.
    explicit CHealthMonitor(CMediaAppState& state, std::function<int64_t()> nowMs = {}, QObject* pParent = nullptr);

    // Samples on the timer from now on.
    void Start();
    // One sample: what the timer does.
    void Tick();

    void SetIndicator(CHealthIndicator* pIndicator);
    const CConnectionHealth& Health() const { return m_health; }
    // The alarm's text while it stands, else empty.
    const QString& AlarmText() const { return m_strAlarm; }

Q_SIGNALS:
    // The state changed; seconds as CConnectionHealth::SilentSeconds.
    void HealthChanged(const QString& strState, double dSeconds);
    // The alarm was raised (its text) or ended (empty): for the status pane.
    void AlarmMessage(const QString& strText);

private:
    void ShowState();
    void LogBadPairs(int64_t nNowMs);
    QString ServerText() const;

    CMediaAppState& m_state;
    std::function<int64_t()> m_nowMs;
    QTimer m_timer;
    CConnectionHealth m_health;
    QPointer<CHealthIndicator> m_pIndicator;
    bool m_bFirst = true;
    CConnectionHealth::State m_eShown = CConnectionHealth::State::Disconnected;
    QString m_strShownText;
    QString m_strAlarm;
    uint64_t m_nBadPairsLogged = 0;
    int64_t m_nLastBadPairLineMs = 0;
    bool m_bBadPairLogged = false;
};
