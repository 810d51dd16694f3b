// Changes Rate, Volume or Balance of the player window with every tick of a
// simulated 120 Hz tracker for a while, through the property driver, and
// reports how long each change holds the GUI thread and how far playback
// advances per wall second.
//
//   bench_player [--property rate|volume|balance] [--seconds 60] [--hz 120]
//                [--container webm|mp4|ogg] [--file PATH]
//
// Without --file it plays a generated clip long enough not to loop. Sinks
// follow VELTRANE_VIDEOSINK / VELTRANE_AUDIOSINK; under an X display the
// window shows the video.
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "TestMedia.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

struct Options {
    MediaProperty eProperty = MediaProperty::Rate;
    double dSeconds = 60.0;
    double dHz = 120.0;
    ClipFormat eFormat = ClipFormat::WebM;
    std::string strFile;
};

// The tracker's value at t seconds: a slow swing through the property's range,
// different at every tick.
double ValueAt(MediaProperty eProperty, double t)
{
    const double s = std::sin(2.0 * std::numbers::pi * t / 4.0);
    switch (eProperty) {
    case MediaProperty::Rate: return 1.0 + 0.25 * s;           // 0.75 .. 1.25
    case MediaProperty::Volume: return -1500.0 + 1500.0 * s;   // -3000 .. 0
    case MediaProperty::Balance: return 5000.0 * s;            // -5000 .. 5000
    default: return 0.0;
    }
}

double Percentile(std::vector<double> values, double dFraction)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(dFraction * double(values.size() - 1) + 0.5));
    return values[i];
}

bool ParseOptions(const QApplication& app, Options& options)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"property", "rate, volume or balance", "name", "rate"});
    parser.addOption({"seconds", "how long to run", "seconds", "60"});
    parser.addOption({"hz", "tracker updates per second", "hz", "120"});
    parser.addOption({"container", "generated clip: webm, mp4 or ogg", "name", "webm"});
    parser.addOption({"file", "play this file instead of a generated clip", "path"});
    parser.process(app);
    const QString property = parser.value("property").toLower();
    if (property == "rate")
        options.eProperty = MediaProperty::Rate;
    else if (property == "volume")
        options.eProperty = MediaProperty::Volume;
    else if (property == "balance")
        options.eProperty = MediaProperty::Balance;
    else
        return false;
    const QString container = parser.value("container").toLower();
    if (container == "webm")
        options.eFormat = ClipFormat::WebM;
    else if (container == "mp4")
        options.eFormat = ClipFormat::Mp4;
    else if (container == "ogg")
        options.eFormat = ClipFormat::Ogg;
    else
        return false;
    options.dSeconds = parser.value("seconds").toDouble();
    options.dHz = parser.value("hz").toDouble();
    options.strFile = parser.value("file").toStdString();
    return options.dSeconds > 0 && options.dHz > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Options options;
    if (!ParseOptions(app, options)) {
        std::fprintf(stderr, "bench_player: bad options (see --help)\n");
        return 2;
    }

    QTemporaryDir folder;
    std::string strFile = options.strFile;
    if (strFile.empty()) {
        // Long enough for the fastest rate, so the measurement never spans a loop.
        const int nClipSeconds = int(std::ceil(options.dSeconds * 1.3)) + 10;
        strFile = folder.filePath(QStringLiteral("bench.media")).toStdString();
        std::fprintf(stderr, "bench_player: generating a %d s clip...\n", nClipSeconds);
        std::string strError;
        if (!GenerateClip(strFile, options.eFormat, nClipSeconds, &strError)) {
            std::fprintf(stderr, "bench_player: cannot generate the clip: %s\n", strError.c_str());
            return 1;
        }
    }

    CMediaAppState state;
    CMediaPlayerDlg dlg;
    dlg.Create();
    dlg.show();
    dlg.ApplyProperty(MediaProperty::Size, true, true, false, Vector3(480, 360, 0));
    dlg.SetFileList(std::span<const std::string>(&strFile, 1));
    const CPlaybinEngine& engine = dlg.m_player.Engine();
    if (!QTest::qWaitFor([&] { return engine.IsPlaying() && engine.Position().value_or(0) > 0; }, 30000)) {
        std::fprintf(stderr, "bench_player: the file does not play\n");
        return 1;
    }

    const double dPeriodNs = 1e9 / options.dHz;
    const auto nTicks = static_cast<long>(options.dSeconds * options.dHz);
    std::vector<double> holdUs;
    std::vector<double> lateMs;
    holdUs.reserve(size_t(nTicks));
    lateMs.reserve(size_t(nTicks));
    double dExpectedNs = 0.0;  // stream time the asked rates should cover
    double dLastValue = ValueAt(options.eProperty, 0.0);

    QElapsedTimer wall;
    wall.start();
    const int64_t nStartPosition = engine.Position().value_or(0);
    long nTick = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const double dDueNs = double(nTick) * dPeriodNs;
        const double dNowNs = double(wall.nsecsElapsed());
        lateMs.push_back(std::max(0.0, dNowNs - dDueNs) / 1e6);
        const double dValue = ValueAt(options.eProperty, dDueNs / 1e9);
        const auto before = std::chrono::steady_clock::now();
        dlg.ApplyProperty(options.eProperty, true, false, false, Vector3(dValue, 0, 0));
        const auto after = std::chrono::steady_clock::now();
        holdUs.push_back(std::chrono::duration<double, std::micro>(after - before).count());
        if (options.eProperty == MediaProperty::Rate)
            dExpectedNs += dLastValue * dPeriodNs;
        else
            dExpectedNs += dPeriodNs;
        dLastValue = options.eProperty == MediaProperty::Rate ? dlg.m_dRate : 1.0;
        if (++nTick >= nTicks) {
            app.quit();
            return;
        }
        const double dNextNs = double(nTick) * dPeriodNs - double(wall.nsecsElapsed());
        timer.start(std::max(0, int(dNextNs / 1e6)));
    });
    timer.start(0);
    app.exec();

    const double dWallS = double(wall.nsecsElapsed()) / 1e9;
    const int64_t nEndPosition = engine.Position().value_or(nStartPosition);
    const double dAdvanceS = double(nEndPosition - nStartPosition) / 1e9;
    const char* pszName = MediaPropertyName(int(options.eProperty));
    std::printf("property %s, %.0f Hz for %.1f s wall, %ld changes through ApplyProperty\n", pszName, options.dHz,
                dWallS, nTick);
    std::printf("GUI thread held per change: median %.1f us, p99 %.1f us, max %.1f us\n", Percentile(holdUs, 0.5),
                Percentile(holdUs, 0.99), *std::max_element(holdUs.begin(), holdUs.end()));
    std::printf("tick lateness: median %.2f ms, p99 %.2f ms, max %.2f ms\n", Percentile(lateMs, 0.5),
                Percentile(lateMs, 0.99), *std::max_element(lateMs.begin(), lateMs.end()));
    std::printf("playback advance: %.3f s per wall second (asked %.3f), ratio %.3f; playing at the end: %s\n",
                dAdvanceS / dWallS, dExpectedNs / 1e9 / dWallS, dAdvanceS / (dExpectedNs / 1e9),
                engine.IsPlaying() ? "yes" : "no");
    return 0;
}
