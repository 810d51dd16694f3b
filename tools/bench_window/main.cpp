// The player window's figures, each side by side with its reference in one
// run, alternating, BENCH_PAIRS pairs (default 5):
//   - report sent to the X server's ConfigureNotify, Position row, p50 and
//     p99, with reports at 20, 60, 120 and 240 Hz, each waiting for the move
//     before it and streaming, against a minimal Xlib program that moves its
//     own window (and, with --before, against an earlier build of ours);
//   - video frames shown, and the p99 gap between them, while Position and
//     Size change at 120 Hz for 30 s, against the same window standing still;
//   - whole-process CPU with the Size row at 240 Hz, against gst-launch
//     playbin playing the same clip.
// The client is the real program, connected to this tool as its tracking
// server; frames are read off the screen (the clip codes its frame numbers).
// Prints one table row per figure and writes them to $BENCH_OUT/window.json.
//
//   bench_window [--client PATH] [--before PATH] [--only latency|frames|cpu]
//   bench_window --mover PORT        (the reference mover, started by the tool)
//
// Needs an X server with a window manager: run it under scripts/with-session.sh.
// With BENCH_DEBUG set it names the process id of each program it measures
// (for strace or perf). BENCH_CASE=<Hz>w|s (e.g. 60s) runs only that latency
// case, waiting or streaming; BENCH_SAMPLES=<folder> writes each latency
// run's times there, one a line, in the order the reports went.
#include "BenchTable.h"
#include "CodedClip.h"
#include "Mover.h"
#include "XWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClipWidth = 640;
constexpr int kClipHeight = 480;
constexpr int kClipFps = 30;
constexpr int kClipFrames = 45 * kClipFps;
constexpr int kFramesDue = 30 * kClipFps;  // 30 s
constexpr int kLatencySamples = 200;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The tracking server's side of one connection.
class CServer {
public:
    CServer()
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof address;
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listen, 1);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &nLength);
        m_nPort = ntohs(address.sin_port);
    }
    ~CServer()
    {
        if (m_peer >= 0)
            close(m_peer);
        close(m_listen);
    }
    int Port() const { return m_nPort; }

    bool Accept(std::chrono::milliseconds timeout)
    {
        pollfd fd{m_listen, POLLIN, 0};
        if (poll(&fd, 1, int(timeout.count())) <= 0)
            return false;
        m_peer = accept(m_listen, nullptr, nullptr);
        const int nOne = 1;
        setsockopt(m_peer, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
        return m_peer >= 0;
    }

    void Report(int nTracker, double x, double y)
    {
        char text[128];
        const int n = std::snprintf(text, sizeof text, "[R=%d,D=1,X=%.3f,Y=%.3f,Z=0]", nTracker, x, y);
        send(m_peer, text, size_t(n), MSG_NOSIGNAL);
        // The client's "[RPT=On]" and anything else it says are not needed.
        char buffer[256];
        while (recv(m_peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }

private:
    int m_listen = -1;
    int m_peer = -1;
    int m_nPort = 0;
};

// A child process, ended with SIGTERM (then killed) when it goes.
class CChild {
public:
    CChild(const QString& strProgram, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        m_process.setProgram(strProgram);
        m_process.setArguments(arguments);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start();
        m_process.waitForStarted(10000);
    }
    ~CChild()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    long Pid() const { return long(m_process.processId()); }
    bool IsRunning() const { return m_process.state() == QProcess::Running; }

    // User and system time of all its threads so far, in seconds.
    double CpuSeconds() const
    {
        std::ifstream in("/proc/" + std::to_string(Pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t nName = text.rfind(')');
        if (nName == std::string::npos)
            return NAN;
        std::istringstream fields(text.substr(nName + 2));
        std::string field;
        double dTicks = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14 || i == 15)
                dTicks += std::stod(field);
            if (i == 15)
                break;
        }
        return dTicks / double(sysconf(_SC_CLK_TCK));
    }

private:
    QProcess m_process;
};

struct Options {
    QString strClient;
    QString strSelf;
    int nPairs = 5;
    QString strOnly;
    QString strBefore;  // an earlier build of the client, measured beside it
};

QProcessEnvironment ChildEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("VELTRANE_AUDIOSINK", "fakesink sync=true");
    environment.remove("VELTRANE_TRACE");
    return environment;
}

// The client's settings: Position bound to tracker 0 (x, y), Size to tracker
// 1 (x, y), both as they come; the clip, when given, plays at start.
QString WriteSettings(const QTemporaryDir& folder, int nPort, const QString& strClip)
{
    const QString strPath = folder.filePath("bench.ini");
    QFile file(strPath);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QTextStream out(&file);
    out << "[Veltrane Media]\nTitleBar=true\nSocketPort=" << nPort
        << "\nServerCount=1\nServer1=127.0.0.1\nAutoConnect=true\nAutoReconnect=false\n";
    if (!strClip.isEmpty())
        out << "AutoPlay=true\nFileCount=1\nFile1=" << strClip << "\n";
    else
        out << "AutoPlay=false\nFileCount=0\n";
    const char* const unbound = "0,0,0,0,0,0.000000,1.000000";
    out << "File=" << unbound << "\nEnable=" << unbound << "\nRate=" << unbound
        << "\nSize=1,2,1,1,0,0.000000,1.000000\nPosition=1,1,1,1,0,0.000000,1.000000\nBlank=" << unbound
        << "\nVolume=" << unbound << "\nBalance=" << unbound << "\nMute=" << unbound << "\n";
    return strPath;
}

// A client or mover connected to server, and its window that moves on a
// Position report; nullopt when it did not come up.
struct Connected {
    std::unique_ptr<CChild> pChild;
    unsigned long window = 0;
};

std::optional<Connected> StartConnected(CServer& server, CXWatch& watch, std::unique_ptr<CChild> pChild,
                                        size_t nWindows)
{
    Connected connected{std::move(pChild)};
    if (!server.Accept(20s)) {
        std::fprintf(stderr, "bench_window: the program did not connect\n");
        return std::nullopt;
    }
    std::vector<unsigned long> windows;
    const auto deadline = Clock::now() + 20s;
    while ((windows = watch.WindowsOf(connected.pChild->Pid())).size() < nWindows && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    watch.Watch(windows);
    if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
        std::fprintf(stderr, "bench_window: measuring pid %ld (%zu windows)\n", connected.pChild->Pid(),
                     windows.size());
    // The window that moves is the one to watch.
    for (int nAttempt = 0; nAttempt < 50 && connected.window == 0; ++nAttempt) {
        server.Report(0, 100 + nAttempt, 100);
        if (auto window = watch.NextConfigure(200ms))
            connected.window = *window;
    }
    if (connected.window == 0) {
        std::fprintf(stderr, "bench_window: no window of the program moved\n");
        return std::nullopt;
    }
    watch.Watch({connected.window});
    return connected;
}

std::unique_ptr<CChild> StartClient(const Options& options, const QTemporaryDir& folder, const CServer& server,
                                    const QString& strClip)
{
    return std::make_unique<CChild>(options.strClient, QStringList{WriteSettings(folder, server.Port(), strClip)},
                                    ChildEnvironment());
}

// Report-to-configure times in microseconds with reports at nHz: bStream
// sends on every tick whatever the window does, and a report's time ends
// with the first frame position of that report or a later one (a position
// merged away is shown by the later one); otherwise each report waits for
// its own move before the next tick's report goes.
std::vector<double> MeasureLatency(const QString& strProgram, const Options& options, bool bMover, int nHz,
                                   bool bStream)
{
    CServer server;
    CXWatch watch;
    QTemporaryDir folder;
    auto pChild = bMover ? std::make_unique<CChild>(options.strSelf,
                                                    QStringList{"--mover", QString::number(server.Port())},
                                                    ChildEnvironment())
                         : std::make_unique<CChild>(strProgram, QStringList{WriteSettings(folder, server.Port(), {})},
                                                    ChildEnvironment());
    auto connected = StartConnected(server, watch, std::move(pChild), bMover ? 1 : 2);
    std::vector<double> times;
    if (!connected)
        return times;
    // Every report a place of its own: x runs fastest, y steps after 300.
    const auto place = [](int k) { return std::pair(150 + k % 300, 120 + (k / 300) % 200); };
    const auto indexOf = [](std::pair<int, int> at) {
        const int x = at.first - 150, y = at.second - 120;
        return x >= 0 && x < 300 && y >= 0 && y < 200 ? y * 300 + x : -1;
    };
    const int nSamples = std::clamp(nHz * 4, kLatencySamples, 3 * kLatencySamples);
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / nHz));
    std::this_thread::sleep_for(200ms);
    watch.Drain();
    std::vector<Clock::time_point> sent;
    size_t nAnswered = 0;  // reports before this one have their time
    auto nextTick = Clock::now();
    const auto take = [&](std::chrono::milliseconds timeout) {
        const std::optional<std::pair<int, int>> at = watch.NextFramePosition(timeout);
        if (!at)
            return;
        const int j = indexOf(*at);
        const auto now = Clock::now();
        for (; j >= 0 && nAnswered <= size_t(j) && nAnswered < sent.size(); ++nAnswered)
            times.push_back(Seconds(now - sent[nAnswered]) * 1e6);
    };
    for (int k = 0; k < nSamples; ++k) {
        while (Clock::now() < nextTick) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
            if (bStream)
                take(left);
            else
                std::this_thread::sleep_until(nextTick);
        }
        const auto [x, y] = place(k);
        sent.push_back(Clock::now());
        server.Report(0, x, y);
        nextTick += period;
        if (!bStream) {
            const auto deadline = Clock::now() + 1000ms;
            while (nAnswered < sent.size() && Clock::now() < deadline)
                take(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) + 1ms);
            nAnswered = sent.size();  // a report that never moved it is left out
            nextTick = std::max(nextTick, Clock::now());
        }
    }
    const auto deadline = Clock::now() + 1000ms;
    while (nAnswered < sent.size() && Clock::now() < deadline)
        take(100ms);
    if (const QByteArray dir = qgetenv("BENCH_SAMPLES"); !dir.isEmpty()) {
        static int s_nRun = 0;
        const std::string path = dir.toStdString() + "/" + (bMover ? "mover" : strProgram == options.strClient ? "ours" : "before") + "-" + std::to_string(nHz)
                                 + (bStream ? "s" : "w") + "-" + std::to_string(s_nRun++) + ".txt";
        std::ofstream out(path);
        for (double t : times)
            out << t << "\n";
    }
    return times;
}

struct FrameRun {
    double dShown = NAN;    // distinct frames seen of kFramesDue
    double dP99GapMs = NAN;
};

// The frames shown over 30 s of playback, the window moving and resizing at
// 120 Hz (bMoving) or standing still.
FrameRun MeasureFrames(const Options& options, const QString& strClip, bool bMoving)
{
    CServer server;
    CXWatch watch;
    QTemporaryDir folder;
    FrameRun run;
    auto connected = StartConnected(server, watch, StartClient(options, folder, server, strClip), 2);
    if (!connected)
        return run;
    server.Report(1, kClipWidth, kClipHeight);
    const auto shown = [&] { return watch.ShownFrame(connected->window); };
    const auto ready = Clock::now() + 20s;
    while (!shown() && Clock::now() < ready)
        std::this_thread::sleep_for(5ms);

    const auto start = Clock::now();
    const auto tick = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 120));
    auto nextTick = start;
    std::vector<std::pair<double, int>> seen;  // (seconds, frame) at each change
    int nLast = -1;
    while (Clock::now() - start < 33s) {
        const auto now = Clock::now();
        if (bMoving && now >= nextTick) {
            const double t = Seconds(now - start);
            const double a = 2 * std::numbers::pi * t;
            server.Report(0, 200 + 80 * std::sin(a / 3), 150 + 60 * std::cos(a / 3));
            server.Report(1, kClipWidth + 40 * std::sin(a / 2), kClipHeight + 30 * std::sin(a / 2.5));
            nextTick += tick;
        }
        if (auto frame = shown(); frame && *frame != nLast) {
            nLast = *frame;
            seen.emplace_back(Seconds(Clock::now() - start), nLast);
        }
        std::this_thread::sleep_until(std::min(nextTick, Clock::now() + 2ms));
    }
    // 30 s of frames due from the first one shown after a second of motion.
    const auto first = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.first >= 1.0; });
    if (first == seen.end())
        return run;
    const int n0 = first->second;
    std::set<int> frames;
    std::vector<double> gaps;
    for (auto it = first; it != seen.end(); ++it) {
        if (it->second < n0 || it->second >= n0 + kFramesDue)
            continue;
        if (!frames.empty())
            gaps.push_back((it->first - std::prev(it)->first) * 1000);
        frames.insert(it->second);
    }
    run.dShown = double(frames.size());
    run.dP99GapMs = Percentile(gaps, 0.99);
    return run;
}

// Cores used over 10 s, after 3 s to settle: the client with the Size row at
// 240 Hz (bOurs), or gst-launch playbin playing the clip alone.
double MeasureCpu(const Options& options, const QString& strClip, bool bOurs)
{
    constexpr auto kSettle = 3s, kMeasure = 10s;
    if (!bOurs) {
        CChild player("gst-launch-1.0",
                      {"-q", "playbin", "uri=file://" + strClip, "video-sink=ximagesink",
                       "audio-sink=fakesink sync=true"},
                      ChildEnvironment());
        std::this_thread::sleep_for(kSettle);
        const double dBefore = player.CpuSeconds();
        std::this_thread::sleep_for(kMeasure);
        return player.IsRunning() ? (player.CpuSeconds() - dBefore) / Seconds(kMeasure) : NAN;
    }
    CServer server;
    CXWatch watch;
    QTemporaryDir folder;
    auto connected = StartConnected(server, watch, StartClient(options, folder, server, strClip), 2);
    if (!connected)
        return NAN;
    const auto start = Clock::now();
    const auto tick = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 240));
    auto nextTick = start;
    double dBefore = NAN;
    while (Clock::now() - start < kSettle + kMeasure) {
        if (std::isnan(dBefore) && Clock::now() - start >= kSettle)
            dBefore = connected->pChild->CpuSeconds();
        const double a = 2 * std::numbers::pi * Seconds(Clock::now() - start);
        server.Report(1, kClipWidth + 40 * std::sin(a / 2), kClipHeight + 30 * std::sin(a / 2.5));
        watch.Drain();
        nextTick += tick;
        std::this_thread::sleep_until(nextTick);
    }
    return connected->pChild->IsRunning() ? (connected->pChild->CpuSeconds() - dBefore) / Seconds(kMeasure) : NAN;
}

// A figure missing either side (its runs failed) is left out of the table.
void PrintAndWrite(const std::vector<BenchRow>& rows)
{
    std::vector<BenchResult> results;
    std::printf("%s\n", TableHeader().c_str());
    for (const BenchRow& row : rows) {
        if (row.ours.empty() || row.reference.empty())
            continue;
        results.push_back(Evaluate(row));
        std::printf("%s\n", TableLine(results.back(), kStyleSignificant4).c_str());
    }
    std::fflush(stdout);
    if (const std::optional<std::string> path = AreaJsonPath("window"); path && !WriteJson(results, *path))
        std::fprintf(stderr, "bench_window: cannot write %s\n", path->c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--mover") == 0)
        return RunMover(std::atoi(argv[2]));

    QCoreApplication app(argc, argv);
    Options options;
    options.strSelf = QCoreApplication::applicationFilePath();
    options.strClient = QDir(QCoreApplication::applicationDirPath()).filePath("../../app/veltrane-media");
    options.nPairs = std::max(1, qEnvironmentVariableIntValue("BENCH_PAIRS"));
    if (qEnvironmentVariableIsEmpty("BENCH_PAIRS"))
        options.nPairs = 5;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--client")
            options.strClient = arguments[i + 1];
        else if (arguments[i] == "--before")
            options.strBefore = arguments[i + 1];
        else if (arguments[i] == "--only")
            options.strOnly = arguments[i + 1];
    }
    if (!QFileInfo(options.strClient).isExecutable()) {
        std::fprintf(stderr, "bench_window: %s is not built\n", qPrintable(options.strClient));
        return 1;
    }
    if (!CXWatch().IsOpen()) {
        std::fprintf(stderr, "bench_window: needs an X display (scripts/with-session.sh)\n");
        return 1;
    }
    const auto wanted = [&](const char* pszFigure) { return options.strOnly.isEmpty() || options.strOnly == pszFigure; };

    QTemporaryDir clipFolder;
    const QString strClip = clipFolder.filePath("coded.webm");
    if (wanted("frames") || wanted("cpu")) {
        std::string strError;
        if (!WriteCodedClip(strClip.toStdString(), kClipWidth, kClipHeight, kClipFps, kClipFrames, &strError)) {
            std::fprintf(stderr, "bench_window: no clip: %s\n", strError.c_str());
            return 1;
        }
    }

    using Goal = BenchRow::Goal;
    // Latency at each report rate, waiting and streaming: ours, the mover and,
    // with --before, an earlier build of ours, in a new order each round.
    struct LatencyFigure {
        int nHz;
        bool bStream;
        BenchRow p50, p99, p50Before, p99Before;
    };
    std::vector<LatencyFigure> latency;
    for (int nHz : {20, 60, 120, 240}) {
        for (bool bStream : {false, true}) {
            const std::string strWhat = "report to ConfigureNotify, Position row, " + std::to_string(nHz) + " Hz, "
                                        + (bStream ? "streaming" : "waiting for each move");
            const auto row = [&](const char* pszP, const char* pszReference) {
                return BenchRow{strWhat + ", " + pszP, "us", {}, {}, std::string("<= 1.2x ") + pszReference,
                                Goal::RatioAtMost, 1.2};
            };
            latency.push_back({nHz, bStream, row("p50", "minimal Xlib mover"), row("p99", "minimal Xlib mover"),
                               row("p50, ours against the build before", "build before"),
                               row("p99, ours against the build before", "build before")});
            latency.back().p50Before.strTarget = latency.back().p99Before.strTarget = "-";
            latency.back().p50Before.eGoal = latency.back().p99Before.eGoal = Goal::None;
        }
    }
    BenchRow shown{"frames shown of 900 in 30 s, Position and Size at 120 Hz", "frames", {}, {},
                   "900 of 900 (still window)", Goal::OursAtLeast, double(kFramesDue)};
    BenchRow gap{"p99 frame gap, Position and Size at 120 Hz", "ms", {}, {}, "<= 1.1x still window",
                 Goal::RatioAtMost, 1.1};
    BenchRow cpu{"whole-process CPU, Size row at 240 Hz, 640x480 30 fps clip", "cores", {}, {},
                 "<= 2x gst-launch playbin alone", Goal::RatioAtMost, 2.0};

    for (int nPair = 0; nPair < options.nPairs; ++nPair) {
        std::fprintf(stderr, "bench_window: pair %d of %d\n", nPair + 1, options.nPairs);
        if (wanted("latency")) {
            for (LatencyFigure& figure : latency) {
                if (const QByteArray c = qgetenv("BENCH_CASE"); !c.isEmpty()
                    && c != QByteArray::number(figure.nHz) + (figure.bStream ? "s" : "w"))
                    continue;
                // 0 ours, 1 the mover, 2 the build before; the first turns each round.
                std::vector<int> sides{0, 1};
                if (!options.strBefore.isEmpty())
                    sides.push_back(2);
                std::rotate(sides.begin(), sides.begin() + nPair % int(sides.size()), sides.end());
                std::vector<double> p50s(3, NAN), p99s(3, NAN);
                for (int nSide : sides) {
                    const std::vector<double> times
                        = MeasureLatency(nSide == 2 ? options.strBefore : options.strClient, options, nSide == 1,
                                         figure.nHz, figure.bStream);
                    if (times.size() < kLatencySamples / 2)
                        continue;
                    p50s[nSide] = Percentile(times, 0.5);
                    p99s[nSide] = Percentile(times, 0.99);
                }
                const auto add = [](BenchRow& row, double dOurs, double dReference) {
                    if (!std::isnan(dOurs) && !std::isnan(dReference)) {
                        row.ours.push_back(dOurs);
                        row.reference.push_back(dReference);
                    }
                };
                add(figure.p50, p50s[0], p50s[1]);
                add(figure.p99, p99s[0], p99s[1]);
                add(figure.p50Before, p50s[0], p50s[2]);
                add(figure.p99Before, p99s[0], p99s[2]);
            }
        }
        if (wanted("frames")) {
            for (bool bMoving : {true, false}) {
                const FrameRun run = MeasureFrames(options, strClip, bMoving);
                if (std::isnan(run.dShown))
                    continue;
                (bMoving ? shown.ours : shown.reference).push_back(run.dShown);
                (bMoving ? gap.ours : gap.reference).push_back(run.dP99GapMs);
            }
        }
        if (wanted("cpu")) {
            for (bool bOurs : {true, false}) {
                const double dCores = MeasureCpu(options, strClip, bOurs);
                if (!std::isnan(dCores))
                    (bOurs ? cpu.ours : cpu.reference).push_back(dCores);
            }
        }
    }
    std::vector<BenchRow> rows;
    for (const LatencyFigure& figure : latency) {
        rows.push_back(figure.p50);
        rows.push_back(figure.p99);
    }
    for (const LatencyFigure& figure : latency) {
        rows.push_back(figure.p50Before);
        rows.push_back(figure.p99Before);
    }
    rows.insert(rows.end(), {shown, gap, cpu});
    PrintAndWrite(rows);
    return 0;
}
