// bench_bridge: the bridge's added latency and CPU per update, side by side
// with a bare liblo receiver of the same messages (liblo's blocking receive
// and a handler that writes a fixed report to one TCP client: no Qt event
// loop, no mapping, no formatting).
//
// The bridge runs three times per run, all with --osc-tcp: quiet; held: an
// attacker holds every OSC-TCP slot (--osc-tcp-max, 64), each with an
// unfinished packet of the largest size; and knocked: held, and the attacker
// keeps opening more connections (about 1,000 a second), which the bridge
// refuses. Its resident memory is read before and while attacked.
//
// Per run and program: a ping-pong of --pings messages (OSC send to report
// received, each after the last one's report), then --updates messages at
// --rate per second while its CPU time is read from /proc. Runs alternate
// between the programs; the figures are medians over the runs.
//
// Usage: bench_bridge BRIDGE [--runs N] [--pings N] [--updates N] [--rate HZ]
//        bench_bridge --bare   (the bare receiver itself)
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <lo/lo.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// RunBare() sets this before its receive loop. The handler runs inside lo_server_recv() on that
// same thread, so no lock is needed.
int g_nClient = -1;

// Ignores the message's arguments and answers with the same bytes each time, so its cost is one
// receive and one send. Returning 0 tells liblo that the message is dealt with.
int OnBareTracker(const char*, const char*, lo_arg**, int, lo_message, void*)
{
    static const char kReport[] = "[R=0,D=1,X=0.5000,Y=0.2500,Z=0.0000]\r\n";
    // The - 1 leaves off the terminating NUL. With MSG_NOSIGNAL a client that has closed gives an
    // error return here instead of a SIGPIPE that would end the process.
    [[maybe_unused]] const ssize_t n = ::send(g_nClient, kReport, sizeof kReport - 1, MSG_NOSIGNAL);
    return 0;
}

int RunBare()
{
    // A null port lets liblo take any free UDP port, which is printed below.
    lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    lo_server_add_method(server, "/veltrane/tracker", "ifff", &OnBareTracker, nullptr);
    const int nListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    // The address was zeroed, so bind() gets port 0 and the system picks one; getsockname() then
    // writes the real port back into address for the line printed below.
    if (server == nullptr || ::bind(nListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(nListen, 1) != 0 || ::getsockname(nListen, reinterpret_cast<sockaddr*>(&address), &nLength) != 0)
        return 1;
    // Receiver::Start() expects two lines that each end in "port N", the TCP port first and the
    // OSC port second. The bridge prints the same shape, so wording and order have to stay in step
    // with it.
    std::printf("listening on 127.0.0.1 port %u\nosc on port %d\n", ntohs(address.sin_port),
                lo_server_get_port(server));
    // Standard output is a pipe when Receiver starts this program, and so fully buffered: without
    // the flush the parent would wait for lines still held here.
    std::fflush(stdout);
    g_nClient = ::accept(nListen, nullptr, nullptr);
    const int nOne = 1;
    ::setsockopt(g_nClient, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
    // Room for the eight bytes of "[RPT=On]". They are awaited but not compared; MSG_WAITALL joins
    // a request that arrives in pieces.
    char request[8];
    if (::recv(g_nClient, request, sizeof request, MSG_WAITALL) != 8)
        return 1;
    // The loop has no exit of its own: Receiver's destructor ends the process.
    for (;;)
        lo_server_recv(server);
}

// CPU time of every thread of a process so far, in nanoseconds.
double CpuNanoseconds(qint64 nPid)
{
    double dTotal = 0;
    // Linux lists one folder per thread here, and the first field of its schedstat is the time
    // spent on a CPU in nanoseconds.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(nPid));
    for (const QString& strTask : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream in(tasks.filePath(strTask + QStringLiteral("/schedstat")).toStdString());
        // Stays 0 when the thread ended between the listing and the read, so such a thread adds
        // nothing.
        double dRun = 0;
        in >> dRun;
        dTotal += dRun;
    }
    return dTotal;
}

struct RunResult {
    double dP50Us = 0, dP99Us = 0, dCpuUsPerUpdate = 0;
    double dRssKiB = 0;  // while measured
    long nRefused = 0;   // attacker's connections closed by the bridge
};

// Resident memory of a process, in KiB.
double RssKiB(qint64 nPid)
{
    std::ifstream in("/proc/" + std::to_string(nPid) + "/status");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::atof(strLine.c_str() + 6);
    }
    return 0;
}

int ConnectTcp(int nPort)
{
    const int nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(nFd);
        return -1;
    }
    return nFd;
}

// Holds every OSC-TCP slot with an unfinished packet of the largest size,
// and keeps knocking for more.
class Attacker {
public:
    static constexpr int kSlots = 64;
    static constexpr uint32_t kPacket = 65535;

    Attacker(int nPort, bool bKnock) : m_nPort(nPort)
    {
        std::vector<char> unfinished(4 + kPacket - 1, 'x');
        const uint32_t nLength = htonl(kPacket);
        std::memcpy(unfinished.data(), &nLength, 4);
        for (int i = 0; i < kSlots; ++i) {
            const int nFd = ConnectTcp(nPort);
            if (nFd >= 0 && ::send(nFd, unfinished.data(), unfinished.size(), MSG_NOSIGNAL) > 0)
                m_held.push_back(nFd);
        }
        if (!bKnock)
            return;
        m_knocker = std::thread([this] {
            while (!m_bStop) {
                const int nFd = ConnectTcp(m_nPort);
                if (nFd >= 0) {
                    // Refused: closed by the bridge at once.
                    timeval timeout{0, 200000};
                    ::setsockopt(nFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                    char c;
                    if (::recv(nFd, &c, 1, 0) == 0)
                        ++m_nRefused;
                    ::close(nFd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Attacker()
    {
        m_bStop = true;
        if (m_knocker.joinable())
            m_knocker.join();
        for (int nFd : m_held)
            ::close(nFd);
    }
    size_t Held() const { return m_held.size(); }
    long Refused() const { return m_nRefused; }

private:
    int m_nPort;
    std::vector<int> m_held;
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_nRefused{0};
    std::thread m_knocker;
};

class Receiver {
public:
    qint64 Pid() const { return m_process.processId(); }
    int OscPort() const { return m_nOscPort; }

    bool Start(const QString& strProgram, const QStringList& arguments)
    {
        m_process.start(strProgram, arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        static const QRegularExpression kLine(QStringLiteral("port (\\d+)$"));
        std::vector<int> ports;
        while (ports.size() < 2) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(10000))
                return false;
            const auto match = kLine.match(QString::fromLatin1(m_process.readLine()).trimmed());
            if (!match.hasMatch())
                return false;
            ports.push_back(match.captured(1).toInt());
        }
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(ports[0]));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int nOne = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(m_fd, "[RPT=On]", 8, MSG_NOSIGNAL) != 8)
            return false;
        m_nOscPort = ports[1];
        m_osc = lo_address_new("127.0.0.1", std::to_string(ports[1]).c_str());
        // Until one report comes back the request may not have been read.
        timeval timeout{0, 100000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        for (int i = 0; i < 100; ++i) {
            Send(0);
            if (ReadReports(1))
                break;
        }
        timeout = {10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        Drain();
        return true;
    }
    ~Receiver()
    {
        if (m_osc != nullptr)
            lo_address_free(m_osc);
        if (m_fd >= 0)
            ::close(m_fd);
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // X steps through 100 values, 0.5000 for i = 0, 0.5037 for 37, 0.5099 for 99 and 0.5000 again
    // for 100. The step is the last of a report's four decimals, so Send(i) and Send(i + 1) differ
    // in the report text too.
    void Send(int i)
    {
        lo_send(m_osc, "/veltrane/tracker", "ifff", 0, 0.5f + 1e-4f * static_cast<float>(i % 100), 0.25f, 0.0f);
    }
    // Reads until nCount more reports have ended; false on a timeout.
    bool ReadReports(long nCount)
    {
        char buffer[65536];
        while (nCount > 0) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            // TCP keeps no message borders, so one read may hold half a report or several.
            // Counting the newline that ends each report works for both; any surplus in the same
            // read is consumed as well.
            for (ssize_t k = 0; k < n; ++k)
                nCount -= buffer[k] == '\n' ? 1 : 0;
        }
        return true;
    }
    // Discards input until the socket has been quiet for 200 ms or has closed, then sets the
    // ten-second timeout that Measure() relies on.
    void Drain()
    {
        timeval timeout{0, 200000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[65536];
        while (::recv(m_fd, buffer, sizeof buffer, 0) > 0) {
        }
        timeout = {10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    RunResult Measure(int nPings, int nUpdates, double dRate)
    {
        RunResult result;
        std::vector<double> latencies;
        for (int i = 0; i < nPings; ++i) {
            const auto t0 = Clock::now();
            Send(i);
            if (!ReadReports(1))
                break;
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        std::sort(latencies.begin(), latencies.end());
        if (!latencies.empty()) {
            result.dP50Us = latencies[latencies.size() / 2];
            result.dP99Us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        }
        // A steady stream, read by a thread of its own.
        std::thread reader([this, nUpdates] { ReadReports(nUpdates); });
        const double dBefore = CpuNanoseconds(m_process.processId());
        const auto start = Clock::now();
        for (int i = 0; i < nUpdates; ++i) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(i / dRate));
            Send(i);
        }
        reader.join();
        const double dAfter = CpuNanoseconds(m_process.processId());
        result.dCpuUsPerUpdate = (dAfter - dBefore) / 1000.0 / nUpdates;
        result.dRssKiB = RssKiB(m_process.processId());
        return result;
    }

private:
    QProcess m_process;
    int m_fd = -1;
    int m_nOscPort = 0;
    lo_address m_osc = nullptr;
};

// Takes the upper of the middle two for an even count: 1, 2, 3, 4 gives 3. Sorting works on a
// copy, so the caller's order stays.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The argument after the first occurrence of strName. The default applies when the name is absent
// or comes last; text that is not a number becomes 0.
int Option(const QStringList& arguments, const QString& strName, int nDefault)
{
    const qsizetype i = arguments.indexOf(strName);
    return i >= 0 && i + 1 < arguments.size() ? arguments[i + 1].toInt() : nDefault;
}
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--bare") == 0)
        return RunBare();
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments[1].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: bench_bridge BRIDGE [--runs N] [--pings N] [--updates N] [--rate HZ]\n");
        return 2;
    }
    const int nRuns = Option(arguments, QStringLiteral("--runs"), 5);
    const int nPings = Option(arguments, QStringLiteral("--pings"), 2000);
    const int nUpdates = Option(arguments, QStringLiteral("--updates"), 5000);
    const int nRate = Option(arguments, QStringLiteral("--rate"), 2000);

    struct Subject {
        const char* pszName;
        QString strProgram;
        QStringList arguments;
        int nAttack;  // 0: none, 1: slots held, 2: held and knocked at
        std::vector<RunResult> results;
    };
    const QStringList bridgeArguments = {"--port", "0", "--osc-port", "0", "--osc-tcp"};
    Subject subjects[] = {
        {"bridge", arguments[1], bridgeArguments, 0, {}},
        {"held", arguments[1], bridgeArguments, 1, {}},
        {"knocked", arguments[1], bridgeArguments, 2, {}},
        {"bare liblo", QCoreApplication::applicationFilePath(), {"--bare"}, 0, {}},
    };
    std::vector<double> quietRss;
    size_t nHeld = 0;
    for (int nRun = 0; nRun < nRuns; ++nRun) {
        for (Subject& subject : subjects) {
            Receiver receiver;
            if (!receiver.Start(subject.strProgram, subject.arguments)) {
                std::fprintf(stderr, "bench_bridge: %s did not start\n", subject.pszName);
                return 1;
            }
            std::unique_ptr<Attacker> pAttacker;
            if (subject.nAttack > 0) {
                quietRss.push_back(RssKiB(receiver.Pid()));
                pAttacker = std::make_unique<Attacker>(receiver.OscPort(), subject.nAttack == 2);
                nHeld = pAttacker->Held();
            }
            RunResult result = receiver.Measure(nPings, nUpdates, nRate);
            if (pAttacker)
                result.nRefused = pAttacker->Refused();
            subject.results.push_back(result);
        }
    }
    std::printf("%d alternating runs; per run %d pings and %d updates at %d/s\n", nRuns, nPings, nUpdates, nRate);
    std::printf("held, knocked: %zu of %d OSC-TCP slots held with %u-byte unfinished packets; knocked: more "
                "connections opened all the while\n",
                nHeld, Attacker::kSlots, Attacker::kPacket);
    std::printf("%-12s %10s %10s %16s %10s %10s\n", "", "p50 us", "p99 us", "CPU us/update", "RSS MiB", "refused");
    constexpr int kSubjects = static_cast<int>(std::size(subjects));
    double aMedian[kSubjects][4];
    for (int s = 0; s < kSubjects; ++s) {
        std::vector<double> p50, p99, cpu, rss, refused;
        for (const RunResult& r : subjects[s].results) {
            p50.push_back(r.dP50Us);
            p99.push_back(r.dP99Us);
            cpu.push_back(r.dCpuUsPerUpdate);
            rss.push_back(r.dRssKiB / 1024);
            refused.push_back(static_cast<double>(r.nRefused));
        }
        aMedian[s][0] = Median(p50);
        aMedian[s][1] = Median(p99);
        aMedian[s][2] = Median(cpu);
        aMedian[s][3] = Median(rss);
        std::printf("%-12s %10.1f %10.1f %16.2f %10.1f %10.0f\n", subjects[s].pszName, aMedian[s][0], aMedian[s][1],
                    aMedian[s][2], aMedian[s][3], Median(refused));
    }
    for (int s : {1, 2}) {
        const std::string strName = std::string(subjects[s].pszName) + "/bridge";
        std::printf("%-12s %10.2f %10.2f %16.2f %10.2f\n", strName.c_str(), aMedian[s][0] / aMedian[0][0],
                    aMedian[s][1] / aMedian[0][1], aMedian[s][2] / aMedian[0][2], aMedian[s][3] / aMedian[0][3]);
    }
    std::printf("%-12s %10.2f %10.2f %16.2f\n", "bridge/bare", aMedian[0][0] / aMedian[3][0],
                aMedian[0][1] / aMedian[3][1], aMedian[0][2] / aMedian[3][2]);
    std::printf("bridge RSS before the attack %.1f MiB, while held %.1f MiB (medians)\n", Median(quietRss) / 1024,
                aMedian[1][3]);
    return 0;
}
