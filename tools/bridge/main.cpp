// veltrane-bridge: lets tracking sources that speak OSC or TUIO drive any
// number of clients of the report protocol.
#include "OscInput.h"
#include "ReportHub.h"
#include "ReportMapper.h"
#include "ToolCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdint>
#include <cstdio>

namespace {
constexpr quint16 kDefaultOscPort = 3333;  // TUIO's port

const char* const kDescription =
    "Receives OSC (UDP, and TCP with --osc-tcp) and serves it as reports such as\n"
    "[R=0,D=1,X=0.5000,Y=0.2500,Z=0.0000] to every client that sent \"[RPT=On]\".\n"
    "\n"
    "Messages:\n"
    "  /veltrane/tracker ifff   R X Y Z (D is 1)\n"
    "  /veltrane/tracker ifffi  R X Y Z D\n"
    "  /tuio/2Dcur, /tuio/2Dobj  TUIO 1.1: each live session holds a tracker 0..5;\n"
    "                           one that leaves is reported once with D=0\n"
    "Everything else is counted and ignored.\n"
    "\n"
    "The first line on standard output names the address and port listened on\n"
    "(\"listening on 127.0.0.1 port 5010\"), the second the OSC port (\"osc on\n"
    "port 3333\"); with port 0 the system picks one.";
}

// Parses and checks the options, builds mapper, hub and input, opens both ports, announces them
// and then stays in the event loop. Reports reach the clients through the callback given to the
// input, which passes them to the hub.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SetUpTool(QStringLiteral("veltrane-bridge"));

    QCommandLineParser parser;
    AddStandardOptions(parser, kDescription);
    const QCommandLineOption portOption =
        PortOption(QStringLiteral("Port for report clients, 0 for any free one (default 5010)."));
    const QCommandLineOption listenOption = ListenOption(
        QStringLiteral("Address for report clients, \"any\" for all (default 127.0.0.1, loopback only)."));
    const QCommandLineOption oscPortOption(QStringLiteral("osc-port"),
                                           QStringLiteral("UDP port for OSC on all addresses, 0 for any free one "
                                                          "(default 3333)."),
                                           QStringLiteral("port"), QString::number(kDefaultOscPort));
    const QCommandLineOption oscTcpOption(QStringLiteral("osc-tcp"),
                                          QStringLiteral("Also take OSC over TCP on the same port number."));
    const QCommandLineOption centerOption(QStringLiteral("center"),
                                          QStringLiteral("TUIO: X and Y from -1 to 1 instead of 0 to 1."));
    // The default is given as text because it goes through the same ParseInteger() call as a typed
    // value; it matches the default of MapperOptions::nLostDevice.
    const QCommandLineOption lostOption(QStringLiteral("lost-device"),
                                        QStringLiteral("TUIO: D of the report for a session that left (default 0)."),
                                        QStringLiteral("value"), QStringLiteral("0"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Name on standard error each address that is ignored, "
                                                          "once."));
    // The parser knows only options added before it parses, so a new option has to join this list
    // as well as being declared above.
    parser.addOptions({portOption, listenOption, oscPortOption, oscTcpOption, centerOption, lostOption,
                       verboseOption});

    ParseCommandLine(parser);
    if (!parser.positionalArguments().isEmpty())
        UsageError(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().constFirst()));

    // The bounds are those of quint16, so a number within them survives the cast unchanged.
    const auto nPort = static_cast<quint16>(ParseInteger(parser, portOption, 0, 65535));
    const auto nOscPort = static_cast<quint16>(ParseInteger(parser, oscPortOption, 0, 65535));
    const QHostAddress listenAddress = ParseListenAddress(parser.value(listenOption));
    MapperOptions options;
    options.bCenter = parser.isSet(centerOption);
    // The whole int32_t range is allowed, negative values included, as D is a signed 32-bit
    // number.
    options.nLostDevice = static_cast<int32_t>(ParseInteger(parser, lostOption, INT32_MIN, INT32_MAX));

    // The input is given the mapper, and its callback holds a reference to the hub. Declared last,
    // the input is destroyed first, so neither goes away while it exists.
    CReportMapper mapper(options);
    CReportHub hub;
    COscInput input(mapper, [&hub](const std::vector<TrackerReport>& reports) { hub.Publish(reports); },
                    parser.isSet(verboseOption));
    QString strError;
    // Both ports are opened before anything is printed, so a program that reads the two lines can
    // use either port at once.
    if (!hub.Listen(listenAddress, nPort, &strError))
        RuntimeError(QStringLiteral("cannot listen: %1").arg(strError));
    if (!input.Open(nOscPort, parser.isSet(oscTcpOption), &strError))
        RuntimeError(strError);
    // The ports come from the open sockets, not from the options: with "--port 0" nPort is still 0
    // while hub.Port() is the one the system chose. Programs that start the bridge, such as
    // bench_bridge, read this line first and the OSC line second.
    PrintListening(hub.Address(), hub.Port());
    std::printf("osc on port %u\n", input.Port());
    // Into a pipe the output is fully buffered; unflushed, the two lines could stay here for as
    // long as the event loop runs.
    std::fflush(stdout);
    QuitOnSignals(app);
    const int nResult = app.exec();
    // Printed once the event loop has ended, while input and hub still exist to be asked. It goes
    // to standard error, which keeps these totals apart from the port lines. The casts make each
    // argument the type that %lld requires, as printf converts nothing itself.
    std::fprintf(stderr,
                 "veltrane-bridge: %lld OSC messages (%lld ignored), %lld malformed packets, %lld reports dropped for "
                 "slow clients\n",
                 static_cast<long long>(input.MessageCount()), static_cast<long long>(input.IgnoredCount()),
                 static_cast<long long>(input.MalformedCount()), static_cast<long long>(hub.DroppedReports()));
    return nResult;
}
