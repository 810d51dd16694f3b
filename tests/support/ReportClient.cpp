/*
 * Waits by running the event loop, so the readyRead handler can append incoming bytes to received
 * meanwhile; each wait gives up after kTimeout and returns false.
 */
#include "ReportClient.h"

#include <QTest>

bool ReportClient::Connect(quint16 nPort, const QHostAddress& address)
{
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    socket.connectToHost(address, nPort);
    return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, kTimeout);
}

bool ReportClient::WaitForTail(const QByteArray& tail)
{
    return QTest::qWaitFor([&] { return received.endsWith(tail); }, kTimeout);
}

bool ReportClient::WaitForClose()
{
    return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, kTimeout);
}
