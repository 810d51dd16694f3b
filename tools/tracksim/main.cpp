// veltrane-tracksim: a stand-in for a motion-tracking server. It listens for
// clients, waits for each to send "[RPT=On]" and then streams bracketed
// reports to it: generated motion, a recording, or raw bytes. It can also
// record a real server's stream for later replay.
#include "Motion.h"
#include "Playback.h"
#include "Recorder.h"
#include "Recording.h"
#include "SimServer.h"
#include "StdinFeed.h"
#include "ToolCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <memory>

namespace {
// Shown by --help. The mode names here are plain text: the comparisons in main decide what is
// accepted, so a new mode has to be added in both places. The text is read as Latin-1, so it must
// not hold characters beyond that set.
const char* const kDescription =
    "A tracking-server simulator. Clients connect, send \"[RPT=On]\" and then\n"
    "receive reports such as [R=0,D=1,X=0.5000,Y=0.2500,Z=0.0000].\n"
    "\n"
    "Modes:\n"
    "  synthetic          generated motion of --trackers trackers (default mode)\n"
    "  replay FILE        a recording, at its own pace (or --fast), optionally --loop\n"
    "  record FILE        connect to --server, send \"[RPT=On]\" and record what\n"
    "                     arrives into FILE (\"-\": standard output)\n"
    "  raw [FILE]         FILE (or standard input, as \"-\" or no FILE) byte for byte\n"
    "\n"
    "The first line on standard output names the address and port listened on\n"
    "(\"listening on 127.0.0.1 port 5010\"); with --port 0 the system picks the\n"
    "port. A status line goes to standard error every second.";

// Returns the option's value as a number above 0 and up to dMax, dMax included. UsageError does
// not return, so callers get a checked number and need no error path of their own.
double ParsePositive(const QCommandLineParser& parser, const QCommandLineOption& option, double dMax)
{
    bool bOk = false;
    const double d = parser.value(option).toDouble(&bOk);
    if (!bOk || !std::isfinite(d) || d <= 0 || d > dMax)
        UsageError(QStringLiteral("--%1 must be a number above 0 and at most %2").arg(option.names().last()).arg(dMax));
    return d;
}

// Status goes to standard error because standard output carries the "listening on" line, or the
// recording itself with "record -".
void PrintStatus(const QString& strLine)
{
    std::fprintf(stderr, "%s\n", qPrintable(strLine));
    std::fflush(stderr);
}

// The part of the status line that the serving modes share; synthetic mode puts its frame and drop
// figures after it.
QString ClientStatus(const CSimServer& server)
{
    return QStringLiteral("%1 clients (%2 streaming), %3 bytes sent")
        .arg(server.ClientCount()).arg(server.StreamingCount()).arg(server.BytesSent());
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SetUpTool(QStringLiteral("veltrane-tracksim"));

    QCommandLineParser parser;
    // -V and --version as the other programs have them; -v, the parser's
    // own short form, stays as an alias.
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    parser.addOption(QCommandLineOption({QStringLiteral("V"), QStringLiteral("v"), QStringLiteral("version")},
                                        QStringLiteral("Displays version information.")));
    // Declaring positional arguments only feeds the help text. Qt enforces neither their number
    // nor their values, which is why main checks mode, file and count itself after parsing.
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("synthetic, replay, record or raw."),
                                 QStringLiteral("[mode]"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The recording, or the raw input."),
                                 QStringLiteral("[file]"));
    const QCommandLineOption portOption = PortOption(
        QStringLiteral("Port to listen on, 0 for any free one; record: the server's port (default 5010)."));
    const QCommandLineOption listenOption =
        ListenOption(QStringLiteral("Address to listen on, \"any\" for all (default 127.0.0.1, loopback only)."));
    // The defaults are strings and pass through the same checks as typed values, so a default
    // outside the range given to ParseInteger or ParsePositive would make the tool refuse to run
    // without the option.
    const QCommandLineOption trackersOption({QStringLiteral("n"), QStringLiteral("trackers")},
                                            QStringLiteral("synthetic: number of trackers, 1 to 6 (default 1)."),
                                            QStringLiteral("count"), QStringLiteral("1"));
    const QCommandLineOption rateOption({QStringLiteral("r"), QStringLiteral("rate")},
                                        QStringLiteral("synthetic: frames per second, each with one report per "
                                                       "tracker (default 30)."),
                                        QStringLiteral("hz"), QStringLiteral("30"));
    const QCommandLineOption patternOption(QStringLiteral("pattern"),
                                           QStringLiteral("synthetic: still, circle, figure8 or random-walk; a "
                                                          "comma list gives one per tracker, the last one "
                                                          "repeating (default circle)."),
                                           QStringLiteral("names"), QStringLiteral("circle"));
    const QCommandLineOption scaleOption(QStringLiteral("scale"),
                                         QStringLiteral("synthetic: size of the motion (default 1)."),
                                         QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption deviceOption(QStringLiteral("device"),
                                          QStringLiteral("synthetic: the D value of every report (default 1)."),
                                          QStringLiteral("value"), QStringLiteral("1"));
    const QCommandLineOption vaOption(QStringLiteral("with-va"),
                                      QStringLiteral("synthetic: add V (frame number) and A (0) to each report."));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("synthetic: seed of the random walk (default 1)."),
                                        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption fastOption(QStringLiteral("fast"),
                                        QStringLiteral("replay, raw: ignore the timing, send as fast as each "
                                                       "client reads."));
    const QCommandLineOption loopOption(QStringLiteral("loop"),
                                        QStringLiteral("replay, raw file: start again after the end."));
    const QCommandLineOption closeOption(QStringLiteral("close"),
                                         QStringLiteral("replay, raw: close each connection after the end (raw "
                                                        "from standard input: then exit)."));
    const QCommandLineOption chunkOption(QStringLiteral("chunk"),
                                         QStringLiteral("raw file: send pieces of this many bytes (default: "
                                                        "all at once)."),
                                         QStringLiteral("bytes"), QStringLiteral("0"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"),
                                            QStringLiteral("raw file: milliseconds between pieces (default 0)."),
                                            QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption serverOption(QStringLiteral("server"),
                                          QStringLiteral("record: the server to record (default localhost)."),
                                          QStringLiteral("host"), QStringLiteral("localhost"));
    // Has no default, so that isSet tells a recording with a time limit from one that runs until
    // the server closes or a signal comes.
    const QCommandLineOption durationOption(QStringLiteral("duration"),
                                            QStringLiteral("record: stop after this many seconds."),
                                            QStringLiteral("seconds"));
    const QCommandLineOption quietOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("No status lines."));
    // An option missing from this list is unknown to the parser, which then refuses it on the
    // command line.
    parser.addOptions({portOption, listenOption, trackersOption, rateOption, patternOption, scaleOption, deviceOption,
                       vaOption, seedOption, fastOption, loopOption, closeOption, chunkOption, intervalOption,
                       serverOption, durationOption, quietOption});

    // Does not return after --help, --version or a bad option, so everything below works on
    // arguments the parser has accepted.
    ParseCommandLine(parser);

    const QStringList positional = parser.positionalArguments();
    // value() with an index past the end gives the fallback, or an empty string for the file, so
    // no size check is needed first. A lone file name is taken as the mode and refused as unknown.
    const QString strMode = positional.value(0, QStringLiteral("synthetic"));
    const QString strFile = positional.value(1);
    const bool bNeedsFile = strMode == QLatin1String("replay") || strMode == QLatin1String("record");
    if (strMode != QLatin1String("synthetic") && strMode != QLatin1String("raw") && !bNeedsFile)
        UsageError(QStringLiteral("unknown mode: %1").arg(strMode));
    if (bNeedsFile && strFile.isEmpty())
        UsageError(QStringLiteral("%1 needs a file").arg(strMode));
    // The mode itself counts as an argument: synthetic allows just that one, the others a file as
    // well. So "synthetic a.txt" has two and is refused, while "raw a.txt" passes.
    if (positional.size() > (strMode == QLatin1String("synthetic") ? 1 : 2))
        UsageError(QStringLiteral("too many arguments"));

    const bool bQuiet = parser.isSet(quietOption);
    // Port 0 asks the system for a free port, which makes sense for listening but not for
    // connecting, so record starts at 1. The upper limit of 65535 keeps the cast to quint16 exact.
    const auto nPort = static_cast<quint16>(ParseInteger(parser, portOption, strMode == QLatin1String("record") ? 1 : 0, 65535));
    // Since a signal only ends the event loop, the code after app.exec() still runs; in record
    // mode that is where the file gets flushed.
    QuitOnSignals(app);
    QTimer statusTimer;
    statusTimer.setInterval(1000);

    if (strMode == QLatin1String("record")) {
        CRecorder recorder(parser.value(serverOption), nPort);
        QString strError;
        // Success means that the output is open and connecting has begun. A connection that fails
        // later is reported through Finished with code 1.
        if (!recorder.Start(strFile, &strError))
            RuntimeError(strError);
        // Keeps the code from Finished apart from the event loop's result, because app.exit has no
        // effect when no loop is running, as during the Stop call after exec.
        int nExitCode = 0;
        QObject::connect(&recorder, &CRecorder::Finished, &app, [&](int nCode, const QString& strMessage) {
            nExitCode = nCode;
            // A failure is printed even with --quiet, which silences only the normal closing
            // message and the status lines.
            if (nCode != 0 || !bQuiet)
                PrintStatus(QStringLiteral("veltrane-tracksim: %1").arg(strMessage));
            app.exit(nCode);
        });
        if (parser.isSet(durationOption)) {
            const double dSeconds = ParsePositive(parser, durationOption, 1e6);
            // The time runs from here, so connecting counts towards it. The limit of 1e6 seconds
            // gives at most 1,000,000,000 ms, which fits an int; 2.5 seconds become 2500 ms.
            QTimer::singleShot(static_cast<int>(dSeconds * 1000), &app, [&app] { app.quit(); });
        }
        QObject::connect(&statusTimer, &QTimer::timeout, [&recorder] {
            PrintStatus(QStringLiteral("recorded %1 chunks, %2 bytes")
                            .arg(recorder.ChunksRecorded()).arg(recorder.BytesRecorded()));
        });
        if (!bQuiet)
            statusTimer.start();
        const int nResult = app.exec();
        // Reached however the loop ended: server closed, time up, signal or failed connection. It
        // must come before the recorder goes out of scope, and the counters and file are final
        // only after it.
        recorder.Stop();
        // A nonzero loop result wins, so a failed connection still exits 1 even if a later
        // Finished sets nExitCode to 0.
        return nResult != 0 ? nResult : nExitCode;
    }

    // Declared before pMotion and pStdin, which keep a pointer to it: locals are destroyed in
    // reverse order, so both are gone before the server is.
    CSimServer server;
    QString strError;
    const QHostAddress listenAddress = ParseListenAddress(parser.value(listenOption));

    // These live at this level, not in the branches that create them, because they must last
    // through app.exec(). In the modes that don't use them they stay null.
    std::unique_ptr<CMotionSource> pMotion;
    std::unique_ptr<CStdinFeed> pStdin;
    // Replay and raw keep this status; synthetic replaces it below.
    std::function<QString()> status = [&server] { return ClientStatus(server); };

    if (strMode == QLatin1String("synthetic")) {
        MotionOptions options;
        options.nTrackers = static_cast<int>(ParseInteger(parser, trackersOption, 1, 6));
        options.dRate = ParsePositive(parser, rateOption, 1000);
        // MotionOptions starts with one Circle. Without the clear, "still,figure8" would become
        // circle, still, figure8 and each tracker would get its neighbour's pattern.
        options.patterns.clear();
        // Names are trimmed, so "still, circle" works, but an empty piece, as after a trailing
        // comma, is an unknown pattern. With three trackers "still,circle" gives still, circle,
        // circle.
        for (const QString& strName : parser.value(patternOption).split(QLatin1Char(','))) {
            MotionPattern pattern;
            if (!ParsePattern(strName.trimmed(), pattern))
                UsageError(QStringLiteral("unknown pattern: %1").arg(strName));
            options.patterns.push_back(pattern);
        }
        options.dScale = ParsePositive(parser, scaleOption, 1e9);
        options.nDevice = static_cast<int>(ParseInteger(parser, deviceOption, INT32_MIN, INT32_MAX));
        options.bWithVA = parser.isSet(vaOption);
        // The upper bound needs a long of more than 32 bits, as on 64-bit Linux.
        options.nSeed = static_cast<unsigned>(ParseInteger(parser, seedOption, 0, UINT32_MAX));
        // Only built here; Start waits until the server listens.
        pMotion = std::make_unique<CMotionSource>(&server, options);
        // pMotion is captured by reference, which is sound because it outlives the event loop. The
        // rate is copied because options ends with this branch.
        status = [&server, &pMotion, dRate = options.dRate] {
            return QStringLiteral("%1, %2 frames/s, frame %3, %4 reports dropped")
                .arg(ClientStatus(server)).arg(dRate).arg(pMotion->FramesSent()).arg(pMotion->ReportsDropped());
        };
    } else if (strMode == QLatin1String("raw") && (strFile.isEmpty() || strFile == QLatin1String("-"))) {
        // Standard input is read once and shared by the clients, so the playback options for loop,
        // fast, chunk and interval have no part in this branch. Without --close the tool goes on
        // serving after the input ends, until a signal stops it.
        pStdin = std::make_unique<CStdinFeed>(&server, parser.isSet(closeOption));
        if (parser.isSet(closeOption)) {
            // At the end of the input, exit once every client has gone.
            QObject::connect(pStdin.get(), &CStdinFeed::Finished, &app, [&server, &app] {
                auto quitWhenAlone = [&server, &app] {
                    if (server.ClientCount() == 0)
                        app.quit();
                };
                // Connected only once the input has ended, so a client that leaves earlier does
                // not end the tool. With two clients left, the first departure brings the count to
                // 1 and nothing happens; the second brings it to 0 and quits.
                QObject::connect(&server, &CSimServer::ClientGone, &app, quitWhenAlone);
                // Needed for the case where no client is left already: no further ClientGone would
                // come to trigger the check.
                quitWhenAlone();
            });
        }
    } else {
        // Loaded once at start and shared by the playbacks of all clients, so later changes to the
        // file on disk are not seen.
        auto pRecording = std::make_shared<Recording>();
        if (strMode == QLatin1String("replay")) {
            if (!ReadRecording(strFile, *pRecording, &strError))
                RuntimeError(strError);
        } else {
            // Raw bytes become a recording with made-up times, so the same CPlayback serves both
            // modes. For example, 800 bytes with --chunk 200 --interval 50 give four pieces 50 ms
            // apart; with the default chunk of 0 it is a single piece.
            QFile file(strFile);
            if (!file.open(QIODevice::ReadOnly))
                RuntimeError(QStringLiteral("cannot open %1: %2").arg(strFile, file.errorString()));
            *pRecording = ChunkRaw(file.readAll(), static_cast<int>(ParseInteger(parser, chunkOption, 0, INT32_MAX)),
                                   static_cast<int>(ParseInteger(parser, intervalOption, 0, INT32_MAX)));
        }
        PlaybackOptions options;
        options.bFast = parser.isSet(fastOption);
        options.bLoop = parser.isSet(loopOption);
        options.bClose = parser.isSet(closeOption);
        // From here on the data is reached as const, since several playbacks may walk through it
        // at once, each with its own position.
        std::shared_ptr<const Recording> pShared = pRecording;
        // Each client that starts streaming gets its own playback from the first chunk, however
        // late it joins. The recording and the options are captured by value because the locals
        // end with this branch while the connection lives on.
        QObject::connect(&server, &CSimServer::StreamingStarted, &server, [&server, pShared, options](QTcpSocket* pClient) {
            // The playback belongs to the client's socket and goes with it.
            auto* pPlayback = new CPlayback(&server, pClient, pShared, options, pClient);
            // Sends whatever is due at once, before returning to the event loop; the playback's
            // timer, or the socket's bytesWritten with --fast, drives the rest.
            pPlayback->Start();
        });
    }

    // Listen only once every option has been checked.
    if (!server.Listen(listenAddress, nPort, &strError))
        RuntimeError(QStringLiteral("cannot listen on ") +
                     ListenFailure(listenAddress, nPort, server.ListenError(), strError, QStringLiteral("--port"),
                                   QStringLiteral("--listen")));
    // Asks the server for address and port instead of repeating the options: with --port 0 only
    // the server knows the port it was given.
    PrintListening(server.Address(), server.Port());
    // PrintListening does not flush, and output to a pipe is buffered, so without this a script
    // waiting for the line to learn the port could wait forever.
    std::fflush(stdout);
    // Set in synthetic mode only. Starting after Listen means no frames are counted if listening
    // fails.
    if (pMotion)
        pMotion->Start();

    // Calls status through a reference, so it uses whichever function the chosen mode has left
    // there.
    QObject::connect(&statusTimer, &QTimer::timeout, [&status] { PrintStatus(status()); });
    if (!bQuiet)
        statusTimer.start();
    return app.exec();
}
