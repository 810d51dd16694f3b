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
#include <QStringList>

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

    // What renewing the registration did.
    enum class Registration {
        Installed,  // the system's activation file starts this program: none of the user's
        Removed,    // ... and the user's file, which an earlier start wrote, is gone
        Unchanged,  // the user's file already says it
        Written,    // the user's file now says it
        Failed,     // the user's file cannot be written
    };
    // "Renews the registration": unless a system activation file (in one of
    // systemDirs) already starts strExecutable, makes the user's activation
    // file in strUserDir start strExecutable for automation when a client
    // asks for the name; the file is written only when its text changes.
    // When the system's file does start it, a user's file that a start of
    // this program wrote (its text exactly as written) and that names this
    // program or a program that no longer exists is removed, and logged; any
    // other user's file stays.
    static Registration RenewRegistration(const QString& strExecutable,
                                          const QString& strUserDir = DefaultServiceDirectory(),
                                          const QStringList& systemDirs = SystemServiceDirectories());
    // The activation file's text for strExecutable.
    static QString ServiceFileText(const QString& strExecutable);
    // The program that the file at strPath starts, when the file is exactly
    // ServiceFileText of it; empty for any other file, or none.
    static QString ProgramOfOwnFile(const QString& strPath);
    // Whether one of systemDirs holds the activation file, and it starts
    // strExecutable (compared as files, so links count).
    static bool IsInstalledService(const QString& strExecutable, const QStringList& systemDirs);
    // Where the session bus looks for the user's activation files.
    static QString DefaultServiceDirectory();
    // Where it looks for those installed with programs: every data
    // directory but the user's own.
    static QStringList SystemServiceDirectories();
    // The activation file in strServiceDir.
    static QString ServiceFilePath(const QString& strServiceDir = DefaultServiceDirectory());

    // The bus that automation uses.
    QDBusConnection Connection() const { return m_connection; }

private:
    QDBusConnection m_connection;
    bool m_bRegistered = false;
};
