#pragma once
// Record mode: connects to a tracking server as the client does, asks it to
// report and writes what arrives, with arrival times, in the replay form.
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTcpSocket>

class CRecorder : public QObject {
    Q_OBJECT
public:
    CRecorder(QString strHost, quint16 nPort, QObject* pParent = nullptr);

    // Opens the output ("-": standard output) and starts connecting.
    bool Start(const QString& strPath, QString* pError);
    // Disconnects and flushes the file.
    void Stop();
    qint64 BytesRecorded() const { return m_nBytes; }
    qint64 ChunksRecorded() const { return m_nChunks; }

Q_SIGNALS:
    // nExitCode 0: the server closed or Stop was called; 1: connecting failed.
    void Finished(int nExitCode, const QString& strMessage);

private:
    void OnConnected();
    void OnReadyRead();
    void OnError(QAbstractSocket::SocketError error);

    QString m_strHost;
    quint16 m_nPort;
    QTcpSocket m_socket;
    QFile m_file;
    QElapsedTimer m_clock;
    bool m_bConnected = false;
    bool m_bFinished = false;
    qint64 m_nBytes = 0;
    qint64 m_nChunks = 0;
};
