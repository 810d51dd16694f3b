#pragma once
// What the bridge's tests share: the program as a process, a client that
// stalls, and OSC sent with liblo.
#include "ReportClient.h"

#include <QByteArray>
#include <QProcess>
#include <QTcpSocket>

#include <lo/lo.h>

#include <memory>
#include <vector>

constexpr int kWait = 20000;

// veltrane-bridge started with "--port 0 --osc-port 0" and the given
// arguments; the ports are those its first two lines name.
class BridgeProcess {
public:
    BridgeProcess();
    ~BridgeProcess();
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    // False, with the reason in Error(), when it did not print both lines.
    bool Start(const QStringList& arguments = {});
    // Before Start: the most descriptors it may have open, as prlimit --nofile sets it.
    void LimitDescriptors(int nMax) { m_nMaxDescriptors = nMax; }
    // Ends it with SIGTERM; its standard error, counts included, or "" when it did not end normally.
    QString Stop();
    quint16 Port() const { return m_nPort; }
    quint16 OscPort() const { return m_nOscPort; }
    QProcess& Process() { return m_process; }
    const QString& Error() const { return m_strError; }

private:
    bool ReadLine(QString& strLine);

    QProcess m_process;
    quint16 m_nPort = 0;
    quint16 m_nOscPort = 0;
    QString m_strError;
    int m_nMaxDescriptors = 0;
};

// A client that asks for reports and then does not read until told to,
// with a small receive window, so that the bridge's backlog fills quickly.
class StalledClient {
public:
    explicit StalledClient(quint16 nPort);
    ~StalledClient();
    StalledClient(const StalledClient&) = delete;
    StalledClient& operator=(const StalledClient&) = delete;

    // Reads what is there now, without waiting.
    void ReadAvailable();

    bool bConnected = false;  // connected, and the request sent whole
    QByteArray received;

private:
    int m_fd = -1;
};

// Runs oscsend with these arguments; true when it exits 0.
bool RunOscsend(const QStringList& arguments);

using OscMessage = std::unique_ptr<std::remove_pointer_t<lo_message>, decltype(&lo_message_free)>;
OscMessage NewMessage();

// The messages, in order, as one list.
template <typename... T>
std::vector<OscMessage> Messages(T&&... messages)
{
    std::vector<OscMessage> v;
    (v.push_back(std::move(messages)), ...);
    return v;
}

// Sends OSC over UDP to the loopback port.
class OscSender {
public:
    explicit OscSender(quint16 nPort);
    ~OscSender();
    OscSender(const OscSender&) = delete;
    OscSender& operator=(const OscSender&) = delete;

    void Send(const char* pszPath, const OscMessage& message);
    // The messages, in order, as one bundle.
    void SendBundle(std::vector<std::pair<const char*, OscMessage>> messages);
    void SendRaw(const QByteArray& packet);

private:
    lo_address m_address;
};

// One TUIO frame as a tracking source sends it, in one bundle: source,
// alive, the sets, fseq.
void SendTuioFrame(OscSender& sender, const char* pszProfile, std::initializer_list<int32_t> alive,
                   std::vector<OscMessage> sets, int32_t nFrame, const char* pszSource = "tests@localhost");
OscMessage CursorSet(int32_t nId, float x, float y);
