#include "OscInput.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QtEndian>

#include <cstdio>

namespace {
// liblo's error callback has no user data; everything runs on one thread,
// so the input being served is noted here around each call into liblo.
COscInput* g_pServing = nullptr;

class Serving {
public:
    explicit Serving(COscInput* pInput) : m_pPrevious(g_pServing) { g_pServing = pInput; }
    ~Serving() { g_pServing = m_pPrevious; }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

private:
    COscInput* m_pPrevious;
};

constexpr size_t kMaxNamedAddresses = 256;
constexpr int kMaxPacketsPerWakeup = 256;  // then other events get their turn

// Cuts one TCP connection's bytes into packets; a length that no packet can
// have ends the connection, since the stream cannot be resynchronised.
class COscStream : public QObject {
public:
    COscStream(QTcpSocket* pSocket, COscInput* pInput) : QObject(pSocket), m_pSocket(pSocket), m_pInput(pInput)
    {
        connect(pSocket, &QTcpSocket::readyRead, this, &COscStream::OnReadyRead);
        connect(pSocket, &QTcpSocket::disconnected, pSocket, &QObject::deleteLater);
    }

private:
    void OnReadyRead()
    {
        m_buffer += m_pSocket->readAll();
        qsizetype nUsed = 0;
        while (m_buffer.size() - nUsed >= 4) {
            const auto nLength = static_cast<qint64>(qFromBigEndian<quint32>(m_buffer.constData() + nUsed));
            if (nLength == 0 || nLength > COscInput::kMaxPacket) {
                m_buffer.clear();
                m_pSocket->abort();
                return;
            }
            if (m_buffer.size() - nUsed - 4 < nLength)
                break;
            m_pInput->DispatchPacket(m_buffer.constData() + nUsed + 4, static_cast<qsizetype>(nLength));
            nUsed += 4 + static_cast<qsizetype>(nLength);
        }
        m_buffer.remove(0, nUsed);
    }

    QTcpSocket* m_pSocket;
    COscInput* m_pInput;
    QByteArray m_buffer;
};
}

COscInput::COscInput(CReportMapper& mapper, Sink sink, bool bVerbose, QObject* pParent)
    : QObject(pParent), m_mapper(mapper), m_sink(std::move(sink)), m_bVerbose(bVerbose)
{
    connect(&m_tcpServer, &QTcpServer::newConnection, this, &COscInput::OnTcpConnection);
}

COscInput::~COscInput()
{
    delete m_pNotifier;
    if (m_server != nullptr)
        lo_server_free(m_server);
}

bool COscInput::Open(quint16 nPort, bool bTcp, QString* pError)
{
    Serving serving(this);
    const std::string strPort = std::to_string(nPort);
    // A free UDP port may be taken for TCP: then another one, when any will do.
    for (int nTry = 0; m_server == nullptr; ++nTry) {
        m_server = lo_server_new_with_proto(nPort == 0 ? nullptr : strPort.c_str(), LO_UDP, &COscInput::OnError);
        if (m_server == nullptr) {
            *pError = QStringLiteral("cannot receive OSC on UDP port %1: %2")
                          .arg(nPort).arg(QString::fromStdString(m_strLastError));
            return false;
        }
        m_nPort = static_cast<quint16>(lo_server_get_port(m_server));
        if (!bTcp || m_tcpServer.listen(QHostAddress::Any, m_nPort))
            break;
        *pError = QStringLiteral("cannot receive OSC on TCP port %1: %2").arg(m_nPort).arg(m_tcpServer.errorString());
        lo_server_free(m_server);
        m_server = nullptr;
        if (nPort != 0 || nTry == 20)
            return false;
    }
    // Exact type tags: liblo turns nothing into what it is not.
    lo_server_enable_coercion(m_server, 0);
    // A bundle's time tag never delays it: the bridge adds no latency.
    lo_server_enable_queue(m_server, 0, 1);
    lo_server_add_method(m_server, "/veltrane/tracker", "ifff", &COscInput::OnTracker, this);
    lo_server_add_method(m_server, "/veltrane/tracker", "ifffi", &COscInput::OnTracker, this);
    // TUIO's "alive" has one argument per session, so these check their own types.
    lo_server_add_method(m_server, "/tuio/2Dcur", nullptr, &COscInput::OnTuioCursor, this);
    lo_server_add_method(m_server, "/tuio/2Dobj", nullptr, &COscInput::OnTuioObject, this);
    lo_server_add_method(m_server, nullptr, nullptr, &COscInput::OnOther, this);
    lo_server_add_bundle_handlers(m_server, &COscInput::OnBundleStart, &COscInput::OnBundleEnd, this);

    m_pNotifier = new QSocketNotifier(lo_server_get_socket_fd(m_server), QSocketNotifier::Read);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &COscInput::OnUdpReadable);
    return true;
}

void COscInput::DispatchPacket(const char* pData, qsizetype nSize)
{
    Serving serving(this);
    // A copy of its own: liblo may write to it, and reads words from it, so
    // it starts on a fresh allocation's alignment.
    QByteArray packet(pData, nSize);
    lo_server_dispatch_data(m_server, packet.data(), static_cast<size_t>(packet.size()));
    EndPacket();
}

void COscInput::OnUdpReadable()
{
    Serving serving(this);
    for (int i = 0; i < kMaxPacketsPerWakeup && lo_server_recv_noblock(m_server, 0) > 0; ++i)
        EndPacket();
    EndPacket();
}

void COscInput::OnTcpConnection()
{
    while (QTcpSocket* pSocket = m_tcpServer.nextPendingConnection())
        new COscStream(pSocket, this);
}

void COscInput::EndPacket()
{
    // liblo pairs every bundle start with its end; should a packet ever end
    // inside one, its reports still go out now.
    m_nBundleDepth = 0;
    FlushOutsideBundles();
}

void COscInput::FlushOutsideBundles()
{
    if (m_nBundleDepth > 0 || m_batch.empty())
        return;
    m_sink(m_batch);
    m_batch.clear();
}

int COscInput::OnTracker(const char*, const char* pszTypes, lo_arg** argv, int argc, lo_message, void* pUser)
{
    auto* pThis = static_cast<COscInput*>(pUser);
    ++pThis->m_nMessages;
    const int32_t nDevice = argc == 5 ? ArgInt(argv[4]) : 1;
    if (!pThis->m_mapper.Tracker(ArgInt(argv[0]), ArgFloat(argv[1]), ArgFloat(argv[2]), ArgFloat(argv[3]), nDevice,
                                 pThis->m_batch))
        pThis->Ignore("/veltrane/tracker", pszTypes);
    pThis->FlushOutsideBundles();
    return 0;
}

int COscInput::OnTuioCursor(const char* pszPath, const char* pszTypes, lo_arg** argv, int argc, lo_message,
                            void* pUser)
{
    return static_cast<COscInput*>(pUser)->Tuio(TuioProfile::Cursor2D, pszPath, pszTypes, argv, argc);
}

int COscInput::OnTuioObject(const char* pszPath, const char* pszTypes, lo_arg** argv, int argc, lo_message,
                            void* pUser)
{
    return static_cast<COscInput*>(pUser)->Tuio(TuioProfile::Object2D, pszPath, pszTypes, argv, argc);
}

int COscInput::Tuio(TuioProfile profile, const char* pszPath, const char* pszTypes, lo_arg** argv, int argc)
{
    ++m_nMessages;
    if (!m_mapper.Tuio(profile, pszTypes, argv, argc, m_batch))
        Ignore(pszPath, pszTypes);
    FlushOutsideBundles();
    return 0;
}

int COscInput::OnOther(const char* pszPath, const char* pszTypes, lo_arg**, int, lo_message, void* pUser)
{
    auto* pThis = static_cast<COscInput*>(pUser);
    ++pThis->m_nMessages;
    pThis->Ignore(pszPath, pszTypes);
    return 0;
}

int COscInput::OnBundleStart(lo_timetag, void* pUser)
{
    ++static_cast<COscInput*>(pUser)->m_nBundleDepth;
    return 0;
}

int COscInput::OnBundleEnd(void* pUser)
{
    auto* pThis = static_cast<COscInput*>(pUser);
    if (pThis->m_nBundleDepth > 0)
        --pThis->m_nBundleDepth;
    pThis->FlushOutsideBundles();
    return 0;
}

void COscInput::OnError(int nError, const char* pszMessage, const char* pszWhere)
{
    COscInput* pThis = g_pServing;
    if (pThis == nullptr)
        return;
    pThis->m_strLastError = pszMessage != nullptr ? pszMessage : "error " + std::to_string(nError);
    if (pThis->m_server == nullptr)
        return;  // still opening: Open reports it
    ++pThis->m_nMalformed;
    if (pThis->m_bVerbose && pThis->m_namedErrors.insert(nError).second) {
        std::fprintf(stderr, "veltrane-bridge: malformed packet: %s%s%s\n", pThis->m_strLastError.c_str(),
                     pszWhere != nullptr ? " at " : "", pszWhere != nullptr ? pszWhere : "");
    }
}

void COscInput::Ignore(const char* pszPath, const char* pszTypes)
{
    ++m_nIgnored;
    if (!m_bVerbose || m_namedAddresses.size() >= kMaxNamedAddresses)
        return;
    const std::string strPath = pszPath != nullptr ? pszPath : "";
    if (!m_namedAddresses.insert(strPath).second)
        return;
    std::fprintf(stderr, "veltrane-bridge: ignoring %s with types \"%s\"%s\n", strPath.c_str(),
                 pszTypes != nullptr ? pszTypes : "",
                 m_namedAddresses.size() == kMaxNamedAddresses ? " (no further addresses are named)" : "");
}
