/*
 * Runs Xvfb for as long as the object lives: Start() launches it and blocks until it prints its
 * display number, and the destructor kills it.
 */
#include "OwnXServer.h"

#include <QTest>

OwnXServer::~OwnXServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

OwnXServer::Outcome OwnXServer::Start()
{
    // -displayfd: the server takes a free number and writes it to stdout.
    m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_process.waitForStarted(10000))
        return Outcome::NotInstalled;
    // The wait also ends when the server exits, so the second canReadLine() tells a printed number
    // from an early exit.
    if (!QTest::qWaitFor([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, 20000)
        || !m_process.canReadLine())
        return Outcome::NoDisplay;
    // The line "7\n" is trimmed and becomes ":7".
    m_strDisplay = QStringLiteral(":") + QString::fromLatin1(m_process.readLine().trimmed());
    return Outcome::Running;
}
