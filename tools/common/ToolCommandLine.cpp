/*
 * Command-line and start-up helpers shared by the tools. SetUpTool comes first, since the error
 * messages use the application name it sets; then options are built, ParseCommandLine reads them
 * and the Parse functions check single values. Bad input ends the program through UsageError, so
 * those functions return only valid values. QuitOnSignals comes last, before the event loop runs.
 */
#include "ToolCommandLine.h"

#include "ReportServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kUsageError = 2;

// Read end, then write end. Global because a signal handler is given no context of its own.
int g_aSignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    // Only async-signal-safe calls are allowed here, and write is one. If the pipe is full the
    // byte is lost, but those already in it wake the loop just as well.
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_aSignalPipe[1], &c, 1);
}
}

// Does not return. std::exit runs no destructors of the callers' local objects.
void UsageError(const QString& strMessage)
{
    const QByteArray name = QCoreApplication::applicationName().toLocal8Bit();
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name.constData(),
                 qPrintable(strMessage), name.constData());
    std::exit(kUsageError);
}

void RuntimeError(const QString& strMessage)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(strMessage));
    std::exit(1);
}

void SetUpTool(const QString& strName)
{
    QCoreApplication::setApplicationName(strName);
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRANE_VERSION));
    // Writing to a connection its peer has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

void AddStandardOptions(QCommandLineParser& parser, const char* pszDescription)
{
    parser.setApplicationDescription(QString::fromLatin1(pszDescription));
    parser.addHelpOption();
    parser.addVersionOption();
}

QCommandLineOption PortOption(const QString& strHelp)
{
    // "port" is last because ParseInteger names an option by its last name, as in "--port must be
    // a whole number from 0 to 65535".
    return QCommandLineOption({QStringLiteral("p"), QStringLiteral("port")}, strHelp, QStringLiteral("port"),
                              QString::number(CReportServer::kDefaultPort));
}

QCommandLineOption ListenOption(const QString& strHelp)
{
    return QCommandLineOption({QStringLiteral("l"), QStringLiteral("listen")}, strHelp, QStringLiteral("address"),
                              QStringLiteral("127.0.0.1"));
}

void ParseCommandLine(QCommandLineParser& parser)
{
    // parse only reports an error, where process would exit by itself, so the message and exit
    // code stay those of UsageError. Both "help" and "version" must have been added to the parser.
    if (!parser.parse(QCoreApplication::arguments()))
        UsageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
}

long ParseInteger(const QCommandLineParser& parser, const QCommandLineOption& option, long nMin, long nMax)
{
    bool bOk = false;
    const long n = parser.value(option).toLong(&bOk);
    // toLong also fails for empty text, trailing characters and numbers too large for a long, so
    // "5010x" is rejected like 70000 against a limit of 65535.
    if (!bOk || n < nMin || n > nMax)
        UsageError(QStringLiteral("--%1 must be a whole number from %2 to %3")
                       .arg(option.names().last()).arg(nMin).arg(nMax));
    return n;
}

QHostAddress ParseListenAddress(const QString& strText, const QString& strOption)
{
    // setAddress reads only numeric addresses and looks up no names, so "any" has to be handled
    // before it.
    if (strText == QLatin1String("any"))
        return QHostAddress(QHostAddress::Any);
    QHostAddress address;
    if (!address.setAddress(strText))
        UsageError(QStringLiteral("%1 needs an IPv4 or IPv6 address, or \"any\": %2").arg(strOption, strText));
    return address;
}

QString ListenFailure(const QHostAddress& address, quint16 nPort, QAbstractSocket::SocketError error,
                      const QString& strReason, const QString& strPortOption, const QString& strAddressOption)
{
    const QString strWhere = QStringLiteral("%1 port %2").arg(
        address == QHostAddress(QHostAddress::Any) ? QStringLiteral("every address") : address.toString()).arg(nPort);
    // Names the two options that can help, as the caller spells them; any other error gives the
    // system's reason.
    if (error == QAbstractSocket::AddressInUseError)
        return QStringLiteral("%1: already in use by another program; %2 chooses another port, %3 another address")
            .arg(strWhere, strPortOption, strAddressOption);
    return QStringLiteral("%1: %2").arg(strWhere, strReason);
}

void PrintListening(const QHostAddress& address, quint16 nPort)
{
    // Not flushed here: the caller does that once it has printed all its lines.
    std::printf("listening on %s port %u\n", qPrintable(address.toString()), nPort);
}

void QuitOnSignals(QCoreApplication& app)
{
    // A pipe written from the handler, not signalfd: a signal that a thread
    // of a library takes is then still seen by the event loop.
    if (::pipe2(g_aSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    // Installed only once the pipe exists. If the pipe could not be made, both signals keep their
    // current action.
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A signal that arrives before the event loop starts is not lost: its byte waits in the pipe.
    // The application owns the notifier.
    auto* pNotifier = new QSocketNotifier(g_aSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(pNotifier, &QSocketNotifier::activated, &app, [&app] { app.quit(); });
}
