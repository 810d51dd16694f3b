/*
 * Records what a report server sends, one line per read, in the form that ReadRecording takes.
 * Start opens the output before connecting; OnConnected starts the clock and asks for reports, and
 * OnReadyRead stamps and writes them. Stop takes effect once, guarded by m_bFinished.
 */
#include "Recorder.h"

#include "Recording.h"

#include <cstdio>

CRecorder::CRecorder(QString strHost, quint16 nPort, QObject* pParent)
    : QObject(pParent), m_strHost(std::move(strHost)), m_nPort(nPort)
{
    connect(&m_socket, &QTcpSocket::connected, this, &CRecorder::OnConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &CRecorder::OnReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &CRecorder::OnError);
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_bFinished)
            return;  // our own Stop
        // Stop comes before the signal, so the file is already closed when a receiver hears of the
        // end.
        Stop();
        Q_EMIT Finished(0, QStringLiteral("server closed the connection"));
    });
}

bool CRecorder::Start(const QString& strPath, QString* pError)
{
    const bool bOpen = strPath == QLatin1String("-") ? m_file.open(stdout, QIODevice::WriteOnly)
                                                      : (m_file.setFileName(strPath), m_file.open(QIODevice::WriteOnly));
    if (!bOpen) {
        *pError = QStringLiteral("cannot write %1: %2").arg(strPath, m_file.errorString());
        return false;
    }
    m_file.write(RecordingHeader(QStringLiteral("%1 port %2").arg(m_strHost).arg(m_nPort)));
    m_socket.connectToHost(m_strHost, m_nPort);
    return true;
}

void CRecorder::Stop()
{
    if (m_bFinished)
        return;
    // Set before abort, which can emit disconnected; the handler would otherwise report the end of
    // our own Stop as the server's.
    m_bFinished = true;
    // Without a connection the clock was never started, so there is no time to stamp data with.
    if (m_bConnected)
        OnReadyRead();  // whatever is still buffered
    m_socket.abort();
    m_file.flush();
    m_file.close();
}

void CRecorder::OnConnected()
{
    m_bConnected = true;
    m_clock.start();
    m_socket.write("[RPT=On]");
}

void CRecorder::OnReadyRead()
{
    // A chunk is whatever has arrived by now, so it may hold several reports or part of one.
    const QByteArray data = m_socket.readAll();
    if (data.isEmpty() || !m_file.isOpen())
        return;
    m_file.write(FormatChunkLine({static_cast<double>(m_clock.nsecsElapsed()) * 1e-9, data}));
    m_nBytes += data.size();
    ++m_nChunks;
}

void CRecorder::OnError(QAbstractSocket::SocketError error)
{
    if (m_bConnected || m_bFinished || error == QAbstractSocket::RemoteHostClosedError)
        return;  // an ordinary end comes through disconnected
    const QString strMessage = QStringLiteral("cannot connect to %1 port %2: %3")
                                   .arg(m_strHost).arg(m_nPort).arg(m_socket.errorString());
    Stop();
    Q_EMIT Finished(1, strMessage);
}
