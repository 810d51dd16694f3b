#pragma once
// Receives OSC with liblo, on UDP and optionally on TCP (OSC 1.0 framing:
// each packet after its length as a 32-bit big-endian number), and hands
// the reports that one packet yields to the sink in one call: a message on
// its own at once, a bundle when it ends. Runs on the thread of its Qt
// event loop: liblo's socket is read when a QSocketNotifier says so.
#include "ReportMapper.h"

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <lo/lo.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;

class COscInput : public QObject {
    Q_OBJECT
public:
    using Sink = std::function<void(const std::vector<TrackerReport>&)>;
    // Larger packets are not OSC we understand (UDP's own limit, too).
    static constexpr qint64 kMaxPacket = 65535;

    COscInput(CReportMapper& mapper, Sink sink, bool bVerbose, QObject* pParent = nullptr);
    ~COscInput() override;

    // nPort 0: any free port. With bTcp the same port number takes TCP too.
    bool Open(quint16 nPort, bool bTcp, QString* pError);
    quint16 Port() const { return m_nPort; }

    // Hands one raw packet to liblo as if it had arrived.
    void DispatchPacket(const char* pData, qsizetype nSize);

    qint64 MessageCount() const { return m_nMessages; }
    qint64 IgnoredCount() const { return m_nIgnored; }
    qint64 MalformedCount() const { return m_nMalformed; }

private:
    static int OnTracker(const char*, const char* pszTypes, lo_arg** argv, int argc, lo_message, void* pUser);
    static int OnTuioCursor(const char* pszPath, const char* pszTypes, lo_arg** argv, int argc, lo_message,
                            void* pUser);
    static int OnTuioObject(const char* pszPath, const char* pszTypes, lo_arg** argv, int argc, lo_message,
                            void* pUser);
    static int OnOther(const char* pszPath, const char* pszTypes, lo_arg**, int, lo_message, void* pUser);
    static int OnBundleStart(lo_timetag, void* pUser);
    static int OnBundleEnd(void* pUser);
    static void OnError(int nError, const char* pszMessage, const char* pszWhere);

    int Tuio(TuioProfile profile, const char* pszPath, const char* pszTypes, lo_arg** argv, int argc);
    void Ignore(const char* pszPath, const char* pszTypes);
    void OnUdpReadable();
    void OnTcpConnection();
    void FlushOutsideBundles();
    void EndPacket();

    CReportMapper& m_mapper;
    Sink m_sink;
    bool m_bVerbose;
    lo_server m_server = nullptr;
    QSocketNotifier* m_pNotifier = nullptr;
    QTcpServer m_tcpServer;
    quint16 m_nPort = 0;
    std::vector<TrackerReport> m_batch;
    int m_nBundleDepth = 0;
    qint64 m_nMessages = 0;
    qint64 m_nIgnored = 0;
    qint64 m_nMalformed = 0;
    std::set<std::string> m_namedAddresses;  // --verbose names each once
    std::set<int> m_namedErrors;
    std::string m_strLastError;
};
