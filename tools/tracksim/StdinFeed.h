#pragma once
// Raw mode on standard input: bytes are read only while some client streams
// and none is too far behind, and each piece goes to every client streaming
// at that moment, exactly as it was read.
#include <QObject>
#include <memory>

class CSimServer;
class QSocketNotifier;

class CStdinFeed : public QObject {
    Q_OBJECT
public:
    CStdinFeed(CSimServer* pServer, bool bCloseAtEnd, QObject* pParent = nullptr);
    ~CStdinFeed() override;

    qint64 BytesRead() const { return m_nBytesRead; }

Q_SIGNALS:
    // Standard input ended (and, with close at end, the clients were closed).
    void Finished();

private:
    void Update();
    void OnReadable();

    CSimServer* m_pServer;
    bool m_bCloseAtEnd;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    qint64 m_nBytesRead = 0;
    bool m_bEnded = false;
};
