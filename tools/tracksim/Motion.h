#pragma once
// Synthetic motion: N trackers, each on a pattern, sampled at a fixed rate
// and broadcast as one report per tracker and frame.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <random>
#include <vector>

class CSimServer;

enum class MotionPattern { Still, Circle, Figure8, RandomWalk };

// "still", "circle", "figure8", "random-walk"; false for anything else.
bool ParsePattern(const QString& strName, MotionPattern& pattern);

struct MotionOptions {
    int nTrackers = 1;                 // 1..6, report keys R = 0..N-1
    double dRate = 30;                 // frames per second
    std::vector<MotionPattern> patterns{MotionPattern::Circle};  // per tracker; the last repeats
    double dScale = 1;                 // amplitude of every pattern
    int nDevice = 1;                   // the D value
    bool bWithVA = false;              // add V (frame number) and A (0)
    unsigned nSeed = 1;                // random walk
};

struct Position {
    double x = 0, y = 0, z = 0;
};

class CMotionSource : public QObject {
    Q_OBJECT
public:
    CMotionSource(CSimServer* pServer, const MotionOptions& options, QObject* pParent = nullptr);

    void Start();
    qint64 FramesSent() const { return m_nFrame; }
    qint64 ReportsDropped() const { return m_nDropped; }

    // The reports of frame nFrame, one per tracker, each followed by CR LF.
    QByteArray Frame(qint64 nFrame);

private:
    void OnTick();
    Position Step(int nTracker, double dTime);

    CSimServer* m_pServer;
    MotionOptions m_options;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nFrame = 0;
    qint64 m_nDropped = 0;
    std::mt19937 m_random;
    std::vector<Position> m_walk;
};
