/*
 * Runs the bridge as a child process and plays its peers from the test process: a TCP client that
 * stops reading, and senders of OSC over UDP. A test calls Start, which learns both ports from the
 * child's first two output lines, passes those ports to the clients, and ends with Stop, which
 * hands back the child's standard error. An OSC message belongs to one OscMessage until a bundle
 * takes it over. Waits on child processes have a time limit, so a hung program fails a test
 * instead of blocking it.
 */
#include "BridgeTestSupport.h"

#include <QRegularExpression>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

BridgeProcess::BridgeProcess()
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    // The modifier runs in the forked child before the program is executed, so the signal setting
    // and the limit touch the bridge and not the test. It reads m_nMaxDescriptors at that moment,
    // which is why LimitDescriptors has to come before Start.
    m_process.setChildProcessModifier([this] {
        // A test that crashes takes its bridge with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Zero keeps the inherited limit. Lowering the hard limit with the soft one keeps an
        // unprivileged child from raising it again.
        if (m_nMaxDescriptors > 0) {
            const rlimit limit{static_cast<rlim_t>(m_nMaxDescriptors), static_cast<rlim_t>(m_nMaxDescriptors)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

BridgeProcess::~BridgeProcess()
{
    // Covers a test that returns early without Stop. The wait after the kill reaps the child
    // before m_process is destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool BridgeProcess::ReadLine(QString& strLine)
{
    // waitForReadyRead returns on any new bytes, perhaps half a line, so the loop goes on until a
    // newline is there. On failure the standard error read so far moves into m_strError and is
    // gone for a later Stop.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(kWait)) {
            m_strError = QStringLiteral("no line; stderr: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
    }
    strLine = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    return true;
}

bool BridgeProcess::Start(const QStringList& arguments)
{
    // Port 0 lets the system pick free ports, so tests running side by side do not collide.
    m_process.start(QStringLiteral(VELTRANE_BRIDGE),
                    QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--osc-port"),
                                QStringLiteral("0")} + arguments);
    if (!m_process.waitForStarted(kWait)) {
        m_strError = m_process.errorString();
        return false;
    }
    static const QRegularExpression kListening(QStringLiteral("^listening on 127\\.0\\.0\\.1 port (\\d+)$"));
    static const QRegularExpression kOsc(QStringLiteral("^osc on port (\\d+)$"));
    QString strFirst, strSecond;
    if (!ReadLine(strFirst) || !ReadLine(strSecond))
        return false;
    const auto listening = kListening.match(strFirst);
    const auto osc = kOsc.match(strSecond);
    if (!listening.hasMatch() || !osc.hasMatch()) {
        m_strError = QStringLiteral("unexpected lines: ") + strFirst + QStringLiteral(" / ") + strSecond;
        return false;
    }
    m_nPort = static_cast<quint16>(listening.captured(1).toUInt());
    m_nOscPort = static_cast<quint16>(osc.captured(1).toUInt());
    return m_nPort != 0 && m_nOscPort != 0;
}

QString BridgeProcess::Stop()
{
    // This sends SIGTERM, so the exit is normal only if the bridge handles the signal and leaves
    // with 0 by itself. Death by the signal counts as a crash and gives "".
    m_process.terminate();
    if (!m_process.waitForFinished(kWait) || m_process.exitStatus() != QProcess::NormalExit ||
        m_process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(m_process.readAllStandardError());
}

StalledClient::StalledClient(quint16 nPort)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Has to be set before connect, because TCP settles its window scaling during the handshake.
    const int nBuffer = 4096;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof nBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket still blocks here, so the connection and the 8 request bytes complete first; it
    // turns non-blocking afterwards for ReadAvailable.
    bConnected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(m_fd, "[RPT=On]", 8, MSG_NOSIGNAL) == 8;
    ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
}

StalledClient::~StalledClient()
{
    ::close(m_fd);
}

void StalledClient::ReadAvailable()
{
    char buffer[65536];
    ssize_t n;
    // Ends on 0 (the peer closed) as well as on -1 (nothing waiting), so callers cannot tell the
    // two apart. Bytes add up in received from call to call.
    while ((n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
        received.append(buffer, n);
}

bool RunOscsend(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(OSCSEND), arguments);
    return process.waitForFinished(kWait) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

OscMessage NewMessage()
{
    return OscMessage(lo_message_new(), &lo_message_free);
}

OscSender::OscSender(quint16 nPort) : m_address(lo_address_new("127.0.0.1", std::to_string(nPort).c_str())) {}

OscSender::~OscSender()
{
    lo_address_free(m_address);
}

void OscSender::Send(const char* pszPath, const OscMessage& message)
{
    lo_send_message(m_address, pszPath, message.get());
}

void OscSender::SendBundle(std::vector<std::pair<const char*, OscMessage>> messages)
{
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    for (auto& [pszPath, message] : messages)
        lo_bundle_add_message(bundle, pszPath, message.release());  // the bundle frees them
    lo_send_bundle(m_address, bundle);
    // The recursive form is needed: the messages have left their unique_ptr, and freeing the
    // bundle alone would leak them.
    lo_bundle_free_recursive(bundle);
}

void OscSender::SendRaw(const QByteArray& packet)
{
    // Bypasses liblo's encoder, so the bytes go out as one datagram exactly as given, malformed
    // ones too.
    QUdpSocket socket;
    const auto nPort = static_cast<quint16>(std::stoi(lo_address_get_port(m_address)));
    socket.writeDatagram(packet, QHostAddress::LocalHost, nPort);
}

void SendTuioFrame(OscSender& sender, const char* pszProfile, std::initializer_list<int32_t> alive,
                   std::vector<OscMessage> sets, int32_t nFrame, const char* pszSource)
{
    // Every message carries the same address, pszProfile. With alive {1, 2} and frame 7 the bundle
    // holds "source" and the name, "alive" 1 2, the sets, then "fseq" 7. An empty list still sends
    // a bare "alive".
    std::vector<std::pair<const char*, OscMessage>> messages;
    OscMessage source = NewMessage();
    lo_message_add_string(source.get(), "source");
    lo_message_add_string(source.get(), pszSource);
    messages.emplace_back(pszProfile, std::move(source));
    OscMessage aliveMessage = NewMessage();
    lo_message_add_string(aliveMessage.get(), "alive");
    for (int32_t nId : alive)
        lo_message_add_int32(aliveMessage.get(), nId);
    messages.emplace_back(pszProfile, std::move(aliveMessage));
    for (OscMessage& set : sets)
        messages.emplace_back(pszProfile, std::move(set));
    OscMessage fseq = NewMessage();
    lo_message_add(fseq.get(), "si", "fseq", nFrame);
    messages.emplace_back(pszProfile, std::move(fseq));
    sender.SendBundle(std::move(messages));
}

OscMessage CursorSet(int32_t nId, float x, float y)
{
    OscMessage message = NewMessage();
    // Velocity and acceleration follow the position and stay zero. The literals must be floating
    // point, since lo_message_add reads its variadic arguments by the type string.
    lo_message_add(message.get(), "sifffff", "set", nId, x, y, 0.0f, 0.0f, 0.0f);
    return message;
}
