#pragma once
// A client of the report protocol for the tests of the programs that serve
// it: connects, asks for reports and keeps everything it receives.
#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

class ReportClient {
public:
    // How long each wait below lasts at most, in milliseconds.
    static constexpr int kTimeout = 20000;

    // Connects and waits until connected.
    bool Connect(quint16 nPort, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    void RequestReports() { socket.write("[RPT=On]"); }
    // Waits until the text received ends with tail.
    bool WaitForTail(const QByteArray& tail);
    // Waits until the server has closed the connection.
    bool WaitForClose();

    QTcpSocket socket;
    QByteArray received;
};
