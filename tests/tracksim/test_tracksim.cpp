// veltrane-tracksim driven as a separate process by clients of the tests' own.
#include "ReportClient.h"
#include "TracksimProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <memory>

namespace {
// Milliseconds. The waits that take it return as soon as their condition holds, so a passing run
// seldom spends the full ten seconds.
constexpr int kWait = 10000;
const QString kProgram = QStringLiteral(VELTRANE_TRACKSIM);

// Only nV tells reliably whether the optional pair was there: V is matched as digits without a
// sign and cannot be read as -1, while a report may well carry A=-1.
struct Sample {
    int nTracker = 0, nDevice = 0;
    double x = 0, y = 0, z = 0;
    int nV = -1, nA = -1;  // -1: absent
};

// Every complete report of the text, in order.
std::vector<Sample> ParseReports(const QByteArray& data)
{
    // X, Y and Z must all be there and have a decimal point, so a recording's short [R=0,D=1,X=1]
    // is no match here, and the replay tests compare raw bytes instead. V and A match together or
    // not at all. A report cut off at the end of the data is left out until its closing bracket
    // has come.
    static const QRegularExpression kReport(QStringLiteral(
        R"(\[R=(\d+),D=(-?\d+),X=(-?\d+\.\d+),Y=(-?\d+\.\d+),Z=(-?\d+\.\d+)(?:,V=(\d+),A=(-?\d+))?\])"));
    std::vector<Sample> samples;
    auto it = kReport.globalMatch(QString::fromLatin1(data));
    while (it.hasNext()) {
        const auto m = it.next();
        Sample s;
        s.nTracker = m.captured(1).toInt();
        s.nDevice = m.captured(2).toInt();
        s.x = m.captured(3).toDouble();
        s.y = m.captured(4).toDouble();
        s.z = m.captured(5).toDouble();
        // Without this test the empty captures would convert to 0, and a report without V and A
        // would look like one with V=0.
        if (m.hasCaptured(6)) {
            s.nV = m.captured(6).toInt();
            s.nA = m.captured(7).toInt();
        }
        samples.push_back(s);
    }
    return samples;
}

// A client that collects everything the simulator sends it.
class Client : public ReportClient {
public:
    bool WaitForBytes(qsizetype nBytes, int nTimeout = kWait)
    {
        return QTest::qWaitFor([&] { return received.size() >= nBytes; }, nTimeout);
    }
    // Parses everything received again on each poll, which is fine for the few dozen reports asked
    // for here. More than nCount may have come by the time it returns, so callers must not expect
    // an exact number.
    bool WaitForReports(size_t nCount)
    {
        return QTest::qWaitFor([&] { return ParseReports(received).size() >= nCount; }, kWait);
    }
};

// Polls the state with qWaitFor, which keeps the event loop running, so sockets in the test's
// thread are still served while the process winds down. QProcess::waitForFinished would block
// them.
bool WaitForExit(QProcess& process)
{
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWait);
}

// Both clients are connected before either asks. The 20 reports that reach the first give the
// simulator time to send the second something by mistake, so the check for emptiness has to come
// after them and before the second client's own request.
TEST(Tracksim, StreamsToEachClientOnlyAfterItsRequest)
{
    TracksimProcess tracksim(kProgram);
    ASSERT_TRUE(tracksim.Start({"--trackers", "2", "--rate", "50"})) << tracksim.Error().toStdString();
    Client asking, silent;
    ASSERT_TRUE(asking.Connect(tracksim.Port()));
    ASSERT_TRUE(silent.Connect(tracksim.Port()));
    // The request may come in pieces.
    asking.socket.write("[RPT");
    // Flushes the first piece before the second is queued; otherwise both could leave in a single
    // write and the split request would not be tried.
    ASSERT_TRUE(asking.socket.waitForBytesWritten(kWait));
    asking.socket.write("=On]");
    ASSERT_TRUE(asking.WaitForReports(20));
    EXPECT_TRUE(silent.received.isEmpty());

    silent.RequestReports();
    ASSERT_TRUE(silent.WaitForReports(20));
    for (const Client* pClient : {&asking, &silent}) {
        for (const Sample& s : ParseReports(pClient->received)) {
            EXPECT_TRUE(s.nTracker == 0 || s.nTracker == 1);
            EXPECT_EQ(s.nDevice, 1);
            EXPECT_EQ(s.nV, -1);  // no V or A unless asked for
        }
    }
}

// The name serves three times: as the value of --pattern, as the test's name and in failure
// messages. The check gets the parsed reports and the scale, and may count on at least 60 samples.
struct PatternCase {
    const char* name;
    std::function<void(const std::vector<Sample>&, double dScale)> check;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// PatternCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const PatternCase& c, std::ostream* os)
{
    *os << c.name;
}

class TracksimPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(TracksimPatternTest, FollowsItsPatternAtItsScale)
{
    const PatternCase& c = GetParam();
    // Has to agree with the "2" given to --scale below, since the checks derive their expected
    // values from it.
    constexpr double kScale = 2.0;
    TracksimProcess tracksim(kProgram);
    ASSERT_TRUE(tracksim.Start({"--pattern", c.name, "--scale", "2", "--rate", "200"})) << tracksim.Error().toStdString();
    Client client;
    ASSERT_TRUE(client.Connect(tracksim.Port()));
    client.RequestReports();
    ASSERT_TRUE(client.WaitForReports(60));
    const std::vector<Sample> samples = ParseReports(client.received);
    c.check(samples, kScale);
}

// Rounding to four decimals moves a value by at most 0.00005, and the difference of two such
// values by at most 0.0001. The tolerance is twice that.
constexpr double kPrinted = 2e-4;  // four decimals

// Exact comparison is right here because equal printed text parses to equal doubles. An empty
// vector counts as all the same.
bool AllSame(const std::vector<Sample>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [&](const Sample& s) {
        return s.x == samples[0].x && s.y == samples[0].y && s.z == samples[0].z;
    });
}

// GoogleTest allows no hyphen in a parameter's name, so the naming function at the end turns
// random-walk into random_walk. The command line still gets the hyphen, from the case itself.
INSTANTIATE_TEST_SUITE_P(
    Patterns, TracksimPatternTest,
    ::testing::Values(
        PatternCase{"still",
                    [](const std::vector<Sample>& samples, double s) {
                        EXPECT_TRUE(AllSame(samples));
                        // With a scale of 2 the expected x is 1, which four decimals print without
                        // loss, so no rounding tolerance is needed.
                        EXPECT_DOUBLE_EQ(samples[0].x, s / 2);
                    }},
        PatternCase{"circle",
                    [](const std::vector<Sample>& samples, double s) {
                        EXPECT_FALSE(AllSame(samples));
                        for (const Sample& p : samples) {
                            EXPECT_NEAR(std::hypot(p.x, p.y), s, 2 * kPrinted);
                            EXPECT_EQ(p.z, 0);
                        }
                    }},
        // x = s sin t, y = s sin 2t / 2 = x cos t, so y^2 = x^2 (1 - x^2 / s^2).
        PatternCase{"figure8",
                    [](const std::vector<Sample>& samples, double s) {
                        EXPECT_FALSE(AllSame(samples));
                        for (const Sample& p : samples) {
                            // Squaring multiplies the rounding error by the slope, which grows
                            // with the scale, and so does the tolerance. At s = 2 the slopes are
                            // at most 2 for y^2 and 4 for the right side, so errors of 0.00005 add
                            // up to about 0.0003, against the 0.0016 allowed.
                            EXPECT_NEAR(p.y * p.y, p.x * p.x * (1 - p.x * p.x / (s * s)), 4 * s * kPrinted);
                            EXPECT_LE(std::abs(p.y), s / 2 + kPrinted);
                        }
                    }},
        PatternCase{"random-walk",
                    [](const std::vector<Sample>& samples, double s) {
                        EXPECT_FALSE(AllSame(samples));
                        // Neighbours are compared without a look at nTracker, so the run must have
                        // a single tracker; positions of two would be taken for one step. At scale
                        // 2 a step may be 0.1 on each axis, plus the rounding.
                        for (size_t i = 1; i < samples.size(); ++i) {
                            for (double d : {samples[i].x - samples[i - 1].x, samples[i].y - samples[i - 1].y,
                                             samples[i].z - samples[i - 1].z})
                                EXPECT_LE(std::abs(d), 0.05 * s + kPrinted);
                            EXPECT_LE(std::abs(samples[i].x), s);
                        }
                    }}),
    [](const auto& info) { return std::string(info.param.name) == "random-walk" ? std::string("random_walk")
                                                                                : std::string(info.param.name); });

TEST(Tracksim, SixTrackersWithVAndAAndTheirDeviceValue)
{
    TracksimProcess tracksim(kProgram);
    ASSERT_TRUE(tracksim.Start({"-n", "6", "--with-va", "--device", "7", "--rate", "100"}))
        << tracksim.Error().toStdString();
    Client client;
    ASSERT_TRUE(client.Connect(tracksim.Port()));
    client.RequestReports();
    ASSERT_TRUE(client.WaitForReports(60));
    const std::vector<Sample> samples = ParseReports(client.received);
    // Frames of six reports, trackers 0..5 in turn, V counting frames.
    for (size_t i = 0; i + 6 <= samples.size(); ++i) {
        EXPECT_EQ(samples[i].nTracker, static_cast<int>(i % 6));
        EXPECT_EQ(samples[i].nDevice, 7);
        EXPECT_EQ(samples[i].nA, 0);
        // i - i % 6 is the first report of the same frame: for i = 8 it is 6. The next check
        // compares 8 with 2, the same tracker one frame earlier, so a lost or repeated frame shows
        // whatever number V started from.
        EXPECT_EQ(samples[i].nV, samples[i - i % 6].nV);
        if (i >= 6) {
            EXPECT_EQ(samples[i].nV, samples[i - 6].nV + 1);
        }
    }
}

// The file is flushed and closed when the QFile goes out of scope, so another process can read all
// of it once the path is returned. It lasts only as long as the caller's dir.
QString WriteFile(const QTemporaryDir& dir, const char* name, const QByteArray& content)
{
    const QString strPath = dir.filePath(QString::fromLatin1(name));
    QFile file(strPath);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return strPath;
}

TEST(Tracksim, ReplayKeepsTheRecordedPace)
{
    QTemporaryDir dir;
    // In the file each \\r\\n is four plain characters, the escaped line end that belongs to the
    // report; the \n after it ends the recording's own line. The comment and the blank line must
    // add nothing to what is sent.
    const QString strPath = WriteFile(dir, "paced.rec",
                                      "# three reports over 0.8 s\n"
                                      "0.000000 [R=0,D=1,X=1]\\r\\n\n"
                                      "0.400000 [R=0,D=1,X=2]\\r\\n\n"
                                      "\n"
                                      "0.800000 [R=0,D=1,X=3]\\r\\n\n");
    TracksimProcess tracksim(kProgram);
    ASSERT_TRUE(tracksim.Start({"replay", strPath, "--close"})) << tracksim.Error().toStdString();
    Client client;
    ASSERT_TRUE(client.Connect(tracksim.Port()));
    QElapsedTimer clock;
    clock.start();
    client.RequestReports();
    ASSERT_TRUE(client.WaitForClose());
    // The last report is due 0.8 s after the first, and 100 ms are left for timer slack. There is
    // no upper bound, so a slow machine does not fail the test.
    EXPECT_GE(clock.elapsed(), 700);
    EXPECT_EQ(client.received, QByteArray("[R=0,D=1,X=1]\r\n[R=0,D=1,X=2]\r\n[R=0,D=1,X=3]\r\n"));
}

TEST(Tracksim, FastReplayIgnoresTheTimingAndLoops)
{
    QTemporaryDir dir;
    const QByteArray pass = "[R=1,D=1,X=1][R=1,D=1,X=2][R=1,D=1,X=3]";
    const QString strPath = WriteFile(dir, "slow.rec",
                                      "0 [R=1,D=1,X=1]\n"
                                      "30 [R=1,D=1,X=2]\n"
                                      "60 [R=1,D=1,X=3]\n");
    TracksimProcess once(kProgram);
    ASSERT_TRUE(once.Start({"replay", strPath, "--fast", "--close"})) << once.Error().toStdString();
    Client client;
    ASSERT_TRUE(client.Connect(once.Port()));
    client.RequestReports();
    ASSERT_TRUE(client.WaitForClose());
    EXPECT_EQ(client.received, pass);

    TracksimProcess looped(kProgram);
    ASSERT_TRUE(looped.Start({"replay", strPath, "--fast", "--loop"})) << looped.Error().toStdString();
    Client reader;
    ASSERT_TRUE(reader.Connect(looped.Port()));
    reader.RequestReports();
    // A pass is 39 bytes, so this waits for 3900. At the recorded pace each pass would last 60 s,
    // far beyond the wait. The loop has no end, so what came beyond the hundredth pass is cut off
    // before comparing.
    ASSERT_TRUE(reader.WaitForBytes(100 * pass.size()));
    const QByteArray whole = reader.received.left(100 * pass.size());
    EXPECT_EQ(whole, pass.repeated(100));
}

TEST(Tracksim, ReplayRejectsAMalformedRecording)
{
    QTemporaryDir dir;
    const QString strPath = WriteFile(dir, "bad.rec", "0.0 [R=1]\nsoon [R=2]\n");
    QProcess process;
    process.start(kProgram, {"replay", strPath, "--port", "0"});
    ASSERT_TRUE(process.waitForFinished(kWait));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("bad.rec:2"));
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());  // never listened
}

TEST(Tracksim, RecordingReplaysToTheSameBytes)
{
    // A server of the test's own sends bytes that need every escape.
    QByteArray first = "[R=1,D=2]\r\n\tback\\slash \x01";
    // The zero byte is appended as a character because a string literal would end at it. The
    // trailing space checks that the recording's line format does not trim its data.
    first.append('\xff').append('\0').append("end ");
    const QByteArray second = "[R=2,D=3,X=0.5]";
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    const QString strPath = dir.filePath(QStringLiteral("out.rec"));
    TracksimProcess recorder(kProgram);
    ASSERT_TRUE(recorder.StartWithoutListening(
        {"record", strPath, "--server", "127.0.0.1", "--port", QString::number(server.serverPort())}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kWait));
    QTcpSocket* peer = server.nextPendingConnection();
    QByteArray request;
    // The request may arrive in pieces, so each poll adds what has come until the 8 bytes of
    // [RPT=On] are there.
    ASSERT_TRUE(QTest::qWaitFor([&] { request += peer->readAll(); return request.size() >= 8; }, kWait));
    EXPECT_EQ(request, QByteArray("[RPT=On]"));
    peer->write(first);
    ASSERT_TRUE(peer->waitForBytesWritten(kWait));
    peer->write(second);
    peer->disconnectFromHost();
    ASSERT_TRUE(WaitForExit(recorder.Process()));
    EXPECT_EQ(recorder.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(recorder.Process().exitCode(), 0);

    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The recorder's own header line starts like a comment; the replay below must skip it, or the
    // bytes would differ at the end.
    EXPECT_TRUE(file.readLine().startsWith("# "));
    file.close();

    TracksimProcess player(kProgram);
    ASSERT_TRUE(player.Start({"replay", strPath, "--close"})) << player.Error().toStdString();
    Client client;
    ASSERT_TRUE(client.Connect(player.Port()));
    client.RequestReports();
    ASSERT_TRUE(client.WaitForClose());
    EXPECT_EQ(client.received, first + second);
}

TEST(Tracksim, RecordWithoutAServerFails)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    // The port must be read before close(), after which serverPort() returns 0. Having just been
    // free, it most likely has no listener when the recorder tries it.
    const quint16 nPort = closed.serverPort();
    closed.close();
    QTemporaryDir dir;
    QProcess process;
    process.start(kProgram, {"record", dir.filePath(QStringLiteral("x.rec")), "--server", "127.0.0.1", "--port",
                             QString::number(nPort)});
    ASSERT_TRUE(process.waitForFinished(kWait));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("cannot connect"));
}

TEST(Tracksim, RawSendsStandardInputByteForByte)
{
    QByteArray data;
    // As 7 is odd, each run of 256 bytes holds every byte value once, zero included. The total is
    // more than 65536 bytes, so it does not fit one 64 KiB buffer.
    for (int i = 0; i < 70000; ++i)
        data.append(static_cast<char>(i * 7 % 256));
    TracksimProcess tracksim(kProgram);
    ASSERT_TRUE(tracksim.Start({"raw", "-", "--close"})) << tracksim.Error().toStdString();
    // Written before any client streams: it waits for the first one.
    tracksim.Process().write(data);
    // Takes effect once the pending data has been written, and gives the program the end of input
    // after which --close can act.
    tracksim.Process().closeWriteChannel();
    Client client;
    ASSERT_TRUE(client.Connect(tracksim.Port()));
    client.RequestReports();
    ASSERT_TRUE(client.WaitForClose());
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not 70000 bytes.
    EXPECT_TRUE(client.received == data) << client.received.size() << " of " << data.size() << " bytes";
    ASSERT_TRUE(WaitForExit(tracksim.Process()));
    EXPECT_EQ(tracksim.Process().exitCode(), 0);
}

TEST(Tracksim, RawFileGoesToEveryClientWhole)
{
    QTemporaryDir dir;
    // The length of 14 is explicit because the constructor would otherwise stop at the zero byte:
    // 9 bytes before it, the zero itself and 4 after it.
    const QByteArray data = QByteArray("[R=0,D=1]\0[R=1", 14) + "[bad]]]";
    const QString strPath = WriteFile(dir, "raw.bin", data);
    TracksimProcess tracksim(kProgram);
    ASSERT_TRUE(tracksim.Start({"raw", strPath, "--chunk", "3", "--close"})) << tracksim.Error().toStdString();
    Client first, second;
    // One after the other: the second client connects only when the first has been closed, so the
    // file must start from its beginning again for each.
    for (Client* pClient : {&first, &second}) {
        ASSERT_TRUE(pClient->Connect(tracksim.Port()));
        pClient->RequestReports();
        ASSERT_TRUE(pClient->WaitForClose());
        EXPECT_EQ(pClient->received, data);
    }
}

TEST(Tracksim, ListensOnIPv6WhenAsked)
{
    if (!QTcpServer().listen(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "no IPv6 loopback here";
    TracksimProcess tracksim(kProgram);
    ASSERT_TRUE(tracksim.Start({"--listen", "::1"})) << tracksim.Error().toStdString();
    Client client;
    ASSERT_TRUE(client.Connect(tracksim.Port(), QHostAddress(QHostAddress::LocalHostIPv6)));
    client.RequestReports();
    EXPECT_TRUE(client.WaitForReports(1));
}

class TracksimSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(TracksimSignalTest, StopsCleanly)
{
    TracksimProcess tracksim(kProgram);
    ASSERT_TRUE(tracksim.Start({})) << tracksim.Error().toStdString();
    Client client;
    ASSERT_TRUE(client.Connect(tracksim.Port()));
    client.RequestReports();
    // A report received proves that the program is up and streaming, so the signal hits it in the
    // middle of its work and not during startup.
    ASSERT_TRUE(client.WaitForReports(1));
    ::kill(static_cast<pid_t>(tracksim.Process().processId()), GetParam());
    ASSERT_TRUE(WaitForExit(tracksim.Process()));
    // A process killed by an unhandled signal would be reported as CrashExit, so a normal exit
    // shows that the program caught the signal and ended by itself.
    EXPECT_EQ(tracksim.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tracksim.Process().exitCode(), 0);
    EXPECT_TRUE(client.WaitForClose());
}

INSTANTIATE_TEST_SUITE_P(Signals, TracksimSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

TEST(Tracksim, HelpAndVersion)
{
    QProcess help;
    help.start(kProgram, {"--help"});
    ASSERT_TRUE(help.waitForFinished(kWait));
    EXPECT_EQ(help.exitCode(), 0);
    const QByteArray text = help.readAllStandardOutput();
    for (const char* word : {"Usage:", "synthetic", "replay", "record", "raw", "--port", "--listen"})
        EXPECT_TRUE(text.contains(word)) << word;

    for (const char* pszOption : {"--version", "-V", "-v"}) {
        SCOPED_TRACE(pszOption);
        QProcess version;
        version.start(kProgram, {QString::fromLatin1(pszOption)});
        ASSERT_TRUE(version.waitForFinished(kWait));
        EXPECT_EQ(version.exitCode(), 0);
        EXPECT_EQ(version.readAllStandardOutput().trimmed(), QByteArray("veltrane-tracksim " VELTRANE_VERSION));
    }
}

TEST(Tracksim, APortInUseIsNamedWithTheOptionThatChoosesAnother)
{
    QTcpServer holder;
    // Without a port given the system picks a free one, and holder keeps it until the test ends,
    // so the program's attempt to listen must collide.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost));
    const QString strPort = QString::number(holder.serverPort());
    QProcess process;
    process.start(kProgram, {"--port", strPort, "--quiet"});
    ASSERT_TRUE(process.waitForFinished(kWait));
    EXPECT_EQ(process.exitCode(), 1);
    const QString strError = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(strError.startsWith(QStringLiteral("veltrane-tracksim: cannot listen on 127.0.0.1 port %1: ").arg(strPort)))
        << strError.toStdString();
    EXPECT_TRUE(strError.contains(QStringLiteral("in use"))) << strError.toStdString();
    EXPECT_TRUE(strError.contains(QStringLiteral("--port chooses another port"))) << strError.toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

// The message need only occur somewhere in the standard error output, so the wording around it may
// change.
struct UsageCase {
    const char* name;
    QStringList arguments;
    const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

class TracksimUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(TracksimUsageTest, RefusesBeforeListening)
{
    const UsageCase& c = GetParam();
    QProcess process;
    // Port 0 lets the system choose, so arguments accepted by mistake would not collide with a
    // port in use. Such a run would go on serving and fail at the wait below. Exit code 2 sets
    // wrong usage apart from the 1 of failures at run time.
    process.start(kProgram, c.arguments + QStringList{"--port", "0"});
    ASSERT_TRUE(process.waitForFinished(kWait));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains(c.message));
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

// Six trackers are accepted in a test above, so seven is the first count past the limit. In
// "circle,zigzag" the first pattern is valid, and the message must name just the second.
INSTANTIATE_TEST_SUITE_P(
    Usage, TracksimUsageTest,
    ::testing::Values(UsageCase{"seven_trackers", {"--trackers", "7"}, "--trackers"},
                      UsageCase{"rate_zero", {"--rate", "0"}, "--rate"},
                      UsageCase{"unknown_pattern", {"--pattern", "circle,zigzag"}, "unknown pattern: zigzag"},
                      UsageCase{"unknown_mode", {"dance"}, "unknown mode: dance"},
                      UsageCase{"replay_without_file", {"replay"}, "replay needs a file"},
                      UsageCase{"unknown_option", {"--colour"}, "colour"},
                      UsageCase{"bad_listen_address", {"--listen", "nowhere"}, "--listen"}),
    [](const auto& info) { return std::string(info.param.name); });
}
