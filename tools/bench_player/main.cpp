// Drives one row of the player window with every tick of a simulated tracker
// through the property driver, and reports how long each change holds the
// GUI thread (the call and the engine's own handlers since the last tick),
// how late the ticks come, and for Rate how far playback advances against
// what the rates asked.
//
//   bench_player [--property rate|volume|balance|file|state] [--seconds 60]
//                [--hz 120] [--container webm|mp4|ogg] [--file PATH]
//   bench_player --table    the player's rows of the benchmark table
//
// file switches between a WebM, an MP4 and an Ogg clip on every tick; state
// pauses and plays the control on every tick (no row pauses it). Without --file the rows
// play generated clips long enough not to loop. Sinks follow
// VELTRANE_VIDEOSINK / VELTRANE_AUDIOSINK; under an X display the window
// shows the video. --table runs BENCH_PAIRS (default 5) rounds of
// BENCH_SECONDS (default 10) per figure and writes $BENCH_OUT/player.json.
#include "BenchTable.h"
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "TestMedia.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

enum class Mode { Rate, Volume, Balance, File, State };

struct Options {
    Mode eMode = Mode::Rate;
    double dSeconds = 60.0;
    double dHz = 120.0;
    ClipFormat eFormat = ClipFormat::WebM;
    std::string strFile;
};

// Resident memory of this process in kB, from /proc; 0 where there is none.
long ResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

struct Result {
    std::vector<double> holdUs;
    std::vector<double> lateMs;
    double dWallS = 0;
    double dAdvanceS = NAN;  // stream time played
    double dAskedS = NAN;    // stream time the asked rates cover
    bool bPlayingAtEnd = false;
    long nRssStartKb = 0;
    long nRssEndKb = 0;
};

// The tracker's value at t seconds: a slow swing through the row's range,
// different at every tick.
double ValueAt(Mode eMode, double t, long nTick)
{
    const double s = std::sin(2.0 * std::numbers::pi * t / 4.0);
    switch (eMode) {
    case Mode::Rate: return 1.0 + 0.25 * s;            // 0.75 .. 1.25
    case Mode::Volume: return -1500.0 + 1500.0 * s;    // -3000 .. 0
    case Mode::Balance: return 5000.0 * s;             // -5000 .. 5000
    case Mode::File: return double(nTick % 3) + 0.5;   // another file every tick
    case Mode::State: return double(nTick % 2);        // pause, play, ...
    }
    return 0.0;
}

MediaProperty PropertyOf(Mode eMode)
{
    switch (eMode) {
    case Mode::Rate: return MediaProperty::Rate;
    case Mode::Volume: return MediaProperty::Volume;
    case Mode::Balance: return MediaProperty::Balance;
    case Mode::File: return MediaProperty::File;
    case Mode::State: return MediaProperty::Enable;  // not applied: see RunOnce
    }
    return MediaProperty::Rate;
}

// The engine's GUI-thread time in its own handlers, where it counts it.
template <typename Engine>
int64_t HandlerNs(const Engine& engine)
{
    if constexpr (requires { engine.HandlerNanoseconds(); })
        return engine.HandlerNanoseconds();
    else
        return 0;
}

Result RunOnce(const Options& options, const std::vector<std::string>& files)
{
    Result result;
    CMediaAppState state;
    CMediaPlayerDlg dlg;
    dlg.Create();
    dlg.show();
    dlg.ApplyProperty(MediaProperty::Size, true, true, false, Vector3(480, 360, 0));
    dlg.SetFileList(files);
    const CPlaybinEngine& engine = dlg.m_player.Engine();
    if (!QTest::qWaitFor([&] { return engine.IsPlaying() && engine.Position().value_or(0) > 0; }, 30000)) {
        std::fprintf(stderr, "bench_player: the file does not play\n");
        return result;
    }

    const MediaProperty eProperty = PropertyOf(options.eMode);
    const double dPeriodNs = 1e9 / options.dHz;
    const auto nTicks = static_cast<long>(options.dSeconds * options.dHz);
    result.holdUs.reserve(size_t(nTicks));
    result.lateMs.reserve(size_t(nTicks));
    double dAskedNs = 0.0;
    double dLastRate = dlg.m_dRate;

    result.nRssStartKb = ResidentKb();
    QElapsedTimer wall;
    wall.start();
    const int64_t nStartPosition = engine.Position().value_or(0);
    int64_t nHandlerNs = HandlerNs(engine);
    long nTick = 0;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const double dDueNs = double(nTick) * dPeriodNs;
        result.lateMs.push_back(std::max(0.0, double(wall.nsecsElapsed()) - dDueNs) / 1e6);
        const double dValue = ValueAt(options.eMode, dDueNs / 1e9, nTick);
        const int64_t nHandlersBefore = HandlerNs(engine);
        const auto before = std::chrono::steady_clock::now();
        if (options.eMode == Mode::State) {
            // No row pauses the player; the control's own calls do.
            if (dValue > 0)
                dlg.m_player.Play();
            else
                dlg.m_player.InvokeMethod2002();
        } else {
            dlg.ApplyProperty(eProperty, true, false, false, Vector3(dValue, 0, 0));
        }
        const auto after = std::chrono::steady_clock::now();
        // The call, and what the engine did on this thread since the last tick.
        const double dHandlersUs = double(nHandlersBefore - nHandlerNs) / 1e3;
        result.holdUs.push_back(std::chrono::duration<double, std::micro>(after - before).count() + dHandlersUs);
        nHandlerNs = HandlerNs(engine);
        dAskedNs += dLastRate * dPeriodNs;
        dLastRate = dlg.m_dRate;
        if (++nTick >= nTicks) {
            loop.quit();
            return;
        }
        const double dNextNs = double(nTick) * dPeriodNs - double(wall.nsecsElapsed());
        timer.start(std::max(0, int(dNextNs / 1e6)));
    });
    timer.start(0);
    loop.exec();

    result.dWallS = double(wall.nsecsElapsed()) / 1e9;
    if (options.eMode == Mode::Rate) {
        const int64_t nEndPosition = engine.Position().value_or(nStartPosition);
        result.dAdvanceS = double(nEndPosition - nStartPosition) / 1e9;
        result.dAskedS = dAskedNs / 1e9;
    }
    result.bPlayingAtEnd = engine.IsPlaying();
    result.nRssEndKb = ResidentKb();
    return result;
}

bool ParseMode(const QString& name, Mode& eMode)
{
    static const std::pair<const char*, Mode> kModes[] = {
        {"rate", Mode::Rate}, {"volume", Mode::Volume}, {"balance", Mode::Balance}, {"file", Mode::File}, {"state", Mode::State}};
    for (const auto& [pszName, e] : kModes)
        if (name == QLatin1String(pszName)) {
            eMode = e;
            return true;
        }
    return false;
}

bool ParseFormat(const QString& name, ClipFormat& eFormat)
{
    if (name == "webm")
        eFormat = ClipFormat::WebM;
    else if (name == "mp4")
        eFormat = ClipFormat::Mp4;
    else if (name == "ogg")
        eFormat = ClipFormat::Ogg;
    else
        return false;
    return true;
}

const char* FormatName(ClipFormat eFormat)
{
    switch (eFormat) {
    case ClipFormat::WebM: return "WebM";
    case ClipFormat::Mp4: return "MP4";
    case ClipFormat::Ogg: return "Ogg";
    }
    return "";
}

// The clips a run plays: the named file, one generated clip, or one of each
// container for file switches.
std::vector<std::string> Files(const Options& options, QTemporaryDir& folder)
{
    if (!options.strFile.empty())
        return {options.strFile};
    // Long enough for the fastest rate, so the measurement never spans a loop.
    const int nClipSeconds = int(std::ceil(options.dSeconds * 1.3)) + 10;
    std::vector<ClipFormat> formats = {options.eFormat};
    if (options.eMode == Mode::File)
        formats = {ClipFormat::WebM, ClipFormat::Mp4, ClipFormat::Ogg};
    std::vector<std::string> files;
    for (ClipFormat eFormat : formats) {
        const std::string strPath = folder.filePath(QStringLiteral("bench-%1s-%2").arg(nClipSeconds).arg(FormatName(eFormat)))
                                        .toStdString();
        std::string strError;
        if (!QFile::exists(QString::fromStdString(strPath)) && !GenerateClip(strPath, eFormat, nClipSeconds, &strError)) {
            std::fprintf(stderr, "bench_player: cannot generate a clip: %s\n", strError.c_str());
            return {};
        }
        files.push_back(strPath);
    }
    return files;
}

void PrintRow(std::vector<BenchResult>& results, const BenchRow& row)
{
    results.push_back(Evaluate(row));
    std::printf("%s\n", TableLine(results.back(), kStyleSignificant3).c_str());
    std::fflush(stdout);
}

int RunTable()
{
    const int nPairs = std::max(1, std::atoi(qgetenv("BENCH_PAIRS").isEmpty() ? "5" : qgetenv("BENCH_PAIRS").constData()));
    const double dSeconds = qgetenv("BENCH_SECONDS").isEmpty() ? 10.0 : qgetenv("BENCH_SECONDS").toDouble();
    QTemporaryDir folder;
    std::vector<BenchResult> rows;
    std::printf("%s\n", TableHeader().c_str());

    for (ClipFormat eFormat : {ClipFormat::WebM, ClipFormat::Mp4, ClipFormat::Ogg}) {
        const Options options{Mode::Rate, dSeconds, 120.0, eFormat, {}};
        const std::vector<std::string> files = Files(options, folder);
        if (files.empty())
            return 1;
        std::vector<double> advance, asked, holdP99;
        for (int i = 0; i < nPairs; ++i) {
            const Result r = RunOnce(options, files);
            if (r.holdUs.empty())
                return 1;
            advance.push_back(r.dAdvanceS / r.dWallS);
            asked.push_back(r.dAskedS / r.dWallS);
            holdP99.push_back(Percentile(r.holdUs, 0.99));
        }
        const std::string strName = FormatName(eFormat);
        PrintRow(rows, {strName + ": stream advance per wall second, Rate row at 120 Hz (0.75-1.25); reference: asked",
                        "s/s", advance, asked, "within 1 %", BenchRow::Goal::RatioWithin, 0.01});
        PrintRow(rows, {strName + ": GUI thread held per rate change, p99", "us", holdP99, {}, "< 200 us",
                        BenchRow::Goal::OursBelow, 200.0});
    }

    for (Mode eMode : {Mode::File, Mode::State}) {
        const Options options{eMode, dSeconds, 30.0, ClipFormat::WebM, {}};
        const std::vector<std::string> files = Files(options, folder);
        if (files.empty())
            return 1;
        std::vector<double> p50, p99, max;
        for (int i = 0; i < nPairs; ++i) {
            const Result r = RunOnce(options, files);
            if (r.holdUs.empty())
                return 1;
            p50.push_back(Percentile(r.holdUs, 0.5));
            p99.push_back(Percentile(r.holdUs, 0.99));
            max.push_back(*std::max_element(r.holdUs.begin(), r.holdUs.end()));
        }
        const std::string strWhat = eMode == Mode::File ? "file switch (WebM, MP4, Ogg in turn)" : "pause or play";
        for (auto [pszStat, values] : {std::pair{"p50", &p50}, std::pair{"p99", &p99}, std::pair{"max", &max}})
            PrintRow(rows, {"GUI thread held per " + strWhat + " at 30 Hz, " + pszStat, "us", *values, {}, "< 3000 us",
                            BenchRow::Goal::OursBelow, 3000.0});
    }

    if (const std::optional<std::string> path = AreaJsonPath("player"); path && !WriteJson(rows, *path)) {
        std::fprintf(stderr, "bench_player: cannot write %s\n", path->c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"property", "rate, volume, balance, file or state", "name", "rate"});
    parser.addOption({"seconds", "how long to run", "seconds", "60"});
    parser.addOption({"hz", "tracker updates per second", "hz", "120"});
    parser.addOption({"container", "generated clip: webm, mp4 or ogg", "name", "webm"});
    parser.addOption({"file", "play this file instead of a generated clip", "path"});
    parser.addOption({"table", "the player's rows of the benchmark table"});
    parser.process(app);
    if (parser.isSet("table"))
        return RunTable();

    Options options;
    options.dSeconds = parser.value("seconds").toDouble();
    options.dHz = parser.value("hz").toDouble();
    options.strFile = parser.value("file").toStdString();
    if (!ParseMode(parser.value("property").toLower(), options.eMode)
        || !ParseFormat(parser.value("container").toLower(), options.eFormat) || options.dSeconds <= 0
        || options.dHz <= 0) {
        std::fprintf(stderr, "bench_player: bad options (see --help)\n");
        return 2;
    }
    QTemporaryDir folder;
    const std::vector<std::string> files = Files(options, folder);
    if (files.empty())
        return 1;
    const Result r = RunOnce(options, files);
    if (r.holdUs.empty())
        return 1;
    std::printf("%s at %.0f Hz for %.1f s wall, %zu changes through ApplyProperty\n",
                parser.value("property").toLower().toUtf8().constData(), options.dHz, r.dWallS, r.holdUs.size());
    std::printf("GUI thread held per change: median %.1f us, p99 %.1f us, max %.1f us\n", Percentile(r.holdUs, 0.5),
                Percentile(r.holdUs, 0.99), *std::max_element(r.holdUs.begin(), r.holdUs.end()));
    std::printf("tick lateness: median %.2f ms, p99 %.2f ms, max %.2f ms\n", Percentile(r.lateMs, 0.5),
                Percentile(r.lateMs, 0.99), *std::max_element(r.lateMs.begin(), r.lateMs.end()));
    if (options.eMode == Mode::Rate)
        std::printf("playback advance: %.3f s per wall second (asked %.3f), ratio %.3f\n", r.dAdvanceS / r.dWallS,
                    r.dAskedS / r.dWallS, r.dAdvanceS / r.dAskedS);
    std::printf("playing at the end: %s\n", r.bPlayingAtEnd ? "yes" : "no");
    std::printf("resident memory: %ld kB at the start, %ld kB at the end (%+ld kB, %+.2f kB per change)\n",
                r.nRssStartKb, r.nRssEndKb, r.nRssEndKb - r.nRssStartKb,
                double(r.nRssEndKb - r.nRssStartKb) / double(r.holdUs.size()));
    return 0;
}
