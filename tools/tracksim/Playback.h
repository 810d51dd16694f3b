#pragma once
// Plays a recording to one streaming client: at the recorded pace, or as
// fast as the client reads; optionally looped, optionally closing the
// connection at the end.
#include "Recording.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class CSimServer;
class QTcpSocket;

struct PlaybackOptions {
    bool bFast = false;   // ignore the timestamps; keep the client's buffer full
    bool bLoop = false;   // start again after the last chunk
    bool bClose = false;  // close the connection after the last chunk
};

class CPlayback : public QObject {
    Q_OBJECT
public:
    CPlayback(CSimServer* pServer, QTcpSocket* pClient, std::shared_ptr<const Recording> pRecording,
              const PlaybackOptions& options, QObject* pParent = nullptr);

    void Start();

private:
    void Pump();
    bool AtEnd();

    CSimServer* m_pServer;
    QPointer<QTcpSocket> m_pClient;
    std::shared_ptr<const Recording> m_pRecording;
    PlaybackOptions m_options;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nBytes = 0;  // of one pass; nothing to loop when 0
    size_t m_nNext = 0;
    double m_dBase = 0;  // start time of the current pass, seconds after Start
    bool m_bDone = false;
};
