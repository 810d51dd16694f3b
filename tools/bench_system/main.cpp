// bench_system: the client as a whole against gst-launch-1.0 playbin playing
// the same clip, side by side in one run, alternating, BENCH_PAIRS pairs:
//   - CPU of all the client's threads while the simulator streams 6 trackers
//     at 240 Hz and Position, Size, Volume and Rate are bound (and each row
//     alone, and none), against playbin alone; the X server's CPU beside it;
//   - CPU of the client connected to a server that sends nothing, playing nothing;
//   - exec to the first video frame the X server shows, with audio to a
//     fakesink and with each program's default audio output (run it with a
//     sound server, scripts/with-sound.sh), for a clip with sound and one
//     without;
//   - CPU of the client playing at rates 1, 2, 4 and 8 (the Rate row bound
//     to a constant) against a playbin seeking to the same rate
//     (playbin_at_rate), so what decoding faster costs shows beside what
//     GStreamer alone pays for it;
//   - with BENCH_BEFORE naming an earlier build's client, its CPU with all
//     four rows and with Size alone, measured in the same rounds.
//
//   bench_system [--only cpu|rate|first] [BUILD_DIR]
//                                             the table (or one group of its
//                                             rows), rows also to $BENCH_OUT/system.json
//   bench_system --hold SCENARIO [SECONDS]    one scenario kept running (for perf, strace)
//
// Needs an X display (scripts/with-session.sh gives one). BENCH_WARMUP and
// BENCH_WINDOW (seconds, default 3 and 5) set when the CPU window opens after
// exec and how long it lasts. Audio goes to a synchronised fakesink in both.
#include "BenchTable.h"
#include "Child.h"
#include "ScreenWatch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Shared by both programs so that their audio work is alike. With sync=true the sink waits on the
// clock, so playback keeps real time without an audio device.
constexpr const char* kAudioSink = "fakesink sync=true";
constexpr int kTrackers = 6;
constexpr int kReportHz = 240;
// The clip's background, which nothing else on screen has: its first
// appearance in a new window is the first frame.
constexpr Rgb kClipBackground{0x20, 0x80, 0xc0};
// The share of the strip that has to match: across a window 640 wide, 8 rows hold 5120 pixels, so
// 1280 are enough.
constexpr double kPictureFraction = 0.25;

struct Paths {
    std::string strClient, strSim, strClip, strWork, strLog;
    std::string strSilentClip;  // the same picture without a sound track
    std::string strLongClip;    // the same, long enough for the rate group
    std::string strBefore;      // an earlier build's client ($BENCH_BEFORE), or ""
    std::string strVideoSink;  // for the reference
    std::string strPlaybinAtRate;  // the reference program for rates other than 1
};

// Rows as server,device,X,Y,Z,offset,scale; device d is the simulator's tracker d.
struct RowBinding {
    const char* pszKey;
    const char* pszValue;
};
constexpr RowBinding kPosition{"Position", "1,1,1,1,0,220.000000,120.000000"};  // 100..340
constexpr RowBinding kSize{"Size", "1,2,1,1,0,560.000000,80.000000"};            // 480..640
constexpr RowBinding kVolume{"Volume", "1,3,1,0,0,-1500.000000,1500.000000"};    // -3000..0
constexpr RowBinding kRate{"Rate", "1,4,1,0,0,1.000000,0.250000"};               // 0.75..1.25

enum class Kind { Playbin, Streamed, Idle, PlaybinAtRate, AtRate };

// The groups of rows, which --only chooses from.
enum class Group { Cpu, Rate, FirstFrame };

struct Scenario {
    const char* pszName;
    const char* pszFigure;
    Kind eKind;
    std::vector<RowBinding> rows;
    bool bBefore = false;  // the earlier build's client, measured only when one is given
    const char* pszRate = nullptr;  // PlaybinAtRate and AtRate: the rate played at
};

// The highest rate of the rate group, for the clip's length. Ours gets its
// rate from the Rate row bound to a constant (offset the rate, scale 0),
// driven by one still tracker at 10 Hz.
constexpr int kHighestRate = 8;

const std::vector<Scenario>& Scenarios()
{
    static const std::vector<Scenario> scenarios = {
        {"playbin", "", Kind::Playbin, {}},
        {"all", "CPU, 240 Hz x 6, Position+Size+Volume+Rate bound", Kind::Streamed, {kPosition, kSize, kVolume, kRate}},
        {"none", "CPU, 240 Hz x 6, no row bound", Kind::Streamed, {}},
        {"size", "CPU, 240 Hz x 6, Size alone", Kind::Streamed, {kSize}},
        {"position", "CPU, 240 Hz x 6, Position alone", Kind::Streamed, {kPosition}},
        {"rate", "CPU, 240 Hz x 6, Rate alone", Kind::Streamed, {kRate}},
        {"volume", "CPU, 240 Hz x 6, Volume alone", Kind::Streamed, {kVolume}},
        {"idle", "CPU, connected, no reports, nothing playing", Kind::Idle, {}},
        {"all-before", "", Kind::Streamed, {kPosition, kSize, kVolume, kRate}, true},
        {"size-before", "", Kind::Streamed, {kSize}, true},
        {"rate-before", "", Kind::Streamed, {kRate}, true},
        {"playbin-rate-1", "", Kind::PlaybinAtRate, {}, false, "1"},
        {"rate-1", "CPU, playing at rate 1, against playbin at rate 1", Kind::AtRate, {}, false, "1"},
        {"playbin-rate-2", "", Kind::PlaybinAtRate, {}, false, "2"},
        {"rate-2", "CPU, playing at rate 2, against playbin at rate 2", Kind::AtRate, {}, false, "2"},
        {"playbin-rate-4", "", Kind::PlaybinAtRate, {}, false, "4"},
        {"rate-4", "CPU, playing at rate 4, against playbin at rate 4", Kind::AtRate, {}, false, "4"},
        {"playbin-rate-8", "", Kind::PlaybinAtRate, {}, false, "8"},
        {"rate-8", "CPU, playing at rate 8, against playbin at rate 8", Kind::AtRate, {}, false, "8"},
    };
    return scenarios;
}

double EnvSeconds(const char* pszName, double dDefault)
{
    const char* psz = std::getenv(pszName);
    if (psz == nullptr || *psz == '\0')
        return dDefault;
    char* pEnd = nullptr;
    const double d = std::strtod(psz, &pEnd);
    // The whole text has to be a finite number above zero, so "5s", "inf", "0" and "-1" fall back
    // to the default.
    return *pEnd == '\0' && std::isfinite(d) && d > 0 ? d : dDefault;
}

int EnvPairs()
{
    const char* psz = std::getenv("BENCH_PAIRS");
    // Text without a leading number becomes 0, and anything not above zero gives 5 pairs.
    const int n = psz != nullptr ? std::atoi(psz) : 0;
    return n > 0 ? n : 5;
}

// A loopback listener for the idle case: the client connects and hears nothing.
class CSilentServer {
public:
    // The port stays 0 in the address, so the kernel picks a free one and getsockname reads it
    // back. If a step fails, m_nPort remains 0.
    CSilentServer()
    {
        m_nListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof address;
        if (m_nListen < 0 || ::bind(m_nListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_nListen, 4) != 0
            || ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&address), &nLength) != 0)
            return;
        m_nPort = ntohs(address.sin_port);
    }
    ~CSilentServer()
    {
        for (int fd : {m_nListen, m_nPeer})
            if (fd >= 0)
                ::close(fd);
    }
    int Port() const { return m_nPort; }
    bool Connected()
    {
        // The kernel completes connections from the listen backlog, so the client can connect long
        // before this is called. The listener is non-blocking, so with nobody waiting accept4
        // returns -1 at once and a later call can try again. An accepted peer is kept open until
        // the destructor.
        if (m_nPeer < 0)
            m_nPeer = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        return m_nPeer >= 0;
    }

private:
    int m_nListen = -1;
    int m_nPeer = -1;
    int m_nPort = 0;
};

// Replaces the file at strPath completely, so no setting from an earlier run remains. bPlay
// controls both AutoPlay and whether the clip is listed; strClip is ignored without it.
void WriteSettings(const std::string& strPath, int nPort, bool bConnect, bool bPlay, const std::string& strClip,
                   const std::vector<RowBinding>& rows)
{
    std::ofstream ini(strPath, std::ios::trunc);
    ini << "[Veltrane Media]\nTitleBar=true\nSocketPort=" << nPort << "\nServerCount=1\nServer1=127.0.0.1\n"
        << "AutoConnect=" << (bConnect ? "true" : "false") << "\nAutoReconnect=false\n"
        << "AutoPlay=" << (bPlay ? "true" : "false") << "\n";
    if (bPlay)
        ini << "FileCount=1\nFile1=" << strClip << "\n";
    else
        ini << "FileCount=0\n";
    for (const char* pszKey : {"File", "Enable", "Rate", "Size", "Position", "Blank", "Volume", "Balance", "Mute"}) {
        // Keys without a binding are still written, with server and device 0. With just kSize in
        // rows, the Size line carries its binding and the other eight keep this value.
        const char* pszValue = "0,0,0,0,0,0.000000,1.000000";
        for (const RowBinding& row : rows)
            if (std::strcmp(row.pszKey, pszKey) == 0)
                pszValue = row.pszValue;
        ini << pszKey << "=" << pszValue << "\n";
    }
}

// The default audio set-up leaves the output to each program's own choice.
CChild::Options ClientOptions(const Paths& paths, const std::string& strIni, bool bBefore = false,
                              bool bDefaultAudio = false)
{
    CChild::Options options;
    options.args = {bBefore ? paths.strBefore : paths.strClient, strIni};
    if (!bDefaultAudio)
        options.setEnv = {std::string("VELTRANE_AUDIOSINK=") + kAudioSink};
    options.unsetEnv = {"QT_QPA_PLATFORM", "VELTRANE_TRACE", "VELTRANE_VIDEOSINK"};
    if (bDefaultAudio)
        options.unsetEnv.push_back("VELTRANE_AUDIOSINK");
    options.strLog = paths.strLog;
    return options;
}

CChild::Options PlaybinOptions(const Paths& paths, const std::string& strClip = {}, bool bDefaultAudio = false)
{
    CChild::Options options;
    // The video sink the client picks (see VideoSinkLikeClient); left to
    // itself, playbin would try kmssink before ximagesink, which on a machine
    // without DRM spends over a second probing for a device.
    options.args = {"gst-launch-1.0", "-q", "playbin", "uri=file://" + (strClip.empty() ? paths.strClip : strClip),
                    "video-sink=" + paths.strVideoSink};
    if (!bDefaultAudio)
        options.args.push_back(std::string("audio-sink=\"") + kAudioSink + "\"");
    options.strLog = paths.strLog;
    return options;
}

void LogHeader(const Paths& paths, const std::string& strWhat)
{
    // The temporary stream is closed at the end of the statement, so the header is in the log
    // before a program started afterwards appends its output.
    std::ofstream(paths.strLog, std::ios::app) << "=== " << strWhat << "\n";
}

// A running scenario: the simulator or the silent server, and the program measured.
class CRun {
public:
    CRun(const Paths& paths, const Scenario& scenario) : m_scenario(scenario)
    {
        LogHeader(paths, scenario.pszName);
        if (scenario.eKind == Kind::Playbin) {
            m_pProgram = std::make_unique<CChild>(PlaybinOptions(paths));
            return;
        }
        if (scenario.eKind == Kind::PlaybinAtRate) {
            CChild::Options options;
            options.args = {paths.strPlaybinAtRate, "file://" + paths.strLongClip, scenario.pszRate, paths.strVideoSink,
                            kAudioSink};
            options.strLog = paths.strLog;
            m_pProgram = std::make_unique<CChild>(options);
            return;
        }
        const bool bAtRate = scenario.eKind == Kind::AtRate;
        std::vector<RowBinding> rows = scenario.rows;
        if (bAtRate) {
            m_strRateRow = std::string("1,1,1,0,0,") + scenario.pszRate + ".000000,0.000000";
            rows = {{"Rate", m_strRateRow.c_str()}};
        }
        int nPort = 0;
        if (scenario.eKind == Kind::Streamed || bAtRate) {
            CChild::Options sim;
            sim.args = {paths.strSim, "synthetic", "--port", "0", "--trackers", bAtRate ? "1" : std::to_string(kTrackers),
                        "--rate", bAtRate ? "10" : std::to_string(kReportHz), "--pattern", bAtRate ? "still" : "circle"};
            sim.bPipeStdout = true;
            sim.bPipeStderr = true;
            m_pSim = std::make_unique<CChild>(sim);
            std::string strLine;
            if (!m_pSim->ReadLine(strLine, 10.0)) {
                m_strError = "the simulator did not start";
                return;
            }
            nPort = std::atoi(strLine.substr(strLine.rfind(' ') + 1).c_str());
        } else {
            m_pSilent = std::make_unique<CSilentServer>();
            nPort = m_pSilent->Port();
        }
        const std::string strIni = paths.strWork + "/" + scenario.pszName + ".ini";
        WriteSettings(strIni, nPort, true, scenario.eKind != Kind::Idle, bAtRate ? paths.strLongClip : paths.strClip,
                      rows);
        m_pProgram = std::make_unique<CChild>(ClientOptions(paths, strIni, scenario.bBefore));
    }

    // A pid of -1 has no entry in /proc, so ProcessCpuSeconds turns it into a negative reading
    // that MeasureCpu rejects.
    pid_t Pid() const { return m_pProgram && m_pProgram->Started() ? m_pProgram->Pid() : -1; }

    // Why the run does not count, or "" while it does.
    std::string Problem()
    {
        // A start error is reported first, because the missing program that follows from it would
        // otherwise be described as one that ended early.
        if (!m_strError.empty())
            return m_strError;
        if (!m_pProgram || !m_pProgram->Running())
            return std::string(m_scenario.pszName) + ": the program ended early";
        if (m_pSim) {
            // "1 clients (1 streaming), N bytes sent", once a second.
            const std::string& strStatus = m_pSim->LastErrorLine();
            // An empty status, when no complete line has arrived yet, also lands here. The message
            // quotes the line, so the log shows what the simulator last said.
            if (strStatus.find("(1 streaming)") == std::string::npos)
                return std::string(m_scenario.pszName) + ": the client is not streaming (" + strStatus + ")";
        }
        // This call is also what accepts the client's connection, so asking is enough to find out
        // whether it arrived.
        if (m_pSilent && !m_pSilent->Connected())
            return std::string(m_scenario.pszName) + ": the client did not connect";
        return "";
    }

private:
    const Scenario& m_scenario;
    std::unique_ptr<CChild> m_pSim;
    std::unique_ptr<CSilentServer> m_pSilent;
    std::unique_ptr<CChild> m_pProgram;
    std::string m_strError;
    std::string m_strRateRow;
};

// Both values are in cores, that is, CPU seconds per second of wall time. A negative dServer means
// that the X server's time could not be read.
struct CpuSample {
    double dProgram = -1, dServer = -1;
};

std::optional<CpuSample> MeasureCpu(const Paths& paths, const Scenario& scenario, pid_t serverPid, double dWarmup,
                                    double dWindow)
{
    // The program starts here and is stopped when run goes out of scope, on the failing path too,
    // so the next scenario does not share the machine with it.
    CRun run(paths, scenario);
    SleepSeconds(dWarmup);
    const pid_t pid = run.Pid();
    const double t0 = MonotonicSeconds();
    const double c0 = ProcessCpuSeconds(pid);
    const double x0 = ProcessCpuSeconds(serverPid);
    SleepSeconds(dWindow);
    const double c1 = ProcessCpuSeconds(pid);
    const double x1 = ProcessCpuSeconds(serverPid);
    // Dividing by the measured time instead of dWindow absorbs a sleep that ran long. CPU time
    // going from 1.2 s to 2.2 s over 5.0 s gives 0.2 cores; several busy threads can push the
    // value above 1.
    const double dWall = MonotonicSeconds() - t0;
    // Asked after the window has closed, so a program that died during it is noticed and its
    // sample dropped.
    const std::string strProblem = run.Problem();
    if (!strProblem.empty() || c0 < 0 || c1 < 0) {
        std::fprintf(stderr, "bench_system: %s; run not counted\n", strProblem.c_str());
        return std::nullopt;
    }
    CpuSample sample;
    sample.dProgram = (c1 - c0) / dWall;
    // An unreadable X server does not cost the program's sample. dServer stays at -1, and
    // serverCpu in main filters it out later.
    if (x0 >= 0 && x1 >= 0)
        sample.dServer = (x1 - x0) / dWall;
    return sample;
}

// How a first frame is measured: which clip, and whether the audio output is
// each program's own default (a synchronised fakesink otherwise).
struct FirstFrameCase {
    const char* pszFigure;
    bool bSilentClip;
    bool bDefaultAudio;
};
constexpr FirstFrameCase kFirstFrameCases[] = {
    {"exec to first video frame on screen", false, false},
    {"exec to first video frame on screen, default audio output, clip with sound", false, true},
    {"exec to first video frame on screen, default audio output, clip without sound", true, true},
};

// Milliseconds from spawn to the first frame on screen; nullopt if none came.
std::optional<double> MeasureFirstFrame(const Paths& paths, bool bOurs, CScreenWatch& screen,
                                        const FirstFrameCase& c = kFirstFrameCases[0])
{
    LogHeader(paths, std::string(bOurs ? "first frame, ours: " : "first frame, playbin: ") + c.pszFigure);
    const std::string strIni = paths.strWork + "/first-frame.ini";
    const std::string& strClip = c.bSilentClip ? paths.strSilentClip : paths.strClip;
    if (bOurs)
        WriteSettings(strIni, 1, false, true, strClip, {});
    screen.MarkWindows();
    const CChild::Options options = bOurs ? ClientOptions(paths, strIni, false, c.bDefaultAudio)
                                          : PlaybinOptions(paths, strClip, c.bDefaultAudio);
    const double t0 = MonotonicSeconds();
    CChild program(options);
    const double t1 = screen.WaitForPicture(kClipBackground, kPictureFraction, t0 + 15.0);
    if (t1 < 0) {
        std::fprintf(stderr, "bench_system: no frame of %s on screen within 15 s (%s)\n", bOurs ? "ours" : "playbin",
                     screen.LastLook().c_str());
        return std::nullopt;
    }
    return (t1 - t0) * 1000.0;
}

bool MakeClip(const Paths& paths, const std::string& strClip, double dSeconds, bool bSilent = false)
{
    if (fs::exists(strClip))
        return true;
    const int nFrames = int(std::ceil(dSeconds * 30));
    const int nAudioBuffers = int(std::ceil(dSeconds * 44100 / 1024));
    char aBackground[16];
    std::snprintf(aBackground, sizeof aBackground, "0xff%02x%02x%02x", kClipBackground.r, kClipBackground.g,
                  kClipBackground.b);
    const std::string strPart = strClip + ".part";
    CChild::Options options;
    options.args = {"gst-launch-1.0", "-q", "webmmux", "name=mux", "!", "filesink", "location=" + strPart,
                    "videotestsrc", "pattern=ball", std::string("background-color=") + aBackground,
                    "foreground-color=0xffffffff", "num-buffers=" + std::to_string(nFrames), "!",
                    "video/x-raw,width=640,height=480,framerate=30/1", "!", "videoconvert", "!", "vp8enc",
                    "deadline=1", "target-bitrate=1000000", "!", "queue", "!", "mux."};
    if (!bSilent) {
        for (const char* psz : {"audiotestsrc", "wave=sine", "freq=440", "volume=0.25", "samplesperbuffer=1024"})
            options.args.push_back(psz);
        for (const std::string& str : {"num-buffers=" + std::to_string(nAudioBuffers), std::string("!"),
                                       std::string("audio/x-raw,rate=44100,channels=2"), std::string("!"),
                                       std::string("audioconvert"), std::string("!"), std::string("vorbisenc"),
                                       std::string("!"), std::string("queue"), std::string("!"), std::string("mux.")})
            options.args.push_back(str);
    }
    options.strLog = paths.strLog;
    CChild encoder(options);
    const double dDeadline = MonotonicSeconds() + 300;
    while (encoder.Running() && MonotonicSeconds() < dDeadline)
        SleepSeconds(0.1);
    std::error_code error;
    fs::rename(strPart, strClip, error);
    return !error && fs::file_size(strClip, error) > 0;
}

// The client takes xvimagesink where it opens (the display has XVideo
// adaptors), ximagesink otherwise; the reference gets the same.
std::string VideoSinkLikeClient(const Paths& paths)
{
    CChild::Options options;
    options.args = {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=1", "!", "xvimagesink"};
    options.strLog = paths.strLog;
    CChild probe(options);
    const double dDeadline = MonotonicSeconds() + 20;
    while (probe.Running() && MonotonicSeconds() < dDeadline)
        SleepSeconds(0.02);
    // A probe that failed, did not start or is still running after 20 s counts as no xvimagesink.
    // In the last case its destructor stops it on return.
    return probe.ExitedWithSuccess() ? "xvimagesink" : "ximagesink";
}

std::optional<Paths> FindPaths(const char* pszBuild)
{
    Paths paths;
    std::error_code error;
    const fs::path build = pszBuild != nullptr ? fs::absolute(pszBuild)
                                               : fs::read_symlink("/proc/self/exe", error).parent_path() / "../..";
    paths.strClient = fs::weakly_canonical(build / "app/veltrane-media").string();
    paths.strSim = fs::weakly_canonical(build / "tools/tracksim/veltrane-tracksim").string();
    paths.strPlaybinAtRate = fs::weakly_canonical(build / "tools/bench_system/playbin_at_rate").string();
    for (const std::string& s : {paths.strClient, paths.strSim, paths.strPlaybinAtRate}) {
        if (::access(s.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "bench_system: %s is not built\n", s.c_str());
            return std::nullopt;
        }
    }
    const char* pszOut = std::getenv("BENCH_OUT");
    const fs::path out = fs::absolute(pszOut != nullptr && *pszOut != '\0' ? fs::path(pszOut) : build / "bench");
    paths.strWork = (out / "system").string();
    fs::create_directories(paths.strWork, error);
    paths.strClip = paths.strWork + "/clip-640x480-30fps.webm";
    paths.strSilentClip = paths.strWork + "/clip-640x480-30fps-silent.webm";
    if (const char* pszBefore = std::getenv("BENCH_BEFORE"); pszBefore != nullptr && *pszBefore != '\0') {
        paths.strBefore = fs::absolute(pszBefore).string();
        if (::access(paths.strBefore.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "bench_system: BENCH_BEFORE=%s is not a program\n", pszBefore);
            return std::nullopt;
        }
    }
    paths.strLog = paths.strWork + "/programs.log";
    return paths;
}

const Scenario* FindScenario(const std::string& strName)
{
    // The operand order makes this a std::string comparison by content, not a comparison of
    // pointers. The result points into the static list and stays valid.
    for (const Scenario& s : Scenarios())
        if (strName == s.pszName)
            return &s;
    return nullptr;
}

int Hold(const Paths& paths, const std::string& strName, double dSeconds)
{
    const Scenario* pScenario = FindScenario(strName);
    if (pScenario == nullptr) {
        std::fprintf(stderr, "bench_system: unknown scenario %s\n", strName.c_str());
        return 2;
    }
    CRun run(paths, *pScenario);
    // The pids come first so that another tool can attach while the scenario runs. The flush below
    // is needed because stdout is buffered when it goes to a pipe, and the text would otherwise
    // wait until exit.
    std::printf("pid %d\n", int(run.Pid()));
    std::printf("xserver %d\n", int(CScreenWatch().ServerPid()));
    std::fflush(stdout);
    SleepSeconds(dSeconds);
    // Problems are looked for once, after the sleep. The exit status is 1 for a run that went
    // wrong and 2 for an unknown name.
    const std::string strProblem = run.Problem();
    if (!strProblem.empty())
        std::fprintf(stderr, "bench_system: %s\n", strProblem.c_str());
    return strProblem.empty() ? 0 : 1;
}

Group GroupOf(const Scenario& scenario)
{
    return scenario.eKind == Kind::AtRate || scenario.eKind == Kind::PlaybinAtRate ? Group::Rate : Group::Cpu;
}

std::optional<Group> ParseGroup(const char* psz)
{
    if (std::strcmp(psz, "cpu") == 0)
        return Group::Cpu;
    if (std::strcmp(psz, "rate") == 0)
        return Group::Rate;
    if (std::strcmp(psz, "first") == 0)
        return Group::FirstFrame;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool bHold = argc >= 3 && std::strcmp(argv[1], "--hold") == 0;
    std::optional<Group> only;
    int nArg = 1;
    if (!bHold && argc >= 3 && std::strcmp(argv[1], "--only") == 0) {
        only = ParseGroup(argv[2]);
        if (!only) {
            std::fprintf(stderr, "bench_system: --only takes cpu, rate or first\n");
            return 2;
        }
        nArg = 3;
    }
    const auto runs = [&only](Group eGroup) { return !only || *only == eGroup; };
    std::optional<Paths> paths = FindPaths(!bHold && argc > nArg ? argv[nArg] : nullptr);
    if (!paths)
        return 1;
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "bench_system: needs an X display (run it under scripts/with-session.sh)\n");
        return 1;
    }
    const double dWarmup = EnvSeconds("BENCH_WARMUP", 3.0);
    const double dWindow = EnvSeconds("BENCH_WINDOW", 5.0);
    // Long enough not to end during a window, played up to 1.25 times as
    // fast; the rate group's clip up to kHighestRate times as fast.
    const double dClipSeconds = std::max(20.0, (dWarmup + dWindow) * 1.25 + 5);
    const int nLongSeconds = int(std::ceil((dWarmup + dWindow) * kHighestRate + 5));
    paths->strLongClip = paths->strWork + "/clip-640x480-30fps-" + std::to_string(nLongSeconds) + "s.webm";
    if (!MakeClip(*paths, paths->strClip, dClipSeconds) || !MakeClip(*paths, paths->strSilentClip, dClipSeconds, true)
        || ((bHold || runs(Group::Rate)) && !MakeClip(*paths, paths->strLongClip, nLongSeconds))) {
        std::fprintf(stderr, "bench_system: could not make the clip (see %s)\n", paths->strLog.c_str());
        return 1;
    }
    paths->strVideoSink = VideoSinkLikeClient(*paths);
    if (bHold)
        return Hold(*paths, argv[2], argc >= 4 ? std::atof(argv[3]) : 20.0);

    CScreenWatch screen;
    if (!screen.Open()) {
        std::fprintf(stderr, "bench_system: cannot open the display\n");
        return 1;
    }
    const pid_t serverPid = screen.ServerPid();
    const int nPairs = EnvPairs();
    std::fprintf(stderr, "bench_system: %d pairs, CPU window %.1f s after %.1f s, reference video sink %s, clip %s\n",
                 nPairs, dWindow, dWarmup, paths->strVideoSink.c_str(), paths->strClip.c_str());

    const std::vector<Scenario>& scenarios = Scenarios();
    std::vector<std::vector<CpuSample>> samples(scenarios.size());
    constexpr size_t kFirstCases = std::size(kFirstFrameCases);
    std::vector<double> firstOurs[kFirstCases], firstPlaybin[kFirstCases];
    // One unmeasured start of each, so both find the plugin registry and the
    // clip in the caches.
    MeasureFirstFrame(*paths, true, screen);
    MeasureFirstFrame(*paths, false, screen);
    for (int nPair = 0; nPair < nPairs; ++nPair) {
        // Alternate which goes first, so a drift of the machine hits both alike.
        const bool bForward = nPair % 2 == 0;
        for (size_t i = 0; i < scenarios.size(); ++i) {
            const size_t n = bForward ? i : scenarios.size() - 1 - i;
            if ((scenarios[n].bBefore && paths->strBefore.empty()) || !runs(GroupOf(scenarios[n])))
                continue;
            if (auto sample = MeasureCpu(*paths, scenarios[n], serverPid, dWarmup, dWindow)) {
                samples[n].push_back(*sample);
                std::fprintf(stderr, "bench_system: %s: %.3f cores, X server %.3f\n", scenarios[n].pszName,
                             sample->dProgram, sample->dServer);
            }
        }
        for (size_t c = 0; c < kFirstCases && runs(Group::FirstFrame); ++c) {
            for (bool bOurs : {bForward, !bForward}) {
                if (auto ms = MeasureFirstFrame(*paths, bOurs, screen, kFirstFrameCases[c])) {
                    (bOurs ? firstOurs[c] : firstPlaybin[c]).push_back(*ms);
                    std::fprintf(stderr, "bench_system: %s, %s: %.1f ms\n", kFirstFrameCases[c].pszFigure,
                                 bOurs ? "ours" : "playbin", *ms);
                }
            }
        }
        std::fprintf(stderr, "bench_system: pair %d of %d done\n", nPair + 1, nPairs);
    }

    auto programCpu = [&samples](size_t n) {
        std::vector<double> v;
        for (const CpuSample& s : samples[n])
            v.push_back(s.dProgram);
        return v;
    };
    auto serverCpu = [&samples](size_t n) {
        std::vector<double> v;
        for (const CpuSample& s : samples[n])
            if (s.dServer >= 0)
                v.push_back(s.dServer);
        return v;
    };
    const auto index = [&scenarios](const char* pszName) {
        return size_t(std::find_if(scenarios.begin(), scenarios.end(),
                                   [&](const Scenario& sc) { return std::strcmp(sc.pszName, pszName) == 0; })
                      - scenarios.begin());
    };
    std::vector<BenchRow> rows;
    if (runs(Group::Cpu)) {
        const std::vector<double> playbin = programCpu(0);
        for (size_t n = 1; n < scenarios.size(); ++n) {
            if (scenarios[n].bBefore || GroupOf(scenarios[n]) != Group::Cpu)
                continue;
            BenchRow row{scenarios[n].pszFigure, "cores", programCpu(n), {}, "", BenchRow::Goal::None, 0};
            if (scenarios[n].eKind == Kind::Idle) {
                row.strTarget = "< 0.01 cores";
                row.eGoal = BenchRow::Goal::OursBelow;
                row.dGoal = 0.01;
            } else {
                row.reference = playbin;
                if (n == 1) {
                    row.strTarget = "<= 2x";
                    row.eGoal = BenchRow::Goal::RatioAtMost;
                    row.dGoal = 2.0;
                }
            }
            rows.push_back(row);
        }
        rows.push_back({"X server CPU, 240 Hz x 6, Position+Size+Volume+Rate bound", "cores", serverCpu(1),
                        serverCpu(0), "", BenchRow::Goal::None, 0});
        // What the machine pays: each program with the X server's work for it,
        // summed per sample so both come from the same window.
        auto withServer = [&samples](size_t n) {
            std::vector<double> v;
            for (const CpuSample& s : samples[n])
                if (s.dServer >= 0)
                    v.push_back(s.dProgram + s.dServer);
            return v;
        };
        rows.push_back({"client + X server CPU, 240 Hz x 6, Position+Size+Volume+Rate bound, vs playbin + X server",
                        "cores", withServer(1), withServer(0), "<= 2.5x", BenchRow::Goal::RatioAtMost, 2.5});
    }
    if (runs(Group::Rate)) {
        for (const Scenario& sc : scenarios) {
            if (sc.eKind != Kind::AtRate)
                continue;
            const std::string strReference = std::string("playbin-rate-") + sc.pszRate;
            rows.push_back({sc.pszFigure, "cores", programCpu(index(sc.pszName)),
                            programCpu(index(strReference.c_str())), "-", BenchRow::Goal::None, 0});
        }
    }
    for (size_t c = 0; c < kFirstCases && runs(Group::FirstFrame); ++c)
        rows.push_back({kFirstFrameCases[c].pszFigure, "ms", firstOurs[c], firstPlaybin[c], "<= 1.3x",
                        BenchRow::Goal::RatioAtMost, 1.3});
    if (!paths->strBefore.empty() && runs(Group::Cpu)) {
        const char* const apszBefore[][3] = {{"all", "all-before", "Position+Size+Volume+Rate bound"},
                                             {"size", "size-before", "Size alone"},
                                             {"rate", "rate-before", "Rate alone"}};
        for (const auto& names : apszBefore)
            rows.push_back({std::string("CPU, 240 Hz x 6, ") + names[2] + ", ours against the build before", "cores",
                            programCpu(index(names[0])), programCpu(index(names[1])), "-", BenchRow::Goal::None, 0});
        for (const auto& names : apszBefore)
            rows.push_back({std::string("X server CPU, 240 Hz x 6, ") + names[2] + ", ours against the build before",
                            "cores", serverCpu(index(names[0])), serverCpu(index(names[1])), "-",
                            BenchRow::Goal::None, 0});
    }
    std::vector<BenchResult> results;
    std::puts("\nbench_system: the client against gst-launch-1.0 playbin of the same 640x480 30 fps WebM clip");
    std::puts(TableHeader().c_str());
    for (const BenchRow& row : rows) {
        results.push_back(Evaluate(row));
        std::puts(TableLine(results.back(), kStyleByMagnitude).c_str());
    }
    const fs::path json = fs::path(paths->strWork).parent_path() / "system.json";
    if (!WriteJson(results, json.string())) {
        std::fprintf(stderr, "bench_system: cannot write %s\n", json.c_str());
        return 1;
    }
    std::printf("bench_system: rows written to %s\n", json.c_str());
    return 0;
}
