#pragma once
// The command line of a tool: checked values, the usage and runtime error
// messages (prefixed with the application name) and the exit codes they end
// with, and a quit of the event loop on SIGINT and SIGTERM.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QAbstractSocket>
#include <QHostAddress>
#include <QString>

class QCoreApplication;

// Exits 2 with the message and a pointer to --help.
[[noreturn]] void UsageError(const QString& strMessage);
// Exits 1 with the message.
[[noreturn]] void RuntimeError(const QString& strMessage);

// Names the application and gives it the project's version; ignores SIGPIPE,
// so that a client that goes away cannot end the tool.
void SetUpTool(const QString& strName);
// The parser's description, --help and --version.
void AddStandardOptions(QCommandLineParser& parser, const char* pszDescription);
// -p/--port, by default the report protocol's port, and -l/--listen, by
// default loopback, with these help texts.
QCommandLineOption PortOption(const QString& strHelp);
QCommandLineOption ListenOption(const QString& strHelp);
// Parses the application's arguments; --help and --version print and exit 0,
// anything the parser refuses is a usage error.
void ParseCommandLine(QCommandLineParser& parser);
// The option's value as a whole number from nMin to nMax, or a usage error.
long ParseInteger(const QCommandLineParser& parser, const QCommandLineOption& option, long nMin, long nMax);
// An IPv4 or IPv6 address, or "any"; anything else is a usage error that
// names the option.
QHostAddress ParseListenAddress(const QString& strText, const QString& strOption = QStringLiteral("--listen"));

// "ADDRESS port PORT: REASON" for a listen that failed; when the address is
// taken the reason says so and names the options that choose another.
QString ListenFailure(const QHostAddress& address, quint16 nPort, QAbstractSocket::SocketError error,
                      const QString& strReason, const QString& strPortOption, const QString& strAddressOption);

// Prints "listening on ADDRESS port PORT" on standard output, without a flush.
void PrintListening(const QHostAddress& address, quint16 nPort);

// SIGINT and SIGTERM quit the event loop, so the program ends normally.
void QuitOnSignals(QCoreApplication& app);
