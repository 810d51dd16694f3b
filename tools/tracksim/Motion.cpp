/*
 * Generates tracker reports and broadcasts them in step with a clock. Each tick works out how many
 * frames are due; Frame builds the text of each, asking Step for one position per tracker.
 * Positions follow from the frame number, not from the moment of sending, except for the random
 * walk: it moves on with each call, so its frames must be built once each and in order.
 */
#include "Motion.h"

#include "SimServer.h"

#include <QtMath>
#include <algorithm>
#include <cmath>

namespace {
constexpr double kPeriod = 4.0;  // seconds per circle or figure eight

QByteArray Number(double d)
{
    return QByteArray::number(d, 'f', 4);  // always a decimal point
}
}

// An unknown name leaves pattern as it was.
bool ParsePattern(const QString& strName, MotionPattern& pattern)
{
    if (strName == QLatin1String("still"))
        pattern = MotionPattern::Still;
    else if (strName == QLatin1String("circle"))
        pattern = MotionPattern::Circle;
    else if (strName == QLatin1String("figure8"))
        pattern = MotionPattern::Figure8;
    else if (strName == QLatin1String("random-walk"))
        pattern = MotionPattern::RandomWalk;
    else
        return false;
    return true;
}

CMotionSource::CMotionSource(CSimServer* pServer, const MotionOptions& options, QObject* pParent)
    : QObject(pParent), m_pServer(pServer), m_options(options), m_random(options.nSeed),
      m_walk(static_cast<size_t>(options.nTrackers))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CMotionSource::OnTick);
}

// At 30 frames per second the interval is 1000 / 30 / 2, cut to 16 ms. Above 500 it would be cut
// to 0, a timer that fires without pause, hence the minimum of 1.
void CMotionSource::Start()
{
    // Ticks no slower than the rate; each tick sends the frames that are due,
    // so high rates and late ticks keep the average.
    m_timer.start(std::max(1, static_cast<int>(1000.0 / m_options.dRate / 2)));
    m_clock.start();
}

void CMotionSource::OnTick()
{
    // Counted from the start, not from the last tick, so rounding does not add up: at 30 frames
    // per second, 15 are due after 0.5 s.
    const auto nDue = static_cast<qint64>(m_clock.nsecsElapsed() * 1e-9 * m_options.dRate);
    // After a stall (a suspended process) skip ahead rather than flood.
    if (nDue - m_nFrame > m_options.dRate)
        m_nFrame = nDue - 1;
    while (m_nFrame < nDue) {
        const QByteArray frame = Frame(m_nFrame);
        // Broadcast's count is per frame, and a frame holds one report per tracker: a count of 2
        // with 3 trackers adds 6.
        m_nDropped += static_cast<qint64>(m_pServer->Broadcast(frame)) * m_options.nTrackers;
        ++m_nFrame;
    }
}

QByteArray CMotionSource::Frame(qint64 nFrame)
{
    const double dTime = static_cast<double>(nFrame) / m_options.dRate;
    QByteArray text;
    for (int i = 0; i < m_options.nTrackers; ++i) {
        const Position p = Step(i, dTime);
        text += "[R=" + QByteArray::number(i) + ",D=" + QByteArray::number(m_options.nDevice) + ",X=" + Number(p.x)
                + ",Y=" + Number(p.y) + ",Z=" + Number(p.z);
        if (m_options.bWithVA)
            text += ",V=" + QByteArray::number(nFrame) + ",A=0";
        text += "]\r\n";
    }
    return text;
}

Position CMotionSource::Step(int nTracker, double dTime)
{
    const auto nIndex = static_cast<size_t>(nTracker);
    // With two patterns and four trackers, trackers 1 to 3 all use the second. The list must not
    // be empty, or size() - 1 wraps around.
    const MotionPattern pattern = m_options.patterns[std::min(nIndex, m_options.patterns.size() - 1)];
    const double s = m_options.dScale;
    // Trackers on the same pattern are spread evenly over its period.
    const double dPhase = 2 * M_PI * (dTime / kPeriod + static_cast<double>(nTracker) / m_options.nTrackers);
    Position p;
    switch (pattern) {
    case MotionPattern::Still:
        p = {s * 0.5, s * 0.5, s * 0.5};
        break;
    case MotionPattern::Circle:
        p = {s * std::cos(dPhase), s * std::sin(dPhase), 0};
        break;
    // The height swings twice as fast as the width and half as far, which makes the path cross
    // itself at the origin.
    case MotionPattern::Figure8:
        p = {s * std::sin(dPhase), s * std::sin(2 * dPhase) / 2, 0};
        break;
    case MotionPattern::RandomWalk: {
        // A step is at most 5% of the scale per axis and frame, so a higher rate makes the walk
        // faster. The clamp keeps it within -s to s.
        std::uniform_real_distribution<double> step(-0.05 * s, 0.05 * s);
        Position& w = m_walk[nIndex];
        w.x = std::clamp(w.x + step(m_random), -s, s);
        w.y = std::clamp(w.y + step(m_random), -s, s);
        w.z = std::clamp(w.z + step(m_random), -s, s);
        p = w;
        break;
    }
    }
    return p;
}
