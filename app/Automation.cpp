/*
 * Claims a well-known name on a D-Bus connection, exports one document object under a fixed path,
 * and writes the activation file through which the bus can start the program. The order matters:
 * PublishDocument refuses until RegisterAll has succeeded, and m_bRegistered carries that state
 * between them and on to the destructor. The activation file functions are static and need neither
 * a connection nor the name.
 */
#include "Automation.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

const char* const CAutomationServer::kServiceName = "VeltraneMedia.Document";
const char* const CAutomationServer::kObjectPath = "/VeltraneMedia/Document";
const char* const CAutomationServer::kInterfaceName = "VeltraneMedia.Document";

namespace {
// The document's dispatch interface: it has a name and nothing else.
class CDocumentAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "VeltraneMedia.Document")
    // Spelled out: Qt leaves an interface without members out of introspection.
    Q_CLASSINFO("D-Bus Introspection", "  <interface name=\"VeltraneMedia.Document\">\n  </interface>\n")
public:
    // As a child of the document, the adaptor is found by ExportAdaptors and deleted together with
    // the document.
    explicit CDocumentAdaptor(QObject* pDocument) : QDBusAbstractAdaptor(pDocument) {}
};

// Quotes an Exec word the way the bus daemon's shell-like parser reads it.
QString ExecWord(const QString& strWord)
{
    static const QString kPlain = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%");
    // An empty word is not plain: it comes back as '' so that it still counts as a word.
    bool bPlain = !strWord.isEmpty();
    for (QChar c : strWord)
        bPlain = bPlain && kPlain.contains(c);
    if (bPlain)
        return strWord;
    QString strQuoted = strWord;
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    strQuoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + strQuoted + QLatin1Char('\'');
}
}

CAutomationServer::CAutomationServer(QDBusConnection connection) : m_connection(std::move(connection)) {}

CAutomationServer::~CAutomationServer()
{
    // A run that never got the name has no document to withdraw either, since PublishDocument
    // refuses without it.
    if (!m_bRegistered)
        return;
    m_connection.unregisterObject(QString::fromLatin1(kObjectPath));
    m_connection.unregisterService(QString::fromLatin1(kServiceName));
}

bool CAutomationServer::RegisterAll()
{
    if (m_bRegistered)
        return true;
    if (!m_connection.isConnected() || m_connection.interface() == nullptr)
        return false;
    // Never queue for the name: a program that does not get it at once runs
    // without automation rather than taking over later.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_connection.interface()->registerService(QString::fromLatin1(kServiceName),
                                                  QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    // An error reply counts as not getting the name. The flag then stays false, so a later call
    // tries again.
    m_bRegistered = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    return m_bRegistered;
}

bool CAutomationServer::PublishDocument(QObject* pDocument)
{
    if (!m_bRegistered || pDocument == nullptr)
        return false;
    const QString strPath = QString::fromLatin1(kObjectPath);
    // The path holds one object at a time, so publishing the same document twice also returns
    // false.
    if (m_connection.objectRegisteredAt(strPath) != nullptr)
        return false;
    // A document that already carries the adaptor keeps it; a second one would offer the same
    // interface twice.
    if (pDocument->findChild<CDocumentAdaptor*>(QString(), Qt::FindDirectChildrenOnly) == nullptr)
        new CDocumentAdaptor(pDocument);
    return m_connection.registerObject(strPath, pDocument, QDBusConnection::ExportAdaptors);
}

QString CAutomationServer::DefaultServiceDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/dbus-1/services");
}

QString CAutomationServer::ServiceFilePath(const QString& strServiceDir)
{
    return strServiceDir + QLatin1Char('/') + QString::fromLatin1(kServiceName) + QStringLiteral(".service");
}

bool CAutomationServer::UpdateRegistry(const QString& strExecutable, const QString& strServiceDir)
{
    const QString strPath = ServiceFilePath(strServiceDir);
    if (!QDir().mkpath(strServiceDir))
        return false;
    const QString strText = QStringLiteral("[D-BUS Service]\nName=") + QString::fromLatin1(kServiceName) +
                            QStringLiteral("\nExec=") + ExecWord(strExecutable) +
                            QStringLiteral(" -Automation\n");
    // Replaced whole, so a reader never sees half a file.
    QSaveFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(strText.toUtf8());
    // commit() also returns false when the write above failed, and then leaves an older file as it
    // was.
    return file.commit();
}

#include "Automation.moc"
