/*
 * Draws the connection's health as a coloured field and keeps it current from a timer. Each tick
 * reads the panel and the counters in the shared application state, passes them to
 * CConnectionHealth, and acts on the result in order: alarm event, state signal, indicator, log of
 * bad pairs. The monitor remembers what it last showed, signalled and logged, so ticks without a
 * change stay silent.
 */
#include "HealthIndicator.h"

#include "EventLog.h"
#include "MediaAppState.h"

#include <QPainter>
#include <chrono>

CHealthIndicator::CHealthIndicator(QWidget* pParent) : QWidget(pParent)
{
    setObjectName(QStringLiteral("healthindicator"));
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    Show(QStringLiteral("Not connected"), CConnectionHealth::Colour(CConnectionHealth::State::Disconnected), QString());
}

void CHealthIndicator::Show(const QString& strText, const QColor& colour, const QString& strToolTip)
{
    if (strText == m_strText && colour == m_colour && strToolTip == toolTip())
        return;
    const bool bResize = strText.size() != m_strText.size();
    m_strText = strText;
    m_colour = colour;
    setToolTip(strToolTip);
    setAccessibleName(strText);
    if (bResize)
        updateGeometry();
    update();
}

QSize CHealthIndicator::sizeHint() const
{
    const QFontMetrics fm(font());
    // Room for the longest words, so the field does not jump as the seconds count.
    const int nText = std::max(fm.horizontalAdvance(m_strText), fm.horizontalAdvance(QStringLiteral("Reconnecting, attempt 000")));
    return QSize(nText + fm.height() * 2, fm.height() + 4);
}

void CHealthIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel outline inside the widget, where its edges would
    // otherwise be cut off.
    const QRectF field = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(m_colour.darker(140));
    painter.setBrush(m_colour);
    painter.drawRoundedRect(field, 4, 4);
    // White words on the dark colours, black on amber.
    const QColor text = m_colour.lightness() > 140 ? Qt::black : Qt::white;
    painter.setPen(text);
    const int nDot = fontMetrics().height() / 2;
    // With a font height of 16 in a widget 20 high, the dot is 8 across and spans 6 to 14 both
    // ways, and the words start at 20.
    const QRectF dot(nDot / 2.0 + 2, (height() - nDot) / 2.0, nDot, nDot);
    painter.setBrush(text);
    painter.drawEllipse(dot);
    painter.drawText(rect().adjusted(int(dot.right()) + nDot / 2 + 2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     m_strText);
}

CHealthMonitor::CHealthMonitor(CMediaAppState& state, std::function<int64_t()> nowMs, QObject* pParent)
    : QObject(pParent), m_state(state), m_nowMs(std::move(nowMs))
{
    if (!m_nowMs) {
        m_nowMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CHealthMonitor::Tick);
}

void CHealthMonitor::Start()
{
    m_timer.start();
    // The first sample is taken at once, not after the first interval.
    Tick();
}

void CHealthMonitor::SetIndicator(CHealthIndicator* pIndicator)
{
    m_pIndicator = pIndicator;
    // Forgetting the shown words makes ShowState fill a new indicator even when the state has not
    // changed.
    m_strShownText.clear();
    ShowState();
}

QString CHealthMonitor::ServerText() const
{
    const CMediaControlView* pPanel = m_state.m_pControlView;
    return pPanel != nullptr ? QString::fromStdString(pPanel->AttemptAddress()) : QString();
}

void CHealthMonitor::Tick()
{
    const int64_t nNowMs = m_nowMs();
    CConnectionHealth::Sample sample;
    // Without a panel the sample keeps its Idle link, which reads as not connected.
    if (const CMediaControlView* pPanel = m_state.m_pControlView) {
        sample.eLink = pPanel->GetLinkState();
        sample.nAttempt = pPanel->ReconnectAttempt();
    }
    sample.nReports = m_state.m_counters.m_nReports;
    const CConnectionHealth::Event event = m_health.Update(sample, nNowMs, m_state.m_settings.m_nStaleSeconds);

    switch (event) {
    case CConnectionHealth::Event::AlarmRaised:
        // The seconds are the limit from the settings, not the measured silence, so the text
        // stands unchanged while the alarm lasts.
        m_strAlarm = QStringLiteral("No report from %1 for %2 s").arg(ServerText()).arg(m_state.m_settings.m_nStaleSeconds);
        LogEvent(LogLevel::Warning, m_strAlarm.toStdString());
        Q_EMIT AlarmMessage(m_strAlarm);
        break;
    case CConnectionHealth::Event::AlarmCleared:
        // SilentSeconds holds the length of the past silence only until the next Update; 7240 ms
        // is logged as 7.2 s.
        LogEvent(LogLevel::Notice, QStringLiteral("Reports from %1 again after %2 s")
                                       .arg(ServerText())
                                       .arg(m_health.SilentSeconds(), 0, 'f', 1)
                                       .toStdString());
        [[fallthrough]];
    case CConnectionHealth::Event::AlarmDropped:
        m_strAlarm.clear();
        Q_EMIT AlarmMessage(QString());
        break;
    case CConnectionHealth::Event::None: break;
    }

    // m_bFirst gets the initial state announced even when it equals the default of m_eShown.
    if (m_bFirst || m_health.GetState() != m_eShown) {
        m_bFirst = false;
        m_eShown = m_health.GetState();
        Q_EMIT HealthChanged(QString::fromLatin1(CConnectionHealth::StateName(m_eShown)), m_health.SilentSeconds());
    }
    ShowState();
    LogBadPairs(nNowMs);
}

void CHealthMonitor::ShowState()
{
    if (m_pIndicator == nullptr)
        return;
    const QString strText = m_health.Text();
    // With a limit of 5, the words go from 4 s to 5 s in the same sample that turns Silent into
    // Stale, so comparing the words catches that change of colour too.
    if (strText == m_strShownText)
        return;
    m_strShownText = strText;
    const QString strServer = ServerText();
    m_pIndicator->Show(strText, CConnectionHealth::Colour(m_health.GetState()),
                       strServer.isEmpty() ? QString() : QStringLiteral("Server %1").arg(strServer));
}

void CHealthMonitor::LogBadPairs(int64_t nNowMs)
{
    const CReportCounters& counters = m_state.m_counters;
    if (counters.m_nBadPairs == m_nBadPairsLogged)
        return;
    // Pairs that arrive within the second are held, not dropped: after a line at 0 ms and three
    // more pairs by 500, a tick at 1000 logs 3 pairs, even if none came since. The flag lets the
    // first line out whatever the clock reads.
    if (m_bBadPairLogged && nNowMs - m_nLastBadPairLineMs < kBadPairLineMs)
        return;
    const uint64_t nNew = counters.m_nBadPairs - m_nBadPairsLogged;
    m_nBadPairsLogged = counters.m_nBadPairs;
    m_nLastBadPairLineMs = nNowMs;
    m_bBadPairLogged = true;
    const QString strServer = ServerText();
    LogEvent(LogLevel::Warning, QStringLiteral("Rejected %1 bad key=value %2%3; the last: %4")
                                    .arg(nNew)
                                    .arg(nNew == 1 ? QStringLiteral("pair") : QStringLiteral("pairs"))
                                    .arg(strServer.isEmpty() ? QString() : QStringLiteral(" from ") + strServer)
                                    .arg(QString::fromStdString(counters.m_strLastBadPair))
                                    .toStdString());
}
