// veltrane-bridge: lets tracking sources that speak OSC or TUIO drive any
// number of clients of the report protocol.
#include "AddressMap.h"
#include "OscInput.h"
#include "OscRouter.h"
#include "ReportHub.h"
#include "ReportMapper.h"
#include "ToolCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {
constexpr quint16 kDefaultOscPort = 3333;  // TUIO's port
constexpr int kSummaryMs = 10000;          // --verbose's counts come this often

const char* const kDescription =
    "Receives OSC (UDP, and TCP with --osc-tcp) and serves it as reports such as\n"
    "[R=0,D=1,X=0.5000,Y=0.2500,Z=0.0000] to every client that sent \"[RPT=On]\".\n"
    "\n"
    "Messages (a number may come as i, h, f or d; D may also be T or F):\n"
    "  /veltrane/tracker R X Y Z [D]   one report (D is 1 when left out)\n"
    "  /tuio/2Dcur, 2Dobj, 2Dblb, 25Dcur, 25Dobj, 25Dblb, 3Dcur, 3Dobj, 3Dblb\n"
    "                                  TUIO 1.1: each live session holds a tracker\n"
    "                                  0..5; one that leaves is reported once with D=0\n"
    "  --map ADDRESS=R,X,Y[,Z][,D]     any address: each field a number or argN,\n"
    "                                  e.g. --map /pad/xy=0,arg1,arg2\n"
    "Everything else is counted and ignored.\n"
    "\n"
    "The OSC port takes messages from anyone who can reach it: --osc-bind 127.0.0.1\n"
    "(or one interface's address) narrows it.\n"
    "\n"
    "The first line on standard output names the address and port listened on\n"
    "(\"listening on 127.0.0.1 port 5010\"), the second the OSC port (\"osc on\n"
    "port 3333\"); with port 0 the system picks one.";

// Reads an option's value, or its default when it was not given, as seconds. UsageError ends the
// program, so a returned value is finite and from 0 to dMax, and callers need no check of their
// own.
double ParseSeconds(const QCommandLineParser& parser, const QCommandLineOption& option, double dMax)
{
    bool bOk = false;
    const double d = parser.value(option).toDouble(&bOk);  // QString's reading ignores the locale
    if (!bOk || !std::isfinite(d) || d < 0 || d > dMax)
        UsageError(QStringLiteral("--%1 must be a number of seconds from 0 to %2")
                       .arg(option.names().last())
                       .arg(dMax));
    return d;
}

// Any kind other than UnknownAddress gets the second text, so a new kind needs a case here.
const char* KindText(CMessageTally::Kind kind)
{
    return kind == CMessageTally::Kind::UnknownAddress ? "no such address" : "arguments that cannot be read";
}

// --verbose: what the bridge did not report, and the connections it closed,
// each kind named the first time and then counted every 10 seconds.
class CVerboseLog : public QObject {
public:
    // Hooks the log into the router and the input and starts the summary timer. It keeps
    // references to all three objects, so they must outlive it.
    CVerboseLog(COscRouter& router, COscInput& input, CReportHub& hub) : m_router(router), m_input(input), m_hub(hub)
    {
        // This callback and the next capture nothing, so they stay valid even after the log is
        // destroyed, although the router still holds them.
        router.onFirstPair = [](CMessageTally::Kind kind, const std::string& strAddress,
                                const std::string& strTypes) {
            std::fprintf(stderr, "veltrane-bridge: ignoring %s with types \"%s\": %s\n", strAddress.c_str(),
                         strTypes.c_str(), KindText(kind));
        };
        // A string_view need not end in a null character, so the length is passed with %.*s.
        router.onFirstMalformed = [](std::string_view reason) {
            std::fprintf(stderr, "veltrane-bridge: malformed packet: %.*s\n", static_cast<int>(reason.size()),
                         reason.data());
        };
        // With this as the context object, Qt drops the connection when the log is destroyed, so
        // the lambda cannot touch its flags afterwards.
        connect(&input, &COscInput::ConnectionRefused, this, [this] {
            First(m_bNamedRefused,
                  "an OSC-TCP connection refused (all --osc-tcp-max connections open, or no descriptor free)");
        });
        connect(&input, &COscInput::ConnectionDropped, this, [this] {
            First(m_bNamedDropped,
                  "an OSC-TCP connection closed (idle for --osc-tcp-idle, or a packet longer than "
                  "--osc-tcp-max-packet)");
        });
        m_timer.setInterval(kSummaryMs);
        connect(&m_timer, &QTimer::timeout, this, &CVerboseLog::Summarise);
        m_timer.start();
    }

    // The counts since the last summary, if any.
    void Summarise()
    {
        // Repeated messages come from the router's tally through this callback; the plain counters
        // below are compared with the values of the last summary instead.
        m_router.Tally().TakeRepeats(
            [](CMessageTally::Kind kind, const std::string& strAddress, const std::string& strTypes, int64_t nCount) {
                std::fprintf(stderr, "veltrane-bridge: %s \"%s\" (%s): %lld more\n", strAddress.c_str(),
                             strTypes.c_str(), KindText(kind), static_cast<long long>(nCount));
            });
        Delta("OSC-TCP connections refused", m_input.RefusedCount(), m_nRefused);
        Delta("OSC-TCP connections closed", m_input.DroppedCount(), m_nDropped);
        Delta("report clients refused for want of a descriptor", m_hub.RefusedCount(), m_nClientsRefused);
        Delta("late TUIO frames dropped", m_router.LateFrameCount(), m_nLate);
    }

private:
    // Prints the text once per flag: the caller passes the flag that belongs to one kind of event,
    // and it stays true from then on.
    static void First(bool& bNamed, const char* pszWhat)
    {
        if (!bNamed)
            std::fprintf(stderr, "veltrane-bridge: %s\n", pszWhat);
        bNamed = true;
    }
    // Prints how far a running total has moved and remembers it. With 5 at the last summary and 12
    // now it prints 7 and stores 12; an unchanged total prints nothing.
    static void Delta(const char* pszWhat, qint64 nNow, qint64& nBefore)
    {
        if (nNow != nBefore)
            std::fprintf(stderr, "veltrane-bridge: %lld %s\n", static_cast<long long>(nNow - nBefore), pszWhat);
        nBefore = nNow;
    }

    COscRouter& m_router;
    COscInput& m_input;
    CReportHub& m_hub;
    QTimer m_timer;
    bool m_bNamedRefused = false, m_bNamedDropped = false;
    // Totals as of the last summary. They start at 0, so the first summary reports everything
    // counted until then.
    qint64 m_nRefused = 0, m_nDropped = 0, m_nClientsRefused = 0, m_nLate = 0;
};
}

// Reads and checks the whole command line before any socket is opened, then builds the chain from
// OSC input through router and mapper to the hub, opens both sides, announces their ports and runs
// the event loop until a signal ends it. Wrong usage exits with 2, a port that cannot be opened
// with 1.
int main(int argc, char** argv)
{
    // Must come before the parsing, which takes its arguments from the application object, and
    // before the timers and sockets, which need it for their events.
    QCoreApplication app(argc, argv);
    SetUpTool(QStringLiteral("veltrane-bridge"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    // -V as the client has it; -v stays, as it always was.
    parser.addOption(QCommandLineOption({QStringLiteral("V"), QStringLiteral("v"), QStringLiteral("version")},
                                        QStringLiteral("Displays version information.")));
    const QCommandLineOption portOption =
        PortOption(QStringLiteral("Port for report clients, 0 for any free one (default 5010)."));
    // The long name stands last in these lists, because the parse helpers quote an option by its
    // last name in their messages.
    const QCommandLineOption bindOption(
        {QStringLiteral("bind"), QStringLiteral("l"), QStringLiteral("listen")},
        QStringLiteral("Address for report clients, \"any\" for all (default 127.0.0.1, loopback only)."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption oscPortOption(QStringLiteral("osc-port"),
                                           QStringLiteral("Port for OSC, UDP (and TCP with --osc-tcp), 0 for any "
                                                          "free one (default 3333)."),
                                           QStringLiteral("port"), QString::number(kDefaultOscPort));
    const QCommandLineOption oscBindOption(QStringLiteral("osc-bind"),
                                           QStringLiteral("Address for OSC, \"any\" for all IPv4 and IPv6 addresses "
                                                          "(default any)."),
                                           QStringLiteral("address"), QStringLiteral("any"));
    const QCommandLineOption oscTcpOption(QStringLiteral("osc-tcp"),
                                          QStringLiteral("Also take OSC over TCP on the same port number."));
    const QCommandLineOption oscTcpMaxOption(QStringLiteral("osc-tcp-max"),
                                             QStringLiteral("OSC-TCP connections open at once; more are refused "
                                                            "(default 64)."),
                                             QStringLiteral("count"), QStringLiteral("64"));
    // The default is also the upper limit enforced below, so this option can only lower the packet
    // size.
    const QCommandLineOption oscTcpPacketOption(
        QStringLiteral("osc-tcp-max-packet"),
        QStringLiteral("Bytes an OSC-TCP packet may have; a longer one ends its connection (default 65535)."),
        QStringLiteral("bytes"), QString::number(OscInputOptions::kMaxPacket));
    const QCommandLineOption oscTcpIdleOption(QStringLiteral("osc-tcp-idle"),
                                              QStringLiteral("Seconds after which an OSC-TCP connection that sent no "
                                                             "whole packet is closed, 0 for never (default 60)."),
                                              QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption mapOption(QStringLiteral("map"),
                                       QStringLiteral("Reports from any address; repeatable (see above)."),
                                       QStringLiteral("ADDRESS=R,X,Y[,Z][,D]"));
    const QCommandLineOption centerOption(QStringLiteral("center"),
                                          QStringLiteral("TUIO: X and Y from -1 to 1 instead of 0 to 1."));
    const QCommandLineOption lostOption(QStringLiteral("lost-device"),
                                        QStringLiteral("TUIO: D of the report for a session that left (default 0)."),
                                        QStringLiteral("value"), QStringLiteral("0"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"),
        QStringLiteral("Name on standard error each address and type tags that are not reported, and each kind of "
                       "closed connection, once, with counts every 10 seconds."));
    parser.addOptions({portOption, bindOption, oscPortOption, oscBindOption, oscTcpOption, oscTcpMaxOption,
                       oscTcpPacketOption, oscTcpIdleOption, mapOption, centerOption, lostOption, verboseOption});

    // May not return: --help, --version and a bad option all end the program here, before anything
    // is opened.
    ParseCommandLine(parser);
    if (!parser.positionalArguments().isEmpty())
        UsageError(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().constFirst()));

    // The range check makes the cast to 16 bits lossless. The port's default passes through the
    // same check as a typed value.
    const auto nPort = static_cast<quint16>(ParseInteger(parser, portOption, 0, 65535));
    const QHostAddress bindAddress = ParseListenAddress(parser.value(bindOption), QStringLiteral("--bind"));
    OscInputOptions oscOptions;
    oscOptions.nPort = static_cast<quint16>(ParseInteger(parser, oscPortOption, 0, 65535));
    oscOptions.address = ParseListenAddress(parser.value(oscBindOption), QStringLiteral("--osc-bind"));
    oscOptions.bTcp = parser.isSet(oscTcpOption);
    oscOptions.nMaxConnections = static_cast<int>(ParseInteger(parser, oscTcpMaxOption, 1, 100000));
    oscOptions.nMaxPacket = ParseInteger(parser, oscTcpPacketOption, 16, OscInputOptions::kMaxPacket);
    const double dIdle = ParseSeconds(parser, oscTcpIdleOption, 86400);
    // 0 must stay 0, which means never, while a tiny positive time must not become 0 by rounding:
    // 0.0004 s gives 0.4 ms, rounds to 0 and is raised to 1. The largest value, 86400 s, is
    // 86400000 ms and fits an int.
    oscOptions.nIdleMs = dIdle > 0 ? std::max(1, static_cast<int>(std::lround(dIdle * 1000))) : 0;
    CAddressMap addressMap;
    // --map may be given several times. The entries are added in the order typed, and the first
    // one that is rejected ends the program with its reason.
    for (const QString& strMap : parser.values(mapOption)) {
        std::string strError;
        if (!addressMap.Add(strMap.toStdString(), strError))
            UsageError(QStringLiteral("--map %1: %2").arg(strMap, QString::fromStdString(strError)));
    }
    MapperOptions options;
    options.bCenter = parser.isSet(centerOption);
    // The limits are those of int32_t, so the cast cannot change the value.
    options.nLostDevice = static_cast<int32_t>(ParseInteger(parser, lostOption, INT32_MIN, INT32_MAX));

    // The order of these declarations matters, since locals are destroyed in reverse: the input
    // goes before the hub that its callback refers to, and before the router it was given.
    CReportMapper mapper(options);
    COscRouter router(mapper, addressMap);
    CReportHub hub;
    // Reports the input hands to this callback go straight to the hub, which is captured by
    // reference.
    COscInput input(router, [&hub](const std::vector<TrackerReport>& reports) { hub.Publish(reports); });
    QString strError;
    // Report clients can connect before OSC is opened, so the first report already has somewhere
    // to go.
    if (!hub.Listen(bindAddress, nPort, &strError))
        RuntimeError(QStringLiteral("cannot listen for report clients at ") +
                     ListenFailure(bindAddress, nPort, hub.ListenError(), strError, QStringLiteral("--port"),
                                   QStringLiteral("--bind")));
    if (!input.Open(oscOptions, &strError))
        RuntimeError(strError);
    // Declared after the router, the input and the hub, so it is destroyed before the objects it
    // refers to.
    std::unique_ptr<CVerboseLog> pVerbose;
    if (parser.isSet(verboseOption))
        pVerbose = std::make_unique<CVerboseLog>(router, input, hub);
    // Printed only once both sides are open, so a program that waits for these lines can connect
    // as soon as it has read them. The ports are read back from the objects, because 0 on the
    // command line lets the system choose.
    PrintListening(hub.Address(), hub.Port());
    std::printf("osc on port %u\n", input.Port());
    // Standard output is buffered in blocks when it goes to a pipe, so without this a waiting
    // program might see nothing until the bridge exits.
    std::fflush(stdout);
    QuitOnSignals(app);
    const int nResult = app.exec();
    // Covers the time since the last timer tick, which would otherwise be missing from the verbose
    // output. It comes before the totals below.
    if (pVerbose)
        pVerbose->Summarise();
    // Totals for the whole run, not differences. They go to standard error, which leaves standard
    // output with just its two announced lines.
    std::fprintf(stderr,
                 "veltrane-bridge: %lld OSC messages (%lld ignored, %lld unreadable), %lld malformed packets, "
                 "%lld late TUIO frames dropped, %lld reports dropped for slow clients; OSC-TCP connections: "
                 "%lld refused, %lld closed; report clients: %lld refused\n",
                 static_cast<long long>(router.MessageCount()), static_cast<long long>(router.IgnoredCount()),
                 static_cast<long long>(router.UnreadableCount()), static_cast<long long>(router.MalformedCount()),
                 static_cast<long long>(router.LateFrameCount()), static_cast<long long>(hub.DroppedReports()),
                 static_cast<long long>(input.RefusedCount()), static_cast<long long>(input.DroppedCount()),
                 static_cast<long long>(hub.RefusedCount()));
    return nResult;
}
