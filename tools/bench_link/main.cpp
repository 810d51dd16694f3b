// The report link at tracker rate, side by side with references built here,
// in alternating pairs (BENCH_PAIRS, default 5):
// - receiver CPU per report: a million reports over loopback into our socket
//   and the report interpreter (no row bound), against a bare poll()+recv
//   reader of the same bytes and against a liblo OSC receiver of the same
//   updates sent over TCP in bundles of 100 messages;
// - freshness under a flood (needs an X display): the server writes reports
//   as fast as the client takes them for BENCH_FLOOD_SECONDS (default 15)
//   with the Position row bound to the real player window, then one fresh
//   report; the time until that report reaches the player window, and how
//   late a 10 ms timer of the GUI thread fires meanwhile, against the same
//   fresh report on an idle connection. The same again with no row bound
//   shows what the link and the report interpreter alone sustain.
// Every receiver runs in a child process of its own; its CPU time (all its
// threads, user and system) is read from getrusage inside it.
//
// Prints one table row per figure and writes the rows as JSON to
// $BENCH_OUT/link.json. "bench_link cpu", "bench_link whole" (the real client
// executable on a display, a stream of several trackers, devices and partial
// updates, against the same references, and beside an earlier build's client
// when BENCH_BEFORE names one) and "bench_link flood" run one group;
// "bench_link ours" runs our receiver once (for a profiler), and
// "bench_link parts" splits its cost in this process: parse, interpret, one
// decimal conversion; "bench_link split" sets that beside the same parse on a
// poll()+recv loop, our receiver and the bare reader.
#include "ApplyReport.h"
#include "BenchTable.h"
#include "Child.h"
#include "CrtNumbers.h"
#include "MatrixPanelBase.h"
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "MediaProperty.h"
#include "ReportSocket.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <lo/lo.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <string>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kReports = 1000000;
constexpr int kBundleSize = 100;
constexpr double kFreshX = 777.0;
constexpr double kFreshY = 555.0;

int EnvInt(const char* pszName, int nDefault)
{
    const char* psz = std::getenv(pszName);
    return psz != nullptr && std::atoi(psz) > 0 ? std::atoi(psz) : nDefault;
}

double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
           + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// One tracker update, as both protocols carry it.
struct Update {
    int r;
    int d;
    float x, y, z;
};

// Six trackers on random walks, reported in turn; every update is new.
std::vector<Update> MakeUpdates(int nCount)
{
    std::vector<Update> updates;
    updates.reserve(static_cast<size_t>(nCount));
    std::mt19937 rng(5010);
    std::normal_distribution<float> step(0.0f, 3.0f);
    float pos[6][3] = {};
    for (int i = 0; i < nCount; ++i) {
        const int r = i % 6;
        for (float& c : pos[r])
            c = std::clamp(c + step(rng), -2000.0f, 2000.0f);
        updates.push_back({r, 1, pos[r][0], pos[r][1], pos[r][2]});
    }
    return updates;
}

std::string ReportText(const std::vector<Update>& updates)
{
    std::string text;
    text.reserve(updates.size() * 48);
    char buf[128];
    for (const Update& u : updates) {
        std::snprintf(buf, sizeof buf, "[R=%d,D=%d,X=%.3f,Y=%.3f,Z=%.3f]\r\n", u.r, u.d, u.x, u.y, u.z);
        text += buf;
    }
    return text;
}

// A show's stream: six trackers in no fixed order, devices 1 to 3, and one
// report in four carrying only some of X, Y and Z (the stored values stand
// for the rest). The updates hold the whole values, for an OSC sender.
struct MixedStream {
    std::vector<Update> updates;
    std::string text;
};

MixedStream MakeMixedStream(int nCount)
{
    MixedStream stream;
    stream.updates.reserve(static_cast<size_t>(nCount));
    stream.text.reserve(static_cast<size_t>(nCount) * 44);
    std::mt19937 rng(2024);
    std::normal_distribution<float> step(0.0f, 3.0f);
    std::uniform_int_distribution<int> tracker(0, 5), device(1, 3), shape(0, 11);
    float pos[6][3] = {};
    char buf[128];
    for (int i = 0; i < nCount; ++i) {
        const int r = tracker(rng);
        const int d = device(rng);
        const int nShape = shape(rng);  // 0: X only, 1: X and Y, 2: Z only, else all three
        const bool bX = nShape != 2, bY = nShape != 0 && nShape != 2, bZ = nShape >= 2;
        for (int a = 0; a < 3; ++a)
            if ((a == 0 && bX) || (a == 1 && bY) || (a == 2 && bZ))
                pos[r][a] = std::clamp(pos[r][a] + step(rng), -2000.0f, 2000.0f);
        int n = std::snprintf(buf, sizeof buf, "[R=%d,D=%d", r, d);
        if (bX)
            n += std::snprintf(buf + n, sizeof buf - size_t(n), ",X=%.3f", pos[r][0]);
        if (bY)
            n += std::snprintf(buf + n, sizeof buf - size_t(n), ",Y=%.3f", pos[r][1]);
        if (bZ)
            n += std::snprintf(buf + n, sizeof buf - size_t(n), ",Z=%.3f", pos[r][2]);
        std::snprintf(buf + n, sizeof buf - size_t(n), "]\r\n");
        stream.text += buf;
        stream.updates.push_back({r, d, pos[r][0], pos[r][1], pos[r][2]});
    }
    return stream;
}

// --- loopback plumbing -------------------------------------------------------

int ListenLoopback(unsigned& rnPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
        std::perror("bench_link: listen");
        std::exit(1);
    }
    socklen_t nLen = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &nLen);
    rnPort = ntohs(sa.sin_port);
    return fd;
}

bool WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Accepts one client and waits for its eight-byte request.
int AcceptClient(int fdListen)
{
    const int fd = ::accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC);
    char request[8];
    size_t nGot = 0;
    while (fd >= 0 && nGot < sizeof request) {
        const ssize_t k = ::recv(fd, request + nGot, sizeof request - nGot, 0);
        if (k <= 0)
            break;
        nGot += static_cast<size_t>(k);
    }
    if (fd < 0 || nGot != sizeof request || std::memcmp(request, "[RPT=On]", 8) != 0) {
        std::fprintf(stderr, "bench_link: no report request from the client\n");
        std::exit(1);
    }
    return fd;
}

// Waits until the peer has closed its end.
void DrainUntilClosed(int fd)
{
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
}

int ConnectLoopback(unsigned nPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(nPort));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::perror("bench_link: connect");
        std::_Exit(1);
    }
    return fd;
}

// What a receiver child sends back: its figures, or nothing on failure.
struct Measured {
    double dCpuSeconds = 0;
    long long nCount = 0;
    double dValue = 0;   // figure-specific (a time)
    double dValue2 = 0;  // figure-specific (a time)
};

// Runs fnChild in a child process (it returns the figures) while the parent
// runs fnParent with the child's pipe for setup messages; returns the
// child's figures.
Measured RunChild(const std::function<Measured(int fdToParent)>& fnChild,
                  const std::function<void(int fdFromChild)>& fnParent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("bench_link: pipe");
        std::exit(1);
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const Measured m = fnChild(fds[1]);
        const bool bOk = ::write(fds[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
        std::_Exit(bOk ? 0 : 1);
    }
    ::close(fds[1]);
    fnParent(fds[0]);
    Measured m;
    size_t nGot = 0;
    while (nGot < sizeof m) {
        const ssize_t k = ::read(fds[0], reinterpret_cast<char*>(&m) + nGot, sizeof m - nGot);
        if (k <= 0)
            break;
        nGot += static_cast<size_t>(k);
    }
    ::close(fds[0]);
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    if (nGot != sizeof m || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
        std::fprintf(stderr, "bench_link: a receiver failed\n");
        std::exit(1);
    }
    return m;
}

// --- receivers ------------------------------------------------------------------

// Our link as the program runs it: the report socket on the Qt event loop,
// every report through the report interpreter into the tracker table.
class CountingSink final : public CReportSink {
public:
    void OnReport(CReportSocket*, CReportPair* pFirst) override
    {
        ApplyReport(pFirst);
        Counted();
    }
    // As the connection panel's sink takes them.
    bool TakesTrackerReports() const override { return true; }
    void OnTrackerReport(CReportSocket*, const CTrackerReport& report) override
    {
        ApplyTrackerReport(report);
        Counted();
    }
    void Counted()
    {
        ++nReports;
        if (onReport)
            onReport();
    }
    void OnStatus(CReportSocket* pSocket, const std::string&, bool bConnected) override
    {
        if (bConnected)
            pSocket->Send("[RPT=On]", 8, 0);
        else
            QCoreApplication::quit();
    }
    void OnClosed(CReportSocket*) override { QCoreApplication::quit(); }

    long long nReports = 0;
    std::function<void()> onReport;
};

Measured ReceiveOurs(unsigned nPort)
{
    int argc = 1;
    char szName[] = "bench_link";
    char* argv[] = {szName, nullptr};
    QCoreApplication app(argc, argv);
    CMediaAppState state;
    CountingSink sink;
    auto* pSocket = new CReportSocket(&sink);
    const double dCpu = CpuSeconds();
    pSocket->OpenConnection("127.0.0.1", std::to_string(nPort));
    QCoreApplication::exec();
    Measured m;
    m.dCpuSeconds = CpuSeconds() - dCpu;
    m.nCount = sink.nReports;
    CAsyncSocket::Delete(pSocket);
    return m;
}

// The least a reader can do: wait for data, take it, count the bytes.
Measured ReceiveBare(unsigned nPort)
{
    const double dCpu = CpuSeconds();
    const int fd = ConnectLoopback(nPort);
    WriteAll(fd, "[RPT=On]", 8);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[4096];
    long long nBytes = 0;
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        ::poll(&pfd, 1, -1);
        const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
        if (k == 0)
            break;
        if (k > 0)
            nBytes += k;
        else if (errno != EAGAIN && errno != EINTR)
            break;
    }
    ::close(fd);
    Measured m;
    m.dCpuSeconds = CpuSeconds() - dCpu;
    m.nCount = nBytes;
    return m;
}

// A liblo OSC server over TCP with one handler for "/tracker iifff" that
// does what the report interpreter does with an update: compare it with the
// tracker's stored state and store it when it is new.
struct LoTable {
    Update trackers[6] = {};
    long long nUpdates = 0;
};

int OnTrackerMessage(const char*, const char*, lo_arg** argv, int, lo_message, void* pUser)
{
    auto* pTable = static_cast<LoTable*>(pUser);
    const int r = argv[0]->i;
    if (r >= 0 && r < 6) {
        Update& u = pTable->trackers[r];
        const Update v{r, argv[1]->i, argv[2]->f, argv[3]->f, argv[4]->f};
        if (v.d == 0 || v.d != u.d || v.x != u.x || v.y != u.y || v.z != u.z)
            u = v;
    }
    ++pTable->nUpdates;
    return 0;
}

Measured ReceiveLiblo(int fdToParent, long long nExpected)
{
    LoTable table;
    const double dCpu = CpuSeconds();
    lo_server server = lo_server_new_with_proto(nullptr, LO_TCP, nullptr);
    if (server == nullptr)
        std::_Exit(1);
    lo_server_add_method(server, "/tracker", "iifff", OnTrackerMessage, &table);
    const int nPort = lo_server_get_port(server);
    if (::write(fdToParent, &nPort, sizeof nPort) != static_cast<ssize_t>(sizeof nPort))
        std::_Exit(1);
    while (table.nUpdates < nExpected)
        lo_server_recv(server);
    Measured m;
    m.dCpuSeconds = CpuSeconds() - dCpu;
    m.nCount = table.nUpdates;
    lo_server_free(server);
    return m;
}

void SendLiblo(int fdFromChild, const std::vector<Update>& updates)
{
    int nPort = 0;
    if (::read(fdFromChild, &nPort, sizeof nPort) != static_cast<ssize_t>(sizeof nPort))
        return;
    lo_address target = lo_address_new_with_proto(LO_TCP, "127.0.0.1", std::to_string(nPort).c_str());
    for (size_t i = 0; i < updates.size(); i += kBundleSize) {
        lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
        for (size_t j = i; j < std::min(updates.size(), i + kBundleSize); ++j) {
            lo_message msg = lo_message_new();
            lo_message_add_int32(msg, updates[j].r);
            lo_message_add_int32(msg, updates[j].d);
            lo_message_add_float(msg, updates[j].x);
            lo_message_add_float(msg, updates[j].y);
            lo_message_add_float(msg, updates[j].z);
            lo_bundle_add_message(bundle, "/tracker", msg);
        }
        if (lo_send_bundle(target, bundle) < 0) {
            std::fprintf(stderr, "bench_link: liblo send failed: %s\n", lo_address_errstr(target));
            std::exit(1);
        }
        lo_bundle_free_recursive(bundle);
    }
    lo_address_free(target);
}

// Serves the whole text to one client of ours or of the bare reader.
void ServeText(int fdListen, const std::string& text)
{
    const int fd = AcceptClient(fdListen);
    WriteAll(fd, text.data(), text.size());
    ::shutdown(fd, SHUT_WR);
    DrainUntilClosed(fd);
}

// --- freshness under a flood ----------------------------------------------------

// The matrix panel's routing without its controls: rows from the settings,
// values to the real player window. Notes when the fresh report arrives.
class RoutingPanel final : public CMatrixPanelBase {
public:
    void RouteTrackerUpdate(int nServerIndex, int nDeviceIndex, int32_t lDeviceValue, Vector3 vPosition) override
    {
        CMatrixPanelBase::RouteTrackerUpdate(nServerIndex, nDeviceIndex, lDeviceValue, vPosition);
        if (vPosition.x == kFreshX && vPosition.y == kFreshY && dFreshApplied == 0)
            dFreshApplied = Now();
    }
    void SetServerName(int, const char*) override {}

    double dFreshApplied = 0;
};

// The client with the Position row bound and the player window shown; a
// 10 ms timer measures how late the GUI thread gets to it. Returns the time
// the fresh report was applied and the worst and 99th-percentile lateness.
Measured ReceiveFlood(unsigned nPort, bool bPositionBound)
{
    int argc = 1;
    char szName[] = "bench_link";
    char* argv[] = {szName, nullptr};
    QApplication app(argc, argv);
    CMediaAppState state;
    CMediaMatrixRow& row = state.m_settings.m_aRows[static_cast<int>(MediaProperty::Position)];
    row.m_nServerIndex = bPositionBound ? 1 : 0;
    row.m_nDeviceIndex = 1;  // tracker R=0
    row.m_bUseX = row.m_bUseY = true;
    row.m_dScale = 1.0;
    row.m_dOffset = 0.0;
    CMediaPlayerDlg player;
    if (!player.Create())
        std::_Exit(1);
    player.show();
    RoutingPanel panel;
    state.m_pMatrixView = &panel;

    // Lateness: how much longer than its 10 ms the gap between two firings
    // was, i.e. how long the thread could not get to the timer.
    std::vector<double> lateness;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    double dLast = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double dNow = Now();
        if (dLast > 0)
            lateness.push_back(std::max(0.0, dNow - dLast - 0.010));
        dLast = dNow;
    });
    probe.start(10);

    CountingSink sink;
    sink.onReport = [&] {
        if (panel.dFreshApplied > 0)
            QCoreApplication::quit();
    };
    auto* pSocket = new CReportSocket(&sink);
    pSocket->OpenConnection("127.0.0.1", std::to_string(nPort));
    QCoreApplication::exec();
    CAsyncSocket::Delete(pSocket);
    Measured m;
    m.nCount = sink.nReports;
    m.dValue = panel.dFreshApplied;
    if (!lateness.empty()) {
        m.dValue2 = *std::max_element(lateness.begin(), lateness.end());
        m.dCpuSeconds = Percentile(lateness, 0.99);
    }
    return m;
}

// Floods for dSeconds, or with 0 keeps the connection idle for a second (so
// the timer has firings to measure), then sends the fresh report; returns
// when it was handed to the kernel.
double ServeFlood(int fdListen, double dSeconds, const std::string& flood)
{
    const int fd = AcceptClient(fdListen);
    const double dEnd = Now() + dSeconds;
    while (dSeconds > 0 && Now() < dEnd)
        if (!WriteAll(fd, flood.data(), flood.size()))
            break;
    if (dSeconds <= 0)
        ::poll(nullptr, 0, 1000);
    char fresh[96];
    const int n = std::snprintf(fresh, sizeof fresh, "[R=0,D=1,X=%.0f,Y=%.0f,Z=0]", kFreshX, kFreshY);
    const double dSent = Now();
    WriteAll(fd, fresh, static_cast<size_t>(n));
    DrainUntilClosed(fd);
    return dSent;
}

// Reports of tracker 0 moving the window about the screen, never to the
// fresh report's place.
std::string FloodText()
{
    std::string text;
    char buf[96];
    for (int i = 0; i < 20000; ++i) {
        const int x = 100 + (i * 7) % 500;
        const int y = 100 + (i * 13) % 400;
        std::snprintf(buf, sizeof buf, "[R=0,D=1,X=%d,Y=%d,Z=0]", x, y);
        text += buf;
    }
    return text;
}

// --- the table ------------------------------------------------------------------

std::vector<BenchResult> g_results;

void AddRow(const BenchRow& row)
{
    g_results.push_back(Evaluate(row));
    std::printf("%s\n", TableLine(g_results.back(), kStyleSignificant4).c_str());
    std::fflush(stdout);
}

void WriteRows()
{
    const std::optional<std::string> path = AreaJsonPath("link");
    if (!path)
        return;
    if (!WriteJson(g_results, *path)) {
        std::fprintf(stderr, "bench_link: cannot write %s\n", path->c_str());
        return;
    }
    std::printf("bench_link: wrote %s\n", path->c_str());
}

void MeasureReceiverCpu(int nPairs)
{
    const std::vector<Update> updates = MakeUpdates(kReports);
    const std::string text = ReportText(updates);
    std::vector<double> ours, bare, ours2, liblo;
    auto runOurs = [&](std::vector<double>& out) {
        unsigned nPort = 0;
        const int fdListen = ListenLoopback(nPort);
        const Measured m = RunChild([&](int) { return ReceiveOurs(nPort); },
                                    [&](int) { ServeText(fdListen, text); });
        ::close(fdListen);
        if (m.nCount != kReports) {
            std::fprintf(stderr, "bench_link: our receiver got %lld of %d reports\n", m.nCount, kReports);
            std::exit(1);
        }
        out.push_back(m.dCpuSeconds * 1e9 / kReports);
    };
    for (int i = 0; i < nPairs; ++i) {
        runOurs(ours);
        unsigned nPort = 0;
        const int fdListen = ListenLoopback(nPort);
        const Measured m = RunChild([&](int) { return ReceiveBare(nPort); },
                                    [&](int) { ServeText(fdListen, text); });
        ::close(fdListen);
        if (m.nCount != static_cast<long long>(text.size())) {
            std::fprintf(stderr, "bench_link: the bare reader got %lld of %zu bytes\n", m.nCount, text.size());
            std::exit(1);
        }
        bare.push_back(m.dCpuSeconds * 1e9 / kReports);
    }
    AddRow({"receiver CPU per report, 1,000,000 reports over loopback, no row bound, vs a bare poll()+recv reader",
            "ns", ours, bare, "<= 2x", BenchRow::Goal::RatioAtMost, 2.0});
    for (int i = 0; i < nPairs; ++i) {
        runOurs(ours2);
        const Measured m = RunChild([&](int fd) { return ReceiveLiblo(fd, kReports); },
                                    [&](int fd) { SendLiblo(fd, updates); });
        liblo.push_back(m.dCpuSeconds * 1e9 / kReports);
    }
    AddRow({"receiver CPU per report, same, vs liblo OSC over TCP with 100-message bundles", "ns", ours2, liblo,
            "<= 0.25x", BenchRow::Goal::RatioAtMost, 0.25});
}

// The whole program, as a show runs it: the real client executable on a
// display, its panels, matrix and player window made, no row bound, reading
// the mixed stream. Its CPU (all threads) is read from /proc between the
// moment it asked for reports and settled, and the moment it has taken the
// last byte and gone quiet.
std::string ClientPath()
{
    char szSelf[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", szSelf, sizeof szSelf - 1);
    std::string strSelf(szSelf, n > 0 ? size_t(n) : 0);
    const size_t nSlash = strSelf.rfind('/');
    return strSelf.substr(0, nSlash == std::string::npos ? 0 : nSlash) + "/../../app/veltrane-media";
}

// The CPU time of all of a process's threads from the scheduler's nanoseconds
// (the first figure of each /proc/PID/task/TID/schedstat): /proc/PID/stat
// counts in 10 ms clock ticks, 5 ns per report of this stream.
double ProcessRunSeconds(pid_t pid)
{
    double dSeconds = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long nNanoseconds = 0;
        if (in >> nNanoseconds)
            dSeconds += static_cast<double>(nNanoseconds) * 1e-9;
    }
    return error ? NAN : dSeconds;
}

double ReceiveWholeProgram(const std::string& strClient, const std::string& text)
{
    unsigned nPort = 0;
    const int fdListen = ListenLoopback(nPort);
    char szFolder[] = "/tmp/bench_link_XXXXXX";
    if (::mkdtemp(szFolder) == nullptr)
        return NAN;
    const std::string strIni = std::string(szFolder) + "/whole.ini";
    if (FILE* pIni = std::fopen(strIni.c_str(), "w")) {
        const char* const unbound = "0,0,0,0,0,0.000000,1.000000";
        std::fprintf(pIni,
                     "[Veltrane Media]\nSocketPort=%u\nServerCount=1\nServer1=127.0.0.1\nAutoConnect=true\n"
                     "AutoReconnect=false\nAutoPlay=false\nFileCount=0\n",
                     nPort);
        for (const char* pszRow : {"File", "Enable", "Rate", "Size", "Position", "Blank", "Volume", "Balance", "Mute"})
            std::fprintf(pIni, "%s=%s\n", pszRow, unbound);
        std::fclose(pIni);
    }
    CChild::Options options;
    options.args = {strClient, strIni};
    options.setEnv = {"QT_QPA_PLATFORM=xcb", "VELTRANE_AUDIOSINK=fakesink sync=true"};
    options.unsetEnv = {"VELTRANE_TRACE"};
    CChild client(options);
    const pid_t pid = client.Pid();
    const int fd = AcceptClient(fdListen);
    ::close(fdListen);
    // Its start-up done: the CPU it uses idle is what it would use anyway.
    ::usleep(1500 * 1000);
    const double dBefore = ProcessRunSeconds(pid);
    WriteAll(fd, text.data(), text.size());
    // Taken off the socket, then quiet for 200 ms (under 0.5 % of a core, as
    // idle): done, as of when the quiet began.
    for (int nOut = 1; nOut > 0;) {
        ::usleep(20 * 1000);
        if (::ioctl(fd, SIOCOUTQ, &nOut) != 0)
            break;
    }
    double dAfter = ProcessRunSeconds(pid);
    for (double dLast = dAfter, nQuiet = 0; nQuiet < 10;) {
        ::usleep(20 * 1000);
        const double d = ProcessRunSeconds(pid);
        nQuiet = d - dLast < 100e-6 ? nQuiet + 1 : 0;
        if (nQuiet == 0)
            dAfter = d;
        dLast = d;
    }
    ::close(fd);
    client.Stop();
    ::unlink(strIni.c_str());
    ::rmdir(szFolder);
    return dAfter - dBefore;
}

void MeasureWholeProgram(int nPairs)
{
    constexpr int kWholeReports = 2000000;
    const std::string strClient = ClientPath();
    if (::access(strClient.c_str(), X_OK) != 0 || std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "bench_link: the whole program needs %s and a display\n", strClient.c_str());
        return;
    }
    const MixedStream stream = MakeMixedStream(kWholeReports);
    std::vector<double> ours, bare, ours2, liblo;
    const auto runOurs = [&](std::vector<double>& out) {
        const double d = ReceiveWholeProgram(strClient, stream.text);
        if (!std::isnan(d))
            out.push_back(d * 1e9 / kWholeReports);
    };
    const auto runBare = [&] {
        unsigned nPort = 0;
        const int fdListen = ListenLoopback(nPort);
        const Measured m = RunChild([&](int) { return ReceiveBare(nPort); },
                                    [&](int) { ServeText(fdListen, stream.text); });
        ::close(fdListen);
        bare.push_back(m.dCpuSeconds * 1e9 / kWholeReports);
    };
    const auto runLiblo = [&] {
        const Measured m = RunChild([&](int fd) { return ReceiveLiblo(fd, kWholeReports); },
                                    [&](int fd) { SendLiblo(fd, stream.updates); });
        liblo.push_back(m.dCpuSeconds * 1e9 / kWholeReports);
    };
    // Which goes first turns each round.
    const auto alternate = [nPairs](const std::function<void()>& fnOurs, const std::function<void()>& fnTheirs) {
        for (int i = 0; i < nPairs; ++i) {
            (i % 2 == 0 ? fnOurs : fnTheirs)();
            (i % 2 == 0 ? fnTheirs : fnOurs)();
        }
    };
    alternate([&] { runOurs(ours); }, runBare);
    AddRow({"receiver CPU per report, the whole program, 2,000,000 reports of 6 trackers, devices 1-3, a quarter "
            "partial, no row bound, vs a bare poll()+recv reader",
            "ns", ours, bare, "<= 2x", BenchRow::Goal::RatioAtMost, 2.0});
    alternate([&] { runOurs(ours2); }, runLiblo);
    AddRow({"receiver CPU per report, the whole program, same stream, vs liblo OSC over TCP with 100-message bundles",
            "ns", ours2, liblo, "<= 0.25x", BenchRow::Goal::RatioAtMost, 0.25});
    // An earlier build's client on the same stream, for what a change gained.
    if (const char* pszBefore = std::getenv("BENCH_BEFORE"); pszBefore != nullptr && *pszBefore != '\0') {
        if (::access(pszBefore, X_OK) != 0) {
            std::fprintf(stderr, "bench_link: BENCH_BEFORE=%s is not a program\n", pszBefore);
            return;
        }
        std::vector<double> ours3, before;
        alternate([&] { runOurs(ours3); },
                  [&] {
                      const double d = ReceiveWholeProgram(pszBefore, stream.text);
                      if (!std::isnan(d))
                          before.push_back(d * 1e9 / kWholeReports);
                  });
        AddRow({"receiver CPU per report, the whole program, same stream, vs the earlier build in BENCH_BEFORE", "ns",
                ours3, before, "", BenchRow::Goal::None, 0});
    }
}

// Where the receiver's time goes, in this process and without a socket: the
// same text in 4096-byte reads copied into a buffer and parsed in place, with
// the reports delivered to a sink that only counts them, then through the
// report interpreter; and one decimal conversion of the X values alone. The
// fastest of BENCH_PAIRS runs each, per report (per value for the
// conversion). Each parse is timed twice: with the pair list for every
// report, and with the usual report read without one, as the program's
// socket does. Not a table row: there is no reference to set it beside.
// bFused: the usual report is read without a pair list, as the program's
// socket reads it for the connection panel.
class CountingParser final : public CReportParser {
public:
    explicit CountingParser(bool bFused) { SetTrackerReports(bFused); }
    long long nReports = 0;
    long long nFirstKeys = 0;

protected:
    void OnReportParsed(CReportPair* pPairs) override
    {
        ++nReports;
        if (pPairs != nullptr)
            nFirstKeys += pPairs->m_pszKey[0];
    }
    void OnTrackerReportParsed(const CTrackerReport& report) override
    {
        ++nReports;
        nFirstKeys += report.lTracker;
    }
};

class InterpretingParser final : public CReportParser {
public:
    explicit InterpretingParser(bool bFused) { SetTrackerReports(bFused); }
    long long nReports = 0;

protected:
    void OnReportParsed(CReportPair* pPairs) override
    {
        ++nReports;
        ApplyReport(pPairs);
    }
    void OnTrackerReportParsed(const CTrackerReport& report) override
    {
        ++nReports;
        ApplyTrackerReport(report);
    }
};

volatile long long g_nKeep = 0;
volatile double g_dKeep = 0;

void MeasureParts(int nPairs)
{
    const std::vector<Update> updates = MakeUpdates(kReports);
    const std::string text = ReportText(updates);
    std::vector<std::string> values;
    values.reserve(updates.size());
    char buf[64];
    for (const Update& u : updates) {
        std::snprintf(buf, sizeof buf, "%.3f", u.x);
        values.emplace_back(buf);
    }
    CMediaAppState state;
    static char achRead[4097];
    const auto elapsed = [](auto t0) {
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    };
    const std::string mixed = MakeMixedStream(kReports).text;
    const auto feedText = [&](CReportParser* pParser, const std::string& text) {
        const auto t0 = std::chrono::steady_clock::now();
        long long nSum = 0;
        for (size_t n = 0; n < text.size(); n += 4096) {
            const size_t nRead = std::min<size_t>(4096, text.size() - n);
            std::memcpy(achRead, text.data() + n, nRead);
            achRead[nRead] = '\0';
            if (pParser != nullptr)
                pParser->ParseTextInPlace(achRead);
            else
                nSum += achRead[nRead / 2];
        }
        const double d = elapsed(t0) / kReports;
        g_nKeep = nSum;  // keeps the copy-only loop from being dropped
        return d;
    };
    const auto feed = [&](CReportParser* pParser) { return feedText(pParser, text); };
    double dCopy = 1e300, dParse = 1e300, dInterpret = 1e300, dConvert = 1e300;
    double dFusedRead = 1e300, dFusedInterpret = 1e300, dMixedInterpret = 1e300;
    for (int i = 0; i < nPairs; ++i) {
        dCopy = std::min(dCopy, feed(nullptr));
        CountingParser counting(false);
        dParse = std::min(dParse, feed(&counting));
        InterpretingParser interpreting(false);
        dInterpret = std::min(dInterpret, feed(&interpreting));
        CountingParser fusedCounting(true);
        dFusedRead = std::min(dFusedRead, feed(&fusedCounting));
        InterpretingParser fusedInterpreting(true);
        dFusedInterpret = std::min(dFusedInterpret, feed(&fusedInterpreting));
        InterpretingParser mixedInterpreting(true);
        dMixedInterpret = std::min(dMixedInterpret, feedText(&mixedInterpreting, mixed));
        for (const long long nGot : {counting.nReports, interpreting.nReports, fusedCounting.nReports,
                                     fusedInterpreting.nReports, mixedInterpreting.nReports}) {
            if (nGot != kReports) {
                std::fprintf(stderr, "bench_link: a parser delivered %lld of %d reports\n", nGot, kReports);
                std::exit(1);
            }
        }
        const auto t0 = std::chrono::steady_clock::now();
        double dSum = 0;
        for (const std::string& str : values)
            dSum += CrtAtof(str.c_str());
        dConvert = std::min(dConvert, elapsed(t0) / static_cast<double>(values.size()));
        g_dKeep = dSum;
    }
    std::printf("in process, fastest of %d: copy of the reads %.1f ns, parse and deliver %.1f ns, parse and "
                "interpret %.1f ns per report; one decimal conversion %.1f ns\n",
                nPairs, dCopy, dParse, dInterpret, dConvert);
    std::printf("in process, fastest of %d, without a pair list: read and deliver %.1f ns, read and interpret "
                "%.1f ns per report; the whole program's mixed stream, read and interpret %.1f ns\n",
                nPairs, dFusedRead, dFusedInterpret, dMixedInterpret);
}

// The report parser and interpreter alone on a poll()+recv loop, as the
// bare reader reads: what our receiver costs beyond it is the Qt socket
// layer (notifier, event loop, read budget, sink calls).
Measured ReceiveParsed(unsigned nPort)
{
    CMediaAppState state;
    InterpretingParser parser(true);
    const double dCpu = CpuSeconds();
    const int fd = ConnectLoopback(nPort);
    WriteAll(fd, "[RPT=On]", 8);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    static char achRead[4097];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        ::poll(&pfd, 1, -1);
        const ssize_t k = ::recv(fd, achRead, sizeof achRead - 1, 0);
        if (k == 0)
            break;
        if (k > 0) {
            achRead[k] = '\0';
            parser.ParseTextInPlace(achRead);
        } else if (errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    Measured m;
    m.dCpuSeconds = CpuSeconds() - dCpu;
    m.nCount = parser.nReports;
    return m;
}

// Where the receiver's CPU per report goes between its parts, all in one
// alternating sequence (the machine's speed drifts between runs): the parse
// and interpretation fed from memory in this process, the same on a
// poll()+recv loop, our receiver, the bare reader. Not a table row.
void MeasureSplit(int nPairs)
{
    const std::string text = ReportText(MakeUpdates(kReports));
    std::vector<double> inProcess, parsed, ours, bare;
    static char achRead[4097];
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto overSocket = [&](Measured (*fnReceive)(unsigned), long long nExpected, std::vector<double>& out) {
        unsigned nPort = 0;
        const int fdListen = ListenLoopback(nPort);
        const Measured m = RunChild([&](int) { return fnReceive(nPort); }, [&](int) { ServeText(fdListen, text); });
        ::close(fdListen);
        if (m.nCount != nExpected) {
            std::fprintf(stderr, "bench_link: a receiver got %lld of %lld\n", m.nCount, nExpected);
            std::exit(1);
        }
        out.push_back(m.dCpuSeconds * 1e9 / kReports);
    };
    for (int i = 0; i < nPairs; ++i) {
        {
            CMediaAppState state;
            InterpretingParser parser(true);
            const double dCpu = CpuSeconds();
            for (size_t n = 0; n < text.size(); n += 4096) {
                const size_t nRead = std::min<size_t>(4096, text.size() - n);
                std::memcpy(achRead, text.data() + n, nRead);
                achRead[nRead] = '\0';
                parser.ParseTextInPlace(achRead);
            }
            inProcess.push_back((CpuSeconds() - dCpu) * 1e9 / kReports);
        }
        overSocket(ReceiveParsed, kReports, parsed);
        overSocket(ReceiveOurs, kReports, ours);
        overSocket(ReceiveBare, static_cast<long long>(text.size()), bare);
    }
    std::printf("CPU per report, medians of %d: read and interpret in this process %.1f ns; the same on a "
                "poll()+recv loop %.1f ns; our receiver %.1f ns; the bare reader %.1f ns\n",
                nPairs, median(inProcess), median(parsed), median(ours), median(bare));
}

void MeasureFlood(int nPairs, int nSeconds, bool bPositionBound)
{
    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("bench_link: no X display; the flood figures need one (scripts/with-session.sh)\n");
        return;
    }
    const std::string flood = FloodText();
    std::vector<double> freshFlood, freshIdle, lateFlood, lateIdle, p99Flood, p99Idle;
    long long nFloodReports = 0;
    auto run = [&](double dSeconds, std::vector<double>& fresh, std::vector<double>& late,
                   std::vector<double>& p99) {
        unsigned nPort = 0;
        const int fdListen = ListenLoopback(nPort);
        double dSent = 0;
        const Measured m = RunChild([&](int) { return ReceiveFlood(nPort, bPositionBound); },
                                    [&](int) { dSent = ServeFlood(fdListen, dSeconds, flood); });
        ::close(fdListen);
        fresh.push_back((m.dValue - dSent) * 1e3);
        late.push_back(m.dValue2 * 1e3);
        p99.push_back(m.dCpuSeconds * 1e3);
        if (dSeconds > 0)
            nFloodReports = std::max(nFloodReports, m.nCount);
    };
    for (int i = 0; i < nPairs; ++i) {
        run(nSeconds, freshFlood, lateFlood, p99Flood);
        run(0, freshIdle, lateIdle, p99Idle);
    }
    const std::string strFlood = "after a " + std::to_string(nSeconds) + " s flood, "
                                 + (bPositionBound ? "Position row bound" : "no row bound");
    AddRow({"fresh report applied " + strFlood + ", vs on an idle connection", "ms", freshFlood, freshIdle,
            "< 100 ms", BenchRow::Goal::OursBelow, 100.0});
    AddRow({"GUI thread: worst lateness of a 10 ms timer, " + strFlood + ", vs idle", "ms", lateFlood, lateIdle,
            "< 50 ms", BenchRow::Goal::OursBelow, 50.0});
    AddRow({"GUI thread: p99 lateness of a 10 ms timer, " + strFlood + ", vs idle", "ms", p99Flood, p99Idle,
            "< 20 ms", BenchRow::Goal::OursBelow, 20.0});
    std::printf("bench_link: up to %lld reports applied in one flood (%s)\n", nFloodReports,
                bPositionBound ? "Position row bound" : "no row bound");
}
}

int main(int argc, char** argv)
{
    const int nPairs = EnvInt("BENCH_PAIRS", 5);
    const int nSeconds = EnvInt("BENCH_FLOOD_SECONDS", 15);
    const std::string strOnly = argc > 1 ? argv[1] : "";
    if (strOnly == "parts") {  // the receiver's costs in this process, no table
        MeasureParts(nPairs);
        return 0;
    }
    if (strOnly == "split") {  // the receiver's costs beside a socket, no table
        MeasureSplit(nPairs);
        return 0;
    }
    std::printf("%s\n", TableHeader().c_str());
    if (strOnly.empty() || strOnly == "cpu")
        MeasureReceiverCpu(nPairs);
    if (strOnly.empty() || strOnly == "whole")
        MeasureWholeProgram(nPairs);
    if (strOnly == "ours") {  // one run of our receiver alone, for a profiler
        const std::string text = ReportText(MakeUpdates(kReports));
        unsigned nPort = 0;
        const int fdListen = ListenLoopback(nPort);
        const Measured m = RunChild([&](int) { return ReceiveOurs(nPort); }, [&](int) { ServeText(fdListen, text); });
        std::printf("ours: %.1f ns per report, %lld reports\n", m.dCpuSeconds * 1e9 / kReports, m.nCount);
        return 0;
    }
    if (strOnly.empty() || strOnly == "flood") {
        MeasureFlood(nPairs, nSeconds, true);
        MeasureFlood(nPairs, nSeconds, false);
    }
    WriteRows();
    return 0;
}
