/*
 * Starts a child process, directly or through a launcher, and in the listening mode reads the port
 * from its first output line. Start builds on StartWithoutListening; a failure leaves its reason
 * in m_strError, and the destructor kills a child that still runs.
 */
#include "TracksimProcess.h"

#include <QRegularExpression>

TracksimProcess::TracksimProcess(QString strProgram) : m_strProgram(std::move(strProgram))
{
    // Keeps stderr out of the stdout from which the listening line is parsed.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
}

TracksimProcess::TracksimProcess(QString strProgram, QStringList launcher)
    : TracksimProcess(std::move(strProgram))
{
    m_launcher = std::move(launcher);
}

TracksimProcess::~TracksimProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool TracksimProcess::StartWithoutListening(const QStringList& arguments)
{
    const QStringList programArguments = QStringList{QStringLiteral("--quiet")} + arguments;
    // With a launcher, its first word is the program to run; its other words, the program's path
    // and the program's arguments follow in that order.
    if (m_launcher.isEmpty())
        m_process.start(m_strProgram, programArguments);
    else
        m_process.start(m_launcher.front(), m_launcher.mid(1) + QStringList{m_strProgram} + programArguments);
    if (!m_process.waitForStarted(10000)) {
        m_strError = m_process.errorString();
        return false;
    }
    return true;
}

bool TracksimProcess::Start(const QStringList& arguments)
{
    if (!StartWithoutListening(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments))
        return false;
    static const QRegularExpression kListening(QStringLiteral("^listening on \\S+ port (\\d+)$"));
    // Output may arrive in pieces, so this waits for a whole line. The 10 s limit applies to each
    // wait, not to the loop as a whole.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000)) {
            m_strError = QStringLiteral("no listening line; stderr: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
    }
    const QString strLine = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    const QRegularExpressionMatch match = kListening.match(strLine);
    if (!match.hasMatch()) {
        m_strError = QStringLiteral("unexpected first line: ") + strLine;
        return false;
    }
    m_nPort = static_cast<quint16>(match.captured(1).toUInt());
    return true;
}
