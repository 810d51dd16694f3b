#pragma once
// Automation on the D-Bus session bus: the running program owns the
// well-known name VeltraneMedia.Document and publishes its connection
// document there. One running program serves every client; the document's
// own interface has no methods or properties (the remote control interface
// beside it comes with the object published, see RemoteControl.h).
//
// Without a session bus, or when another program holds the name, the program
// runs on without automation and says nothing.
#include <QDBusConnection>
#include <QString>

class QObject;

class CAutomationServer {
public:
    static const char* const kServiceName;    // "VeltraneMedia.Document"
    static const char* const kObjectPath;     // where the document is published
    static const char* const kInterfaceName;  // the document's (empty) interface

    explicit CAutomationServer(QDBusConnection connection = QDBusConnection::sessionBus());
    ~CAutomationServer();
    CAutomationServer(const CAutomationServer&) = delete;
    CAutomationServer& operator=(const CAutomationServer&) = delete;

    // Claims the well-known name, so clients find this program while it runs.
    // False without a bus or when another program holds the name.
    bool RegisterAll();
    // Publishes pDocument (a connection document) under kObjectPath; false
    // while the name is not ours or another document is published.
    bool PublishDocument(QObject* pDocument);
    bool IsRegistered() const { return m_bRegistered; }

    // "Renews the registration": writes the activation file that lets the bus
    // start strExecutable for automation when a client asks for the name, into
    // strServiceDir. False when the file cannot be written.
    static bool UpdateRegistry(const QString& strExecutable,
                               const QString& strServiceDir = DefaultServiceDirectory());
    // Where the session bus looks for the user's activation files.
    static QString DefaultServiceDirectory();
    // The activation file in strServiceDir.
    static QString ServiceFilePath(const QString& strServiceDir = DefaultServiceDirectory());

private:
    QDBusConnection m_connection;
    bool m_bRegistered = false;
};
